#pragma once

#include "ledger/LedgerEntry.h"
#include "ledger/WalletTx.h"

#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QTimer;
class SolvaneRpcClient;
class WalletDatabase;

// Follows the transactions the wallet has sent on the node until they are final or dropped, through
// reorganisations, and keeps their recorded state and ledger rows in step. Polling only; GUI thread only.
// Every node query waits in a nested event loop, so a tick can start inside another tick's wait: the mutex
// is only ever held for short reads and writes of the members, never across a query.
class TransactionMonitor : public QObject
{
    Q_OBJECT

public:
    struct BlockInfo {
        qint64 height = -1;
        QString hash;
    };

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

Q_SIGNALS:
    void transactionSeen(QString txHash);
    void transactionMined(QString txHash, qlonglong blockHeight, QString blockHash);
    void transactionConfirmed(QString txHash, int confirmations);
    void transactionFinalized(QString txHash);
    void transactionDropped(QString txHash, QString reason);
    void transactionReorged(QString txHash, qlonglong oldHeight, qlonglong newHeight);
    void error(QString message);
    void rpcConnectionLost();
    void rpcConnectionRestored();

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

    void runTick(const QStringList& hashes);
    void checkTransaction(const QString& txHash);
    void updateTransactionState(const QString& txHash, const QString& newState);
    void updateConfirmations();
    void detectReorgs();
    bool isBlockStillCanonical(const QString& blockHash, qint64 height);
    void handleReorg(const QString& txHash, const WalletTx& tx);
    void handleReorgGuarded(const QString& txHash, const WalletTx& tx);
    void recordBlock(qint64 height, const QString& hash);
    void removeFromFastSet(const QString& txHash);

    qint64 now() const;

    SolvaneRpcClient* const m_rpcClient;
    WalletDatabase* const m_database;
    QTimer* const m_pollTimer;
    QTimer* const m_fastPollTimer;
    bool m_running = false;
    bool m_webSocketEnabled = false;
    int m_pollInterval;
    int m_fastPollInterval;
    int m_confirmationThreshold;
    QSet<QString> m_trackedTransactions;
    QSet<QString> m_fastPollTransactions;
    QMap<qint64, BlockInfo> m_blocks;
    int m_consecutiveErrors = 0;
    bool m_connectionLost = false;
    qint64 m_lastActivityTime = 0;
    Clock m_clock;
    mutable QMutex m_mutex;
};
