#include "ledger/TransactionMonitor.h"

#include "core/JsonInteger.h"
#include "core/NodeTxStatus.h"
#include "core/TxState.h"
#include "ledger/ChainWatch.h"
#include "ledger/LedgerEntry.h"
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
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {
const int kConfirmationSignalStep = 5;

const QString kStateMempool = TxState::word(TxState::Mempool);
const QString kStateBroadcast = TxState::word(TxState::Broadcast);
const QString kStateConfirmed = TxState::word(TxState::Confirmed);
const QString kStateFinal = TxState::word(TxState::Final);
const QString kStateDropped = TxState::word(TxState::Dropped);
const QString kStateReorged = TxState::word(TxState::Reorged);
const QString kReorgDropReason = QStringLiteral("Reorg: transaction not in new chain");

const QString kStateFailed = TxState::word(TxState::Failed);
// How long a hash the wallet could not record is followed while the node does not know it at all.
const qint64 kUnrecordedUnknownLimitMs = 600000;
// The node's refusal of bytes whose nonce the account has already used: they can never be mined.
const QLatin1String kNonceTakenRefusal("nonce too low");
// Checks of one tick out at once: a few more than the network manager's six connections to one host, so the
// next request is ready as soon as a connection frees, and few enough that none waits long in its queue.
const int kMaxChecksInFlight = 12;
const auto kWithoutRaw = WalletDatabase::RowWrite::UpdateKeepingRaw;
using CallOutcome = SolvaneRpcClient::CallOutcome;

// Why an exchange brought nothing back when the node itself is to blame; empty when it answered.
QString nodeFailure(CallOutcome outcome, int budgetMs)
{
    if (outcome == CallOutcome::Failed)
        return QStringLiteral("the hosted node did not answer");
    if (outcome == CallOutcome::TimedOut)
        return QStringLiteral("the hosted node did not answer within %1 ms").arg(budgetMs);
    return QString();
}

// The sender and nonce of a signed transfer's raw bytes (the canonical JSON of the signed object); false, with
// nothing set, for bytes that do not read as one.
bool readSenderAndNonce(const QByteArray& raw, QString* sender, qint64* nonce)
{
    const QJsonObject signedTx = QJsonDocument::fromJson(raw).object();
    const QJsonValue from = signedTx.value(QLatin1String("from"));
    JsonInteger::Rules rules;
    rules.text = false;
    rules.fraction = JsonInteger::Fraction::Refused;
    const std::optional<qint64> sequence = JsonInteger::readSigned(signedTx.value(QLatin1String("nonce")), rules);
    if (!from.isString() || from.toString().isEmpty() || !sequence || *sequence < 0)
        return false;
    *sender = from.toString();
    *nonce = *sequence;
    return true;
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
{
    m_pollTimer->setObjectName(QStringLiteral("pollTimer"));
    m_fastPollTimer->setObjectName(QStringLiteral("fastPollTimer"));
    connect(m_pollTimer, &QTimer::timeout, this, &TransactionMonitor::onPollTimer);
    connect(m_fastPollTimer, &QTimer::timeout, this, &TransactionMonitor::onFastPollTimer);
    qCDebug(lcLedger) << "TransactionMonitor created";
}

TransactionMonitor::~TransactionMonitor()
{
    stop();
    qCDebug(lcLedger) << "TransactionMonitor destroyed";
}

qint64 TransactionMonitor::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

void TransactionMonitor::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

bool TransactionMonitor::isBusy() const
{
    QMutexLocker locker(&m_mutex);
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

    const auto rows = m_database->listUnsettledTransactions();
    for (const WalletTx& row : rows) {
        m_trackedTransactions.insert(row.txid);
        if (row.state == kStateMempool || row.state == kStateConfirmed)
            m_fastPollTransactions.insert(row.txid);
        // Blocks seen before the wallet was closed: without them a reorganisation that happened meanwhile
        // goes unnoticed and the count of confirmations runs on in a block the chain no longer has.
        if (row.state == kStateConfirmed)
            recordBlock(row.blockHeight, row.blockHash);
    }
    qCDebug(lcLedger) << "Tracking" << m_trackedTransactions.size() << "transactions," << m_fastPollTransactions.size()
                      << "need fast polling";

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
    m_unrecorded.remove(txHash);
    m_rebroadcasts.remove(txHash);
    m_dropped.remove(txHash);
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
    if (m_schedule->recordSuccess()) {
        qCDebug(lcLedger) << "RPC connection restored";
        Q_EMIT rpcConnectionRestored();
    }
}

bool TransactionMonitor::beginTick(bool fast)
{
    QMutexLocker locker(&m_mutex);
    if (!m_running)
        return false;
    if (m_tickRunning) {
        qCDebug(lcLedger) << (fast ? "Fast poll timer fired" : "Poll timer fired")
                          << "while a tick is still running - skipped";
        return false;
    }
    m_tickRunning = true;
    m_tickFast = fast;
    return true;
}

void TransactionMonitor::onPollTimer()
{
    if (!beginTick(false))
        return;
    QStringList hashes;
    {
        QMutexLocker locker(&m_mutex);
        qCDebug(lcLedger) << "Poll timer fired - checking" << m_trackedTransactions.size() << "transactions";
        hashes = m_trackedTransactions.values();
    }
    runTick(hashes);
}

void TransactionMonitor::onFastPollTimer()
{
    if (!beginTick(true))
        return;
    QStringList hashes;
    {
        QMutexLocker locker(&m_mutex);
        qCDebug(lcLedger) << "Fast poll timer fired - checking" << m_fastPollTransactions.size() << "transactions";
        hashes = m_fastPollTransactions.values();
    }
    // While other sends keep the fast timer going, normal ticks do not come: a dropped send is asked about here
    // too (once per new head, as on a normal tick), or one mined after all would wait for that to end.
    for (auto it = m_dropped.cbegin(); it != m_dropped.cend(); ++it) {
        if (!hashes.contains(it.key()))
            hashes << it.key();
    }
    runTick(hashes);
}

void TransactionMonitor::runTick(const QStringList& hashes)
{
    m_tickQueue.clear();
    m_tickChecksRunning = 0;
    m_tickNodeFailed = false;
    m_tickIncomplete = false;
    m_tickAskedAt = BlockInfo();
    m_tickRows = TickRows();
    m_rpcClient->getHeadJsonAsync(this, [this, hashes](const QJsonObject& head, CallOutcome outcome) {
        m_tickHeadReply = head;
        m_tickHeadFailure = head.isEmpty() ? nodeFailure(outcome, m_rpcClient->blockingBudgetMs()) : QString();
        m_tickHead = ChainWatch::headOf(head);
        m_tickAskedAt = m_tickHead;
        bool idle = false;
        {
            QMutexLocker locker(&m_mutex);
            idle = m_tickAskedAt.isKnown() && m_tickAskedAt == m_chain->checkedHead();
        }
        if (!hashes.isEmpty())
            loadTickRows();
        // With the head where it was when every transaction in a block was last answered, none of them can have
        // moved but through a reorganisation, and that takes the head with it.
        m_tickQueue = withoutDroppedAskedAt(idle ? withoutRowsInBlocks(hashes) : hashes, m_tickAskedAt);
        startNextChecks();
    });
}

QStringList TransactionMonitor::withoutRowsInBlocks(const QStringList& hashes)
{
    if (hashes.isEmpty())
        return hashes;
    QSet<QString> inBlocks;
    for (const WalletTx& row : confirmedRows()) {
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

QStringList TransactionMonitor::withoutDroppedAskedAt(const QStringList& hashes, const BlockInfo& head) const
{
    // A dropped transaction can only be mined in a new block: one question per head is enough.
    if (m_dropped.isEmpty() || !head.isKnown())
        return hashes;
    QStringList asked;
    for (const QString& hash : hashes) {
        const auto it = m_dropped.constFind(hash);
        if (it == m_dropped.constEnd() || !(it->askedAt == head))
            asked << hash;
    }
    return asked;
}

void TransactionMonitor::startNextChecks()
{
    while (m_tickChecksRunning < kMaxChecksInFlight && !m_tickQueue.isEmpty() && !m_tickNodeFailed) {
        const QString hash = m_tickQueue.takeFirst();
        {
            // A check of this hash is already out (a send tracked a moment ago): its answer serves this tick.
            QMutexLocker locker(&m_mutex);
            if (m_checking.contains(hash)) {
                m_tickIncomplete = true;
                continue;
            }
        }
        ++m_tickChecksRunning;
        checkTransaction(hash, [this](bool nodeFailed, bool answered) {
            --m_tickChecksRunning;
            // The node is not answering: the checks not yet started wait for the next tick, which the back-off
            // spaces out, instead of each waiting out its own budget now.
            m_tickNodeFailed = m_tickNodeFailed || nodeFailed;
            m_tickIncomplete = m_tickIncomplete || !answered;
            startNextChecks();
        });
    }
    if (m_tickChecksRunning > 0 || (!m_tickQueue.isEmpty() && !m_tickNodeFailed))
        return;
    m_tickIncomplete = m_tickIncomplete || !m_tickQueue.isEmpty();
    m_tickQueue.clear();
    countConfirmations(
        m_tickHeadReply, m_tickHeadFailure, true, [this] { detectReorgs(m_tickHead, [this] { finishTick(); }); });
}

void TransactionMonitor::finishTick()
{
    {
        QMutexLocker locker(&m_mutex);
        if (!m_tickIncomplete && m_tickAskedAt.isKnown())
            m_chain->setCheckedHead(m_tickAskedAt);
        if (m_tickFast && (m_fastPollTransactions.isEmpty() || m_schedule->fastPollingIdle(now())))
            switchToNormalPolling();
        m_tickRunning = false;
    }
    m_tickRows = TickRows();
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
    try {
        updateTransactionState(hash, kStateMempool);
    } catch (const std::exception& e) {
        qWarning() << "Error handling pending transaction:" << e.what();
    } catch (...) {
        qWarning() << "Unknown error handling pending transaction";
    }
}

void TransactionMonitor::loadTickRows()
{
    m_tickRows = TickRows();
    m_tickRows.rowWrites = m_database->transactionWriteCount();
    for (const WalletTx& row : m_database->listUnsettledTransactions())
        m_tickRows.rows.insert(row.txid, row);
    m_tickRows.loaded = true;
}

bool TransactionMonitor::tickRowsCurrent()
{
    return m_tickRows.loaded && m_database->transactionWriteCount() == m_tickRows.rowWrites;
}

WalletTx TransactionMonitor::currentRow(const QString& txHash)
{
    // The tick's rows answer for as long as no row was written but through writeRow(); a row another writer
    // moved meanwhile (a send recorded while a check waited for the node) is read again.
    if (tickRowsCurrent()) {
        const auto it = m_tickRows.rows.constFind(txHash);
        if (it != m_tickRows.rows.constEnd())
            return it.value();
    }
    return m_database->getTransactionWithoutRaw(txHash);
}

QList<WalletTx> TransactionMonitor::confirmedRows()
{
    if (!tickRowsCurrent())
        return m_database->listConfirmedTransactions();
    QList<WalletTx> rows;
    for (const WalletTx& row : std::as_const(m_tickRows.rows)) {
        if (row.state == kStateConfirmed && row.blockHeight >= 0)
            rows.append(row);
    }
    return rows;
}

bool TransactionMonitor::writeRow(const WalletTx& tx)
{
    const bool current = tickRowsCurrent();
    const bool ledgerCurrent = current && ledgerRowsCurrent();
    if (!m_database->applyTransactionState(tx, kWithoutRaw))
        return false;
    if (current && m_database->transactionWriteCount() == m_tickRows.rowWrites + 1) {
        ++m_tickRows.rowWrites;
        m_tickRows.rows.insert(tx.txid, tx);
        // The write put the transaction's ledger in line with its new state.
        if (ledgerCurrent) {
            m_tickRows.ledgerWrites = m_database->ledgerWriteCount();
            m_tickRows.ledgerOutOfLine.remove(tx.txid);
        }
    }
    return true;
}

QList<bool> TransactionMonitor::writeRows(const QList<WalletTx>& txs)
{
    const bool current = tickRowsCurrent();
    const bool ledgerCurrent = current && ledgerRowsCurrent();
    const QList<bool> written = m_database->applyTransactionStates(txs, kWithoutRaw);
    const quint64 count = quint64(written.count(true));
    if (current && m_database->transactionWriteCount() == m_tickRows.rowWrites + count) {
        m_tickRows.rowWrites += count;
        for (int i = 0; i < txs.size(); ++i) {
            if (!written.at(i))
                continue;
            m_tickRows.rows.insert(txs.at(i).txid, txs.at(i));
            m_tickRows.ledgerOutOfLine.remove(txs.at(i).txid);
        }
        if (ledgerCurrent)
            m_tickRows.ledgerWrites = m_database->ledgerWriteCount();
    }
    return written;
}

bool TransactionMonitor::ledgerRowsCurrent()
{
    return m_tickRows.ledgerLoaded && m_database->ledgerWriteCount() == m_tickRows.ledgerWrites;
}

void TransactionMonitor::restoreLedgerIfNeeded(const QString& txHash)
{
    if (tickRowsCurrent()) {
        if (!m_tickRows.ledgerLoaded) {
            // The ledger of every row a pending report may find out of line, read in one pass.
            QList<WalletTx> pending;
            for (const WalletTx& row : std::as_const(m_tickRows.rows)) {
                if (row.state == kStateMempool)
                    pending.append(row);
            }
            m_tickRows.ledgerWrites = m_database->ledgerWriteCount();
            m_tickRows.ledgerOutOfLine = m_database->transactionsWithLedgerOutOfLine(pending);
            m_tickRows.ledgerLoaded = true;
        }
        if (ledgerRowsCurrent() && !m_tickRows.ledgerOutOfLine.contains(txHash))
            return;
    }
    m_database->restoreLedgerRows(txHash);
}

void TransactionMonitor::recordBlock(qint64 height, const QString& hash)
{
    m_chain->recordBlock(height, hash);
}

void TransactionMonitor::removeFromFastSet(const QString& txHash)
{
    QMutexLocker locker(&m_mutex);
    m_fastPollTransactions.remove(txHash);
}

void TransactionMonitor::settle(const QString& txHash)
{
    // Nothing the node says moves a settled row any more: asking about it again would only cost requests.
    m_rebroadcasts.remove(txHash);
    m_dropped.remove(txHash);
    QMutexLocker locker(&m_mutex);
    m_fastPollTransactions.remove(txHash);
    if (m_trackedTransactions.remove(txHash))
        qCDebug(lcLedger) << "Transaction settled, no longer tracked:" << txHash;
}

void TransactionMonitor::checkTransaction(const QString& txHash, CheckDone done)
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_checking.contains(txHash)) {
            locker.unlock();
            if (done)
                done(false, false);
            return;
        }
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
                const QString failure = nodeFailure(outcome, m_rpcClient->blockingBudgetMs());
                if (!failure.isEmpty())
                    handleRpcError(QStringLiteral("Error checking transaction %1: %2").arg(txHash, failure));
                finish(!failure.isEmpty(), false);
                return;
            }
            applySuccessRule();
            handleStatus(txHash, status, [finish] { finish(false, true); });
        });
}

