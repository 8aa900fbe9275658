#pragma once

#include "node/Balance.h"

#include <QJsonValue>
#include <QString>
#include <QWidget>

class AccountsWidget;
class DroppedPaymentNotice;
class AddressBookWidget;
class ContractInteractionWidget;
class QAction;
class QFrame;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolBar;
class ReceiveWidget;
class RpcReply;
class SendWidget;
class SettingsWidget;
class SolvaneRpcClient;
class TransactionHistoryWidget;
class TransactionMonitor;
class WalletDatabase;
class WalletEngine;

// The main window's central widget: toolbar, connection banner, the seven screens and the status strip.
// It keeps the toolbar and the status strip in step with the wallet engine, tells the user whether the
// hosted node is reachable and on the right chain, and runs the lock, unlock and create-account flows.
class WalletWidget : public QWidget
{
    Q_OBJECT

public:
    WalletWidget(WalletEngine* engine, SolvaneRpcClient* rpcClient, WalletDatabase* database,
        TransactionMonitor* monitor, QWidget* parent = nullptr);

    void setRpcEndpoint(const QString& url);

    // Reads a chain id given as a number, a decimal or "0x" text, or an object holding "chainId" or
    // "chain_id"; stores it only on success.
    static bool parseChainIdValue(const QJsonValue& value, int* chainId);

    // The unlock flow of the toolbar's "Unlock Wallet" (the password prompt while wallet encryption is on,
    // the unlock and its messages); true when the store is unlocked afterwards.
    bool requestUnlock();

public Q_SLOTS:
    void refresh();

private Q_SLOTS:
    void onRefreshAction();
    void handleWalletLocked();
    void handleWalletUnlocked();
    void handleBalanceUpdated(QString address, Balance balance);
    void handleSyncStatusChanged(bool syncing);
    void updateStatus();

    void retryRpcProbe();
    void handleRpcConnected();
    void handleRpcDisconnected();
    void handleRpcError(QString message);

    void onLockWalletAction();
    void onUnlockWalletAction();
    void onCreateAccountAction();
    void handleCreateAccountRequested();

    void handleTabChanged(int index);
    void handleTransactionDropped(QString txHash, QString reason);
    void handleTransactionFailed(QString txHash, QString reason);
    void handleTransactionDroppedForGood(QString txHash);
    void handleFailureUndone(QString txHash);
    void handleMinedAfterAll(QString txHash, QString toldState);
    void handleSettingsApplied(QString explorerUrl, int pollIntervalMs, int timeoutMs);

private:
    void setupUi();
    void updateToolbarState();
    // The status strip's total, and through `freshness` whether each balance in it is known and current.
    QString formatTotalBalance(Balance::Freshness* freshness) const;

    void probeRpcStatus();
    void handleChainIdReply(RpcReply* reply);
    void setConnectionBanner(const QString& title, const QString& details);
    void clearConnectionBanner();
    void updateRpcStatusLabel(const QString& text, const QString& colour);

    bool requestWalletPassword(QString& password);
    void runCreateAccountDialog();

    WalletEngine* m_engine = nullptr;
    SolvaneRpcClient* m_rpcClient = nullptr;
    WalletDatabase* m_database = nullptr;
    TransactionMonitor* m_monitor = nullptr;
    QToolBar* m_toolbar = nullptr;
    QTabWidget* m_tabs = nullptr;
    QFrame* m_connectionBanner = nullptr;
    QLabel* m_bannerTitle = nullptr;
    QLabel* m_bannerDetails = nullptr;
    DroppedPaymentNotice* m_dropNotice = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_totalLabel = nullptr;
    QLabel* m_rpcStatusLabel = nullptr;
    QLabel* m_endpointLabel = nullptr;
    QAction* m_retryRpcAction = nullptr;
    QAction* m_lockAction = nullptr;
    QAction* m_unlockAction = nullptr;
    QAction* m_createAccountAction = nullptr;
    QAction* m_refreshAction = nullptr;
    AccountsWidget* m_accountsWidget = nullptr;
    AddressBookWidget* m_addressBookWidget = nullptr;
    SendWidget* m_sendWidget = nullptr;
    ReceiveWidget* m_receiveWidget = nullptr;
    TransactionHistoryWidget* m_historyWidget = nullptr;
    ContractInteractionWidget* m_contractWidget = nullptr;
    SettingsWidget* m_settingsWidget = nullptr;
    QTimer* m_statusTimer = nullptr;
};
