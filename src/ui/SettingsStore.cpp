/*
 * Reads and writes the settings screen's values in the application's default QSettings store. load
 * holds both timings to the form's ranges and reads the protections as stored. save passes every
 * key to TransferPassword::writeSettings in one call, including the canonical network and chain
 * id, and returns its result.
 */
#include "ui/SettingsStore.h"

#include "node/RpcSettings.h"
#include "wallet/TransferPassword.h"
#include "wallet/WalletSecuritySettings.h"

#include <QSettings>

namespace {
QString key(const char* name)
{
    return QString::fromLatin1(name);
}

int readMilliseconds(const QSettings& settings, const char* name, int fallback, int min, int max)
{
    // A stored value outside the range is held to its nearer end, so a poll interval below the
    // minimum reads as the minimum. Text that is not a number gives 0 from toInt and is then held
    // the same way.
    return qBound(min, settings.value(key(name), fallback).toInt(), max);
}
} // namespace

SettingsValues SettingsStore::load()
{
    const QSettings settings;
    SettingsValues values;
    // An absent explorer URL reads as empty, which isExplorerUrlValid accepts.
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
    // The explorer URL is trimmed here as in effectiveConfig, so the stored and exported forms
    // match.
    return TransferPassword::writeSettings({
        { key(kNetworkKey), RpcSettings::canonicalNetwork() },
        { key(kChainIdKey), RpcSettings::canonicalChainId() },
        { key(kExplorerUrlKey), values.explorerUrl.trimmed() },
        { key(kPollIntervalKey), values.pollIntervalMs },
        { key(kTimeoutKey), values.timeoutMs },
        { key(WalletSecuritySettings::kRequireTransferPasswordKey), values.requireTransferPassword },
        { key(WalletSecuritySettings::kWalletEncryptionEnabledKey), values.walletEncryption },
    });
}