void TransactionMonitor::handleStatus(const QString& txHash, const QJsonObject& status, Continuation done)
{
    Continuation next = std::move(done);
    bool settled = false;
    try {
        const WalletTx row = currentRow(txHash);
        if (row.txid.isEmpty()) {
            watchUnrecorded(txHash, status);
            next();
            return;
        }
        m_unrecorded.remove(txHash);
        // A dropped row is still followed within the run: the same bytes can reach a block until its nonce is used.
        settled = TxState::isSettled(row.state) && row.state != kStateDropped;
        const QString normalized = NodeTxStatus::normalized(status);
        qCDebug(lcLedger) << "Transaction" << txHash << "status:" << normalized;
        if (normalized != QLatin1String("not_found"))
            m_rebroadcasts.remove(txHash);

        if (row.state == kStateDropped) {
            followDropped(row, status, std::exchange(next, nullptr));
        } else if (normalized == QLatin1String("pending")) {
            if (row.state != kStateMempool) {
                updateTransactionState(txHash, kStateMempool);
                Q_EMIT transactionSeen(txHash);
                QMutexLocker locker(&m_mutex);
                switchToFastPolling(txHash);
            } else {
                // Only a reservation that went missing is written again; the row stays as it is.
                restoreLedgerIfNeeded(txHash);
            }
        } else if (normalized == QLatin1String("confirmed") || normalized == QLatin1String("finalized")) {
            const qint64 height = NodeTxStatus::blockHeight(status);
            const QString blockHash = NodeTxStatus::blockHash(status);
            if (row.state == kStateMempool || row.state == kStateBroadcast || row.state == kStateReorged) {
                WalletTx mined = row;
                mined.state = kStateConfirmed;
                mined.blockHash = blockHash;
                mined.blockHeight = height;
                mined.confirmations = NodeTxStatus::confirmations(status);
                mined.lastUpdateAt = now();
                writeRow(mined);
                Q_EMIT transactionMined(txHash, height, blockHash);
                QMutexLocker locker(&m_mutex);
                recordBlock(height, blockHash);
                switchToFastPolling(txHash);
                m_schedule->markActivity(now());
            } else if (row.blockHash != blockHash || row.blockHeight != height) {
                qWarning() << "Transaction moved blocks (reorg?):" << txHash
                           << "old:" << QStringLiteral("%1@%2").arg(row.blockHash, QString::number(row.blockHeight))
                           << "new:" << QStringLiteral("%1@%2").arg(blockHash, QString::number(height));
                handleReorg(txHash, row, std::exchange(next, nullptr));
            }
        } else if (normalized == QLatin1String("reorged_out")) {
            if (row.state != kStateReorged)
                handleReorg(txHash, row, std::exchange(next, nullptr));
        } else if (normalized == QLatin1String("failed")) {
            if (row.state == kStateBroadcast || row.state == kStateMempool) {
                const QString reason = NodeTxStatus::dropReason(status, normalized);
                WalletTx failed = row;
                failed.state = kStateFailed;
                failed.blockHash = NodeTxStatus::blockHash(status);
                failed.blockHeight = NodeTxStatus::blockHeight(status);
                failed.confirmations = NodeTxStatus::confirmations(status);
                failed.failureReason = reason;
                failed.lastUpdateAt = now();
                // The row and the release of its reservations are one write.
                if (writeRow(failed)) {
                    settled = true;
                    Q_EMIT transactionFailed(txHash, reason);
                }
            }
        } else if (normalized == QLatin1String("rejected")) {
            if (row.state != kStateDropped) {
                const QString reason = NodeTxStatus::dropReason(status, normalized);
                WalletTx dropped = row;
                dropped.state = kStateDropped;
                dropped.failureReason = reason;
                dropped.lastUpdateAt = now();
                if (writeRow(dropped))
                    watchDropped(txHash);
                else
                    settled = TxState::isSettled(row.state);
                Q_EMIT transactionDropped(txHash, reason);
                removeFromFastSet(txHash);
            }
        } else if (normalized == QLatin1String("not_found") && row.state == kStateBroadcast) {
            // The broadcast may never have arrived: the same bytes carry the same hash, so sending them again
            // can never pay twice.
            rebroadcast(txHash, std::exchange(next, nullptr));
        }
    } catch (const std::exception& e) {
        handleRpcError(QStringLiteral("Error checking transaction %1: %2").arg(txHash, QString::fromUtf8(e.what())));
    } catch (...) {
        handleRpcError(QStringLiteral("Unknown error checking transaction %1").arg(txHash));
    }
    if (settled)
        settle(txHash);
    if (next)
        next();
}

