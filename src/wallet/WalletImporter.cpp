#include "wallet/WalletImporter.h"

#include "core/JsonTextScan.h"
#include "core/SecretWipe.h"
#include "wallet/WalletLogging.h"
#include "wallet/WalletStoreFile.h"
#include "wallet/WalletStoreLock.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {
const char kBackupInfix[] = ".bak.";
const char kBackupTimeFormat[] = "yyyy-MM-dd'T'HH:mm:ss";
const char kWalletsKey[] = "wallets";
const char kVersionKey[] = "version";
const char kFormatKey[] = "format";
// The header the wallet bridge opens: "format", when there, is this text, and a "version" written as a whole
// number is at most the bridge's own.
const char kStoreFormat[] = "solvane.wallets";
const int kStoreVersion = 2;
const char kAddressKey[] = "address";
const char* const kRequiredKeys[] = { "address", "public_key_hex", "secret_key_hex" };

QString lowerAddress(const QJsonValue& wallet)
{
    return wallet.toObject().value(QLatin1String(kAddressKey)).toString().toLower();
}

int walletCountOf(const QJsonObject& root)
{
    return root.value(QLatin1String(kWalletsKey)).toArray().size();
}

// A value from the file, as a message may name it: no text of the file's own is quoted, since it could be
// anything at all.
QString describeValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QString::number(value.toDouble());
    case QJsonValue::String:
        return QStringLiteral("a text other than \"%1\"").arg(QLatin1String(kStoreFormat));
    case QJsonValue::Array:
        return QStringLiteral("a list");
    default:
        return QStringLiteral("an object");
    }
}

// A member's name or place as a message may quote it: short, and made of the letters, digits and signs of
// the names the wallet itself writes.
bool isQuotable(const QString& text)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_ .\\[\\]-]{1,80}$"));
    return plain.match(text).hasMatch();
}

// A "version" the bridge reads as a whole number (no fraction, no exponent: the bridge's reader keeps 3.0
// apart from 3, Qt's does not) that is above the store version it reads.
bool isNewerVersion(const QByteArray& literal)
{
    static const QRegularExpression wholeNumber(QStringLiteral("^-?(0|[1-9][0-9]*)$"));
    if (!wholeNumber.match(QString::fromLatin1(literal)).hasMatch() || literal.startsWith('-'))
        return false;
    return literal.size() > 1 || literal.toInt() > kStoreVersion;
}

QString duplicateText(const JsonTextScan& scan)
{
    const QString path = scan.duplicatePath();
    const QString where = path.isEmpty() ? QStringLiteral(" at the top level of the file")
        : isQuotable(path)               ? QStringLiteral(" in %1").arg(path)
                                         : QString();
    const QString member = isQuotable(scan.duplicateName())
        ? QStringLiteral("The member \"%1\"").arg(scan.duplicateName())
        : QStringLiteral("A member");
    return QStringLiteral("%1 appears twice%2. Reading the file would lose one of the two, so it was not read.")
        .arg(member, where);
}

// Half of a surrogate pair reads from a JSON escape but can never be written as UTF-8: a store holding it
// opens, and then every save of the wallet bridge fails.
bool holdsInvalidText(const QJsonValue& value)
{
    if (value.isString())
        return !value.toString().isValidUtf16();
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [](const QJsonValue& item) { return holdsInvalidText(item); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it.key().isValidUtf16() || holdsInvalidText(it.value()))
                return true;
        }
    }
    return false;
}
} // namespace

WalletImporter::WalletImporter(QObject* parent)
    : QObject(parent)
{
}

bool WalletImporter::walletFileExists(const QString& path)
{
    return QFileInfo::exists(path);
}

QString WalletImporter::backupPathFor(const QString& path)
{
    QString stamp = QDateTime::currentDateTimeUtc().toString(QString::fromLatin1(kBackupTimeFormat));
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    return path + QLatin1String(kBackupInfix) + stamp + QLatin1Char('Z');
}

QString WalletImporter::backupTempPathFor(const QString& backupPath)
{
    return WalletStoreFile::backupTempPathFor(backupPath);
}

void WalletImporter::removeStaleTemporaries(const QString& path)
{
    WalletStoreFile(path).removeStaleTemporaries();
}

QJsonObject WalletImporter::loadWalletFile(const QString& path, QString& error) const
{
    return loadWalletText(path, error, nullptr);
}

