#pragma once

#include "wallet/WalletAccount.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

// A local list of accounts that makes new ones itself, through the post-quantum key modules run with
// `-c` by the wallet's own interpreter (PythonRuntime), and turns the list into the payload that the
// encrypted keystore protects. Meant for one thread; key generation and address derivation block it while
// Python runs.
class AccountManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int kStartTimeoutMs = 30000;
    static constexpr int kKeygenTimeoutMs = 15000;
    static constexpr int kAddressTimeoutMs = 10000;

    explicit AccountManager(QObject* parent = nullptr);

    WalletAccount createAccount(const QString& label, int algId);
    WalletAccount importAccount(const QJsonObject& object);
    WalletAccount getAccount(const QString& accountId) const;
    QList<WalletAccount> listAccounts() const { return m_accounts; }
    bool renameAccount(const QString& accountId, const QString& label);
    void updateLastUsed(const QString& accountId);
    WalletAccount setDefault(const QString& accountId);
    void clearAccounts();

    void saveAccounts(QByteArray& payload, QJsonArray& publicAccounts) const;
    void loadAccounts(const QByteArray& payload, const QJsonArray& publicAccounts);

    QString algIdToName(int algId) const;
    bool generateKeypair(int algId, QByteArray& publicKey, QByteArray& secretKey);
    static QString deriveAddress(const QByteArray& publicKey, int algId);

Q_SIGNALS:
    void accountAdded(WalletAccount account);
    void accountUpdated(WalletAccount account);
    void accountRemoved(QString accountId);

private:
    QList<WalletAccount> m_accounts;
};
