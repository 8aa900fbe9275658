#include "ledger/TransactionMonitor.h"

#include "ledger/LedgerEntry.h"
#include "ledger/WalletDatabase.h"
#include "node/SolvaneRpcClient.h"

#include <QDateTime>
#include <QDebug>
#include <QMutexLocker>
#include <QTimer>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {
const int kDefaultPollIntervalMs = 10000;
const int kDefaultFastPollIntervalMs = 2000;
const int kDefaultConfirmationThreshold = 10;
const int kConnectionLostAfterErrors = 3;
const qint64 kMaxBackoffMs = 60000;
const qint64 kFastPollingIdleLimitMs = 60000;
const int kConfirmationSignalStep = 5;

const QString kStateMempool = QStringLiteral("MEMPOOL");
const QString kStateBroadcast = QStringLiteral("BROADCAST");
const QString kStateConfirmed = QStringLiteral("CONFIRMED");
const QString kStateFinal = QStringLiteral("FINAL");
const QString kStateDropped = QStringLiteral("DROPPED");
const QString kStateReorged = QStringLiteral("REORGED");
const QString kReorgDropReason = QStringLiteral("Reorg: transaction not in new chain");

// The node could not be reached at all (as opposed to having nothing to say about a transaction).
class NodeUnreachable : public std::runtime_error
{
public:
    NodeUnreachable()
        : std::runtime_error("the hosted node did not answer")
    {
    }
};

QString foldStatusWord(const QJsonValue& value)
{
    const QString word = value.isString() ? value.toString().trimmed().toLower() : QString();
    static const QSet<QString> pending { QStringLiteral("pending"), QStringLiteral("pending_mempool"),
        QStringLiteral("mempool_accepted"), QStringLiteral("broadcast") };
    static const QSet<QString> confirmed { QStringLiteral("confirmed"), QStringLiteral("included"),
        QStringLiteral("included_block"), QStringLiteral("in_block_pending_confirm"),
        QStringLiteral("instant_confirmed"), QStringLiteral("mined") };
    static const QSet<QString> finalized { QStringLiteral("finalized"), QStringLiteral("final"),
        QStringLiteral("success"), QStringLiteral("succeeded"), QStringLiteral("applied") };
    static const QSet<QString> rejected { QStringLiteral("failed"), QStringLiteral("rejected"),
        QStringLiteral("dropped"), QStringLiteral("evicted") };
    static const QSet<QString> reorged { QStringLiteral("reorged_out"), QStringLiteral("reorged") };
    if (pending.contains(word))
        return QStringLiteral("pending");
    if (confirmed.contains(word))
        return QStringLiteral("confirmed");
    if (finalized.contains(word))
        return QStringLiteral("finalized");
    if (rejected.contains(word))
        return QStringLiteral("rejected");
    if (reorged.contains(word))
        return QStringLiteral("reorged_out");
    return word;
}

QString statusBlockHash(const QJsonObject& status)
{
    for (const char* key : { "included_in_block_hash", "includedInBlockHash", "blockHash" }) {
        const QJsonValue value = status.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    return QString();
}

QString normalizedStatus(const QJsonObject& status)
{
    QString result = foldStatusWord(status.value(QLatin1String("status")));
    if (result.isEmpty())
        result = foldStatusWord(status.value(QLatin1String("state")));
    if ((result.isEmpty() || result == QLatin1String("pending")) && !statusBlockHash(status).isEmpty())
        result = status.value(QLatin1String("finalized")) == QJsonValue(true) ? QStringLiteral("finalized")
                                                                              : QStringLiteral("confirmed");
    return result.isEmpty() ? QStringLiteral("not_found") : result;
}

// A JSON number as a 64-bit integer truncated toward zero; false when it is not finite or does not fit.
bool numberToInt64(double value, qint64* out)
{
    const double truncated = std::trunc(value);
    if (!std::isfinite(truncated) || truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0)
        return false;
    *out = static_cast<qint64>(truncated);
    return true;
}

qint64 parseStatusIntField(const QJsonObject& status, const char* key, qint64 defaultValue)
{
    const QJsonValue value = status.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return defaultValue;
    if (value.isDouble()) {
        qint64 result = 0;
        return numberToInt64(value.toDouble(), &result) ? result : defaultValue;
    }
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        bool ok = false;
        const qint64 result
            = text.startsWith(QLatin1String("0x")) ? text.mid(2).toLongLong(&ok, 16) : text.toLongLong(&ok, 10);
        return ok ? result : defaultValue;
    }
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    return 0;
}

