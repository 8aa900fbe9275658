/*
 * Takes the lock in the constructor by opening or creating the owner-only lock file, then trying a
 * non-blocking exclusive flock that is retried only on EINTR. The state starts as Failed and
 * becomes Locked only when both steps succeed. EWOULDBLOCK means another process holds the lock;
 * any other error leaves its message in m_error.
 */
#include "app/DataDirLock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
const char kLockFileName[] = "solvane-wallet.lock";
} // namespace

DataDirLock::DataDirLock(const QString& dataDir)
{
    const QByteArray path = QFile::encodeName(lockFilePath(dataDir));
    // Not following links: a planted one must not make us create or lock a file elsewhere.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // errno is saved before close, which can overwrite it.
        const int failure = errno;
        ::close(fd);
        if (failure == EWOULDBLOCK)
            m_state = State::HeldElsewhere;
        else
            m_error = QString::fromLocal8Bit(std::strerror(failure));
        return;
    }
    m_fd = fd;
    m_state = State::Locked;
}

DataDirLock::~DataDirLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing releases the lock
}

QString DataDirLock::lockFilePath(const QString& dataDir)
{
    return QDir(dataDir).filePath(QString::fromLatin1(kLockFileName));
}
