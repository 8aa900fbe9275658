/*
 * Creates key files and replaces whole files on POSIX systems. A file is opened exclusively
 * without following links, written in full with retries on interrupts, fsynced and closed. It then
 * stays where it is, is renamed over a target, or is linked to a target, and after a rename or
 * link the containing folder is fsynced too. The destructor closes any open descriptor and unlinks
 * a file this object created unless keep() or a successful rename set m_kept. saveWhole runs that
 * chain on a temporary file beside the target. Both kinds of sync pass through syncDescriptor,
 * which checks the process-wide fault switch set by injectFault.
 */
#include "core/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kUsualFileMode = 0666;
constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kPermissionBits = 07777;
// Only EEXIST leads to another name; with 48 random bits a collision is rare, so sixteen tries are
// plenty.
constexpr int kTemporaryNameAttempts = 16;
// The random token of a temporary file's name: 48 bits, as twelve lower-case hex digits.
constexpr int kTemporaryTokenDigits = 12;
constexpr quint64 kTemporaryTokenMask = 0xffffffffffffULL;

std::atomic<PrivateFile::Fault> g_fault { PrivateFile::Fault::None };
// A countdown of the syncs of the chosen kind that may still succeed; it is atomic, like the
// fault, so a test may set it from another thread.
std::atomic<int> g_faultPassing { 0 };

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// fsync, or the failure a test asked for.
int syncDescriptor(int fd, PrivateFile::Fault asFault)
{
    // The countdown is only touched for the chosen kind, so folder syncs do not use up the passes
    // of a FileSync fault. With passing 2, fetch_sub returns 2, then 1 (both pass), then 0 (EIO),
    // and then negatives, which keep failing.
    if (g_fault.load() == asFault && g_faultPassing.fetch_sub(1) <= 0) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}
} // namespace

void PrivateFile::injectFault(Fault fault, int passing)
{
    // The count is stored before the fault, so a sync that sees the new fault already sees its
    // count.
    g_faultPassing.store(passing);
    g_fault.store(fault);
}

PrivateFile::PrivateFile(const QString& path)
    : m_path(path)
{
}

PrivateFile::~PrivateFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // m_created keeps this from removing a file that was already at the name when the exclusive
    // open failed.
    if (m_created && !m_kept)
        ::unlink(encoded(m_path).constData());
}

bool PrivateFile::create()
{
    return openExclusive();
}

bool PrivateFile::createReplacingStale()
{
    const QByteArray name = encoded(m_path);
    struct stat st {
    };
    // lstat judges a link at the name as itself, and S_ISREG rejects it. ENOENT after unlink means
    // another process removed the file in between; O_EXCL below still fails if something
    // reappeared.
    if (::lstat(name.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            m_error = QStringLiteral("%1 is in the way and is not a file of ours").arg(m_path);
            return false;
        }
        if (::unlink(name.constData()) != 0 && errno != ENOENT) {
            setErrno(errno);
            return false;
        }
    } else if (errno != ENOENT) {
        setErrno(errno);
        return false;
    }
    return openExclusive();
}

