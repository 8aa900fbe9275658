#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

// Turns the signals that ask a desktop program to stop (SIGTERM at a logout or from kill, SIGHUP when its
// terminal goes, SIGINT on Ctrl+C) into a Qt signal of the GUI thread, so that the wallet can close as its
// window's close button closes it instead of dying where it stands. The handler only writes the signal's
// number to a socket that the GUI thread watches; nothing else may run there. A signal that was ignored when
// the watch was made (a program started in the background of a script ignores SIGINT) stays ignored. The
// previous handlers come back when the watch goes. One watch at a time: a second one watches nothing.
class StopSignalWatch : public QObject
{
    Q_OBJECT

public:
    explicit StopSignalWatch(QObject* parent = nullptr);
    ~StopSignalWatch() override;

    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

    // False when the socket could not be made, or another watch is alive: the signals keep their action.
    bool isWatching() const { return m_notifier != nullptr; }

Q_SIGNALS:
    // Once for each signal that came, on the GUI thread.
    void stopRequested(int signal);

private:
    void readSignals();

    static constexpr int kSignals[] = { SIGTERM, SIGHUP, SIGINT };
    static constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

    int m_readFd = -1;
    int m_writeFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    struct sigaction m_previous[kSignalCount] = {};
    bool m_installed[kSignalCount] = {};
};