void TransactionMonitor::updateTransactionState(const QString& txHash, const QString& newState)
{
    WalletTx row = currentRow(txHash);
    if (row.txid.isEmpty()) {
        qWarning() << "Transaction not found in database:" << txHash;
        return;
    }
    if (row.state == newState)
        return;
    qCDebug(lcLedger) << "Updating transaction state:" << txHash << "from" << row.state << "to" << newState;
    row.state = newState;
    row.lastUpdateAt = now();
    writeRow(row);
}

void TransactionMonitor::updateConfirmations(Continuation done)
{
    m_rpcClient->getHeadJsonAsync(this, [this, done](const QJsonObject& head, CallOutcome outcome) {
        m_tickHead = ChainWatch::headOf(head);
        countConfirmations(
            head, head.isEmpty() ? nodeFailure(outcome, m_rpcClient->blockingBudgetMs()) : QString(), false, done);
    });
}

void TransactionMonitor::countConfirmations(
    const QJsonObject& head, const QString& headFailure, bool mayAskAgain, Continuation done)
{
    try {
        qint64 headHeight = 0;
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
        m_chain->forgetCount();
        const QList<WalletTx> confirmed = confirmedRows();
        // A check of this tick saw a block the head it began with did not reach yet: count against a newer one.
        if (mayAskAgain && std::any_of(confirmed.begin(), confirmed.end(), [headHeight](const WalletTx& row) {
                return row.blockHeight > headHeight;
            })) {
            updateConfirmations(std::move(done));
            return;
        }
        QList<WalletTx> counted;
        QList<WalletTx> reachedThreshold;
        for (const WalletTx& row : confirmed) {
            const int n = ChainWatch::confirmationsAt(headHeight, row.blockHeight);
            if (n >= threshold) {
                reachedThreshold.append(row);
                continue;
            }
            if (n == row.confirmations)
                continue;
            WalletTx updated = row;
            updated.confirmations = n;
            updated.lastUpdateAt = now();
            counted.append(updated);
        }
        // One commit for the whole pass: a new block moves every confirmed row at once.
        const QList<bool> written = writeRows(counted);
        for (int i = 0; i < counted.size(); ++i) {
            const int n = counted.at(i).confirmations;
            if (written.at(i) && n % kConfirmationSignalStep == 0) {
                qCDebug(lcLedger) << "Transaction" << counted.at(i).txid << "confirmations:" << n;
                Q_EMIT transactionConfirmed(counted.at(i).txid, n);
            }
        }
        if (reachedThreshold.isEmpty() && !written.contains(false)) {
            m_chain->rememberCount(headHeight, threshold, m_database->transactionWriteCount());
        }
        settleDeepUnrecorded(headHeight, threshold);
        finalizeRows(reachedThreshold, headHeight, std::make_shared<QHash<qint64, QString>>(), [this, done] {
            applySuccessRule();
            done();
        });
    } catch (const std::exception& e) {
        handleRpcError(QStringLiteral("Error updating confirmations: %1").arg(QString::fromUtf8(e.what())));
        done();
    } catch (...) {
        handleRpcError(QStringLiteral("Unknown error updating confirmations"));
        done();
    }
}

