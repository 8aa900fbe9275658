/*
 * Follows the wallet's transactions against the node. Either timer starts a tick: a normal tick
 * asks about every tracked hash, a fast tick only the fast set. A tick asks for the head, runs the
 * status checks through TickChecks, counts confirmations, runs the reorganisation pass and ends in
 * finishTick. Each status answer goes through handleStatus to TxStatusRule::decide, then to
 * carryOut, which writes the row, adjusts the sets and follow-ups (followWritten), emits signals
 * (tell) and starts any further request. m_mutex guards the tracked sets, m_checking, the tick
 * flags and the chain watch. Only one tick runs at a time, so every path must call its
 * continuation, or m_tickRunning is never cleared.
 */
#include "ledger/TransactionMonitor.h"

#include "core/JsonInteger.h"
#include "core/NodeTxStatus.h"
#include "core/TxState.h"
#include "ledger/ChainWatch.h"
#include "ledger/LedgerLogging.h"
#include "ledger/PollSchedule.h"
#include "ledger/WalletDatabase.h"
#include "node/SolvaneRpcClient.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {
// transactionConfirmed is emitted only at counts that are multiples of this, such as 5 or 10, not
// at every new block.
const int kConfirmationSignalStep = 5;

const QString kStateMempool = TxState::word(TxState::Mempool);
const QString kStateConfirmed = TxState::word(TxState::Confirmed);
const QString kStateFinal = TxState::word(TxState::Final);
const QString kStateDropped = TxState::word(TxState::Dropped);
const QString kStateReorged = TxState::word(TxState::Reorged);
const QString kStateFailed = TxState::word(TxState::Failed);
using CallOutcome = SolvaneRpcClient::CallOutcome;

// Nothing the monitor calls is meant to throw; should something still, the step is given up and reported (with
// an empty text for an exception that is no std::exception), and the tick goes on.
template<typename Body, typename Failure> void guarded(Body body, Failure failed)
{
    try {
        body();
    } catch (const std::exception& e) {
        failed(QString::fromUtf8(e.what()));
    } catch (...) {
        failed(QString());
    }
}

// Why an exchange brought nothing back when the node itself is to blame; empty when it answered.
QString nodeFailure(CallOutcome outcome, int budgetMs)
{
    // Only a failed or timed-out exchange produces a text; for any other outcome the text is
    // empty, and callers then leave the error count alone.
    if (outcome == CallOutcome::Failed)
        return QStringLiteral("the hosted node did not answer");
    if (outcome == CallOutcome::TimedOut)
        return QStringLiteral("the hosted node did not answer within %1 ms").arg(budgetMs);
    return QString();
}

} // namespace

TransactionMonitor::TransactionMonitor(SolvaneRpcClient* rpcClient, WalletDatabase* database, QObject* parent)
    : QObject(parent)
    , m_rpcClient(rpcClient)
    , m_database(database)
    , m_pollTimer(new QTimer(this))
    , m_fastPollTimer(new QTimer(this))
    , m_confirmationThreshold(TxState::kConfirmationDepth)
    , m_schedule(new PollSchedule({ m_pollTimer, m_fastPollTimer, m_running, m_pollInterval, m_fastPollInterval,
                                      m_consecutiveErrors, m_connectionLost, m_lastActivityTime },
          this))
    , m_chain(std::make_unique<ChainWatch>(m_blocks))
    , m_rows(database)
    , m_reorgPass(rpcClient, database, m_chain.get(), &m_mutex, this,
          [this](const WalletTx& row, Continuation done) { handleReorg(row.txid, row, std::move(done)); })
{
    m_pollTimer->setObjectName(QStringLiteral("pollTimer"));
    m_fastPollTimer->setObjectName(QStringLiteral("fastPollTimer"));
    connect(m_pollTimer, &QTimer::timeout, this, &TransactionMonitor::onPollTimer);
    connect(m_fastPollTimer, &QTimer::timeout, this, &TransactionMonitor::onFastPollTimer);
    qCDebug(lcLedger) << "TransactionMonitor created";
}

TransactionMonitor::~TransactionMonitor()
{
    // Stops the timers and any subscription before the members go.
    stop();
    qCDebug(lcLedger) << "TransactionMonitor destroyed";
}

