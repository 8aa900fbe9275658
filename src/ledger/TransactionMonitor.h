#pragma once

#include "ledger/ChainBlock.h"
#include "ledger/LedgerEntry.h"
#include "ledger/PollSchedule.h"
#include "ledger/WalletTx.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ChainWatch;
class QTimer;
class SolvaneRpcClient;
class WalletDatabase;

// Follows the transactions the wallet has sent on the node until they are final, dropped or failed, through
// reorganisations, and keeps their recorded state and ledger rows in step. Polling only; GUI thread only.
// Node queries never wait: each answer comes back through the event loop and carries the tick on, so a modal
// dialog or any other event is never held behind a slow node. One tick runs at a time: a timer that fires
// while one is still out is let go. The mutex is only ever held for short reads and writes of the members.
// A tick asks the chain head first and then only what can have changed: while the head is the one at which
// every transaction in a block was last asked about, and every recorded block last answered canonical, those
// are asked about no more until it moves.
class TransactionMonitor : public QObject
{
    Q_OBJECT

public:
    using BlockInfo = ChainBlock;

    // Milliseconds since the epoch; replaceable so that the 60 s fast-polling rule can be tested.
    using Clock = std::function<qint64()>;

    TransactionMonitor(SolvaneRpcClient* rpcClient, WalletDatabase* database, QObject* parent = nullptr);
    ~TransactionMonitor() override;

    void start();
    void stop();
    bool isRunning() const;

    void trackTransaction(const QString& txHash, const QString& direction);
    void stopTracking(const QString& txHash);
    QList<QString> trackedTransactions() const;

    void setPollInterval(int ms);
    int pollInterval() const;
    void setFastPollInterval(int ms);
    int fastPollInterval() const;
    void setConfirmationThreshold(int confirmations);
    int confirmationThreshold() const;

    void enableWebSocket(bool enabled);
    bool isWebSocketEnabled() const;

    void setClock(Clock clock);
    // Whether a tick, or the first check of a newly tracked transaction, is still waiting for the node or
    // working through its answer (for tests and benchmarks).
    bool isBusy() const;

Q_SIGNALS:
    void transactionSeen(QString txHash);
    void transactionMined(QString txHash, qlonglong blockHeight, QString blockHash);
    void transactionConfirmed(QString txHash, int confirmations);
    void transactionFinalized(QString txHash);
    void transactionDropped(QString txHash, QString reason);
    // Mined as failed: in a block, its fee charged, the transfer itself not carried out.
    void transactionFailed(QString txHash, QString reason);
    // A transaction recorded dropped in this run has been mined after all (transactionMined comes with it).
    void droppedTransactionMined(QString txHash);
    void transactionReorged(QString txHash, qlonglong oldHeight, qlonglong newHeight);
    void error(QString message);
    void rpcConnectionLost();
    void rpcConnectionRestored();
    // A tick has done all of its work (for tests and benchmarks; nothing in the wallet listens).
    void tickFinished();

private Q_SLOTS:
    void onPollTimer();
    void onFastPollTimer();
    void onNewHead(QJsonObject head);
    void onPendingTx(QJsonObject tx);

private:
    void switchToFastPolling(const QString& txHash);
    void switchToNormalPolling();
    void handleRpcError(const QString& message);
    void applySuccessRule();
    void subscribeToEvents();
    void unsubscribeFromEvents();

    using Continuation = std::function<void()>;
    // Told whether the check ended on a node that did not answer (counted through handleRpcError), and whether
    // the node answered it at all.
    using CheckDone = std::function<void(bool nodeFailed, bool answered)>;

    // A hash the wallet follows without a row (the send screen could not record it): watched in memory only,
    // until the node calls it final or dropped, or has not known it for a long while.
    struct UnrecordedWatch {
        qint64 minedHeight = -1;
        qint64 unknownSince = -1;
    };
    // A row recorded "DROPPED" in this run, still asked about once per head: the same bytes can be mined until
    // the account's chain uses their nonce. Sender and nonce come from the row's raw bytes, read once.
    struct DroppedWatch {
        BlockInfo askedAt;
        bool read = false;
        QString sender;
        qint64 nonce = -1;
    };
    // The broadcasts again of a "BROADCAST" row that the node does not know, spaced as the error back-off is.
    struct Rebroadcast {
        int attempts = 0;
        qint64 nextAt = 0;
    };

    // The rows (without raw bytes) of the unsettled transactions as the running tick read them once, before its
    // checks: they answer for the rows as long as the database has written none but through writeRow() and
    // writeRows(), which keep them up to date; after any other write the rows are read from the database again,
    // one by one. The ledger rows of the pending ones are read once too, when a pending report first needs them.
    struct TickRows {
        bool loaded = false;
        quint64 rowWrites = 0;
        QHash<QString, WalletTx> rows;
        bool ledgerLoaded = false;
        quint64 ledgerWrites = 0;
        QSet<QString> ledgerOutOfLine;
    };

