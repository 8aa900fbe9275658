/*
 * Holds the settings screen's rules as functions over SettingsValues, apart from any widget.
 * validate and formOfStored tie the two protections to whether a transfer password exists.
 * effectiveConfig builds the JSON the screen shows and exports, taking network, chain id and RPC
 * URL from RpcSettings rather than from the values. parseImport reads such JSON back, checking
 * each form key's type and range and giving absent keys their defaults.
 */
#include "ui/SettingsRules.h"

#include "node/RpcSettings.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QUrl>

#include <cmath>

namespace {
// The longest text a line edit takes; a longer imported URL would be cut short on the form.
const int kMaxExplorerUrlLength = 32767;

// effectiveConfig writes these names and parseImport reads them. Because an absent key is not an
// error, a misspelt key in a file silently takes its default.
const char kNetworkKey[] = "network";
const char kChainIdKey[] = "chainId";
const char kRpcUrlKey[] = "rpcUrl";
const char kExplorerUrlKey[] = "explorerUrl";
const char kPollIntervalKey[] = "pollIntervalMs";
const char kTimeoutKey[] = "timeoutMs";
const char kRequireTransferPasswordKey[] = "requireTransferPasswordForSend";
const char kWalletEncryptionKey[] = "walletEncryptionEnabled";
const char kWalletFileKey[] = "walletFile";
const char kDataDirKey[] = "dataDir";

// Gives these free functions the translation context "SettingsRules", as a QObject's tr would.
QString tr(const char* text)
{
    return QCoreApplication::translate("SettingsRules", text);
}

bool readMilliseconds(
    const QJsonObject& object, const char* key, int fallback, int min, int max, int* out, QString* error)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // Only an absent key takes the fallback; a key present as null is not undefined, so it fails
    // the number check below.
    if (value.isUndefined()) {
        *out = fallback;
        return true;
    }
    const double number = value.toDouble();
    // JSON numbers arrive as double. 1500.0 passes, 1500.5 fails the floor test, and the text
    // "1500" fails isDouble. Values outside min..max are refused before the cast, so the cast to
    // int cannot overflow.
    if (!value.isDouble() || std::floor(number) != number || number < min || number > max) {
        *error
            = tr("The setting \"%1\" must be a whole number from %2 to %3.").arg(QLatin1String(key)).arg(min).arg(max);
        return false;
    }
    *out = static_cast<int>(number);
    return true;
}

bool readFlag(const QJsonObject& object, const char* key, bool* out, QString* error)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) {
        *out = false;
        return true;
    }
    // Only a JSON true or false is taken; 0, 1 and "true" are refused.
    if (!value.isBool()) {
        *error = tr("The setting \"%1\" must be true or false.").arg(QLatin1String(key));
        return false;
    }
    *out = value.toBool();
    return true;
}
} // namespace

