#include "app/StopSignalWatch.h"

#include "app/AppLogging.h"

#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The write end of the live watch's socket, for the handler; -1 while there is none.
std::atomic<int> g_writeFd { -1 };
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free value");

void onStopSignal(int signal)
{
    const int savedErrno = errno;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const auto number = static_cast<unsigned char>(signal);
        // A full socket drops the byte: the signals already waiting there ask for the same close.
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = savedErrno;
}
} // namespace

StopSignalWatch::StopSignalWatch(QObject* parent)
    : QObject(parent)
{
    int fds[2] = { -1, -1 };
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        qCWarning(lcApp) << "Stop signals cannot be watched:" << std::strerror(errno);
        return;
    }
    int none = -1;
    if (!g_writeFd.compare_exchange_strong(none, fds[1])) {
        qCWarning(lcApp) << "Stop signals are already watched elsewhere in this process";
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    m_readFd = fds[0];
    m_writeFd = fds[1];
    m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignalWatch::readSignals);

    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction current = {};
        if (::sigaction(kSignals[i], nullptr, &current) != 0)
            continue;
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // A database write or a wait for the bridge that the signal interrupts goes on as if nothing came.
        action.sa_flags = SA_RESTART;
        m_installed[i] = ::sigaction(kSignals[i], &action, &m_previous[i]) == 0;
    }
}

StopSignalWatch::~StopSignalWatch()
{
    for (int i = 0; i < kSignalCount; ++i) {
        if (m_installed[i])
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
    }
    if (m_writeFd < 0)
        return;
    int mine = m_writeFd;
    g_writeFd.compare_exchange_strong(mine, -1);
    delete m_notifier;
    ::close(m_readFd);
    ::close(m_writeFd);
}

void StopSignalWatch::readSignals()
{
    QPointer<StopSignalWatch> self(this);
    unsigned char numbers[64];
    for (;;) {
        const ssize_t got = ::read(m_readFd, numbers, sizeof(numbers));
        if (got <= 0)
            return; // all read (EAGAIN), or nothing more will come
        for (ssize_t i = 0; i < got; ++i) {
            Q_EMIT stopRequested(numbers[i]);
            // A receiver may run an event loop, in which this watch can go.
            if (!self)
                return;
        }
    }
}