void TransactionMonitor::finalizeRows(
    QList<WalletTx> rows, qint64 headHeight, std::shared_ptr<QHash<qint64, QString>> canonical, Continuation done)
{
    if (rows.isEmpty()) {
        done();
        return;
    }
    const WalletTx row = rows.takeFirst();
    const auto next = [this, rows, headHeight, canonical, done] { finalizeRows(rows, headHeight, canonical, done); };
    const auto decide = [this, row, headHeight, next](const QString& chainHash) {
        if (chainHash.isEmpty()) {
            qWarning() << "Block not found at height" << row.blockHeight;
            next();
            return;
        }
        // "FINAL" is never left, so its block must still be the chain's: the count may span a reorganisation
        // that happened while the wallet was closed or the node was not asked.
        if (chainHash != row.blockHash) {
            qWarning() << "Reorg detected at height" << row.blockHeight << "block" << row.blockHash
                       << "is no longer canonical";
            handleReorg(row.txid, row, next);
            return;
        }
        // Read afresh: other checks may have moved the row while the block was being asked for.
        const WalletTx current = currentRow(row.txid);
        if (current.state == kStateConfirmed && current.blockHash == row.blockHash
            && current.blockHeight == row.blockHeight) {
            const int n = ChainWatch::confirmationsAt(headHeight, current.blockHeight);
            WalletTx updated = current;
            updated.state = kStateFinal;
            updated.confirmations = n;
            updated.lastUpdateAt = now();
            if (writeRow(updated)) {
                qCDebug(lcLedger) << "Transaction finalized:" << row.txid << "confirmations:" << n;
                Q_EMIT transactionFinalized(row.txid);
                settle(row.txid);
            }
        }
        next();
    };
    // One question per block however many of its transactions reach the threshold in this pass.
    const auto known = canonical->constFind(row.blockHeight);
    if (known != canonical->constEnd()) {
        // Through the event loop, so that a long run of rows in one block does not grow the stack.
        QMetaObject::invokeMethod(
            this, [decide, hash = known.value()] { decide(hash); }, Qt::QueuedConnection);
        return;
    }
    m_rpcClient->getBlockByNumberJsonAsync(row.blockHeight, false, this,
        [canonical, height = row.blockHeight, decide](const QJsonObject& block, CallOutcome) {
            const QString hash = block.value(QLatin1String("hash")).toString();
            if (!hash.isEmpty())
                canonical->insert(height, hash);
            decide(hash);
        });
}

