#pragma once

#include "node/Balance.h"
#include "wallet/WalletAccount.h"

#include <QJsonObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class WalletEngine;

// The "Accounts" tab: the accounts of the open wallet store with their balances, and the account actions
// (rename, default, copy, public and secret exports, import, remove). Follows the engine's signals.
class AccountsWidget : public QWidget
{
    Q_OBJECT

public:
    AccountsWidget(WalletEngine* engine, QWidget* parent = nullptr);

    // Addresses longer than 16 characters: the first 10, "..." and the last 6.
    static QString formatAddress(const QString& address);
    static QString formatBalance(quint64 amount);
    // What the table shows for a balance: an em dash until the node has reported one, and the amount marked
    // as the last known while the node cannot be asked for a current one.
    static QString balanceText(const Balance& balance);
    // The suggested secret-backup file name: the label's safe characters followed by "-wallet.json".
    static QString secretBackupFileName(const QString& label);

public Q_SLOTS:
    void refreshAccounts();

Q_SIGNALS:
    void createAccountRequested();
    void accountSelected(QString accountId);

private Q_SLOTS:
    void onCreateClicked();
    void onImportClicked();
    void onExportClicked();
    void onTableDoubleClicked(int row, int column);
    void onTableSelectionChanged();
    void onContextMenuRequested(QPoint pos);
    void onRenameAccount();
    void onSetDefaultAccount();
    void onRemoveAccount();
    void onCopyAddress();
    void onExportPublicInfo();
    void onExportSecretBackup();
    void handleAccountAdded(WalletAccount account);
    void handleAccountUpdated(WalletAccount account);
    void handleAccountRemoved(QString accountId);
    void handleBalanceUpdated(QString address, Balance balance);

private:
    void setupUi();
    void updateActionState();
    void updateAccountRow(int row, const WalletAccount& account);
    int findAccountRow(const QString& accountId) const;
    QString selectedAccountId() const;
    void showAccountDetails(const WalletAccount& account);
    void setCountTitle();
    void showBalance(QTableWidgetItem* cell, const Balance& balance);
    // What the Import's Replace tells the user: the accounts it replaced as far as the screen knew them (none
    // while the store is locked), what came in, and where the bridge put the copy of the replaced store.
    static QString replaceSummary(const QJsonObject& summary, const QStringList& replacedLabels, bool locked);

    WalletEngine* m_engine = nullptr;
    QTableWidget* m_table = nullptr;
    QPushButton* m_createButton = nullptr;
    QPushButton* m_importButton = nullptr;
    QPushButton* m_exportButton = nullptr;
    QLabel* m_titleLabel = nullptr;
    QMenu* m_contextMenu = nullptr;
};