QJsonObject WalletImporter::loadWalletText(const QString& path, QString& error, QByteArray* versionText) const
{
    // A named pipe or a device would hold the window until something writes to it, or for ever.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile() && !info.isDir()) {
        error = QStringLiteral("%1 is not a regular file; the wallet reads wallet files only from regular files.")
                    .arg(path);
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Cannot open file: ") + file.errorString();
        return {};
    }
    QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        SecretWipe::wipe(bytes);
        error = QStringLiteral("JSON parse error: ") + parseError.errorString();
        return {};
    }
    if (!document.isObject()) {
        SecretWipe::wipe(bytes);
        error = QStringLiteral("Root element must be a JSON object");
        return {};
    }
    // Everything read is written back through Qt's reader, which keeps one of two members of one name: at
    // any depth, the other would be gone from the store without a word.
    const JsonTextScan scan(bytes);
    SecretWipe::wipe(bytes);
    if (scan.hasDuplicate()) {
        error = duplicateText(scan);
        return {};
    }
    if (versionText)
        *versionText = scan.topLevelText(QLatin1String(kVersionKey));
    return document.object();
}

bool WalletImporter::validateWalletStructure(const QJsonObject& root, QString& error) const
{
    if (!root.contains(QLatin1String(kVersionKey))) {
        error = QStringLiteral("Missing 'version' field");
        return false;
    }
    const QJsonValue format = root.value(QLatin1String(kFormatKey));
    if (!format.isUndefined() && format != QJsonValue(QLatin1String(kStoreFormat))) {
        error = QStringLiteral("Unsupported wallets.json format: %1.").arg(describeValue(format));
        return false;
    }
    if (!root.contains(QLatin1String(kWalletsKey))) {
        error = QStringLiteral("Missing 'wallets' array");
        return false;
    }
    const QJsonValue wallets = root.value(QLatin1String(kWalletsKey));
    if (!wallets.isArray()) {
        error = QStringLiteral("'wallets' must be an array");
        return false;
    }
    const QJsonArray entries = wallets.toArray();
    for (int index = 0; index < entries.size(); ++index) {
        if (!entries.at(index).isObject()) {
            error = QStringLiteral("Wallet at index %1 is not an object").arg(index);
            return false;
        }
        const QJsonObject entry = entries.at(index).toObject();
        for (const char* key : kRequiredKeys) {
            const QString name = QString::fromLatin1(key);
            if (!entry.contains(name)) {
                error = QStringLiteral("Wallet at index %1 missing required field: %2").arg(index).arg(name);
                return false;
            }
            const QJsonValue value = entry.value(name);
            if (!value.isString() || value.toString().isEmpty()) {
                error = QStringLiteral("Wallet at index %1 has invalid %2").arg(index).arg(name);
                return false;
            }
        }
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            if (!it.key().isValidUtf16() || holdsInvalidText(it.value())) {
                const QString name = it.key().isValidUtf16() ? it.key() : QStringLiteral("member name");
                error = QStringLiteral("Wallet at index %1 has invalid %2").arg(index).arg(name);
                return false;
            }
        }
    }
    return true;
}

QJsonObject WalletImporter::loadValidated(const QString& path, WalletFileValidation& validation) const
{
    validation = WalletFileValidation();
    if (!walletFileExists(path)) {
        validation.error = QStringLiteral("File does not exist");
        return {};
    }
    QByteArray version;
    QJsonObject root = loadWalletText(path, validation.error, &version);
    // An empty object is invalid, with the empty error text of a load that found nothing wrong.
    if (root.isEmpty() || !validateWalletStructure(root, validation.error))
        return {};
    // Written over the store, a file the bridge will not open would leave the wallet with no store at all.
    if (isNewerVersion(version)) {
        validation.error = QStringLiteral("This wallets.json was written by a newer wallet (store version %1); this "
                                          "wallet reads store versions up to %2. Update the wallet to open it.")
                               .arg(QString::fromLatin1(version))
                               .arg(kStoreVersion);
        return {};
    }
    validation.valid = true;
    validation.walletCount = walletCountOf(root);
    return root;
}

WalletFileValidation WalletImporter::validateWalletFile(const QString& path) const
{
    WalletFileValidation validation;
    loadValidated(path, validation);
    return validation;
}

QJsonArray WalletImporter::mergeWallets(
    const QJsonArray& existing, const QJsonArray& incoming, int& duplicatesSkipped) const
{
    duplicatesSkipped = 0;
    QSet<QString> known;
    for (const QJsonValue& wallet : existing)
        known.insert(lowerAddress(wallet));
    QJsonArray merged = existing;
    for (const QJsonValue& wallet : incoming) {
        const QString address = lowerAddress(wallet);
        if (known.contains(address)) {
            ++duplicatesSkipped;
            qCDebug(lcWallet) << "Skipping duplicate wallet:" << address;
            continue;
        }
        merged.append(wallet);
        known.insert(address);
    }
    return merged;
}

