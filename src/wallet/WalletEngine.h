#pragma once

#include "node/BalanceTracker.h"
#include "wallet/AccountSource.h"
#include "wallet/AddressBook.h"
#include "wallet/SubmitOutcome.h"
#include "wallet/WalletAccount.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>

class SolvaneRpcClient;
class SolvaneWalletBackend;

// The one object the screens talk to about the wallet store: it runs every wallet-bridge operation, caches
// the accounts of the open store, keeps the lock state and relays the address book's and the balance
// tracker's signals. Lives on the GUI thread; the bridge operations that screens run from pool jobs may be
// called from any thread, since they touch nothing but the runner and the guarded last-error text.
class WalletEngine : public QObject, public AccountSource
{
    Q_OBJECT

public:
    explicit WalletEngine(SolvaneRpcClient* client, QObject* parent = nullptr);
    ~WalletEngine() override;

    bool openWallet(const QString& path);
    bool unlockWallet(const QString& password);
    bool changePassword(const QString& currentPassword, const QString& newPassword);
    bool createWallet(const QString& name, const QString& directory);

    bool isLoaded() const { return m_loaded.load(); }
    bool isLocked() const { return m_locked.load(); }
    QString lastError() const;
    // What the last successful openWallet has to tell the user once the window shows: accounts of the store
    // that could not be read, or where an unreadable store was set aside. Empty when there is nothing.
    QString storeNotice() const { return m_storeNotice; }
    QString walletPath() const { return m_walletPath; }
    QString dataDir() const { return m_dataDir; }
    BalanceTracker* balanceTracker() const { return m_balanceTracker; }

    QList<WalletAccount> listAccounts() const override { return m_accounts; }
    WalletAccount getAccount(const QString& accountId) const;
    QString algorithmNameForId(int algId) const;
    WalletAccount walletFromJson(const QJsonObject& wallet) const;
    QJsonObject backendResult(const QString& op, const QJsonObject& args, int timeoutMs) const;
    bool reloadAccounts(bool emitSignals);

    WalletAccount createAccount(const QString& label, int algorithmId);
    // createAccount in its two steps, for a caller that has the key made off the GUI thread: the bridge
    // step may run on any thread (its failure text also goes to `error`, emptied on success); its reply
    // comes back to the GUI thread, where the second step reloads the accounts and gives the new record.
    QJsonObject createAccountOnBridge(const QString& label, int algorithmId, QString* error = nullptr) const;
    WalletAccount finishCreateAccount(const QJsonObject& reply);
    // `summary`, when given, receives the bridge's account of the import (counts, and the copy of the store a
    // replace made), so that the screen can say what it replaced.
    bool importWalletsFile(const QString& path, bool merge, QJsonObject* summary = nullptr);
    bool removeAccount(const QString& accountId);
    bool renameAccount(const QString& accountId, const QString& label);
    WalletAccount setDefaultAccount(const QString& accountId);
    WalletAccount importAccount(const QJsonObject& account);

    void lockWallet();
    void setAutoLockTimeout(int minutes);
    void resetAutoLock();

    void startBalanceTracking();
    void stopBalanceTracking();
    void refreshBalances();
    QMap<QString, Balance> getBalances() const;
    Balance getBalance(const QString& address) const;

    void setRpcEndpoint(const QString& url);
    void setExplorerUrl(const QString& url);

    QJsonArray supportedAlgorithms() const;
    QJsonObject exportPublicInfo(const QString& accountId) const;
    bool exportSecretMaterial(const QString& accountId, const QString& destination);
    // May run on any thread; a bridge that could not answer also leaves its failure text in `error`.
    bool validateAddress(const QString& address, QString* error = nullptr) const;
    // Many addresses in one bridge process, a verdict per address in order; texts that fail the local rule
    // and checksum are refused without asking. A bridge that could not answer refuses them all and leaves its
    // failure text in `error`. May run on any thread.
    QList<bool> validateAddresses(const QStringList& addresses, QString* error = nullptr) const;