void TransactionMonitor::detectReorgs(const BlockInfo& head, Continuation done)
{
    QList<qint64> heights;
    quint64 generation = 0;
    {
        QMutexLocker locker(&m_mutex);
        if (m_chain->verifiedAt(head)) {
            qCDebug(lcLedger) << "Chain head unchanged at" << head.height << "- recorded blocks not asked again";
            locker.unlock();
            done();
            return;
        }
        heights = m_chain->recordedHeights();
        generation = m_chain->generation();
    }
    auto allCanonical = std::make_shared<bool>(true);
    detectReorgsFrom(heights, allCanonical, [this, head, generation, allCanonical, done] {
        if (*allCanonical && head.isKnown()) {
            QMutexLocker locker(&m_mutex);
            m_chain->markVerified(head, generation);
        }
        done();
    });
}

void TransactionMonitor::detectReorgsFrom(QList<qint64> heights, std::shared_ptr<bool> allCanonical, Continuation done)
{
    BlockInfo block;
    bool found = false;
    while (!heights.isEmpty() && !found) {
        const qint64 h = heights.takeFirst();
        QMutexLocker locker(&m_mutex);
        found = m_chain->blockAt(h, &block);
    }
    if (!found) {
        done();
        return;
    }
    isBlockStillCanonical(
        block.hash, block.height, [this, block, heights, allCanonical, done](bool canonical, bool answered) {
            const auto next = [this, heights, allCanonical, done] { detectReorgsFrom(heights, allCanonical, done); };
            if (!answered || !canonical)
                *allCanonical = false;
            if (canonical) {
                next();
                return;
            }
            qWarning() << "Reorg detected at height" << block.height << "block" << block.hash
                       << "is no longer canonical";
            const QList<WalletTx> rows = m_database->listTransactionsInBlock(block.height, block.hash);
            for (const WalletTx& row : rows)
                qWarning() << "Transaction affected by reorg:" << row.txid;
            handleReorgs(rows, [this, block, next] {
                // A transaction re-mined at this height meanwhile recorded its new block here: keep that one.
                {
                    QMutexLocker locker(&m_mutex);
                    m_chain->forgetBlock(block);
                }
                next();
            });
        });
}

