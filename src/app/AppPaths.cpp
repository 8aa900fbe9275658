#include "app/AppPaths.h"

#include "app/AppLogging.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
} // namespace

bool AppPaths::createPrivateDir(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return true;

    // Walk down from the root so that every directory we create ourselves gets owner-only access.
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        const QFileInfo info(current);
        if (info.isDir())
            continue;
        if (info.exists() || info.isSymLink())
            return false;
        if (!QDir().mkdir(current, kOwnerOnly) && !QFileInfo(current).isDir())
            return false;
    }
    return QFileInfo(absolute).isDir();
}

bool AppPaths::ensureDir(const QString& path)
{
    if (QFileInfo(path).isDir())
        return true;
    if (createPrivateDir(path)) {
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
    const bool base = ensureDir(baseDir());
    const bool logs = ensureDir(baseDir() + QStringLiteral("/logs"));
    return base && logs;
}
