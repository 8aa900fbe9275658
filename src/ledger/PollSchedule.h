#pragma once

#include <QObject>

class QTimer;

// The monitor's own timers and counters, which the schedule works on and does not keep: they stay the
// monitor's members.
struct PollMembers {
    QTimer* pollTimer;
    QTimer* fastPollTimer;
    bool& running;
    int& pollInterval;
    int& fastPollInterval;
    int& consecutiveErrors;
    bool& connectionLost;
    qint64& lastActivityTime;
};

// When the transaction monitor asks the node: a normal timer and a fast one, of which at most one runs, the
// back-off of their interval after failed node queries, and the count of those failures that makes the
// connection lost. The monitor calls it under its own lock, on the GUI thread; it holds no lock of its own.
class PollSchedule : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultPollIntervalMs = 10000;
    static constexpr int kDefaultFastPollIntervalMs = 2000;

    explicit PollSchedule(const PollMembers& members, QObject* parent = nullptr);

    // Starts the fast timer or the normal one, and forgets earlier failures.
    void start(bool fast, qint64 now);
    void stop();
    bool isFast() const;

    void setPollInterval(int ms);
    int pollInterval() const { return m_pollInterval; }
    void setFastPollInterval(int ms);
    int fastPollInterval() const { return m_fastPollInterval; }

    // Something to follow closely has come: the fast timer takes over, unless the schedule is stopped.
    void switchToFast();
    void switchToNormal();
    // Tracking activity keeps fast polling going; a fast tick that finds none for a minute ends it.
    void markActivity(qint64 now);
    bool fastPollingIdle(qint64 now) const;

    // A node query failed: counts it and answers whether the connection is lost by this failure (true once,
    // until a success). *failures is the count so far.
    bool recordFailure(int* failures);
    // Stretches the running timer's interval after that many failures in a row.
    void backOff(int failures);
    // A node query succeeded: answers whether this restores a lost connection.
    bool recordSuccess();
    // pollInterval x 2^(attempts-1), at most a minute.
    qint64 backoffMs(int attempts) const;

private:
    QTimer* const m_pollTimer;
    QTimer* const m_fastPollTimer;
    bool& m_running;
    int& m_pollInterval;
    int& m_fastPollInterval;
    int& m_consecutiveErrors;
    bool& m_connectionLost;
    qint64& m_lastActivityTime;
};