qint64 statusBlockHeight(const QJsonObject& status)
{
    qint64 height = parseStatusIntField(status, "included_height", -1);
    if (height < 0)
        height = parseStatusIntField(status, "includedHeight", -1);
    if (height < 0)
        height = parseStatusIntField(status, "blockNumber", -1);
    return height;
}

int clampToInt(qint64 value)
{
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

int statusConfirmations(const QJsonObject& status)
{
    return std::max(1, clampToInt(parseStatusIntField(status, "confirmations", 0)));
}

QString dropReason(const QJsonObject& status, const QString& normalized)
{
    for (const char* key : { "reason", "error", "details" }) {
        const QJsonValue value = status.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    return QStringLiteral("Transaction ") + normalized;
}

// Head heights come as a number or decimal text; anything else means there is no usable head.
bool readHeadHeight(const QJsonObject& head, qint64* height)
{
    const QJsonValue value = head.value(QLatin1String("height"));
    if (value.isDouble())
        return numberToInt64(value.toDouble(), height);
    if (value.isString()) {
        bool ok = false;
        *height = value.toString().trimmed().toLongLong(&ok, 10);
        return ok;
    }
    return false;
}

} // namespace

TransactionMonitor::TransactionMonitor(SolvaneRpcClient* rpcClient, WalletDatabase* database, QObject* parent)
    : QObject(parent)
    , m_rpcClient(rpcClient)
    , m_database(database)
    , m_pollTimer(new QTimer(this))
    , m_fastPollTimer(new QTimer(this))
    , m_pollInterval(kDefaultPollIntervalMs)
    , m_fastPollInterval(kDefaultFastPollIntervalMs)
    , m_confirmationThreshold(kDefaultConfirmationThreshold)
{
    m_pollTimer->setObjectName(QStringLiteral("pollTimer"));
    m_fastPollTimer->setObjectName(QStringLiteral("fastPollTimer"));
    connect(m_pollTimer, &QTimer::timeout, this, &TransactionMonitor::onPollTimer);
    connect(m_fastPollTimer, &QTimer::timeout, this, &TransactionMonitor::onFastPollTimer);
    qDebug() << "TransactionMonitor created";
}

TransactionMonitor::~TransactionMonitor()
{
    stop();
    qDebug() << "TransactionMonitor destroyed";
}

qint64 TransactionMonitor::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

void TransactionMonitor::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void TransactionMonitor::start()
{
    QMutexLocker locker(&m_mutex);
    if (m_running) {
        qWarning() << "TransactionMonitor already running";
        return;
    }
    qDebug() << "Starting TransactionMonitor";
    m_running = true;
    m_consecutiveErrors = 0;
    m_connectionLost = false;
    m_lastActivityTime = now();

    const auto rows = m_database->listTransactions(QString());
    for (const WalletTx& row : rows) {
        if (row.state == kStateFinal || row.state == kStateDropped)
            continue;
        m_trackedTransactions.insert(row.txid);
        if (row.state == kStateMempool || row.state == kStateConfirmed)
            m_fastPollTransactions.insert(row.txid);
        // Blocks seen before the wallet was closed: without them a reorganisation that happened meanwhile
        // goes unnoticed and the count of confirmations runs on in a block the chain no longer has.
        if (row.state == kStateConfirmed)
            recordBlock(row.blockHeight, row.blockHash);
    }
    qDebug() << "Tracking" << m_trackedTransactions.size() << "transactions," << m_fastPollTransactions.size()
             << "need fast polling";

    if (!m_fastPollTransactions.isEmpty())
        m_fastPollTimer->start(m_fastPollInterval);
    else
        m_pollTimer->start(m_pollInterval);
    if (m_webSocketEnabled)
        subscribeToEvents();
}

void TransactionMonitor::stop()
{
    QMutexLocker locker(&m_mutex);
    if (!m_running)
        return;
    qDebug() << "Stopping TransactionMonitor";
    m_running = false;
    m_pollTimer->stop();
    m_fastPollTimer->stop();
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
        qDebug() << "Tracking transaction:" << txHash << "direction:" << direction;
        if (m_trackedTransactions.contains(txHash)) {
            qDebug() << "Transaction already tracked";
            return;
        }
        m_trackedTransactions.insert(txHash);
        switchToFastPolling(txHash);
        m_lastActivityTime = now();
    }
    checkTransaction(txHash);
}