bool SettingsRules::isExplorerUrlValid(const QString& explorerUrl)
{
    const QString text = explorerUrl.trimmed();
    if (text.isEmpty())
        return true;
    // fromUserInput supplies a scheme when the text has none, so a bare host such as example.org
    // is read with the http scheme and passes. A text that yields no host fails.
    const QUrl url = QUrl::fromUserInput(text);
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

bool SettingsRules::validate(const SettingsValues& values, bool hasTransferPassword, QString* error)
{
    // The URL is checked first, so when both rules fail, the URL error is the one reported.
    if (!isExplorerUrlValid(values.explorerUrl)) {
        *error = tr("Explorer URL is invalid.");
        return false;
    }
    if ((values.requireTransferPassword || values.walletEncryption) && !hasTransferPassword) {
        *error = tr("Set a transfer password before enabling send protection or wallet encryption.");
        return false;
    }
    return true;
}

SettingsValues SettingsRules::formOfStored(const SettingsValues& stored, bool hasTransferPassword)
{
    SettingsValues shown = stored;
    // A protection stored as on but with no transfer password shows as off.
    shown.requireTransferPassword = stored.requireTransferPassword && hasTransferPassword;
    shown.walletEncryption = stored.walletEncryption && hasTransferPassword;
    return shown;
}

QJsonObject SettingsRules::effectiveConfig(
    const SettingsValues& values, const QString& walletFile, const QString& dataDir)
{
    // network, chainId and rpcUrl always come from RpcSettings; parseImport never reads them back,
    // nor walletFile or dataDir.
    return QJsonObject {
        { QLatin1String(kNetworkKey), RpcSettings::canonicalNetwork() },
        { QLatin1String(kChainIdKey), RpcSettings::canonicalChainId() },
        { QLatin1String(kRpcUrlKey), RpcSettings::canonicalRpcUrl() },
        { QLatin1String(kExplorerUrlKey), values.explorerUrl.trimmed() },
        { QLatin1String(kPollIntervalKey), values.pollIntervalMs },
        { QLatin1String(kTimeoutKey), values.timeoutMs },
        { QLatin1String(kRequireTransferPasswordKey), values.requireTransferPassword },
        { QLatin1String(kWalletEncryptionKey), values.walletEncryption },
        { QLatin1String(kWalletFileKey), walletFile },
        { QLatin1String(kDataDirKey), dataDir },
    };
}

QString SettingsRules::effectiveConfigText(
    const SettingsValues& values, const QString& walletFile, const QString& dataDir)
{
    // The text shown and exported is indented JSON, converted from UTF-8.
    return QString::fromUtf8(
        QJsonDocument(effectiveConfig(values, walletFile, dataDir)).toJson(QJsonDocument::Indented));
}

bool SettingsRules::parseImport(const QByteArray& bytes, SettingsValues* values, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // Valid JSON that is an array or a scalar is refused with the same message.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = tr("The selected file is not valid JSON.");
        return false;
    }
    const QJsonObject object = document.object();

    // Keys are read into fresh defaults, and `values` is written only after every key has passed,
    // so a failure partway leaves it as it was.
    SettingsValues read;
    const QJsonValue explorer = object.value(QLatin1String(kExplorerUrlKey));
    if (!explorer.isUndefined()) {
        if (!explorer.isString()) {
            *error = tr("The setting \"%1\" must be text.").arg(QLatin1String(kExplorerUrlKey));
            return false;
        }
        // The length is counted in UTF-16 code units, as QString::size counts.
        if (explorer.toString().size() > kMaxExplorerUrlLength) {
            *error = tr("The setting \"%1\" is longer than %2 characters.")
                         .arg(QLatin1String(kExplorerUrlKey))
                         .arg(kMaxExplorerUrlLength);
            return false;
        }
        read.explorerUrl = explorer.toString();
    }
    // The || chain stops at the first failing key, whose message is the one left in `error`.
    if (!readMilliseconds(object, kPollIntervalKey, SettingsValues::kDefaultPollIntervalMs,
            SettingsValues::kMinPollIntervalMs, SettingsValues::kMaxPollIntervalMs, &read.pollIntervalMs, error)
        || !readMilliseconds(object, kTimeoutKey, SettingsValues::kDefaultTimeoutMs, SettingsValues::kMinTimeoutMs,
            SettingsValues::kMaxTimeoutMs, &read.timeoutMs, error)
        || !readFlag(object, kRequireTransferPasswordKey, &read.requireTransferPassword, error)
        || !readFlag(object, kWalletEncryptionKey, &read.walletEncryption, error))
        return false;

    *values = read;
    return true;
}

bool SettingsRules::saveNeedsCurrentPassword(
    const SettingsValues& stored, const SettingsValues& form, bool hasTransferPassword)
{
    // With a password set, stored encryption on and the form's off, this gives true. Switching a
    // protection on, or any change while no password exists, needs no password.
    return hasTransferPassword
        && ((stored.requireTransferPassword && !form.requireTransferPassword)
            || (stored.walletEncryption && !form.walletEncryption));
}

bool SettingsRules::isWeakPassword(const QString& password)
{
    // Weak here means only shorter than TransferPassword's minimum length.
    return !TransferPassword::isLongEnough(password);
}
