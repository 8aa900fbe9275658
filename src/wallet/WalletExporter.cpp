/*
 * Copies the wallet store to a chosen file, after a series of refusals. canExport checks that the
 * source opens, and isStoreItself rules out the store and its lock file. An existing destination
 * also needs overwrite and a writable target that is not a folder. The store is then read under
 * its shared lock and handed to WalletStoreFile::copyOut. The result names the destination only on
 * success.
 */
#include "wallet/WalletExporter.h"

#include "core/SecretWipe.h"

#include "wallet/WalletLogging.h"
#include "wallet/WalletStoreFile.h"
#include "wallet/WalletStoreLock.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>
#include <utility>

WalletExporter::WalletExporter(QObject* parent)
    : QObject(parent)
{
}

bool WalletExporter::isStoreItself(const QString& sourcePath, const QString& destinationPath)
{
    // Checking the lock file too keeps an export from overwriting the file the store lock is taken
    // on.
    return WalletStoreFile::isSameFile(sourcePath, destinationPath)
        || WalletStoreFile::isSameFile(WalletStoreLock::lockFilePath(sourcePath), destinationPath);
}

bool WalletExporter::canExport(const QString& sourcePath, QString& error) const
{
    if (!QFileInfo::exists(sourcePath)) {
        error = QStringLiteral("Source wallet file does not exist");
        return false;
    }
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Source wallet file is not readable: ") + source.errorString();
        return false;
    }
    return true;
}

WalletExportResult WalletExporter::exportWallets(
    const QString& sourcePath, const QString& destinationPath, bool overwrite)
{
    WalletExportResult result;
    if (!canExport(sourcePath, result.error))
        return result;
    if (isStoreItself(sourcePath, destinationPath)) {
        result.error = QStringLiteral("Cannot export the wallet store onto itself; choose another destination file.");
        return result;
    }
    const QFileInfo destination(destinationPath);
    // isSymLink catches a link whose target is missing, which exists() reports as absent because
    // it follows the link.
    const bool exists = destination.exists() || destination.isSymLink();
    if (exists && !overwrite) {
        result.error = QStringLiteral("Destination file already exists (use overwrite=true to replace)");
        return result;
    }
    // The copy replaces the destination (the file a link there points to) by a rename, which a folder at that
    // name or a folder we may not write into refuses.
    const QFileInfo target(WalletStoreFile::resolvedPath(destinationPath));
    // This is checked only when replacing. For example, a destination link pointing to /x/y tests
    // /x for write access, the folder where the rename lands.
    if (exists && (target.isDir() || ::access(QFile::encodeName(target.absolutePath()).constData(), W_OK) != 0)) {
        result.error = QStringLiteral("Cannot remove existing destination file");
        return result;
    }

    QByteArray bytes;
    QString lockError;
    const bool read = WalletStoreFile(sourcePath).readShared(bytes, lockError);
    if (!read) {
        // readShared may have filled bytes before failing, so the partial copy is wiped.
        SecretWipe::wipe(bytes);
        result.error = lockError.isEmpty() ? QStringLiteral("Failed to copy wallet file") : lockError;
        return result;
    }
    // The bytes are moved in, so copyOut holds them and wipes them after writing.
    if (!WalletStoreFile::copyOut(std::move(bytes), destinationPath)) {
        result.error = QStringLiteral("Failed to copy wallet file");
        return result;
    }
    result.success = true;
    result.exportedPath = destinationPath;
    qCDebug(lcWallet) << "Exported wallets to:" << destinationPath;
    return result;
}