void TransactionMonitor::stopTracking(const QString& txHash)
{
    qDebug() << "Stop tracking transaction:" << txHash;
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
    m_pollInterval = ms;
    if (m_running && m_pollTimer->isActive())
        m_pollTimer->setInterval(ms);
}

int TransactionMonitor::pollInterval() const
{
    QMutexLocker locker(&m_mutex);
    return m_pollInterval;
}

void TransactionMonitor::setFastPollInterval(int ms)
{
    QMutexLocker locker(&m_mutex);
    m_fastPollInterval = ms;
    if (m_running && m_fastPollTimer->isActive())
        m_fastPollTimer->setInterval(ms);
}

int TransactionMonitor::fastPollInterval() const
{
    QMutexLocker locker(&m_mutex);
    return m_fastPollInterval;
}

void TransactionMonitor::setConfirmationThreshold(int confirmations)
{
    QMutexLocker locker(&m_mutex);
    qDebug() << "Setting confirmation threshold to" << confirmations;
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
    qDebug() << "WebSocket support" << (enabled ? "enabled" : "disabled");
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
    qDebug() << "Subscribing to WebSocket events";
    qWarning() << "WebSocket subscription not yet implemented - using polling only";
}

void TransactionMonitor::unsubscribeFromEvents()
{
    qDebug() << "Unsubscribing from WebSocket events";
}

void TransactionMonitor::switchToFastPolling(const QString& txHash)
{
    if (!m_fastPollTransactions.contains(txHash)) {
        qDebug() << "Switching to fast polling for:" << txHash;
        m_fastPollTransactions.insert(txHash);
        m_lastActivityTime = now();
    }
    if (!m_fastPollTimer->isActive() && m_running) {
        m_pollTimer->stop();
        m_fastPollTimer->start(m_fastPollInterval);
        qDebug() << "Started fast poll timer";
    }
}

void TransactionMonitor::switchToNormalPolling()
{
    if (!m_fastPollTimer->isActive())
        return;
    qDebug() << "Switching to normal polling";
    m_fastPollTimer->stop();
    if (m_running && !m_pollTimer->isActive())
        m_pollTimer->start(m_pollInterval);
}

void TransactionMonitor::handleRpcError(const QString& message)
{
    QMutexLocker locker(&m_mutex);
    qWarning() << "RPC error:" << message;
    m_consecutiveErrors
        = m_consecutiveErrors < std::numeric_limits<int>::max() ? m_consecutiveErrors + 1 : m_consecutiveErrors;
    const int n = m_consecutiveErrors;
    Q_EMIT error(message);
    if (n >= kConnectionLostAfterErrors && !m_connectionLost) {
        qCritical() << "RPC connection lost after" << n << "consecutive errors";
        m_connectionLost = true;
        Q_EMIT rpcConnectionLost();
    }

    // pollInterval x 2^(n-1), at most a minute, computed so that it can neither overflow nor reach zero.
    qint64 backoff = std::max(1, m_pollInterval);
    for (int i = 1; i < n && backoff < kMaxBackoffMs; ++i)
        backoff *= 2;
    backoff = std::min(backoff, kMaxBackoffMs);
    qDebug() << "Backing off for" << backoff << "ms";
    if (m_fastPollTimer->isActive())
        m_fastPollTimer->setInterval(static_cast<int>(backoff));
    else if (m_pollTimer->isActive())
        m_pollTimer->setInterval(static_cast<int>(backoff));
}

void TransactionMonitor::applySuccessRule()
{
    QMutexLocker locker(&m_mutex);
    m_consecutiveErrors = 0;
    if (m_connectionLost) {
        qDebug() << "RPC connection restored";
        m_connectionLost = false;
        Q_EMIT rpcConnectionRestored();
    }
}

void TransactionMonitor::onPollTimer()
{
    QStringList hashes;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_running)
            return;
        qDebug() << "Poll timer fired - checking" << m_trackedTransactions.size() << "transactions";
        hashes = m_trackedTransactions.values();
    }
    runTick(hashes);
}

