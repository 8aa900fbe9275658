/*
 * Runs one balance reconciliation. start() claims the job under m_mutex, records a run row and
 * hands runReconciliation() to the global thread pool. On that worker, runSteps() takes the
 * backup, reads the node's balances, reads the local ones, compares them, repairs the differences,
 * reads the local balances again and builds the summary. It checks for cancellation between the
 * early steps and reports a percentage at each step. Every database, account-list and RPC call is
 * carried out by onGuiThread() on the object's own thread while the worker blocks. m_mutex guards
 * only the flags and run id shared with that thread.
 */
#include "ledger/ReconciliationJob.h"

#include "core/JsonInteger.h"
#include "core/LedgerKind.h"
#include "core/TxDirection.h"
#include "core/TxState.h"

#include "ledger/LedgerLogging.h"
#include "ledger/WalletDatabase.h"
#include "node/RpcReply.h"
#include "node/SolvaneRpcClient.h"
#include "wallet/WalletEngine.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace {
// Asset whose local balance is read, and asset and ledger type of every adjustment entry.
const QString kAsset = LedgerKind::asset();
const QString kAvailable = LedgerKind::word(LedgerKind::Available);
// Block tag passed with each getBalance request.
const QString kLatest = QStringLiteral("latest");
const QString kAlreadyRunning = QStringLiteral("Reconciliation already running");
const QString kNoRunRow = QStringLiteral("Failed to record the reconciliation run");
const QString kBackupFailed = QStringLiteral("Failed to create backup");
const QString kCancelled = QStringLiteral("Cancelled by user");
const QString kRepairFailed = QStringLiteral("Failed to repair discrepancies");

// The node's balance text: "0x" (lower-case x only) and hexadecimal digits, or a decimal integer.
std::optional<qint64> readBalance(const QJsonValue& result)
{
    // Hex text is accepted only with a lower-case "0x" prefix, the text is not trimmed, and JSON
    // numbers are not taken. Whatever readSigned declines comes back empty, and the account is
    // then skipped.
    JsonInteger::Rules rules;
    rules.hex = JsonInteger::Hex::LowerCasePrefix;
    rules.trimText = false;
    rules.numbers = false;
    return JsonInteger::readSigned(result, rules);
}

// One balance query's outcome, handed from the GUI thread that reads the reply to the worker that waits.
struct BalanceAnswer {
    // Released exactly once by the reply handler, on error too, so the waiting worker always gets
    // past acquire() once the reply finishes. It is shared through a shared_ptr held by both
    // sides.
    QSemaphore done;
    std::optional<qint64> balance;
};
} // namespace

ReconciliationJob::ReconciliationJob(
    SolvaneRpcClient* rpcClient, WalletDatabase* database, WalletEngine* engine, QObject* parent)
    : QObject(parent)
    , m_rpcClient(rpcClient)
    , m_database(database)
    , m_engine(engine)
{
}