    // The operations that screens run from pool jobs also give their own failure text through `error`
    // (emptied on success): the shared last-error text may already hold another thread's outcome by the
    // time the job's result reaches the GUI thread.
    // `outcome` says when the bridge's answer leaves it unknown whether the transfer went out (whatever the
    // result and `error` say), with the transaction the bridge had announced.
    QJsonObject submitTransaction(
        const QJsonObject& request, QString* error = nullptr, SubmitOutcome* outcome = nullptr);
    QJsonObject signTransaction(const QJsonObject& request, const QString& password);
    QJsonObject transactionStatus(const QString& txHash) const;
    QJsonObject transactionDetails(const QString& txHash, QString* error = nullptr) const;
    QJsonObject fetchTransactionHistory(const QJsonObject& request, QString* error = nullptr) const;
    QJsonObject contractRead(const QJsonObject& request, QString* error = nullptr) const;
    QJsonObject rawContractRead(const QJsonObject& request, QString* error = nullptr) const;
    QJsonObject previewContractCall(const QJsonObject& request, QString* error = nullptr) const;
    QJsonObject contractWrite(const QJsonObject& request, QString* error = nullptr, SubmitOutcome* outcome = nullptr);

    bool addContact(const QString& label, const QString& address, const QString& note);
    bool updateContact(const QString& address, const QString& label, const QString& note);
    // addContact and updateContact without their bridge check, for a screen that has had validateAddress's
    // verdict from a pool job: the book's own steps, on the GUI thread.
    bool addCheckedContact(const QString& label, const QString& address, const QString& note);
    bool updateCheckedContact(const QString& address, const QString& label, const QString& note);
    bool removeContact(const QString& address);
    QList<Contact> listContacts(const QString& filter) const;
    // What the last successful contact change or import has to tell the user besides; empty otherwise.
    QString addressBookWarning() const;
    ContactImportResult importContactsFile(const QString& path, bool replace);
    // importContactsFile in its two steps: reading and checking the file's rows may run on any thread (one
    // bridge process for the distinct addresses that pass the local rule and checksum); the merge runs on
    // the GUI thread, with the contacts as listed when the import began (see AddressBook::applyImportRows).
    ContactImportRows readContactsImport(const QString& path) const;
    ContactImportResult finishContactsImport(
        const ContactImportRows& rows, bool replace, const QList<Contact>& bookAtStart);
    ContactExportResult exportContactsFile(const QString& path) const;

Q_SIGNALS:
    void walletLocked();
    void walletUnlocked();
    void accountAdded(WalletAccount account);
    void accountUpdated(WalletAccount account);
    void accountRemoved(QString accountId);
    void contactAdded(Contact contact);
    void contactUpdated(Contact contact);
    void contactRemoved(QString address);
    void balanceUpdated(QString address, Balance balance);
    void balanceFreshnessChanged(QString address, Balance balance);
    void syncStatusChanged(bool syncing);
    void error(QString message);

private Q_SLOTS:
    void handleAutoLock();

private:
    bool reloadAccounts(bool emitSignals, QString* failure);
    QJsonObject passThrough(const QString& op, const QJsonObject& args, int timeoutMs, QString* error = nullptr,
        SubmitOutcome* outcome = nullptr) const;
    // The reply, or, for a success whose "result" (or its `member`, when one is named) is not of the type the
    // caller reads, the runner's invalid-response failure, reported as every failure is.
    QJsonObject expectResult(const QJsonObject& reply, const QString& member, QJsonValue::Type type) const;
    void setLastError(const QString& message) const;
    void fail(const QString& message) const;
    bool refuseWhileLocked(QString* error = nullptr) const;
    // The local rule and checksum, then the bridge's verdict; any thread.
    bool isBridgeValidAddress(const QString& address) const;
    // The book's answer to a change; a change it could not save sets the last error.
    bool bookResult(bool changed);

    SolvaneRpcClient* m_client = nullptr;
    SolvaneWalletBackend* m_backend = nullptr;
    AddressBook* m_addressBook = nullptr;
    BalanceTracker* m_balanceTracker = nullptr;
    QList<WalletAccount> m_accounts;
    QTimer m_autoLockTimer;
    int m_autoLockMinutes = 0;
    // Read by the pool-thread operations that the lock refuses; written on the GUI thread only.
    std::atomic<bool> m_loaded { false };
    std::atomic<bool> m_locked { true };
    QString m_walletPath;
    QString m_dataDir;
    QString m_addressBookPath;
    QString m_storeNotice;
    mutable QString m_lastError;
    mutable QMutex m_mutex;
};