bool PrivateFile::openExclusive(unsigned int mode)
{
    // O_CREAT with O_EXCL fails with EEXIST on any existing name, a dangling link included, which
    // saveWhole relies on to retry with another name.
    const int fd = ::open(
        encoded(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        setErrno(errno);
        return false;
    }
    m_fd = fd;
    m_created = true;
    // The umask can only have taken bits away; this never widens the file beyond the owner.
    if (mode == kOwnerOnly)
        ::fchmod(m_fd, kOwnerOnly);
    return true;
}

bool PrivateFile::write(const QByteArray& data)
{
    if (m_fd < 0) {
        m_error = QStringLiteral("the file is not open");
        return false;
    }
    const char* next = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, next, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            setErrno(errno);
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

bool PrivateFile::sync()
{
    if (m_fd < 0 || syncDescriptor(m_fd, Fault::FileSync) != 0) {
        // When m_fd < 0, syncDescriptor is never called, so EBADF is set by hand instead of
        // reading a stale errno.
        setErrno(m_fd < 0 ? EBADF : errno);
        return false;
    }
    return true;
}

bool PrivateFile::close()
{
    if (m_fd < 0)
        return true;
    const int fd = m_fd;
    // The descriptor is forgotten before ::close, so a failed close is never repeated by a later
    // close() or by the destructor.
    m_fd = -1;
    if (::close(fd) != 0) {
        setErrno(errno);
        return false;
    }
    return true;
}

void PrivateFile::keep()
{
    m_kept = true;
}

bool PrivateFile::renameOver(const QString& target)
{
    // If the close fails, m_kept stays false and the destructor unlinks the temporary file.
    if (!close())
        return false;
    if (::rename(encoded(m_path).constData(), encoded(target).constData()) != 0) {
        setErrno(errno);
        return false;
    }
    // The file now lives under the target's name, so the destructor must not unlink its old name.
    m_kept = true;
    m_committed = true;
    return syncFolderOf(target);
}

bool PrivateFile::linkAs(const QString& target)
{
    if (!close())
        return false;
    if (::link(encoded(m_path).constData(), encoded(target).constData()) != 0) {
        setErrno(errno);
        return false;
    }
    // m_kept stays false here, so the destructor removes the temporary name and only the target's
    // link remains.
    if (syncFolderOf(target))
        return true;
    // The new name is not known to be on disk, so the target does not count as made.
    ::unlink(encoded(target).constData());
    return false;
}

bool PrivateFile::syncFolderOf(const QString& path)
{
    // Until the folder is synced the new name may vanish in a crash, taking the file's content with it.
    const QByteArray folder = encoded(QFileInfo(path).absolutePath());
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dirFd >= 0 && syncDescriptor(dirFd, Fault::FolderSync) == 0;
    // errno is saved before the folder is closed, so the close cannot overwrite the reason. When
    // the open failed, the reason is the open's error.
    const int error = errno;
    if (dirFd >= 0)
        ::close(dirFd);
    if (!synced) {
        setErrno(error);
        m_error = QStringLiteral("the folder could not be synced to disk: %1").arg(m_error);
    }
    return synced;
}

bool PrivateFile::writeNew(const QString& path, const QByteArray& data, QString* error)
{
    PrivateFile file(path);
    // Each step runs only if the one before it succeeded; on any failure the destructor removes
    // the half-made file, and keep() comes only after a clean close.
    const bool ok = file.create() && file.write(data) && file.sync() && file.close();
    if (!ok) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.keep();
    return true;
}

bool PrivateFile::saveWhole(
    const QString& path, const QByteArray& data, Access access, Step* failedStep, QString* error, bool* renamed)
{
    if (renamed)
        *renamed = false;
    const auto fail = [&](Step step, const QString& reason) {
        if (failedStep)
            *failedStep = step;
        if (error)
            *error = reason;
        return false;
    };
    if (failedStep)
        *failedStep = Step::None;

    QString target = QFileInfo(path).absoluteFilePath();
    const QFileInfo link(target);
    // A dangling link has an empty canonical path, so the link path itself stays the target and
    // the rename replaces the link.
    if (link.isSymLink() && !link.canonicalFilePath().isEmpty())
        target = link.canonicalFilePath();
    struct stat old {
    };
    // stat follows links, so the check applies to what the name finally resolves to.
    const bool replacing = ::stat(encoded(target).constData(), &old) == 0;
    // A folder or a device at the name is not a file to replace.
    if (replacing && !S_ISREG(old.st_mode))
        return fail(Step::Create, QString::fromLocal8Bit(std::strerror(S_ISDIR(old.st_mode) ? EISDIR : EINVAL)));

    // Each attempt of the loop below gives the temporary file a fresh name.
    PrivateFile temp { QString() };
    const mode_t createMode = access == Access::OwnerOnly ? kOwnerOnly : kUsualFileMode;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        temp.m_path = temporaryPathFor(target);
        // Any error other than EEXIST ends the loop; after sixteen collisions the last EEXIST is
        // reported. A failed attempt never sets m_created, so nothing is unlinked.
        if (temp.openExclusive(createMode) || temp.m_errno != EEXIST)
            break;
    }
    if (temp.m_fd < 0)
        return fail(Step::Create, temp.errorString());
    // All of the old file's permission bits, setuid, setgid and sticky included, carry over. With
    // OwnerOnly the old mode is ignored, and a new file keeps 0666 less the umask.
    if (access == Access::Default && replacing)
        ::fchmod(temp.m_fd, old.st_mode & kPermissionBits);

    if (!temp.write(data) || !temp.sync() || !temp.close())
        return fail(Step::Write, temp.errorString());
    // temp's destructor unlinks the temporary file on every failure before the rename, and leaves
    // it alone after the rename.
    const bool committed = temp.renameOver(target);
    if (renamed)
        *renamed = temp.isCommitted();
    if (!committed)
        return fail(Step::Commit, temp.errorString());
    return true;
}

bool PrivateFile::createPrivateDir(const QString& path)
{
    // cleanPath resolves "." and "..", so that from /home/u "a/../b" walks /home, /home/u,
    // /home/u/b.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return true;

    // Walk down from the root so that every directory we create ourselves gets owner-only access.
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        const QFileInfo info(current);
        // isDir follows links, so a link to a directory is walked through, while a dangling link
        // or a plain file on the way fails the call.
        if (info.isDir())
            continue;
        if (info.exists() || info.isSymLink())
            return false;
        // EEXIST means another process made the directory at the same time; the final isDir check
        // decides the result.
        if (::mkdir(encoded(current).constData(), kPrivateDirMode) != 0 && errno != EEXIST)
            return false;
    }
    return QFileInfo(absolute).isDir();
}

