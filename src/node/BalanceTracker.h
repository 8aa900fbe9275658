#pragma once

#include "node/Balance.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

class RpcReply;
class SolvaneRpcClient;

// Polls the node for the balance of every tracked address and for its syncing flag, and announces a
// balance only when it changed. One round of requests at a time: a timer tick that finds the last round
// still unanswered is skipped, and the polls asked for meanwhile (startTracking, refresh) make one round
// after it, so an answer can never arrive after one to a later request. Those polls start from the event
// loop, so that every ask of one turn makes a single round.
class BalanceTracker : public QObject
{
    Q_OBJECT

public:
    explicit BalanceTracker(SolvaneRpcClient* client, QObject* parent = nullptr);

    void startTracking(const QList<QString>& addresses);
    void stopTracking();
    void refresh();
    bool isTracking() const { return m_tracking; }
    bool isSyncing() const { return m_syncing; }
    // A round is running or about to start.
    bool isPolling() const { return m_pollScheduled || m_pollAgain || !m_roundReplies.isEmpty(); }

    Balance getBalance(const QString& address) const;
    QMap<QString, Balance> getBalances() const { return m_balances; }

    void setPollingInterval(int ms);
    int pollingInterval() const { return m_pollTimer.interval(); }

    void fetchSyncStatus();
    void fetchBalance(const QString& address);

Q_SIGNALS:
    void balanceUpdated(QString address, Balance balance);
    // The amount stayed as it was, but whether it is known or current changed.
    void balanceFreshnessChanged(QString address, Balance balance);
    void syncStatusChanged(bool syncing);
    void error(QString message);

public Q_SLOTS:
    void pollBalances();

private Q_SLOTS:
    void handleBalanceReply();
    void handleSyncStatusReply();

private:
    void onPollTimer();
    void schedulePoll();
    void joinRound(RpcReply* reply);
    void leaveRound(RpcReply* reply);
    void handleBalance(RpcReply* reply);
    void handleSyncStatus(RpcReply* reply);
    // An exchange for the address brought no amount: a known one is from now on only the last known.
    void markLastKnown(const QString& address);

    SolvaneRpcClient* m_client = nullptr;
    QTimer m_pollTimer;
    QList<QString> m_addresses;
    QSet<QString> m_addressSet;
    QMap<QString, Balance> m_balances;
    bool m_tracking = false;
    bool m_syncing = false;
    QSet<RpcReply*> m_roundReplies;
    bool m_pollScheduled = false;
    bool m_pollAgain = false;
};
