/*
 * Takes the store's flock through a lock file beside the store. The constructor opens or creates
 * "<store>.lock" as owner-only. It then retries a non-blocking lock every few milliseconds until
 * the lock is granted or timeoutMs has passed. On failure the descriptor is closed and m_error
 * holds the sentence to show. On success the descriptor is kept until the destructor closes it.
 */
#include "wallet/WalletStoreLock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
constexpr int kPollMs = 10;
} // namespace

WalletStoreLock::WalletStoreLock(const QString& storePath, Mode mode, int timeoutMs)
{
    const QByteArray path = QFile::encodeName(lockFilePath(storePath));
    // O_NOFOLLOW makes the open fail when a link stands at the lock name, instead of following it.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error
            = QStringLiteral("Cannot lock the wallet store (%1).").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    const int operation = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    // Polled rather than blocking, so that a wedged holder costs a bounded wait and a clear message.
    QElapsedTimer elapsed;
    elapsed.start();
    while (::flock(fd, operation) != 0) {
        const int failure = errno;
        // EINTR is retried like a busy lock, and any other errno ends the wait at once; with
        // timeoutMs 0 the first busy answer already ends it.
        if ((failure != EWOULDBLOCK && failure != EINTR) || elapsed.elapsed() >= timeoutMs) {
            ::close(fd);
            m_error = failure == EWOULDBLOCK
                ? QStringLiteral("The wallet store is busy: another wallet operation did not finish.")
                : QStringLiteral("Cannot lock the wallet store (%1).")
                      .arg(QString::fromLocal8Bit(std::strerror(failure)));
            return;
        }
        QThread::msleep(kPollMs);
    }
    m_fd = fd;
}

WalletStoreLock::~WalletStoreLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing releases the lock
}

QString WalletStoreLock::lockFilePath(const QString& storePath)
{
    return storePath + QStringLiteral(".lock");
}