bool PrivateFile::restrictToOwner(const QString& path)
{
    // O_NONBLOCK keeps opening a FIFO from hanging, and fstat then rejects it; O_NOFOLLOW makes
    // the open of a link fail. fchmod acts on the very object that fstat checked.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {
    };
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    // Only an exact 0600 skips the fchmod; a 0400 file, for one, becomes 0600.
    const bool narrowed = ours && ((st.st_mode & kPermissionBits) == kOwnerOnly || ::fchmod(fd, kOwnerOnly) == 0);
    ::close(fd);
    return narrowed;
}

QString PrivateFile::temporaryPathFor(const QString& path)
{
    const QFileInfo info(path);
    const quint64 token = QRandomGenerator::global()->generate64() & kTemporaryTokenMask;
    // Both filled in at once: one after the other, the token would go into a "%1" of the file name itself.
    return info.absoluteDir().filePath(
        QStringLiteral(".%1.%2.tmp")
            .arg(info.fileName(), QStringLiteral("%1").arg(token, kTemporaryTokenDigits, 16, QLatin1Char('0'))));
}

QString PrivateFile::temporaryOwnerOf(const QString& name)
{
    // "." + at least one character + "." + the token + ".tmp"
    const qsizetype tail = 1 + kTemporaryTokenDigits + 4;
    // The tail is 17 characters, and the minimum length of 19 leaves at least one character of the
    // owner's name. For ".keys.json.3f9c0a12b7e4.tmp" (27 characters) the point is at index 10,
    // the token starts at index 11, and mid(1, 9) gives "keys.json".
    if (name.size() < 2 + tail || !name.startsWith(QLatin1Char('.')) || !name.endsWith(QLatin1String(".tmp"))
        || name.at(name.size() - tail) != QLatin1Char('.'))
        return QString();
    const QStringView token = QStringView(name).sliced(name.size() - tail + 1, kTemporaryTokenDigits);
    const bool lowerHex = std::all_of(token.begin(), token.end(), [](QChar c) {
        // Upper-case digits are rejected, since temporaryPathFor writes only lower case.
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
    return lowerHex ? name.mid(1, name.size() - tail - 1) : QString();
}

bool PrivateFile::removeIfOurs(const QString& path)
{
    const QByteArray name = encoded(path);
    struct stat st {
    };
    // Short-circuiting means the unlink runs only on a regular file owned by the effective user,
    // judged with lstat, so a link is never removed or followed.
    return ::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && ::unlink(name.constData()) == 0;
}

void PrivateFile::setErrno(int error)
{
    // saveWhole reads m_errno to tell a name collision (EEXIST) from a real failure.
    m_errno = error;
    m_error = QString::fromLocal8Bit(std::strerror(error));
}