qint64 TransactionMonitor::now() const
{
    // An injected clock takes the place of the wall clock in milliseconds; an empty one falls back
    // to it.
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

void TransactionMonitor::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

bool TransactionMonitor::isBusy() const
{
    QMutexLocker locker(&m_mutex);
    // Also busy while a single check started outside any tick, such as by trackTransaction, is
    // still out.
    return m_tickRunning || !m_checking.isEmpty();
}

void TransactionMonitor::start()
{
    QMutexLocker locker(&m_mutex);
    if (m_running) {
        qWarning() << "TransactionMonitor already running";
        return;
    }
    qCDebug(lcLedger) << "Starting TransactionMonitor";
    m_running = true;
    // Rows may join from the database that no tick has asked about yet.
    m_chain->forgetCheckedHead();

    // Mempool, confirmed and failed rows go to the fast set; any other followed row is asked about
    // only on normal ticks.
    const auto rows = m_database->listFollowedTransactions(m_confirmationThreshold);
    for (const WalletTx& row : rows) {
        m_trackedTransactions.insert(row.txid);
        const bool inBlock = row.state == kStateConfirmed || row.state == kStateFailed;
        if (row.state == kStateMempool || inBlock)
            m_fastPollTransactions.insert(row.txid);
        // Blocks seen before the wallet was closed: without them a reorganisation that happened meanwhile
        // goes unnoticed and the count of confirmations runs on in a block the chain no longer has.
        if (inBlock)
            recordBlock(row.blockHeight, row.blockHash);
    }
    qCDebug(lcLedger) << "Tracking" << m_trackedTransactions.size() << "transactions," << m_fastPollTransactions.size()
                      << "need fast polling";

    // The schedule starts on the fast interval when at least one row needs it.
    m_schedule->start(!m_fastPollTransactions.isEmpty(), now());
    if (m_webSocketEnabled)
        subscribeToEvents();
}

void TransactionMonitor::stop()
{
    QMutexLocker locker(&m_mutex);
    if (!m_running)
        return;
    qCDebug(lcLedger) << "Stopping TransactionMonitor";
    m_running = false;
    m_schedule->stop();
    if (m_webSocketEnabled)
        unsubscribeFromEvents();
}

bool TransactionMonitor::isRunning() const
{
    QMutexLocker locker(&m_mutex);
    return m_running;
}

void TransactionMonitor::trackTransaction(const QString& txHash, const QString& direction)
{
    {
        QMutexLocker locker(&m_mutex);
        qCDebug(lcLedger) << "Tracking transaction:" << txHash << "direction:" << direction;
        // A hash that is tracked already returns here, with no new check.
        if (m_trackedTransactions.contains(txHash)) {
            qCDebug(lcLedger) << "Transaction already tracked";
            return;
        }
        m_trackedTransactions.insert(txHash);
        switchToFastPolling(txHash);
        m_schedule->markActivity(now());
        // Recorded already mined, in the block the send's reply named: watched like a block seen here.
        const WalletTx row = m_database->getTransactionWithoutRaw(txHash);
        if (row.state == kStateConfirmed && !row.blockHash.isEmpty())
            recordBlock(row.blockHeight, row.blockHash);
    }
    // Started now, answered through the event loop: the caller (the send screen's completion) goes on.
    checkTransaction(txHash);
}

void TransactionMonitor::stopTracking(const QString& txHash)
{
    qCDebug(lcLedger) << "Stop tracking transaction:" << txHash;
    // The follow-ups are cleared before the mutex is taken, as in settle and forgetUnrecorded.
    m_followUps.forget(txHash);
    QMutexLocker locker(&m_mutex);
    m_trackedTransactions.remove(txHash);
    m_fastPollTransactions.remove(txHash);
}

QList<QString> TransactionMonitor::trackedTransactions() const
{
    QMutexLocker locker(&m_mutex);
    return m_trackedTransactions.values();
}

void TransactionMonitor::setPollInterval(int ms)
{
    QMutexLocker locker(&m_mutex);
    m_schedule->setPollInterval(ms);
}

int TransactionMonitor::pollInterval() const
{
    QMutexLocker locker(&m_mutex);
    return m_schedule->pollInterval();
}

void TransactionMonitor::setFastPollInterval(int ms)
{
    QMutexLocker locker(&m_mutex);
    m_schedule->setFastPollInterval(ms);
}

int TransactionMonitor::fastPollInterval() const
{
    QMutexLocker locker(&m_mutex);
    return m_schedule->fastPollInterval();
}

void TransactionMonitor::setConfirmationThreshold(int confirmations)
{
    QMutexLocker locker(&m_mutex);
    qCDebug(lcLedger) << "Setting confirmation threshold to" << confirmations;
    m_confirmationThreshold = confirmations;
}

int TransactionMonitor::confirmationThreshold() const
{
    QMutexLocker locker(&m_mutex);
    return m_confirmationThreshold;
}

void TransactionMonitor::enableWebSocket(bool enabled)
{
    QMutexLocker locker(&m_mutex);
    if (enabled == m_webSocketEnabled)
        return;
    qCDebug(lcLedger) << "WebSocket support" << (enabled ? "enabled" : "disabled");
    m_webSocketEnabled = enabled;
    if (m_running) {
        if (enabled)
            subscribeToEvents();
        else
            unsubscribeFromEvents();
    }
}

bool TransactionMonitor::isWebSocketEnabled() const
{
    QMutexLocker locker(&m_mutex);
    return m_webSocketEnabled;
}

void TransactionMonitor::subscribeToEvents()
{
    qCDebug(lcLedger) << "Subscribing to WebSocket events";
    qWarning() << "WebSocket subscription not yet implemented - using polling only";
}

void TransactionMonitor::unsubscribeFromEvents()
{
    qCDebug(lcLedger) << "Unsubscribing from WebSocket events";
}

void TransactionMonitor::switchToFastPolling(const QString& txHash)
{
    if (!m_fastPollTransactions.contains(txHash)) {
        qCDebug(lcLedger) << "Switching to fast polling for:" << txHash;
        m_fastPollTransactions.insert(txHash);
        m_schedule->markActivity(now());
    }
    m_schedule->switchToFast();
}

void TransactionMonitor::switchToNormalPolling()
{
    m_schedule->switchToNormal();
}

void TransactionMonitor::handleRpcError(const QString& message)
{
    QMutexLocker locker(&m_mutex);
    qWarning() << "RPC error:" << message;
    int n = 0;
    // n receives the current run of consecutive failures, and the back-off is chosen from that
    // count; lost says whether the connection now counts as lost.
    const bool lost = m_schedule->recordFailure(&n);
    Q_EMIT error(message);
    if (lost) {
        qCritical() << "RPC connection lost after" << n << "consecutive errors";
        Q_EMIT rpcConnectionLost();
    }
    m_schedule->backOff(n);
}

qint64 TransactionMonitor::backoffMs(int attempts) const
{
    return m_schedule->backoffMs(attempts);
}

void TransactionMonitor::applySuccessRule()
{
    QMutexLocker locker(&m_mutex);
    // True only when this success ends a lost connection, so the signal is emitted once per
    // recovery.
    if (m_schedule->recordSuccess()) {
        qCDebug(lcLedger) << "RPC connection restored";
        Q_EMIT rpcConnectionRestored();
    }
}

bool TransactionMonitor::beginTick(bool fast, QStringList* hashes)
{
    QMutexLocker locker(&m_mutex);
    if (!m_running)
        return false;
    // A timer that fires during a tick is dropped, not queued; the next firing asks again.
    if (m_tickRunning) {
        qCDebug(lcLedger) << (fast ? "Fast poll timer fired" : "Poll timer fired")
                          << "while a tick is still running - skipped";
        return false;
    }
    m_tickRunning = true;
    m_tickFast = fast;
    const QSet<QString>& asked = fast ? m_fastPollTransactions : m_trackedTransactions;
    qCDebug(lcLedger) << (fast ? "Fast poll timer fired - checking" : "Poll timer fired - checking") << asked.size()
                      << "transactions";
    *hashes = asked.values();
    return true;
}

void TransactionMonitor::onPollTimer()
{
    QStringList hashes;
    if (beginTick(false, &hashes))
        runTick(hashes);
}

void TransactionMonitor::onFastPollTimer()
{
    QStringList hashes;
    if (!beginTick(true, &hashes))
        return;
    // While other sends keep the fast timer going, normal ticks do not come: a dropped send is asked about here
    // too (once per new head, as on a normal tick), or one mined after all would wait for that to end.
    for (const QString& hash : m_followUps.dropped()) {
        if (!hashes.contains(hash))
            hashes << hash;
    }
    runTick(hashes);
}

void TransactionMonitor::runTick(const QStringList& hashes)
{
    // Cleared before the head is asked, so if the head request fails, m_tickAskedAt stays unknown
    // and finishTick leaves the checked head alone.
    m_tickIncomplete = false;
    m_tickAskedAt = BlockInfo();
    m_rows.clear();
    m_rpcClient->getHeadJsonAsync(this, [this, hashes](const QJsonObject& head, CallOutcome outcome) {
        m_tickHeadReply = head;
        m_tickHeadFailure = head.isEmpty() ? nodeFailure(outcome, m_rpcClient->blockingBudgetMs()) : QString();
        m_tickHead = ChainWatch::headOf(head);
        m_tickAskedAt = m_tickHead;
        bool idle = false;
        {
            QMutexLocker locker(&m_mutex);
            // Idle means the head is the one at which the last complete tick finished.
            idle = m_tickAskedAt.isKnown() && m_tickAskedAt == m_chain->checkedHead();
        }
        // The rows are cached for this tick only; they are cleared here at the start and again in
        // finishTick.
        if (!hashes.isEmpty())
            m_rows.load(confirmationThreshold());
        // With the head where it was when every transaction in a block was last answered, none of them can have
        // moved but through a reorganisation, and that takes the head with it.
        const QStringList asked
            = m_followUps.withoutDroppedAskedAt(idle ? withoutRowsInBlocks(hashes) : hashes, m_tickAskedAt);
        m_tickChecks.run(
            asked, [this](const QString& hash, CheckDone done) { checkTransaction(hash, std::move(done)); },
            [this](const QString& hash) {
                QMutexLocker locker(&m_mutex);
                // A hash whose check is still out, such as one just started by trackTransaction,
                // is not asked a second time.
                return m_checking.contains(hash);
            },
            [this](bool complete) {
                // Confirmations are counted after every check is back, and the reorganisation pass
                // runs after the count, so both see rows the checks may have moved.
                m_tickIncomplete = !complete;
                countConfirmations(m_tickHeadReply, m_tickHeadFailure, true,
                    [this] { detectReorgs(m_tickHead, [this] { finishTick(); }); });
            });
    });
}

QStringList TransactionMonitor::withoutRowsInBlocks(const QStringList& hashes)
{
    if (hashes.isEmpty())
        return hashes;
    QSet<QString> inBlocks;
    for (const WalletTx& row : m_rows.inBlocks()) {
        // A row in inBlocks with no block hash is still asked about.
        if (!row.blockHash.isEmpty())
            inBlocks.insert(row.txid);
    }
    QStringList asked;
    for (const QString& hash : hashes) {
        if (!inBlocks.contains(hash))
            asked << hash;
    }
    return asked;
}

void TransactionMonitor::finishTick()
{
    {
        QMutexLocker locker(&m_mutex);
        // The checked head moves only after a tick in which every check was answered; a tick from
        // onNewHead asks none, so it never moves it.
        if (!m_tickIncomplete && m_tickAskedAt.isKnown())
            m_chain->setCheckedHead(m_tickAskedAt);
        // A fast tick returns to the normal interval once the fast set is empty or the schedule
        // reports the fast polling idle.
        if (m_tickFast && (m_fastPollTransactions.isEmpty() || m_schedule->fastPollingIdle(now())))
            switchToNormalPolling();
        m_tickRunning = false;
    }
    m_rows.clear();
    Q_EMIT tickFinished();
}

void TransactionMonitor::onNewHead(QJsonObject head)
{
    qint64 height = 0;
    ChainWatch::readHeadHeight(head, &height);
    qCDebug(lcLedger) << "New head received:" << head.value(QLatin1String("hash")).toString() << "height:" << height;
    {
        QMutexLocker locker(&m_mutex);
        if (m_tickRunning)
            return; // the running tick counts against the newest head it asks for
        m_tickRunning = true;
        m_tickFast = false;
        m_tickIncomplete = true; // no transaction is asked about here
        m_tickAskedAt = BlockInfo();
        m_tickHead = ChainWatch::headOf(head);
    }
    // updateConfirmations sets m_tickHead again from its own reply, and the lambda reads the
    // member when it runs, so the reorganisation pass sees that newer head.
    updateConfirmations([this] { detectReorgs(m_tickHead, [this] { finishTick(); }); });
}

void TransactionMonitor::onPendingTx(QJsonObject tx)
{
    const QString hash = tx.value(QLatin1String("hash")).toString();
    {
        QMutexLocker locker(&m_mutex);
        if (!m_trackedTransactions.contains(hash))
            return;
        qCDebug(lcLedger) << "Tracked transaction seen in mempool:" << hash;
    }
    Q_EMIT transactionSeen(hash);
    guarded([&] { updateTransactionState(hash, kStateMempool); },
        [](const QString& what) { qWarning() << "Error handling pending transaction:" << what; });
}

void TransactionMonitor::recordBlock(qint64 height, const QString& hash)
{
    // Every caller holds m_mutex when calling this; the chain watch is touched only under it.
    m_chain->recordBlock(height, hash);
}

void TransactionMonitor::settle(const QString& txHash)
{
    // Nothing the node says moves a settled row any more: asking about it again would only cost requests.
    m_followUps.forget(txHash);
    QMutexLocker locker(&m_mutex);
    m_fastPollTransactions.remove(txHash);
    if (m_trackedTransactions.remove(txHash))
        qCDebug(lcLedger) << "Transaction settled, no longer tracked:" << txHash;
}

void TransactionMonitor::checkTransaction(const QString& txHash, CheckDone done)
{
    {
        QMutexLocker locker(&m_mutex);
        // A hash already being checked is answered at once as not a node failure and not answered,
        // which leaves a tick incomplete.
        if (m_checking.contains(txHash)) {
            locker.unlock();
            if (done)
                done(false, false);
            return;
        }
        // The entry is removed only in `finish`, so every path below must reach it.
        m_checking.insert(txHash);
    }
    m_rpcClient->getTransactionStatusByHashAsync(
        txHash, this, [this, txHash, done](const QJsonObject& status, CallOutcome outcome) {
            const auto finish = [this, txHash, done](bool nodeFailed, bool answered) {
                {
                    QMutexLocker locker(&m_mutex);
                    m_checking.remove(txHash);
                }
                if (done)
                    done(nodeFailed, answered);
            };
            if (status.isEmpty()) {
                qWarning() << "Transaction not found:" << txHash;
                // An empty reply counts as an RPC error only when the node failed or timed out;
                // otherwise the check simply goes unanswered.
                const QString failure = nodeFailure(outcome, m_rpcClient->blockingBudgetMs());
                if (!failure.isEmpty())
                    handleRpcError(QStringLiteral("Error checking transaction %1: %2").arg(txHash, failure));
                finish(!failure.isEmpty(), false);
                return;
            }
            // The success is recorded before the status is handled, so a reply that cannot be
            // handled still counts as the node answering.
            applySuccessRule();
            handleStatus(txHash, status, [finish] { finish(false, true); });
        });
}

void TransactionMonitor::handleStatus(const QString& txHash, const QJsonObject& status, Continuation done)
{
    guarded(
        [&] {
            const WalletTx row = m_rows.row(txHash);
            const NodeTxStatus::Report report = NodeTxStatus::read(status);
            // No row in the wallet: the hash is followed only in memory.
            if (row.txid.isEmpty()) {
                watchUnrecorded(txHash, status);
                done();
                return;
            }
            m_followUps.recorded(txHash);
            qCDebug(lcLedger) << "Transaction" << txHash << "status:" << report.word;
            // Any status except not_found counts as the node knowing the hash.
            if (report.word != QLatin1String("not_found"))
                m_followUps.knownToTheNode(txHash);
            if (row.state == kStateFinal) {
                settle(txHash); // nothing the node says moves it any more
                done();
                return;
            }
            // A dropped row is noted again against this tick's head before the rule decides its
            // move.
            if (row.state == kStateDropped)
                watchDropped(txHash);
            const TxStatusRule::Move move = TxStatusRule::decide(row, report, TxStatusRule::Asked::Check, now());
            // Warns only when the move comes from a change of block; a reorged_out reply from the
            // node is not logged here.
            if (move.then == TxStatusRule::Then::Reorg && report.word != QLatin1String("reorged_out"))
                qWarning() << "Transaction moved blocks (reorg?):" << txHash
                           << "old:" << QStringLiteral("%1@%2").arg(row.blockHash, QString::number(row.blockHeight))
                           << "new:" << QStringLiteral("%1@%2").arg(report.blockHash, QString::number(report.height));
            carryOut(row, move, done);
        },
        [&](const QString& what) {
            handleRpcError(what.isEmpty() ? QStringLiteral("Unknown error checking transaction %1").arg(txHash)
                                          : QStringLiteral("Error checking transaction %1: %2").arg(txHash, what));
            done();
        });
}

void TransactionMonitor::carryOut(const WalletTx& row, const TxStatusRule::Move& move, Continuation done)
{
    // Nothing is told of a move the database did not take: the row still says what it said.
    if (move.row) {
        // A failed write ends the step with no signal and no follow-on request.
        if (!m_rows.write(*move.row)) {
            done();
            return;
        }
        followWritten(row, *move.row);
        tell(row, *move.row, move.tell);
    }
    switch (move.then) {
    // The ledger is restored after the write, and the step then ends.
    case TxStatusRule::Then::RestoreLedger:
        m_rows.restoreLedgerIfNeeded(row.txid);
        break;
    case TxStatusRule::Then::Reorg:
        // Reorg, Resend and AskNonce each take `done` and must call it themselves.
        handleReorg(row.txid, row, std::move(done));
        return;
    case TxStatusRule::Then::Resend:
        rebroadcast(row.txid, std::move(done));
        return;
    case TxStatusRule::Then::AskNonce:
        checkDroppedNonce(row.txid, std::move(done));
        return;
    case TxStatusRule::Then::Nothing:
        break;
    }
    done();
}

void TransactionMonitor::followWritten(const WalletTx& before, const WalletTx& after)
{
    const QString& hash = after.txid;
    // A dropped row stays tracked, so normal ticks still ask about it, but it leaves the fast set.
    if (after.state == kStateDropped) {
        watchDropped(hash);
        QMutexLocker locker(&m_mutex);
        m_fastPollTransactions.remove(hash);
        return;
    }
    // Any state other than dropped ends the dropped watch.
    m_followUps.unwatchDropped(hash);
    if (after.state == kStateReorged) {
        // Noted here so that, if the row is mined later, tell reports it as mined after a failure.
        if (before.state == kStateFailed)
            m_followUps.failureUndone(hash);
        QMutexLocker locker(&m_mutex);
        // The chain has moved under a recorded transaction: the next tick asks about everything again.
        m_chain->chainMoved();
        return;
    }
    QMutexLocker locker(&m_mutex);
    // A block seen in a confirmed or failed reply is recorded for the reorganisation pass.
    if (after.state == kStateConfirmed || after.state == kStateFailed) {
        recordBlock(after.blockHeight, after.blockHash);
        m_schedule->markActivity(now());
    }
    // switchToFastPolling also marks activity when the hash is new to the fast set.
    if (after.state == kStateMempool || after.state == kStateConfirmed || after.state == kStateFailed)
        switchToFastPolling(hash);
}

void TransactionMonitor::tell(const WalletTx& before, const WalletTx& after, TxStatusRule::Tell what)
{
    const QString& hash = after.txid;
    // Emitted before the move's own signal, whatever that signal is.
    if (after.state == kStateReorged && before.state == kStateFailed)
        Q_EMIT failureUndone(hash);
    switch (what) {
    case TxStatusRule::Tell::Nothing:
        break;
    case TxStatusRule::Tell::Seen:
        Q_EMIT transactionSeen(hash);
        break;
    case TxStatusRule::Tell::Mined:
    case TxStatusRule::Tell::MinedAfterDrop: {
        Q_EMIT transactionMined(hash, after.blockHeight, after.blockHash);
        // The note is consumed: a second mining report for the same hash does not repeat
        // minedAfterAll for a failure.
        const bool afterFailure = m_followUps.takeUndoneFailure(hash);
        if (what == TxStatusRule::Tell::MinedAfterDrop || afterFailure) {
            qWarning() << "Transaction reported" << (afterFailure ? "failed" : "dropped")
                       << "was mined after all:" << hash << "height:" << after.blockHeight;
            // The state named is the one the row was reported in before it was mined: failed if an
            // undone failure was noted, dropped otherwise.
            Q_EMIT minedAfterAll(hash, afterFailure ? kStateFailed : kStateDropped);
        }
        break;
    }
    case TxStatusRule::Tell::Dropped:
        // Any undone failure noted earlier is cleared, so a later mining is not reported as
        // following a failure.
        m_followUps.takeUndoneFailure(hash);
        Q_EMIT transactionDropped(hash, after.failureReason);
        break;
    case TxStatusRule::Tell::Failed:
        m_followUps.takeUndoneFailure(hash);
        Q_EMIT transactionFailed(hash, after.failureReason);
        break;
    }
}

void TransactionMonitor::updateTransactionState(const QString& txHash, const QString& newState)
{
    WalletTx row = m_rows.row(txHash);
    if (row.txid.isEmpty()) {
        qWarning() << "Transaction not found in database:" << txHash;
        return;
    }
    // An unchanged state writes nothing; the write's result is not checked and no signal is
    // emitted.
    if (row.state == newState)
        return;
    qCDebug(lcLedger) << "Updating transaction state:" << txHash << "from" << row.state << "to" << newState;
    row.state = newState;
    row.lastUpdateAt = now();
    m_rows.write(row);
}

void TransactionMonitor::updateConfirmations(Continuation done)
{
    m_rpcClient->getHeadJsonAsync(this, [this, done](const QJsonObject& head, CallOutcome outcome) {
        // m_tickHead is set even from an empty reply, so a failed head leaves it unknown.
        m_tickHead = ChainWatch::headOf(head);
        // mayAskAgain is false here, so a count started from a re-asked head cannot ask for the
        // head yet again.
        countConfirmations(
            head, head.isEmpty() ? nodeFailure(outcome, m_rpcClient->blockingBudgetMs()) : QString(), false, done);
    });
}

void TransactionMonitor::countConfirmations(
    const QJsonObject& head, const QString& headFailure, bool mayAskAgain, Continuation done)
{
    guarded(
        [&] {
            qint64 headHeight = 0;
            // A missing head or an unreadable height ends the count; only a node failure feeds the
            // error count.
            if (head.isEmpty() || !ChainWatch::readHeadHeight(head, &headHeight)) {
                qWarning() << "Failed to get chain head";
                if (!headFailure.isEmpty())
                    handleRpcError(QStringLiteral("Error updating confirmations: %1").arg(headFailure));
                done();
                return;
            }
            const int threshold = confirmationThreshold();
            // Nothing written since a count at this height that left nothing to do: every count would come out as
            // stored, so the rows are not read again.
            if (m_chain->countUnchanged(headHeight, threshold, m_database->transactionWriteCount())) {
                settleDeepUnrecorded(headHeight, threshold);
                applySuccessRule();
                done();
                return;
            }
            // Forgotten before the recount, so a pass that fails part way leaves no remembered
            // count to skip the next one.
            m_chain->forgetCount();
            const QList<WalletTx> confirmed = m_rows.inBlocks();
            // A check of this tick saw a block the head it began with did not reach yet: count against a newer one.
            if (mayAskAgain && std::any_of(confirmed.begin(), confirmed.end(), [headHeight](const WalletTx& row) {
                    return row.blockHeight > headHeight;
                })) {
                updateConfirmations(std::move(done));
                return;
            }
            const auto [counted, reachedThreshold] = ChainWatch::count(confirmed, headHeight, threshold, now());
            // One commit for the whole pass: a new block moves every row in a block at once.
            const QList<bool> written = m_rows.write(counted);
            for (int i = 0; i < counted.size(); ++i) {
                const int n = counted.at(i).confirmations;
                // For example, a row written at 10 confirmations that is still confirmed emits the
                // signal, and one at 11 does not.
                if (written.at(i) && n % kConfirmationSignalStep == 0 && counted.at(i).state == kStateConfirmed) {
                    qCDebug(lcLedger) << "Transaction" << counted.at(i).txid << "confirmations:" << n;
                    Q_EMIT transactionConfirmed(counted.at(i).txid, n);
                }
            }
            // The count is remembered only if nothing reached the threshold and every write took,
            // so the next count at this height and write count can be skipped.
            if (reachedThreshold.isEmpty() && !written.contains(false)) {
                m_chain->rememberCount(headHeight, threshold, m_database->transactionWriteCount());
            }
            settleDeepUnrecorded(headHeight, threshold);
            // Rows at the threshold are settled only after the reorganisation pass finds their
            // block still in the chain; applySuccessRule and `done` run after the last of them.
            m_reorgPass.settleDeep(
                reachedThreshold, [this, headHeight](const WalletTx& row) { settleDeepRow(row, headHeight); },
                [this, done] {
                    applySuccessRule();
                    done();
                });
        },
        [&](const QString& what) {
            handleRpcError(what.isEmpty() ? QStringLiteral("Unknown error updating confirmations")
                                          : QStringLiteral("Error updating confirmations: %1").arg(what));
            done();
        });
}

void TransactionMonitor::settleDeepRow(const WalletTx& row, qint64 headHeight)
{
    // Read afresh: other checks may have moved the row while its block was being asked for.
    const WalletTx current = m_rows.row(row.txid);
    // A row whose state or block changed since it was counted is left for a later count.
    if (current.state != row.state || current.blockHash != row.blockHash || current.blockHeight != row.blockHeight)
        return;
    const int n = ChainWatch::confirmationsAt(headHeight, current.blockHeight);
    WalletTx deep = current;
    // A failed one stays failed: deep enough, it is no longer followed.
    if (current.state == kStateConfirmed)
        deep.state = kStateFinal;
    deep.confirmations = n;
    deep.lastUpdateAt = now();
    // If the write fails, the row is not settled and stays tracked.
    if (!m_rows.write(deep))
        return;
    if (deep.state == kStateFinal) {
        qCDebug(lcLedger) << "Transaction finalized:" << row.txid << "confirmations:" << n;
        Q_EMIT transactionFinalized(row.txid);
    }
    // Both a finalized confirmed row and a deep failed row stop being followed.
    settle(row.txid);
}

void TransactionMonitor::detectReorgs(const BlockInfo& head, Continuation done)
{
    m_reorgPass.run(head, std::move(done));
}

void TransactionMonitor::handleReorg(const QString& txHash, const WalletTx& tx, Continuation done)
{
    qWarning() << "Handling reorg for transaction:" << txHash;
    {
        QMutexLocker locker(&m_mutex);
        // The chain watch is told at once, before the row is written or the node is asked again.
        m_chain->chainMoved();
    }
    // A row that cannot become "REORGED" (in no block, or settled) keeps its state, and the question below is
    // read against that.
    TxStatusRule::Move out;
    if (TxState::canMove(tx.state, kStateReorged)) {
        out.row = tx;
        out.row->state = kStateReorged;
        out.row->lastUpdateAt = now();
    }
    // The tick waits for `done`: nothing may leave here without it.
    carryOut(tx, out, [this, txHash, tx, done] {
        // Emitted with -1 as the new height, whether or not the row could become reorged.
        Q_EMIT transactionReorged(txHash, tx.blockHeight, -1);
        m_rpcClient->getTransactionStatusByHashAsync(
            txHash, this, [this, txHash, done](const QJsonObject& status, CallOutcome) {
                guarded(
                    [&] {
                        // A not_found reply is logged but still decided with the after-reorg rule;
                        // only an empty reply ends here.
                        if (status.isEmpty() || NodeTxStatus::normalized(status) == QLatin1String("not_found"))
                            qWarning() << "Transaction not found after reorg:" << txHash;
                        if (status.isEmpty()) {
                            done();
                            return;
                        }
                        // Read again, because the write above may have moved the row to reorged.
                        const WalletTx row = m_rows.row(txHash);
                        const NodeTxStatus::Report report = NodeTxStatus::read(status);
                        carryOut(row, TxStatusRule::decide(row, report, TxStatusRule::Asked::AfterReorg, now()), done);
                    },
                    [&](const QString& what) {
                        qCritical() << "Error checking transaction after reorg:" << what;
                        Q_EMIT error(QStringLiteral("Reorg handling error: %1").arg(what));
                        done();
                    });
            });
    });
}

void TransactionMonitor::watchDropped(const QString& txHash)
{
    m_followUps.watchDropped(txHash, m_tickAskedAt);
}

void TransactionMonitor::checkDroppedNonce(const QString& txHash, Continuation done)
{
    QString sender;
    qint64 nonce = -1;
    // Bytes the wallet cannot read are asked about for the rest of the run.
    if (!m_followUps.droppedSenderAndNonce(
            txHash, [this, txHash] { return m_database->getTransaction(txHash).rawTx; }, &sender, &nonce)) {
        // Without a sender and nonce, no request is made.
        done();
        return;
    }
    m_rpcClient->rpcCallAsync(QStringLiteral("state.getNonce"), QJsonArray { sender, QStringLiteral("latest") }, this,
        [this, txHash, nonce, done](const QJsonValue& result, CallOutcome) {
            JsonInteger::Rules rules;
            rules.hex = JsonInteger::Hex::LowerCasePrefix;
            const std::optional<qint64> next = JsonInteger::readSigned(result, rules);
            // The account's next nonce must be above the transaction's to show its nonce was used;
            // for example, a nonce of 7 with a next nonce of 8 goes on, one of 9 with 8 does not.
            // An unreadable reply also stops here.
            if (!next || *next <= nonce) {
                done();
                return;
            }
            // The account's chain has used the nonce. Unless the node has these bytes in a block by now, another
            // transfer took it and they can never be mined.
            m_rpcClient->getTransactionStatusByHashAsync(
                txHash, this, [this, txHash, done](const QJsonObject& status, CallOutcome) {
                    const QString normalized = NodeTxStatus::normalized(status);
                    // No reply, or one still pending, leaves the transaction to be asked about
                    // again.
                    if (status.isEmpty() || normalized == QLatin1String("pending")) {
                        done();
                        return;
                    }
                    // A mined or failed reply is handled like any other status, so the row moves
                    // as the rule decides.
                    if (normalized == QLatin1String("confirmed") || normalized == QLatin1String("finalized")
                        || normalized == QLatin1String("failed")) {
                        handleStatus(txHash, status, done);
                        return;
                    }
                    qCDebug(lcLedger) << "Dropped transaction can never be mined, its nonce is used:" << txHash;
                    // Any other reply ends the following: the transaction is settled and reported
                    // dropped for good.
                    settle(txHash);
                    Q_EMIT transactionDroppedForGood(txHash);
                    done();
                });
        });
}

void TransactionMonitor::watchUnrecorded(const QString& txHash, const QJsonObject& status)
{
    const QString outcome = m_followUps.noteUnrecorded(txHash, status, now(), confirmationThreshold());
    // A non-empty outcome from the follow-ups ends the in-memory following of the hash.
    if (!outcome.isEmpty())
        forgetUnrecorded(txHash, outcome);
}

void TransactionMonitor::settleDeepUnrecorded(qint64 headHeight, int threshold)
{
    // Hashes followed without a row settle in memory alone, once deep enough.
    for (const QString& hash : m_followUps.deepUnrecorded(headHeight, threshold))
        forgetUnrecorded(hash, QStringLiteral("final"));
}

void TransactionMonitor::forgetUnrecorded(const QString& txHash, const QString& outcome)
{
    m_followUps.forget(txHash);
    qWarning() << "Transaction without a record settled, no longer followed:" << txHash << outcome;
    QMutexLocker locker(&m_mutex);
    // Both sets drop the hash, so no tick asks about it again.
    m_trackedTransactions.remove(txHash);
    m_fastPollTransactions.remove(txHash);
}

void TransactionMonitor::rebroadcast(const QString& txHash, Continuation done)
{
    const qint64 at = now();
    // Not due yet: no request is made, and the tick goes on.
    if (!m_followUps.rebroadcastDue(txHash, at)) {
        done();
        return;
    }
    const WalletTx stored = m_database->getTransaction(txHash);
    // No bytes to send, a settled row, or a confirmed one is never broadcast again.
    if (stored.rawTx.isEmpty() || TxState::isSettled(stored.state) || stored.state == kStateConfirmed) {
        done();
        return;
    }
    // The follow-ups are given the monitor's back-off, which spaces out further attempts for the
    // same hash.
    const int attempt = m_followUps.countRebroadcast(txHash, at, [this](int attempts) { return backoffMs(attempts); });
    qCDebug(lcLedger) << "Transaction unknown to the node, broadcast again:" << txHash << "attempt" << attempt;
    // The next block's height, or 0 when the head is unknown, is passed to the rule that judges
    // whether a refusal is final.
    const qint64 nextHeight = m_tickHead.isKnown() ? m_tickHead.height + 1 : 0;
    m_rpcClient->sendRawTransactionAsync(stored.rawTx, this,
        [this, txHash, raw = stored.rawTx, nextHeight, done](
            const QJsonValue& result, const QString& refusal, CallOutcome) {
            // A refusal that is not final, an acceptance and a silent reply all end the step; only
            // a final refusal goes on.
            if (!TxStatusRule::refusalIsFinal(refusal, raw, nextHeight)) {
                if (!refusal.isEmpty())
                    qWarning() << "The node refused the transaction broadcast again:" << txHash << refusal;
                else if (!result.isNull() && !result.isUndefined())
                    qCDebug(lcLedger) << "The node took the transaction broadcast again:" << txHash;
                done();
                return;
            }
            dropRefused(txHash, refusal, done);
        });
}

void TransactionMonitor::dropRefused(const QString& txHash, const QString& refusal, Continuation done)
{
    // Refused for good, unless the node knows the hash after all (mined meanwhile, or taken by now): only a
    // node that answers that it does not is believed.
    m_rpcClient->getTransactionStatusByHashAsync(
        txHash, this, [this, txHash, refusal, done](const QJsonObject& status, CallOutcome) {
            // An empty reply proves nothing, so the row is left as it is.
            if (status.isEmpty()) {
                done();
                return;
            }
            // A hash the node knows after all is handled as a normal status rather than dropped.
            if (NodeTxStatus::normalized(status) != QLatin1String("not_found")) {
                handleStatus(txHash, status, done);
                return;
            }
            const WalletTx row = m_rows.row(txHash);
            const WalletTx dropped = TxStatusRule::droppedAfterRefusal(row, refusal, now());
            // The row and the release of its reservations are one write. Bytes refused for good can never be
            // mined: nothing is left to ask about.
            if (row.state != kStateDropped && TxState::canMove(row.state, kStateDropped) && m_rows.write(dropped)) {
                qWarning() << "Transaction dropped:" << txHash << dropped.failureReason;
                followWritten(row, dropped);
                tell(row, dropped, TxStatusRule::Tell::Dropped);
                settle(txHash);
                Q_EMIT transactionDroppedForGood(txHash);
            }
            done();
        });
}