void TransactionMonitor::handleReorgs(QList<WalletTx> rows, Continuation done)
{
    if (rows.isEmpty()) {
        done();
        return;
    }
    const WalletTx row = rows.takeFirst();
    handleReorg(row.txid, row, [this, rows, done] { handleReorgs(rows, done); });
}

void TransactionMonitor::isBlockStillCanonical(
    const QString& blockHash, qint64 height, std::function<void(bool canonical, bool answered)> answer)
{
    m_rpcClient->getBlockByNumberJsonAsync(
        height, false, this, [blockHash, height, answer](const QJsonObject& block, CallOutcome) {
            if (block.isEmpty()) {
                qWarning() << "Block not found at height" << height;
                answer(true, false);
                return;
            }
            answer(block.value(QLatin1String("hash")).toString() == blockHash, true);
        });
}

void TransactionMonitor::handleReorg(const QString& txHash, const WalletTx& tx, Continuation done)
{
    qWarning() << "Handling reorg for transaction:" << txHash;
    {
        // The chain has moved under a recorded transaction: the next tick asks about everything again.
        QMutexLocker locker(&m_mutex);
        m_chain->chainMoved();
    }
    WalletTx copy = tx;
    copy.state = kStateReorged;
    copy.lastUpdateAt = now();
    // The tick waits for `done`: nothing may leave here without it.
    try {
        writeRow(copy);
        Q_EMIT transactionReorged(txHash, tx.blockHeight, -1);
    } catch (const std::exception& e) {
        qWarning() << "Error handling reorg for" << txHash << ":" << e.what();
        done();
        return;
    } catch (...) {
        qWarning() << "Unknown error handling reorg for" << txHash;
        done();
        return;
    }

    m_rpcClient->getTransactionStatusByHashAsync(
        txHash, this, [this, txHash, copy, done](const QJsonObject& status, CallOutcome) mutable {
            try {
                if (status.isEmpty()) {
                    qWarning() << "Transaction not found after reorg:" << txHash;
                    done();
                    return;
                }
                const QString normalized = NodeTxStatus::normalized(status);
                if (normalized == QLatin1String("pending")) {
                    qCDebug(lcLedger) << "Transaction back in mempool:" << txHash;
                    copy.state = kStateMempool;
                    copy.blockHash.clear();
                    copy.blockHeight = -1;
                    copy.confirmations = 0;
                    writeRow(copy);
                    QMutexLocker locker(&m_mutex);
                    switchToFastPolling(txHash);
                } else if (normalized == QLatin1String("confirmed") || normalized == QLatin1String("finalized")) {
                    const qint64 height = NodeTxStatus::blockHeight(status);
                    const QString blockHash = NodeTxStatus::blockHash(status);
                    qCDebug(lcLedger) << "Transaction mined in new block:" << txHash << "height:" << height
                                      << "hash:" << blockHash;
                    copy.state = kStateConfirmed;
                    copy.blockHash = blockHash;
                    copy.blockHeight = height;
                    copy.confirmations = NodeTxStatus::confirmations(status);
                    writeRow(copy);
                    Q_EMIT transactionMined(txHash, height, blockHash);
                    QMutexLocker locker(&m_mutex);
                    recordBlock(height, blockHash);
                    switchToFastPolling(txHash);
                } else if (normalized == QLatin1String("not_found")) {
                    qWarning() << "Transaction not found after reorg:" << txHash;
                    copy.state = kStateDropped;
                    copy.failureReason = kReorgDropReason;
                    const bool written = writeRow(copy);
                    Q_EMIT transactionDropped(txHash, kReorgDropReason);
                    removeFromFastSet(txHash);
                    if (written)
                        watchDropped(txHash);
                }
            } catch (const std::exception& e) {
                qCritical() << "Error checking transaction after reorg:" << e.what();
                Q_EMIT error(QStringLiteral("Reorg handling error: %1").arg(QString::fromUtf8(e.what())));
            } catch (...) {
                qWarning() << "Unknown error handling reorg for" << txHash;
            }
            done();
        });
}

