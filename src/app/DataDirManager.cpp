#include "app/DataDirManager.h"

#include "app/AppPaths.h"
#include "wallet/PrivateFile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char kCustomPathKey[] = "dataDir/customPath";
const char kDataDirEnv[] = "SOLVANE_WALLET_DATA_DIR";
const char kProbeName[] = ".write_test";
const char kWalletsFile[] = "wallets.json";
const char kDatabaseFile[] = "wallet.db";
const char kAddressBookFile[] = "address_book.json";
const char kLogsDir[] = "logs";

QString absolutePath(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

// A leftover probe of ours may be removed; anything else at that name (a link, a directory, someone else's
// file) means the directory is not ours to write into.
bool removeOwnLeftoverProbe(const QByteArray& probe)
{
    struct stat st;
    if (::lstat(probe.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return ::unlink(probe.constData()) == 0;
}

bool isWritableDataDir(const QString& path, QString* reason)
{
    if (QDir::isRelativePath(path)) {
        if (reason)
            *reason = QStringLiteral("Path must be absolute.");
        return false;
    }
    if (!QFileInfo(path).isDir() && !PrivateFile::createPrivateDir(path)) {
        if (reason)
            *reason = QStringLiteral("Cannot create directory.");
        return false;
    }

    // Created exclusively and without following links, so a planted symlink can never make us truncate
    // another file.
    const QByteArray probe = QFile::encodeName(QDir(path).filePath(QString::fromLatin1(kProbeName)));
    int fd = -1;
    if (removeOwnLeftoverProbe(probe))
        fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (reason)
            *reason = QStringLiteral("Directory is not writable.");
        return false;
    }
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

QString currentUserName()
{
    QString name = qEnvironmentVariable("USER").trimmed();
    if (name.isEmpty())
        name = qEnvironmentVariable("LOGNAME").trimmed();
    if (name.isEmpty())
        name = QStringLiteral("user");
    return name;
}

// The fallback lives in the shared temporary directory, where anyone can create a name first. Only a real
// directory of ours that nobody else can enter will do.
bool isPrivateDirOfCurrentUser(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}
} // namespace

DataDirManager::DataDirManager(QObject* parent)
    : QObject(parent)
    , m_settings(new QSettings(this))
{
    const QString dir = getDataDir();
    if (!QFileInfo(dir).isDir())
        PrivateFile::createPrivateDir(dir);
}

QString DataDirManager::getDefaultDataDir()
{
    const QString preferred = AppPaths::walletDir();
    QString reason;
    if (isWritableDataDir(preferred, &reason))
        return preferred;

    const QString fallback
        = QDir(QDir::tempPath()).filePath(QStringLiteral("solvane-wallet-data-%1").arg(currentUserName()));
    if (isPrivateDirOfCurrentUser(fallback) && isWritableDataDir(fallback, nullptr)
        && isPrivateDirOfCurrentUser(fallback)) {
        qWarning() << "Default wallet data directory is unavailable; using fallback:" << fallback
                   << "(reason:" << reason << ")";
        return fallback;
    }
    qWarning() << "Wallet data directories are unavailable. Preferred:" << preferred << "(reason:" << reason
               << "), fallback:" << fallback;
    return preferred;
}

QString DataDirManager::getDataDir() const
{
    const QString fromEnv = qEnvironmentVariable(kDataDirEnv);
    if (!fromEnv.isEmpty())
        return absolutePath(fromEnv);
    const QString custom = m_settings->value(QString::fromLatin1(kCustomPathKey)).toString();
    if (!custom.isEmpty())
        return absolutePath(custom);
    return getDefaultDataDir();
}

QString DataDirManager::getWalletsFilePath() const
{
    return QDir(getDataDir()).filePath(QString::fromLatin1(kWalletsFile));
}

QString DataDirManager::getLogsDir() const
{
    return QDir(getDataDir()).filePath(QString::fromLatin1(kLogsDir));
}

bool DataDirManager::ensureDirectoriesExist()
{
    const QString dir = getDataDir();
    bool ok = QFileInfo(dir).isDir() || PrivateFile::createPrivateDir(dir);
    const QString logs = QDir(dir).filePath(QString::fromLatin1(kLogsDir));
    if (!QFileInfo(logs).isDir() && !PrivateFile::createPrivateDir(logs))
        ok = false;
    return ok;
}

bool DataDirManager::isDataDirInitialized() const
{
    const QDir dir(getDataDir());
    for (const char* name : { kWalletsFile, kDatabaseFile, kAddressBookFile }) {
        if (QFileInfo::exists(dir.filePath(QString::fromLatin1(name))))
            return true;
    }
    const QDir logs(dir.filePath(QString::fromLatin1(kLogsDir)));
    return logs.exists()
        && !logs.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

bool DataDirManager::validateDataDir(const QString& path, QString& error) const
{
    return isWritableDataDir(path, &error);
}

bool DataDirManager::setDataDir(const QString& path, bool validate)
{
    const QString absolute = absolutePath(path);
    QString reason;
    if (validate && !isWritableDataDir(absolute, &reason)) {
        qWarning() << "Data directory validation failed:" << reason;
        return false;
    }
    m_settings->setValue(QString::fromLatin1(kCustomPathKey), absolute);
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        qWarning() << "Failed to store the data directory setting:" << m_settings->fileName();
        return false;
    }
    Q_EMIT dataDirChanged(absolute);
    return true;
}