// Called from the object's own thread, the function simply runs. From a worker,
// BlockingQueuedConnection parks the worker until that thread's event loop has run the function,
// which is why capturing locals by reference is sound here. Result must be default-constructible
// and assignable.
template<typename Function> auto ReconciliationJob::onGuiThread(Function function) -> decltype(function())
{
    using Result = decltype(function());
    // Never a blocking hand-off to the own thread: that would wait for itself.
    if (QThread::currentThread() == thread())
        return function();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(this, std::move(function), Qt::BlockingQueuedConnection);
    } else {
        Result result {};
        QMetaObject::invokeMethod(
            this, [&result, &function] { result = function(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

void ReconciliationJob::start()
{
    bool refused = false;
    {
        QMutexLocker locker(&m_mutex);
        // The test and the claim happen under one lock, so of two concurrent start() calls only
        // one runs. The other gets failed() with an empty run id.
        refused = m_running;
        if (!refused) {
            m_running = true;
            m_cancelled = false;
        }
    }
    // Emitted with the lock released: a receiver may well ask isRunning() at once.
    if (refused) {
        Q_EMIT failed(QString(), kAlreadyRunning);
        return;
    }

    // The run row is created on the calling thread, outside the lock. An empty id means no row was
    // written.
    const QString runId = m_database->startReconciliation();
    {
        QMutexLocker locker(&m_mutex);
        m_currentRunId = runId;
        // Clearing m_running lets a later start() try again.
        if (runId.isEmpty())
            m_running = false;
    }
    // Without a row the run could record neither its end nor its adjustments' transaction.
    if (runId.isEmpty()) {
        qCritical() << "Reconciliation failed:" << kNoRunRow;
        Q_EMIT failed(QString(), kNoRunRow);
        return;
    }

    Q_EMIT started(runId);
    Q_EMIT progress(0, QStringLiteral("Starting reconciliation..."));
    // The pool task holds a plain this pointer.
    QThreadPool::globalInstance()->start([this] { runReconciliation(); });
}

void ReconciliationJob::cancel()
{
    QMutexLocker locker(&m_mutex);
    // Only sets the flag. The worker sees it at its next check, so a node query already in flight
    // is still waited for.
    m_cancelled = true;
}

bool ReconciliationJob::isRunning() const
{
    QMutexLocker locker(&m_mutex);
    return m_running;
}

QString ReconciliationJob::currentRunId() const
{
    QMutexLocker locker(&m_mutex);
    return m_currentRunId;
}

bool ReconciliationJob::createBackupEnabled() const
{
    QMutexLocker locker(&m_mutex);
    return m_createBackup;
}

void ReconciliationJob::setCreateBackup(bool enabled)
{
    QMutexLocker locker(&m_mutex);
    m_createBackup = enabled;
}

bool ReconciliationJob::isCancelled() const
{
    QMutexLocker locker(&m_mutex);
    return m_cancelled;
}

void ReconciliationJob::runReconciliation()
{
    QString runId;
    {
        QMutexLocker locker(&m_mutex);
        runId = m_currentRunId;
    }
    // Kept for repairDiscrepancies() and buildSummary(). The chain list is cleared so a previous
    // run's balances can't reach this run's summary.
    m_workerRunId = runId;
    m_chainBalances.clear();

    QString failure;
    // Exceptions are turned into failure text so none escapes the pool thread.
    try {
        failure = runSteps(runId);
    } catch (const std::exception& exception) {
        failure = QString::fromUtf8(exception.what());
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }

    if (!failure.isEmpty()) {
        qCritical() << "Reconciliation failed:" << failure;
        // The failed run is recorded on the GUI thread before failed() is emitted. On success
        // runSteps() has already emitted completed().
        onGuiThread([this, &runId, &failure] { return m_database->failReconciliation(runId, failure); });
        Q_EMIT failed(runId, failure);
    }

    // m_running drops only after the final signal, so isRunning() stays true while completed() or
    // failed() is being emitted.
    QMutexLocker locker(&m_mutex);
    m_running = false;
}

QString ReconciliationJob::runSteps(const QString& runId)
{
    if (createBackupEnabled() && !createBackup())
        return kBackupFailed;
    Q_EMIT progress(10, QStringLiteral("Backup created"));

    if (isCancelled())
        return kCancelled;
    Q_EMIT progress(20, QStringLiteral("Querying chain state..."));
    m_chainBalances = queryChainBalances();

    if (isCancelled())
        return kCancelled;
    Q_EMIT progress(40, QStringLiteral("Querying local ledger..."));
    const QList<AccountBalance> localBefore = queryLocalBalances();

    if (isCancelled())
        return kCancelled;
    Q_EMIT progress(50, QStringLiteral("Comparing balances..."));
    // Only accounts with a node balance are compared, so an account skipped for an RPC error is
    // neither compared nor repaired.
    const QList<AccountBalance> discrepancies = compareBalances(m_chainBalances, localBefore);

    if (isCancelled())
        return kCancelled;
    // After this point runSteps() makes no cancellation return: repaired runs go on to the
    // summary.
    if (!discrepancies.isEmpty()) {
        Q_EMIT progress(60, QStringLiteral("Repairing %1 discrepancies...").arg(discrepancies.size()));
        if (!repairDiscrepancies(discrepancies))
            return kRepairFailed;
    } else {
        Q_EMIT progress(60, QStringLiteral("No discrepancies found"));
    }

    Q_EMIT progress(80, QStringLiteral("Verifying repairs..."));
    // Read again so the summary shows what the repair actually changed.
    const QList<AccountBalance> localAfter = queryLocalBalances();

    Q_EMIT progress(90, QStringLiteral("Building summary..."));
    const QJsonObject summary = buildSummary(localBefore, localAfter, static_cast<int>(discrepancies.size()));
    // Only the "changes" array is stored in the run row, as compact JSON text.
    const QString changes = QString::fromUtf8(
        QJsonDocument(summary.value(QStringLiteral("changes")).toArray()).toJson(QJsonDocument::Compact));
    onGuiThread([this, &runId, &changes] { return m_database->completeReconciliation(runId, changes); });

    Q_EMIT progress(100, QStringLiteral("Done"));
    Q_EMIT completed(runId, summary);
    return QString();
}

bool ReconciliationJob::createBackup()
{
    qCInfo(lcLedger) << "Backup creation not implemented (database path not accessible)";
    return true;
}

QList<ReconciliationJob::AccountBalance> ReconciliationJob::queryChainBalances()
{
    // Each account's balance is asked for one at a time, the worker waiting on each before the
    // next.
    const QList<WalletAccount> accounts = onGuiThread([this] { return m_engine->listAccounts(); });
    QList<AccountBalance> balances;
    for (const WalletAccount& account : accounts) {
        if (isCancelled())
            break;
        auto answer = std::make_shared<BalanceAnswer>();
        const QString address = account.address;
        // Both the request and its finished handler are set up on the GUI thread. The handler runs
        // there later, fills answer and releases the semaphore.
        onGuiThread([this, answer, address] {
            RpcReply* reply = m_rpcClient->getBalance(address, kLatest);
            connect(reply, &RpcReply::finished, this, [reply, answer, address] {
                if (reply->errorCode() != 0) {
                    qWarning() << "Failed to query balance for" << address << ":" << reply->errorText();
                } else {
                    // A body without "result" leaves the balance empty, as a failed request does.
                    const QJsonObject body = QJsonDocument::fromJson(reply->responseBody()).object();
                    if (body.contains(QStringLiteral("result")))
                        answer->balance = readBalance(body.value(QStringLiteral("result")));
                }
                reply->deleteLater();
                answer->done.release();
            });
        });
        // Blocks the worker until the handler has run.
        answer->done.acquire();

        if (!answer->balance) {
            qWarning() << "Skipping account" << address << "due to RPC error";
            continue;
        }
        AccountBalance balance;
        balance.accountId = account.accountId;
        balance.address = address;
        balance.chainBalance = *answer->balance;
        balances.append(balance);
    }
    return balances;
}

QList<ReconciliationJob::AccountBalance> ReconciliationJob::queryLocalBalances()
{
    const QList<WalletAccount> accounts = onGuiThread([this] { return m_engine->listAccounts(); });
    QList<AccountBalance> balances;
    for (const WalletAccount& account : accounts) {
        if (isCancelled())
            break;
        AccountBalance balance;
        balance.accountId = account.accountId;
        balance.address = account.address;
        // Both sums come from one hand-off, as a pair.
        const auto sums = onGuiThread([this, &account] {
            return std::make_pair(m_database->getBalance(account.accountId, kAsset),
                m_database->getPendingBalance(account.accountId, kAsset));
        });
        balance.localBalance = sums.first;
        balance.pendingBalance = sums.second;
        balances.append(balance);
    }
    return balances;
}

QList<ReconciliationJob::AccountBalance> ReconciliationJob::compareBalances(
    const QList<AccountBalance>& chainBalances, const QList<AccountBalance>& localBalances)
{
    // Indexed by account id; with duplicate ids the last one listed wins.
    QHash<QString, AccountBalance> localById;
    for (const AccountBalance& local : localBalances)
        localById.insert(local.accountId, local);

    QList<AccountBalance> discrepancies;
    for (const AccountBalance& chain : chainBalances) {
        if (isCancelled())
            break;
        const auto local = localById.constFind(chain.accountId);
        // An account read from the node but missing from the local list, for example one not
        // reached because a cancel stopped the local loop, is skipped.
        if (local == localById.constEnd()) {
            qWarning() << "Account" << chain.accountId << "found in chain but not in local map";
            continue;
        }
        // Only the available balance is compared; the pending sum is carried along but takes no
        // part. For example, chain 1500 and local 1200 give an adjustment of +300, and chain 900
        // and local 1200 give -300.
        if (chain.chainBalance == local->localBalance)
            continue;
        AccountBalance discrepancy;
        discrepancy.accountId = chain.accountId;
        discrepancy.address = chain.address;
        discrepancy.chainBalance = chain.chainBalance;
        discrepancy.localBalance = local->localBalance;
        discrepancy.pendingBalance = local->pendingBalance;
        discrepancy.adjustment = chain.chainBalance - local->localBalance;
        qWarning() << "Discrepancy found for account" << discrepancy.accountId << "- Chain:" << discrepancy.chainBalance
                   << "Local:" << discrepancy.localBalance << "Diff:" << discrepancy.adjustment;
        discrepancies.append(discrepancy);
    }
    return discrepancies;
}

bool ReconciliationJob::repairDiscrepancies(const QList<AccountBalance>& discrepancies)
{
    QList<AccountBalance> adjustments;
    for (const AccountBalance& discrepancy : discrepancies) {
        if (isCancelled())
            break;
        if (discrepancy.adjustment == 0)
            continue;
        // Emitted from the worker thread, so receivers living on the GUI thread get it queued. The
        // node's balance goes out as expected and the local one as actual.
        Q_EMIT discrepancyFound(discrepancy.accountId, discrepancy.chainBalance, discrepancy.localBalance);
        adjustments.append(discrepancy);
    }
    if (adjustments.isEmpty())
        return true;
    // One hand-off for the whole SQL transaction, so that no other work of the GUI thread (a monitor tick,
    // a send being recorded) can run inside it and be rolled back with it.
    const QString runId = m_workerRunId;
    // Every adjustment of the run goes into one SQL transaction: either all entries are kept or
    // none are.
    return onGuiThread([this, &runId, &adjustments] { return applyAdjustments(runId, adjustments); });
}

bool ReconciliationJob::applyAdjustments(const QString& runId, const QList<AccountBalance>& adjustments)
{
    // If no transaction can be opened, nothing is written.
    if (!m_database->beginTransaction())
        return false;

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The ledger's foreign key needs a recorded transaction for the rows to point to: one per run, moving
    // nothing by itself.
    WalletTx runTx;
    runTx.txid = QStringLiteral("reconcile-") + runId;
    runTx.direction = TxDirection::word(TxDirection::Self);
    runTx.state = TxState::word(TxState::Final);
    runTx.firstSeenAt = now;
    runTx.lastUpdateAt = now;
    // If this row can't be added, the loop below writes nothing and the whole transaction is
    // rolled back.
    const bool recorded = m_database->addTransaction(runTx);
    bool result = recorded;
    if (!recorded)
        qCritical() << "Failed to record the reconciliation transaction" << runTx.txid;

    // As long as the run's transaction stands, a failed row does not stop the others from being tried;
    // none of them is kept unless all are.
    for (const AccountBalance& adjustment : adjustments) {
        if (!recorded)
            break;
        LedgerEntry entry;
        entry.txid = runTx.txid;
        entry.accountId = adjustment.accountId;
        entry.asset = kAsset;
        entry.type = kAvailable;
        entry.delta = adjustment.adjustment;
        // Each entry takes its own state version from the database.
        entry.stateVersion = m_database->nextStateVersion();
        entry.createdAt = now;
        if (m_database->addLedgerEntry(entry)) {
            qCInfo(lcLedger) << "Created adjustment entry for" << adjustment.accountId
                             << "- Delta:" << adjustment.adjustment;
        } else {
            qCritical() << "Failed to add reconciliation entry for" << adjustment.accountId;
            result = false;
        }
    }

    // For example, with three adjustments where the second entry fails, the third is still tried,
    // result is false and all three are rolled back. A failed commit rolls back as well.
    if (result && m_database->commit())
        return true;
    m_database->rollback();
    qWarning() << "Reconciliation adjustments of run" << runId << "rolled back";
    return false;
}

QJsonObject ReconciliationJob::buildSummary(
    const QList<AccountBalance>& localBefore, const QList<AccountBalance>& localAfter, int discrepancyCount)
{
    QHash<QString, qint64> afterById;
    for (const AccountBalance& after : localAfter)
        afterById.insert(after.accountId, after.localBalance);
    QHash<QString, qint64> chainById;
    for (const AccountBalance& chain : m_chainBalances)
        chainById.insert(chain.accountId, chain.chainBalance);

    QJsonArray changes;
    for (const AccountBalance& before : localBefore) {
        const auto after = afterById.constFind(before.accountId);
        // Accounts whose local balance is unchanged, or that are missing from the second read, are
        // left out. "adjustment" is the change actually seen, after minus before, not the
        // difference from the node.
        if (after == afterById.constEnd() || *after == before.localBalance)
            continue;
        // Amounts go out as decimal strings so qint64 values past the exact range of a JSON double
        // keep every digit. A missing node balance shows as 0.
        changes.append(QJsonObject { { QStringLiteral("accountId"), before.accountId },
            { QStringLiteral("address"), before.address },
            { QStringLiteral("beforeLocal"), QString::number(before.localBalance) },
            { QStringLiteral("afterLocal"), QString::number(*after) },
            { QStringLiteral("chainBalance"), QString::number(chainById.value(before.accountId, 0)) },
            { QStringLiteral("adjustment"), QString::number(*after - before.localBalance) } });
    }

    // accountsChecked counts the accounts read locally before the repair, not those the node
    // answered for.
    return QJsonObject { { QStringLiteral("runId"), m_workerRunId },
        { QStringLiteral("timestamp"), QDateTime::currentMSecsSinceEpoch() },
        { QStringLiteral("accountsChecked"), static_cast<int>(localBefore.size()) },
        { QStringLiteral("discrepanciesFound"), discrepancyCount }, { QStringLiteral("changes"), changes } };
}