void TransactionMonitor::onFastPollTimer()
{
    QStringList hashes;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_running)
            return;
        qDebug() << "Fast poll timer fired - checking" << m_fastPollTransactions.size() << "transactions";
        hashes = m_fastPollTransactions.values();
    }
    runTick(hashes);

    QMutexLocker locker(&m_mutex);
    if (m_fastPollTransactions.isEmpty() || now() - m_lastActivityTime > kFastPollingIdleLimitMs)
        switchToNormalPolling();
}

void TransactionMonitor::runTick(const QStringList& hashes)
{
    for (const QString& hash : hashes)
        checkTransaction(hash);
    updateConfirmations();
    detectReorgs();
}

void TransactionMonitor::onNewHead(QJsonObject head)
{
    qint64 height = 0;
    readHeadHeight(head, &height);
    qDebug() << "New head received:" << head.value(QLatin1String("hash")).toString() << "height:" << height;
    updateConfirmations();
    detectReorgs();
}

void TransactionMonitor::onPendingTx(QJsonObject tx)
{
    const QString hash = tx.value(QLatin1String("hash")).toString();
    {
        QMutexLocker locker(&m_mutex);
        if (!m_trackedTransactions.contains(hash))
            return;
        qDebug() << "Tracked transaction seen in mempool:" << hash;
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

void TransactionMonitor::recordBlock(qint64 height, const QString& hash)
{
    if (height >= 0 && !hash.isEmpty())
        m_blocks.insert(height, BlockInfo { height, hash });
}

void TransactionMonitor::removeFromFastSet(const QString& txHash)
{
    QMutexLocker locker(&m_mutex);
    m_fastPollTransactions.remove(txHash);
}

void TransactionMonitor::checkTransaction(const QString& txHash)
{
    try {
        const QJsonObject status = m_rpcClient->getTransactionStatusByHash(txHash);
        if (status.isEmpty()) {
            qWarning() << "Transaction not found:" << txHash;
            if (!m_rpcClient->isConnected())
                throw NodeUnreachable();
            return;
        }
        applySuccessRule();

        const WalletTx row = m_database->getTransaction(txHash);
        if (row.txid.isEmpty()) {
            qWarning() << "Transaction not in database:" << txHash;
            return;
        }
        const QString normalized = normalizedStatus(status);
        qDebug() << "Transaction" << txHash << "status:" << normalized;

        if (normalized == QLatin1String("pending")) {
            if (row.state != kStateMempool) {
                updateTransactionState(txHash, kStateMempool);
                Q_EMIT transactionSeen(txHash);
                QMutexLocker locker(&m_mutex);
                switchToFastPolling(txHash);
            } else {
                // The row as it stands: only a reservation that went missing is written again.
                m_database->applyTransactionState(row, WalletDatabase::RowWrite::Update);
            }
        } else if (normalized == QLatin1String("confirmed") || normalized == QLatin1String("finalized")) {
            const qint64 height = statusBlockHeight(status);
            const QString blockHash = statusBlockHash(status);
            if (row.state == kStateMempool || row.state == kStateBroadcast || row.state == kStateReorged) {
                WalletTx mined = row;
                mined.state = kStateConfirmed;
                mined.blockHash = blockHash;
                mined.blockHeight = height;
                mined.confirmations = statusConfirmations(status);
                mined.lastUpdateAt = now();
                m_database->applyTransactionState(mined, WalletDatabase::RowWrite::Update);
                Q_EMIT transactionMined(txHash, height, blockHash);
                QMutexLocker locker(&m_mutex);
                recordBlock(height, blockHash);
                switchToFastPolling(txHash);
                m_lastActivityTime = now();
            } else if (row.blockHash != blockHash || row.blockHeight != height) {
                qWarning() << "Transaction moved blocks (reorg?):" << txHash
                           << "old:" << QStringLiteral("%1@%2").arg(row.blockHash, QString::number(row.blockHeight))
                           << "new:" << QStringLiteral("%1@%2").arg(blockHash, QString::number(height));
                handleReorg(txHash, row);
            }
        } else if (normalized == QLatin1String("reorged_out")) {
            if (row.state != kStateReorged)
                handleReorg(txHash, row);
        } else if (normalized == QLatin1String("rejected")) {
            if (row.state != kStateDropped) {
                const QString reason = dropReason(status, normalized);
                WalletTx dropped = row;
                dropped.state = kStateDropped;
                dropped.failureReason = reason;
                dropped.lastUpdateAt = now();
                m_database->applyTransactionState(dropped, WalletDatabase::RowWrite::Update);
                Q_EMIT transactionDropped(txHash, reason);
                removeFromFastSet(txHash);
            }
        }
    } catch (const std::exception& e) {
        handleRpcError(QStringLiteral("Error checking transaction %1: %2").arg(txHash, QString::fromUtf8(e.what())));
    } catch (...) {
        handleRpcError(QStringLiteral("Unknown error checking transaction %1").arg(txHash));
    }
}

void TransactionMonitor::updateTransactionState(const QString& txHash, const QString& newState)
{
    WalletTx row = m_database->getTransaction(txHash);
    if (row.txid.isEmpty()) {
        qWarning() << "Transaction not found in database:" << txHash;
        return;
    }
    if (row.state == newState)
        return;
    qDebug() << "Updating transaction state:" << txHash << "from" << row.state << "to" << newState;
    row.state = newState;
    row.lastUpdateAt = now();
    m_database->applyTransactionState(row, WalletDatabase::RowWrite::Update);
}

void TransactionMonitor::updateConfirmations()
{
    try {
        const QJsonObject head = m_rpcClient->getHeadJson();
        qint64 headHeight = 0;
        if (head.isEmpty() || !readHeadHeight(head, &headHeight)) {
            qWarning() << "Failed to get chain head";
            if (head.isEmpty() && !m_rpcClient->isConnected())
                throw NodeUnreachable();
            return;
        }
        const int threshold = confirmationThreshold();
        const auto listed = m_database->listTransactions(QString());
        for (const WalletTx& listedRow : listed) {
            if (listedRow.state != kStateConfirmed || listedRow.blockHeight < 0)
                continue;
            // Read afresh: the block check below waits for the node, and a nested tick may move rows meanwhile.
            const WalletTx row = m_database->getTransaction(listedRow.txid);
            if (row.state != kStateConfirmed || row.blockHeight < 0)
                continue;
            const qint64 span = headHeight - row.blockHeight;
            const int n = clampToInt(span < std::numeric_limits<qint64>::max() ? span + 1 : span);
            if (n < threshold && n == row.confirmations)
                continue;
            WalletTx updated = row;
            updated.confirmations = n;
            updated.lastUpdateAt = now();
            if (n < threshold) {
                m_database->applyTransactionState(updated, WalletDatabase::RowWrite::Update);
                if (n % kConfirmationSignalStep == 0) {
                    qDebug() << "Transaction" << row.txid << "confirmations:" << n;
                    Q_EMIT transactionConfirmed(row.txid, n);
                }
            } else {
                // "FINAL" is never left, so its block must still be the chain's: the count may span a
                // reorganisation that happened while the wallet was closed or the node was not asked.
                const QJsonObject block = m_rpcClient->getBlockByNumberJson(row.blockHeight, false);
                if (block.isEmpty()) {
                    qWarning() << "Block not found at height" << row.blockHeight;
                    continue;
                }
                if (block.value(QLatin1String("hash")).toString() != row.blockHash) {
                    qWarning() << "Reorg detected at height" << row.blockHeight << "block" << row.blockHash
                               << "is no longer canonical";
                    handleReorgGuarded(row.txid, row);
                    continue;
                }
                const WalletTx current = m_database->getTransaction(row.txid);
                if (current.state != kStateConfirmed || current.blockHash != row.blockHash
                    || current.blockHeight != row.blockHeight)
                    continue;
                updated.state = kStateFinal;
                updated.lastUpdateAt = now();
                if (!m_database->applyTransactionState(updated, WalletDatabase::RowWrite::Update))
                    continue;
                qDebug() << "Transaction finalized:" << row.txid << "confirmations:" << n;
                Q_EMIT transactionFinalized(row.txid);
                removeFromFastSet(row.txid);
            }
        }
        applySuccessRule();
    } catch (const std::exception& e) {
        handleRpcError(QStringLiteral("Error updating confirmations: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        handleRpcError(QStringLiteral("Unknown error updating confirmations"));
    }
}

void TransactionMonitor::detectReorgs()
{
    QList<qint64> heights;
    {
        QMutexLocker locker(&m_mutex);
        heights = m_blocks.keys();
    }
    for (const qint64 h : heights) {
        BlockInfo block;
        {
            QMutexLocker locker(&m_mutex);
            const auto it = m_blocks.constFind(h);
            if (it == m_blocks.constEnd())
                continue;
            block = it.value();
        }
        if (isBlockStillCanonical(block.hash, block.height))
            continue;
        qWarning() << "Reorg detected at height" << h << "block" << block.hash << "is no longer canonical";
        const auto rows = m_database->listTransactions(QString());
        for (const WalletTx& row : rows) {
            if (row.blockHeight == block.height && row.blockHash == block.hash) {
                qWarning() << "Transaction affected by reorg:" << row.txid;
                handleReorgGuarded(row.txid, row);
            }
        }
        // A transaction re-mined at this height meanwhile recorded its new block here: keep that one.
        QMutexLocker locker(&m_mutex);
        const auto it = m_blocks.find(h);
        if (it != m_blocks.end() && it.value().hash == block.hash)
            m_blocks.erase(it);
    }
}

bool TransactionMonitor::isBlockStillCanonical(const QString& blockHash, qint64 height)
{
    try {
        const QJsonObject block = m_rpcClient->getBlockByNumberJson(height, false);
        if (block.isEmpty()) {
            qWarning() << "Block not found at height" << height;
            return true;
        }
        return block.value(QLatin1String("hash")).toString() == blockHash;
    } catch (const std::exception& e) {
        qWarning() << "Error checking canonical block:" << e.what();
    } catch (...) {
        qWarning() << "Unknown error checking canonical block";
    }
    return true;
}

void TransactionMonitor::handleReorgGuarded(const QString& txHash, const WalletTx& tx)
{
    try {
        handleReorg(txHash, tx);
    } catch (const std::exception& e) {
        qWarning() << "Error handling reorg for" << txHash << ":" << e.what();
    } catch (...) {
        qWarning() << "Unknown error handling reorg for" << txHash;
    }
}

void TransactionMonitor::handleReorg(const QString& txHash, const WalletTx& tx)
{
    qWarning() << "Handling reorg for transaction:" << txHash;
    WalletTx copy = tx;
    copy.state = kStateReorged;
    copy.lastUpdateAt = now();
    m_database->applyTransactionState(copy, WalletDatabase::RowWrite::Update);
    Q_EMIT transactionReorged(txHash, tx.blockHeight, -1);

    try {
        const QJsonObject status = m_rpcClient->getTransactionStatusByHash(txHash);
        if (status.isEmpty()) {
            qWarning() << "Transaction not found after reorg:" << txHash;
            return;
        }
        const QString normalized = normalizedStatus(status);
        if (normalized == QLatin1String("pending")) {
            qDebug() << "Transaction back in mempool:" << txHash;
            copy.state = kStateMempool;
            copy.blockHash.clear();
            copy.blockHeight = -1;
            copy.confirmations = 0;
            m_database->applyTransactionState(copy, WalletDatabase::RowWrite::Update);
            QMutexLocker locker(&m_mutex);
            switchToFastPolling(txHash);
        } else if (normalized == QLatin1String("confirmed") || normalized == QLatin1String("finalized")) {
            const qint64 height = statusBlockHeight(status);
            const QString blockHash = statusBlockHash(status);
            qDebug() << "Transaction mined in new block:" << txHash << "height:" << height << "hash:" << blockHash;
            copy.state = kStateConfirmed;
            copy.blockHash = blockHash;
            copy.blockHeight = height;
            copy.confirmations = statusConfirmations(status);
            m_database->applyTransactionState(copy, WalletDatabase::RowWrite::Update);
            Q_EMIT transactionMined(txHash, height, blockHash);
            QMutexLocker locker(&m_mutex);
            recordBlock(height, blockHash);
            switchToFastPolling(txHash);
        } else if (normalized == QLatin1String("not_found")) {
            qWarning() << "Transaction not found after reorg:" << txHash;
            copy.state = kStateDropped;
            copy.failureReason = kReorgDropReason;
            m_database->applyTransactionState(copy, WalletDatabase::RowWrite::Update);
            Q_EMIT transactionDropped(txHash, kReorgDropReason);
            removeFromFastSet(txHash);
        }
    } catch (const std::exception& e) {
        qCritical() << "Error checking transaction after reorg:" << e.what();
        Q_EMIT error(QStringLiteral("Reorg handling error: %1").arg(QString::fromUtf8(e.what())));
    }
}
