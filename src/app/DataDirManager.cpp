#include "app/DataDirManager.h"

#include "app/AppPaths.h"
#include "core/PrivateFile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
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
const mode_t kGroupAndOthers = S_IRWXG | S_IRWXO;
const mode_t kAccessBits = 0777;

// What the wallet itself writes into its data directory: the store with its lock, backups and set-aside
// copies; the address book and its set-aside copies; the directory's lock; the temporary files of its
// whole-file writes; and the files its export dialogs propose, should the user have saved one here. An
// earlier version created some of them readable by everyone. wallet.db is narrowed by the database itself.
const char kOwnFilePattern[] = "wallets\\.json(\\.lock|\\.bak\\..+|\\.corrupt\\..+\\.bak)?"
                               "|address_book\\.json(\\.corrupt\\..+\\.bak)?"
                               "|solvane-wallet\\.lock"
                               "|\\.wallets\\.json\\.tmp"
                               "|.+-wallet\\.json|wallet-public\\.json|solvane-address-book\\.(json|csv)"
                               "|solvane-wallet-settings\\.json|wallet-history\\.(json|csv)|solvane-.+\\.png";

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

// Takes group and other access away from a folder of ours; a folder of someone else's stays as it is.
void narrowDirToOwner(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {
    };
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & kGroupAndOthers))
        ::fchmod(fd, st.st_mode & ~kGroupAndOthers & 07777);
    ::close(fd);
}

// Files made before every file of the wallet was created owner-only keep the mode they were made with:
// at each start the wallet's own files in the directory are narrowed to the owner, and so are the directory
// and its "logs" when they are the wallet's own (`ownFolders`). Links and other users' files are left alone
// (PrivateFile::restrictToOwner), and so is anything the wallet did not write.
void narrowToOwner(const QString& dataDir, bool ownFolders)
{
    if (ownFolders) {
        narrowDirToOwner(dataDir);
        narrowDirToOwner(QDir(dataDir).filePath(QString::fromLatin1(kLogsDir)));
    }
    static const QRegularExpression own(QRegularExpression::anchoredPattern(QString::fromLatin1(kOwnFilePattern)));
    const QStringList names
        = QDir(dataDir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (own.match(name).hasMatch() || !PrivateFile::temporaryOwnerOf(name).isEmpty())
            PrivateFile::restrictToOwner(QDir(dataDir).filePath(name));
    }
}

void warnIfReadableByOthers(const QString& dataDir)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(dataDir).constData(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0)
        return;
    qWarning().noquote() << QStringLiteral("The wallet data directory %1 can be read by other users (mode %2); the "
                                           "files in it that hold keys stay readable by you alone.")
                                .arg(dataDir)
                                .arg(st.st_mode & kAccessBits, 4, 8, QLatin1Char('0'));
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
    // A folder named by the environment or the Settings menu may be shared on purpose (a project or group
    // folder): its mode is the user's to choose. Folders the wallet makes are owner-only from the start.
    const bool chosen = !qEnvironmentVariable(kDataDirEnv).isEmpty()
        || !m_settings->value(QString::fromLatin1(kCustomPathKey)).toString().isEmpty();
    bool ok = QFileInfo(dir).isDir() || PrivateFile::createPrivateDir(dir);
    const QString logs = QDir(dir).filePath(QString::fromLatin1(kLogsDir));
    if (!QFileInfo(logs).isDir() && !PrivateFile::createPrivateDir(logs))
        ok = false;
    if (ok) {
        narrowToOwner(dir, !chosen);
        warnIfReadableByOthers(dir);
    }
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
