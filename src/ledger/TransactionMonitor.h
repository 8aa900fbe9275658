#pragma once

#include "core/NodeTxStatus.h"
#include "ledger/ChainBlock.h"
#include "ledger/LedgerEntry.h"
#include "ledger/MonitorFollowUps.h"
#include "ledger/MonitorRows.h"
#include "ledger/PollSchedule.h"
#include "ledger/ReorgPass.h"
#include "ledger/TickChecks.h"
#include "ledger/TxStatusRule.h"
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

// Follows the transactions the wallet has sent on the node until they are final, dropped or failed (and a
// failed one until its block is as deep as a final one's), through reorganisations, and keeps their recorded
// state and ledger rows in step. What an answer of the node does to a row is TxStatusRule's; the monitor asks
// and writes. Polling only; GUI thread only.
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
    // A transaction recorded dropped can never be mined any more: the node refuses its bytes for good, or
    // another transfer of the account has used its nonce.
    void transactionDroppedForGood(QString txHash);
    // Mined as failed: in a block, its fee charged, the transfer itself not carried out.
    void transactionFailed(QString txHash, QString reason);
    // A transaction recorded failed in this run has left its block with it: its fee is no longer charged, and
    // it is followed again.
    void failureUndone(QString txHash);
    // A transaction recorded "DROPPED", or failed and then undone, in this run has been mined after all
    // (transactionMined comes with it); `toldState` is the state it was told in.
    void minedAfterAll(QString txHash, QString toldState);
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
    using CheckDone = TickChecks::CheckDone;

    // Begins a tick unless one is still running; *hashes gets the transactions it asks about.
    bool beginTick(bool fast, QStringList* hashes);
    void runTick(const QStringList& hashes);
    QStringList withoutRowsInBlocks(const QStringList& hashes);
    void finishTick();
    void checkTransaction(const QString& txHash, CheckDone done = {});
    void handleStatus(const QString& txHash, const QJsonObject& status, Continuation done);
    // Writes the row the rule gave (when it gave one), tells what it says, and goes on as it says.
    void carryOut(const WalletTx& row, const TxStatusRule::Move& move, Continuation done);
    // What a new state of a row means for the monitor's sets and blocks.
    void followWritten(const WalletTx& before, const WalletTx& after);
    void tell(const WalletTx& before, const WalletTx& after, TxStatusRule::Tell what);
    void updateTransactionState(const QString& txHash, const QString& newState);
    // Counts against a head of its own asking; the tick's variant counts against the head the tick began
    // with, asking again only when a row stands in a block above it.
    void updateConfirmations(Continuation done);
    void countConfirmations(const QJsonObject& head, const QString& headFailure, bool mayAskAgain, Continuation done);
    // A row whose block is as deep as the threshold, and still the chain's: final (or, failed, no longer followed).
    void settleDeepRow(const WalletTx& row, qint64 headHeight);
    void detectReorgs(const BlockInfo& head, Continuation done);
    void handleReorg(const QString& txHash, const WalletTx& tx, Continuation done);
    void recordBlock(qint64 height, const QString& hash);
    void settle(const QString& txHash);
    void watchDropped(const QString& txHash);
    void checkDroppedNonce(const QString& txHash, Continuation done);
    void watchUnrecorded(const QString& txHash, const QJsonObject& status);
    void settleDeepUnrecorded(qint64 headHeight, int threshold);
    void forgetUnrecorded(const QString& txHash, const QString& outcome);
    void rebroadcast(const QString& txHash, Continuation done);
    void dropRefused(const QString& txHash, const QString& refusal, Continuation done);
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
    // The running tick and the in-memory follow-ups, touched on the GUI thread only.
    bool m_tickFast = false;
    TickChecks m_tickChecks;
    bool m_tickIncomplete = false;
    QJsonObject m_tickHeadReply;
    QString m_tickHeadFailure;
    BlockInfo m_tickHead; // the newest head the tick read, which its block pass is checked against
    BlockInfo m_tickAskedAt; // the head the tick began with, before its first check went out
    MonitorFollowUps m_followUps;
    MonitorRows m_rows;
    mutable QMutex m_mutex;
    ReorgPass m_reorgPass;
};
