#include "ui/SettingsStore.h"

#include "core/SecretWipe.h"

#include "node/RpcSettings.h"
#include "wallet/WalletSecuritySettings.h"

#include <QList>
#include <QPair>
#include <QRandomGenerator>
#include <QSettings>
#include <QVariant>

#include <openssl/crypto.h>

namespace {
const int kSaltLength = 16;

using Change = QPair<QString, QVariant>; // an invalid value removes the key

void apply(QSettings& settings, const Change& change)
{
    if (change.second.isValid())
        settings.setValue(change.first, change.second);
    else
        settings.remove(change.first);
}

bool write(const QList<Change>& changes)
{
    QSettings settings;
    QList<Change> previous;
    for (const Change& change : changes) {
        previous << Change(change.first, settings.contains(change.first) ? settings.value(change.first) : QVariant());
        apply(settings, change);
    }
    settings.sync();
    // A format error only reports unreadable lines of the old file, which this write has replaced.
    if (settings.status() != QSettings::AccessError)
        return true;
    for (const Change& change : previous)
        apply(settings, change);
    settings.sync();
    return false;
}

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

int readMilliseconds(const QSettings& settings, const char* name, int fallback, int min, int max)
{
    return qBound(min, settings.value(key(name), fallback).toInt(), max);
}
} // namespace

SettingsValues SettingsStore::load()
{
    const QSettings settings;
    SettingsValues values;
    values.explorerUrl = settings.value(key(kExplorerUrlKey)).toString();
    values.pollIntervalMs = readMilliseconds(settings, kPollIntervalKey, SettingsValues::kDefaultPollIntervalMs,
        SettingsValues::kMinPollIntervalMs, SettingsValues::kMaxPollIntervalMs);
    values.timeoutMs = readMilliseconds(settings, kTimeoutKey, SettingsValues::kDefaultTimeoutMs,
        SettingsValues::kMinTimeoutMs, SettingsValues::kMaxTimeoutMs);
    values.requireTransferPassword
        = settings.value(key(WalletSecuritySettings::kRequireTransferPasswordKey), false).toBool();
    values.walletEncryption = settings.value(key(WalletSecuritySettings::kWalletEncryptionEnabledKey), false).toBool();
    return values;
}

bool SettingsStore::save(const SettingsValues& values)
{
    return write({
        { key(kNetworkKey), RpcSettings::canonicalNetwork() },
        { key(kChainIdKey), RpcSettings::canonicalChainId() },
        { key(kExplorerUrlKey), values.explorerUrl.trimmed() },
        { key(kPollIntervalKey), values.pollIntervalMs },
        { key(kTimeoutKey), values.timeoutMs },
        { key(WalletSecuritySettings::kRequireTransferPasswordKey), values.requireTransferPassword },
        { key(WalletSecuritySettings::kWalletEncryptionEnabledKey), values.walletEncryption },
    });
}

bool SettingsStore::storeTransferPassword(const QString& password)
{
    QByteArray salt(kSaltLength, Qt::Uninitialized);
    for (char& byte : salt)
        byte = static_cast<char>(QRandomGenerator::global()->generate() >> 24);
    QByteArray verifier = WalletSecuritySettings::deriveVerifier(password, salt);
    if (verifier.isEmpty())
        return false;
    const bool stored = write({
        { key(WalletSecuritySettings::kTransferPasswordSaltKey), QString::fromLatin1(salt.toBase64()) },
        { key(WalletSecuritySettings::kTransferPasswordHashKey), QString::fromLatin1(verifier.toHex()) },
    });
    SecretWipe::wipe(verifier);
    return stored;
}

bool SettingsStore::clearTransferPassword()
{
    return write({
        { key(WalletSecuritySettings::kTransferPasswordSaltKey), QVariant() },
        { key(WalletSecuritySettings::kTransferPasswordHashKey), QVariant() },
        { key(WalletSecuritySettings::kRequireTransferPasswordKey), false },
        { key(WalletSecuritySettings::kWalletEncryptionEnabledKey), false },
    });
}