    bool beginTick(bool fast);
    void runTick(const QStringList& hashes);
    QStringList withoutRowsInBlocks(const QStringList& hashes);
    QStringList withoutDroppedAskedAt(const QStringList& hashes, const BlockInfo& head) const;
    void startNextChecks();
    void finishTick();
    void checkTransaction(const QString& txHash, CheckDone done = {});
    void handleStatus(const QString& txHash, const QJsonObject& status, Continuation done);
    void updateTransactionState(const QString& txHash, const QString& newState);
    // Counts against a head of its own asking; the tick's variant counts against the head the tick began
    // with, asking again only when a row stands in a block above it.
    void updateConfirmations(Continuation done);
    void countConfirmations(const QJsonObject& head, const QString& headFailure, bool mayAskAgain, Continuation done);
    void finalizeRows(
        QList<WalletTx> rows, qint64 headHeight, std::shared_ptr<QHash<qint64, QString>> canonical, Continuation done);
    void detectReorgs(const BlockInfo& head, Continuation done);
    void detectReorgsFrom(QList<qint64> heights, std::shared_ptr<bool> allCanonical, Continuation done);
    // Answers whether the block is still the chain's, and whether the node said so (a failed query or a height
    // without a block counts as canonical, unasked).
    void isBlockStillCanonical(
        const QString& blockHash, qint64 height, std::function<void(bool canonical, bool answered)> answer);
    void handleReorg(const QString& txHash, const WalletTx& tx, Continuation done);
    void handleReorgs(QList<WalletTx> rows, Continuation done);
    void loadTickRows();
    bool tickRowsCurrent();
    bool ledgerRowsCurrent();
    WalletTx currentRow(const QString& txHash);
    QList<WalletTx> confirmedRows();
    // The monitor's writes of rows read without their raw bytes.
    bool writeRow(const WalletTx& tx);
    QList<bool> writeRows(const QList<WalletTx>& txs);
    // A pending report of a "MEMPOOL" row: its reservations written again only when one is missing.
    void restoreLedgerIfNeeded(const QString& txHash);
    void recordBlock(qint64 height, const QString& hash);
    void removeFromFastSet(const QString& txHash);
    void settle(const QString& txHash);
    void watchDropped(const QString& txHash);
    void followDropped(const WalletTx& row, const QJsonObject& status, Continuation done);
    void checkDroppedNonce(const QString& txHash, Continuation done);
    void watchUnrecorded(const QString& txHash, const QJsonObject& status);
    void settleDeepUnrecorded(qint64 headHeight, int threshold);
    void forgetUnrecorded(const QString& txHash, const char* outcome);
    void rebroadcast(const QString& txHash, Continuation done);
    void dropUnbroadcast(const QString& txHash, const QString& refusal);
    qint64 backoffMs(int attempts) const;

    qint64 now() const;

    SolvaneRpcClient* const m_rpcClient;
    WalletDatabase* const m_database;
    QTimer* const m_pollTimer;
    QTimer* const m_fastPollTimer;
    bool m_running = false;
    bool m_webSocketEnabled = false;
    int m_pollInterval = PollSchedule::kDefaultPollIntervalMs;
    int m_fastPollInterval = PollSchedule::kDefaultFastPollIntervalMs;
    int m_confirmationThreshold;
    QSet<QString> m_trackedTransactions;
    QSet<QString> m_fastPollTransactions;
    QMap<qint64, BlockInfo> m_blocks;
    int m_consecutiveErrors = 0;
    bool m_connectionLost = false;
    qint64 m_lastActivityTime = 0;
    // The timers' switching and back-off and the count of failed node queries, on the members above.
    PollSchedule* const m_schedule;
    // The heads already checked against and the last count of confirmations, beside the recorded blocks.
    std::unique_ptr<ChainWatch> m_chain;
    Clock m_clock;
    bool m_tickRunning = false;
    QSet<QString> m_checking; // hashes whose check is out, so that no second one is started beside it
    // The running tick and the two in-memory follow-ups, touched on the GUI thread only.
    bool m_tickFast = false;
    QStringList m_tickQueue;
    int m_tickChecksRunning = 0;
    bool m_tickNodeFailed = false;
    bool m_tickIncomplete = false;
    QJsonObject m_tickHeadReply;
    QString m_tickHeadFailure;
    BlockInfo m_tickHead; // the newest head the tick read, which its block pass is checked against
    BlockInfo m_tickAskedAt; // the head the tick began with, before its first check went out
    QHash<QString, UnrecordedWatch> m_unrecorded;
    QHash<QString, Rebroadcast> m_rebroadcasts;
    QHash<QString, DroppedWatch> m_dropped;
    TickRows m_tickRows;
    mutable QMutex m_mutex;
};