QString WalletImporter::createBackup(const QString& path)
{
    if (!walletFileExists(path))
        return QString();
    const QString backupPath = backupPathFor(path);
    if (!WalletStoreFile(path).backUpTo(backupPath)) {
        qWarning() << "Failed to create backup:" << backupPath;
        return QString();
    }
    qCDebug(lcWallet) << "Created backup:" << backupPath;
    return backupPath;
}

bool WalletImporter::writeWalletFileAtomic(const QString& path, const QJsonObject& root, QString& error) const
{
    return writeStore(path, root, error, nullptr);
}

bool WalletImporter::writeStore(const QString& path, const QJsonObject& root, QString& error, bool* replaced) const
{
    QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Indented);
    const bool written = WalletStoreFile(path).replaceWith(text, error, replaced);
    SecretWipe::wipe(text);
    if (!written)
        return false;
    setRestrictivePermissions(path);
    qCDebug(lcWallet) << "Wallet file written atomically:" << path;
    return true;
}

bool WalletImporter::setRestrictivePermissions(const QString& path) const
{
    if (WalletStoreFile::setOwnerOnly(path)) {
        qCDebug(lcWallet) << "Set permissions 0600 on:" << path;
        return true;
    }
    qWarning() << "Failed to set restrictive permissions on:" << path;
    return false;
}

WalletImportResult WalletImporter::importWallets(
    const QString& sourcePath, const QString& targetPath, ConflictResolution resolution)
{
    WalletImportResult result;
    WalletFileValidation validation;
    const QJsonObject source = loadValidated(sourcePath, validation);
    if (!validation.valid) {
        result.error = QStringLiteral("Source file validation failed: ") + validation.error;
        return result;
    }

    // Held from the first look at the store to the rename, so that no bridge update falls in between.
    const WalletStoreLock lock(targetPath, WalletStoreLock::Mode::Exclusive);
    if (!lock.isLocked()) {
        result.error = lock.errorString();
        return result;
    }

    // Under the lock taken by the name the bridge is given: the link, when the store is one.
    const QString store = WalletStoreFile::resolvedPath(targetPath);
    removeStaleTemporaries(targetPath);
    QJsonObject toWrite;
    if (walletFileExists(store)) {
        switch (resolution) {
        case Cancel:
            result.error = QStringLiteral("Import cancelled by user");
            return result;
        case Replace:
            result.backupPath = createBackup(store);
            if (result.backupPath.isEmpty()) {
                result.error = QStringLiteral("Could not back up the existing wallets.json, so it was not "
                                              "replaced. Nothing was imported; try again in a moment.");
                return result;
            }
            toWrite = source;
            result.importedCount = walletCountOf(source);
            break;
        case Merge: {
            QString loadError;
            QJsonObject existing = loadWalletFile(store, loadError);
            if (existing.isEmpty()) {
                result.error = QStringLiteral("Failed to load existing file for merge: ") + loadError;
                return result;
            }
            // The merge rewrites the whole store, so it goes on, like a replace, only once a copy of the
            // old one is whole on disk.
            result.backupPath = createBackup(store);
            if (result.backupPath.isEmpty()) {
                result.error = QStringLiteral("Could not back up the existing wallets.json, so nothing was merged "
                                              "into it. Nothing was imported; try again in a moment.");
                return result;
            }
            const QJsonArray before = existing.value(QLatin1String(kWalletsKey)).toArray();
            const QJsonArray merged
                = mergeWallets(before, source.value(QLatin1String(kWalletsKey)).toArray(), result.duplicatesSkipped);
            existing.insert(QLatin1String(kWalletsKey), merged);
            toWrite = existing;
            result.importedCount = merged.size() - before.size();
            break;
        }
        }
    } else {
        toWrite = source;
        result.importedCount = walletCountOf(source);
    }

    QString writeError;
    bool replaced = false;
    if (!writeStore(store, toWrite, writeError, &replaced)) {
        result.error = QStringLiteral("Failed to write wallet file: ") + writeError;
        if (replaced && !result.backupPath.isEmpty()) {
            result.error += QStringLiteral("\nThe previous wallets.json is kept at:\n%1").arg(result.backupPath);
        } else if (!result.backupPath.isEmpty()) {
            // The store is as it was, so the copy would only be one more file of keys that nobody knows of.
            if (QFile::remove(result.backupPath))
                result.backupPath.clear();
            else
                result.error += QStringLiteral("\nA copy of the previous wallets.json, with its keys, was left at:\n%1")
                                    .arg(result.backupPath);
        }
        result.importedCount = 0;
        result.duplicatesSkipped = 0;
        return result;
    }
    result.success = true;
    qCDebug(lcWallet) << "Import successful:" << result.importedCount << "wallets imported," << result.duplicatesSkipped
                      << "duplicates skipped";
    return result;
}
