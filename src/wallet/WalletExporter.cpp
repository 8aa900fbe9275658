#include "wallet/WalletExporter.h"

#include "core/SecretWipe.h"

#include "core/PrivateFile.h"
#include "wallet/WalletLogging.h"
#include "wallet/WalletStoreLock.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const char kTempSuffix[] = ".export.tmp";

bool sameFile(const QString& a, const QString& b)
{
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    if (!canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath())
        return true;
    struct stat first {
    };
    struct stat second {
    };
    return ::stat(QFile::encodeName(a).constData(), &first) == 0
        && ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}
} // namespace

WalletExporter::WalletExporter(QObject* parent)
    : QObject(parent)
{
}

QString WalletExporter::tempPathFor(const QString& destinationPath)
{
    const QFileInfo info(destinationPath);
    return info.absoluteDir().filePath(QLatin1Char('.') + info.fileName() + QLatin1String(kTempSuffix));
}

bool WalletExporter::isStoreItself(const QString& sourcePath, const QString& destinationPath)
{
    return sameFile(sourcePath, destinationPath)
        || sameFile(WalletStoreLock::lockFilePath(sourcePath), destinationPath);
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
    const bool exists = destination.exists() || destination.isSymLink();
    if (exists && !overwrite) {
        result.error = QStringLiteral("Destination file already exists (use overwrite=true to replace)");
        return result;
    }
    // The copy replaces the destination's name by a rename, which a folder at that name or a folder we may
    // not write into refuses.
    if (exists
        && (destination.isDir() || ::access(QFile::encodeName(destination.absolutePath()).constData(), W_OK) != 0)) {
        result.error = QStringLiteral("Cannot remove existing destination file");
        return result;
    }

    QByteArray bytes;
    bool read = false;
    {
        const WalletStoreLock lock(sourcePath, WalletStoreLock::Mode::Shared);
        if (!lock.isLocked()) {
            result.error = lock.errorString();
            return result;
        }
        QFile source(sourcePath);
        if (source.open(QIODevice::ReadOnly)) {
            bytes = source.readAll();
            read = source.error() == QFileDevice::NoError;
        }
    }
    PrivateFile temp(tempPathFor(destinationPath));
    const bool copied
        = read && temp.createReplacingStale() && temp.write(bytes) && temp.sync() && temp.renameOver(destinationPath);
    SecretWipe::wipe(bytes);
    if (!copied) {
        result.error = QStringLiteral("Failed to copy wallet file");
        return result;
    }
    result.success = true;
    result.exportedPath = destinationPath;
    qCDebug(lcWallet) << "Exported wallets to:" << destinationPath;
    return result;
}