void TransactionMonitor::watchDropped(const QString& txHash)
{
    DroppedWatch& watch = m_dropped[txHash];
    watch.askedAt = m_tickAskedAt;
}

void TransactionMonitor::followDropped(const WalletTx& row, const QJsonObject& status, Continuation done)
{
    const QString txHash = row.txid;
    watchDropped(txHash);
    const QString normalized = NodeTxStatus::normalized(status);
    if (normalized == QLatin1String("confirmed") || normalized == QLatin1String("finalized")) {
        const qint64 height = NodeTxStatus::blockHeight(status);
        const QString blockHash = NodeTxStatus::blockHash(status);
        WalletTx mined = row;
        mined.state = kStateConfirmed;
        mined.blockHash = blockHash;
        mined.blockHeight = height;
        mined.confirmations = NodeTxStatus::confirmations(status);
        mined.failureReason.clear();
        mined.lastUpdateAt = now();
        if (writeRow(mined)) {
            qWarning() << "Transaction reported dropped was mined after all:" << txHash << "height:" << height;
            m_dropped.remove(txHash);
            Q_EMIT transactionMined(txHash, height, blockHash);
            Q_EMIT droppedTransactionMined(txHash);
            QMutexLocker locker(&m_mutex);
            recordBlock(height, blockHash);
            switchToFastPolling(txHash);
            m_schedule->markActivity(now());
        }
        done();
        return;
    }
    if (normalized == QLatin1String("failed")) {
        // In a block after all, though not carried out: its nonce is its own now, and nothing more can come.
        qWarning() << "Transaction reported dropped was mined as failed:" << txHash;
        settle(txHash);
        done();
        return;
    }
    if (normalized == QLatin1String("pending")) {
        done(); // in a pool again: the next new block may take it
        return;
    }
    checkDroppedNonce(txHash, std::move(done));
}

void TransactionMonitor::checkDroppedNonce(const QString& txHash, Continuation done)
{
    auto it = m_dropped.find(txHash);
    if (it == m_dropped.end()) {
        done();
        return;
    }
    if (!it->read) {
        it->read = true;
        readSenderAndNonce(m_database->getTransaction(txHash).rawTx, &it->sender, &it->nonce);
    }
    if (it->sender.isEmpty() || it->nonce < 0) {
        done(); // bytes the wallet cannot read: asked about for the rest of the run
        return;
    }
    const qint64 nonce = it->nonce;
    m_rpcClient->rpcCallAsync(QStringLiteral("state.getNonce"), QJsonArray { it->sender, QStringLiteral("latest") },
        this, [this, txHash, nonce, done](const QJsonValue& result, CallOutcome) {
            JsonInteger::Rules rules;
            rules.hex = JsonInteger::Hex::LowerCasePrefix;
            const std::optional<qint64> next = JsonInteger::readSigned(result, rules);
            if (!next || *next <= nonce) {
                done();
                return;
            }
            // The account's chain has used the nonce. Unless the node has these bytes in a block by now, another
            // transfer took it and they can never be mined.
            m_rpcClient->getTransactionStatusByHashAsync(
                txHash, this, [this, txHash, done](const QJsonObject& status, CallOutcome) {
                    const QString normalized = NodeTxStatus::normalized(status);
                    if (status.isEmpty() || normalized == QLatin1String("pending")) {
                        done();
                        return;
                    }
                    if (normalized == QLatin1String("confirmed") || normalized == QLatin1String("finalized")
                        || normalized == QLatin1String("failed")) {
                        handleStatus(txHash, status, done);
                        return;
                    }
                    qCDebug(lcLedger) << "Dropped transaction can never be mined, its nonce is used:" << txHash;
                    settle(txHash);
                    done();
                });
        });
}

