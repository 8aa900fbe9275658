#pragma once

#include "node/Balance.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

class SolvaneRpcClient;

// Polls the node for the balance of every tracked address and for its syncing flag, and announces a
// balance only when it changed.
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

    Balance getBalance(const QString& address) const;
    QMap<QString, Balance> getBalances() const { return m_balances; }

    void setPollingInterval(int ms);
    int pollingInterval() const { return m_pollTimer.interval(); }

    void fetchSyncStatus();
    void fetchBalance(const QString& address);

Q_SIGNALS:
    void balanceUpdated(QString address, Balance balance);
    void syncStatusChanged(bool syncing);
    void error(QString message);

public Q_SLOTS:
    void pollBalances();

private Q_SLOTS:
    void handleBalanceReply();
    void handleSyncStatusReply();

private:
    SolvaneRpcClient* m_client = nullptr;
    QTimer m_pollTimer;
    QList<QString> m_addresses;
    QMap<QString, Balance> m_balances;
    bool m_tracking = false;
    bool m_syncing = false;
};
