#include "wallet/WalletStoreFile.h"

#include "core/PrivateFile.h"
#include "core/SecretWipe.h"
#include "wallet/WalletStoreLock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const int kStoreFormatVersion = 2;
const char kLegacyTempFileName[] = ".wallets.json.tmp";
// As many links in a row as the kernel follows before it gives up (ELOOP).
const int kMaxLinkHops = 40;

QFileDevice::Permissions ownerOnly()
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

bool syncDirectory(const QString& directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Moves the file to a name that must not exist yet; never replaces a file and never falls back to a copy.
bool renameWithoutReplacing(const QString& from, const QString& to, QString* reason)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace flag: a hard link refuses a taken name just the same.
        if (::link(source.constData(), target.constData()) == 0 && ::unlink(source.constData()) == 0)
            return true;
    }
    *reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}
} // namespace

WalletStoreFile::WalletStoreFile(const QString& path)
    : m_path(path)
{
}

QString WalletStoreFile::nonRegularKind() const
{
    struct stat info {
    };
    if (::stat(QFile::encodeName(m_path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return QString();
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(info.st_mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a file");
}

bool WalletStoreFile::createEmpty(bool overwrite, QString& error) const
{
    const QFileInfo info(m_path);
    const QString directory = info.absolutePath();
    if (!PrivateFile::createPrivateDir(directory)) {
        error = QStringLiteral("Failed to create wallet data directory: %1").arg(directory);
        return false;
    }
    if (!overwrite && info.exists())
        return true;

    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QJsonObject store {
        { QStringLiteral("created_at"), now },
        { QStringLiteral("default"), QJsonValue(QJsonValue::Null) },
        { QStringLiteral("format"), QStringLiteral("solvane.wallets") },
        { QStringLiteral("updated_at"), now },
        { QStringLiteral("version"), kStoreFormatVersion },
        { QStringLiteral("wallets"), QJsonArray() },
    };
    QByteArray text = QJsonDocument(store).toJson(QJsonDocument::Indented);
    if (!text.endsWith('\n'))
        text.append('\n');

    PrivateFile::Step failed = PrivateFile::Step::None;
    QString reason;
    if (PrivateFile::saveWhole(m_path, text, PrivateFile::Access::OwnerOnly, &failed, &reason))
        return true;
    if (failed == PrivateFile::Step::Create)
        error = QStringLiteral("Failed to create wallets.json: %1").arg(reason);
    else if (failed == PrivateFile::Step::Write)
        error = QStringLiteral("Failed to write wallets.json: %1").arg(reason);
    else
        error = QStringLiteral("Failed to finalize wallets.json: %1").arg(reason);
    return false;
}

QString WalletStoreFile::setAsidePathFor(const QString& storeFile)
{
    const QFileInfo info(storeFile);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString first = QStringLiteral("%1.corrupt.%2.bak").arg(info.fileName(), stamp);
    const QDir directory = info.absoluteDir();
    if (!QFileInfo::exists(directory.filePath(first)))
        return directory.filePath(first);
    const QString millis = QDateTime::currentDateTimeUtc().toString(QStringLiteral("zzz"));
    return directory.filePath(QStringLiteral("%1.corrupt.%2-%3.bak").arg(info.fileName(), stamp, millis));
}

// A rename keeps every byte of the old file, keys included, whatever happens next; a copy could be cut short
// and then be overwritten. The bridge's lock is held from the rename to the new store's commit, so that a
// bridge process sees either the old file or the empty store, and one that was writing the store finishes
// before it is moved. A store that is a link is resolved once, as the bridge resolves it: the file it points
// to is set aside and the empty store takes its place there, so the link keeps pointing at the user's store.
bool WalletStoreFile::setAsideUnreadable(QString& backupPath, QString& error) const
{
    WalletStoreLock lock(m_path, WalletStoreLock::Mode::Exclusive);
    if (!lock.isLocked()) {
        error = lock.errorString();
        return false;
    }
    if (!QFileInfo::exists(m_path)) {
        error = QStringLiteral("Wallet store does not exist: %1").arg(m_path);
        return false;
    }
    const QFileInfo named(m_path);
    const QString target = named.isSymLink() ? named.canonicalFilePath() : m_path;
    backupPath = setAsidePathFor(target);
    QString reason;
    if (!renameWithoutReplacing(target, backupPath, &reason)) {
        error = QStringLiteral("Failed to back up wallet store to %1: %2").arg(backupPath, reason);
        return false;
    }
    QFile::setPermissions(backupPath, ownerOnly());
    const QString directory = QFileInfo(target).absolutePath();
    syncDirectory(directory);
    const bool written = WalletStoreFile(target).createEmpty(true, error);
    syncDirectory(directory);
    return written;
}

bool WalletStoreFile::replaceWith(const QByteArray& text, QString& error, bool* replaced) const
{
    PrivateFile::Step failed = PrivateFile::Step::None;
    QString reason;
    bool renamed = false;
    const bool written = PrivateFile::saveWhole(
        resolvedPath(m_path), text, PrivateFile::Access::OwnerOnly, &failed, &reason, &renamed);
    if (replaced)
        *replaced = renamed;
    if (written)
        return true;
    if (failed == PrivateFile::Step::Create)
        error = QStringLiteral("Cannot create temp file: ") + reason;
    else if (failed == PrivateFile::Step::Write)
        error = QStringLiteral("Failed to write all data to temp file: ") + reason;
    else if (renamed)
        error = QStringLiteral("The new wallets.json is in place, but ") + reason
            + QStringLiteral(", so it may not survive a crash");
    else
        error = QStringLiteral("Cannot rename temp file to final path");
    return false;
}

bool WalletStoreFile::backUpTo(const QString& backupPath) const
{
    QFile source(m_path);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = source.readAll();
    // Written under a temporary name and only then given its own, so that a wallet killed half-way leaves no
    // half backup that looks like a whole one; the next write of the store takes the temporary away. Where the
    // file system has no hard links the name is looked at first: the store's lock keeps every other writer of
    // backups out meanwhile.
    PrivateFile temp(backupTempPathFor(backupPath));
    bool ok = source.error() == QFileDevice::NoError && temp.create() && temp.write(bytes) && temp.sync();
    if (ok && !temp.linkAs(backupPath)) {
        const int reason = temp.errorNumber();
        const QFileInfo taken(backupPath);
        const bool noHardLinks = reason == EPERM || reason == EOPNOTSUPP || reason == ENOSYS;
        ok = noHardLinks && !taken.exists() && !taken.isSymLink() && temp.renameOver(backupPath);
        // A copy whose name may not be on disk is no backup, and must not stay as a stray file of keys.
        if (!ok && temp.isCommitted())
            QFile::remove(backupPath);
    }
    SecretWipe::wipe(bytes);
    return ok;
}

bool WalletStoreFile::readShared(QByteArray& bytes, QString& error) const
{
    const WalletStoreLock lock(m_path, WalletStoreLock::Mode::Shared);
    if (!lock.isLocked()) {
        error = lock.errorString();
        return false;
    }
    QFile source(m_path);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    bytes = source.readAll();
    return source.error() == QFileDevice::NoError;
}

bool WalletStoreFile::copyOut(QByteArray bytes, const QString& destination)
{
    const bool copied = PrivateFile::saveWhole(resolvedPath(destination), bytes, PrivateFile::Access::OwnerOnly);
    SecretWipe::wipe(bytes);
    return copied;
}

void WalletStoreFile::removeStaleTemporaries() const
{
    const QString named = QFileInfo(m_path).absoluteFilePath();
    const QString resolved = resolvedPath(m_path);
    removeStaleTemporariesBeside(resolved);
    // Earlier imports wrote their temporary beside the link itself.
    if (resolved != named)
        removeStaleTemporariesBeside(named);
}

bool WalletStoreFile::sweepStaleTemporaries(int lockTimeoutMs) const
{
    const WalletStoreLock lock(m_path, WalletStoreLock::Mode::Exclusive, lockTimeoutMs);
    if (!lock.isLocked())
        return false;
    removeStaleTemporaries();
    return true;
}

void WalletStoreFile::removeStaleTemporariesBeside(const QString& path)
{
    // The names of the temporaries that the store's writers (the bridge's and the importer's backups) give
    // their files beside the store; a writer killed half-way leaves one behind, holding every key of the store.
    const QFileInfo store(path);
    const QString backupPrefix = store.fileName() + QStringLiteral(".bak.");
    static const QRegularExpression backupStamp(QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Za-z-]+")));
    const QDir folder = store.absoluteDir();
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString owner = PrivateFile::temporaryOwnerOf(name);
        const bool own = owner == store.fileName()
            || (owner.startsWith(backupPrefix) && backupStamp.match(owner.mid(backupPrefix.size())).hasMatch())
            // The import's own temporary once had one fixed name, and the bridge clears that name too.
            || name == QLatin1String(kLegacyTempFileName);
        if (own)
            PrivateFile::removeIfOurs(folder.filePath(name));
    }
}

QString WalletStoreFile::resolvedPath(const QString& path)
{
    const QFileInfo named(path);
    const QString canonical = named.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    // A link to nothing yet is followed as far as it goes, as the bridge's realpath follows it.
    QString current = named.absoluteFilePath();
    for (int hop = 0; hop < kMaxLinkHops && QFileInfo(current).isSymLink(); ++hop)
        current = QFileInfo(current).symLinkTarget();
    const QFileInfo last(current);
    const QString folder = QFileInfo(last.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? last.absoluteFilePath() : QDir(folder).filePath(last.fileName());
}

QString WalletStoreFile::backupTempPathFor(const QString& backupPath)
{
    return PrivateFile::temporaryPathFor(backupPath);
}

bool WalletStoreFile::isSameFile(const QString& a, const QString& b)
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

bool WalletStoreFile::setOwnerOnly(const QString& path)
{
    return QFile::setPermissions(path, ownerOnly());
}
