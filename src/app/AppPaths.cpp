/*
 * Resolves the per-user application data directory and its logs directory, creating each as an
 * owner-only directory on demand. Each path accessor calls ensureDir itself, so callers need not
 * call ensureDirectoriesExist first; a failed creation is logged, and the path is still returned.
 */
#include "app/AppPaths.h"

#include "app/AppLogging.h"
#include "core/PrivateFile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

bool AppPaths::ensureDir(const QString& path)
{
    if (QFileInfo(path).isDir())
        return true;
    // They hold keys: every directory we make ourselves is owner-only.
    if (PrivateFile::createPrivateDir(path)) {
        qCDebug(lcApp) << "Created directory:" << path;
        return true;
    }
    qWarning() << "Failed to create directory:" << path;
    return false;
}

QString AppPaths::baseDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ensureDir(dir);
    return dir;
}

QString AppPaths::walletDir()
{
    return baseDir();
}

QString AppPaths::logsDir()
{
    const QString dir = baseDir() + QStringLiteral("/logs");
    ensureDir(dir);
    return dir;
}

QString AppPaths::walletLogFile()
{
    return logsDir() + QStringLiteral("/wallet.log");
}

bool AppPaths::ensureDirectoriesExist()
{
    // baseDir already tries to create the directory but drops the outcome; this second ensureDir
    // call reports whether it now exists.
    const bool base = ensureDir(baseDir());
    const bool logs = ensureDir(baseDir() + QStringLiteral("/logs"));
    return base && logs;
}
