#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class WalletEngine;

// A private data directory for one test, with the real wallet bridge run from a copy of the source tree
// whose bridge entry point (the scripted bridge, passing every request on) notes every request it gets.
class StoreFixture
{
public:
    StoreFixture();

    bool isValid() const { return m_valid; }
    QString dataDir() const { return m_dataDir; }
    QString walletsPath() const { return m_dataDir + QStringLiteral("/wallets.json"); }
    QString filePath(const QString& name) const { return m_tmp.filePath(name); }

    // Opens (creating when needed) the fixture's store; false with the engine's error logged.
    bool open(WalletEngine& engine) const;
    // Creates accounts through the engine; their addresses, or an empty list after a failure.
    QStringList createAccounts(WalletEngine& engine, const QStringList& labels) const;

    // Operations the bridge was asked for since the last call, in order.
    QStringList takeOps() const;
    // The same requests, each as its operation ("op") with the runner's settings it carried.
    QList<QJsonObject> takeRunnerSettings() const;

    // Holds the bridge's "validate_address" back by the given milliseconds for each address named.
    bool setValidateDelays(const QMap<QString, int>& delays) const;

    // Stores a transfer password and switches wallet encryption on or off in the user settings.
    static void setWalletEncryption(const QString& password, bool enabled);

private:
    QList<QJsonObject> takeRequests() const;

    QTemporaryDir m_tmp;
    QString m_tree;
    QString m_dataDir;
    bool m_valid = false;
};