void TransactionMonitor::watchUnrecorded(const QString& txHash, const QJsonObject& status)
{
    auto it = m_unrecorded.find(txHash);
    if (it == m_unrecorded.end()) {
        qWarning() << "Transaction not in database, followed without a record until it settles:" << txHash;
        it = m_unrecorded.insert(txHash, UnrecordedWatch());
    }
    UnrecordedWatch& watch = it.value();
    const QString normalized = NodeTxStatus::normalized(status);
    if (normalized == QLatin1String("rejected") || normalized == QLatin1String("failed")) {
        forgetUnrecorded(txHash, normalized == QLatin1String("failed") ? "failed" : "dropped");
        return;
    }
    if (normalized == QLatin1String("confirmed") || normalized == QLatin1String("finalized")) {
        watch.unknownSince = -1;
        watch.minedHeight = NodeTxStatus::blockHeight(status);
        if (NodeTxStatus::intField(status, "confirmations", 0) >= confirmationThreshold())
            forgetUnrecorded(txHash, "final");
        return;
    }
    watch.minedHeight = -1;
    if (normalized != QLatin1String("not_found")) {
        watch.unknownSince = -1;
        return;
    }
    if (watch.unknownSince < 0)
        watch.unknownSince = now();
    else if (now() - watch.unknownSince > kUnrecordedUnknownLimitMs)
        forgetUnrecorded(txHash, "unknown to the node");
}

void TransactionMonitor::settleDeepUnrecorded(qint64 headHeight, int threshold)
{
    // Hashes followed without a row settle in memory alone, once deep enough.
    QStringList deep;
    for (auto it = m_unrecorded.cbegin(); it != m_unrecorded.cend(); ++it) {
        if (it.value().minedHeight >= 0 && headHeight - it.value().minedHeight + 1 >= threshold)
            deep << it.key();
    }
    for (const QString& hash : std::as_const(deep))
        forgetUnrecorded(hash, "final");
}

void TransactionMonitor::forgetUnrecorded(const QString& txHash, const char* outcome)
{
    m_unrecorded.remove(txHash);
    qWarning() << "Transaction without a record settled, no longer followed:" << txHash << outcome;
    QMutexLocker locker(&m_mutex);
    m_trackedTransactions.remove(txHash);
    m_fastPollTransactions.remove(txHash);
}

void TransactionMonitor::rebroadcast(const QString& txHash, Continuation done)
{
    Rebroadcast& plan = m_rebroadcasts[txHash];
    const qint64 at = now();
    if (at < plan.nextAt) {
        done();
        return;
    }
    const WalletTx stored = m_database->getTransaction(txHash);
    if (stored.state != kStateBroadcast || stored.rawTx.isEmpty()) {
        done();
        return;
    }
    ++plan.attempts;
    plan.nextAt = at + backoffMs(plan.attempts);
    qCDebug(lcLedger) << "Transaction unknown to the node, broadcast again:" << txHash << "attempt" << plan.attempts;
    m_rpcClient->sendRawTransactionAsync(
        stored.rawTx, this, [this, txHash, done](const QJsonValue& result, const QString& refusal, CallOutcome) {
            if (!refusal.contains(kNonceTakenRefusal, Qt::CaseInsensitive)) {
                if (!refusal.isEmpty())
                    qWarning() << "The node refused the transaction broadcast again:" << txHash << refusal;
                else if (result.isObject())
                    qCDebug(lcLedger) << "The node took the transaction broadcast again:" << txHash;
                done();
                return;
            }
            // Its nonce is used: unless the node knows the hash after all (mined meanwhile), it never will.
            m_rpcClient->getTransactionStatusByHashAsync(
                txHash, this, [this, txHash, refusal, done](const QJsonObject& status, CallOutcome) {
                    if (status.isEmpty()) {
                        done();
                        return;
                    }
                    if (NodeTxStatus::normalized(status) == QLatin1String("not_found")) {
                        dropUnbroadcast(txHash, refusal);
                        done();
                        return;
                    }
                    handleStatus(txHash, status, done);
                });
        });
}

void TransactionMonitor::dropUnbroadcast(const QString& txHash, const QString& refusal)
{
    WalletTx row = currentRow(txHash);
    if (row.state != kStateBroadcast)
        return;
    const QString reason
        = QStringLiteral("The node never took the transaction, and its nonce has since been used: %1").arg(refusal);
    qWarning() << "Transaction dropped:" << txHash << reason;
    row.state = kStateDropped;
    row.failureReason = reason;
    row.lastUpdateAt = now();
    // The row and the release of its reservations are one write.
    if (!writeRow(row))
        return;
    Q_EMIT transactionDropped(txHash, reason);
    settle(txHash);
}
