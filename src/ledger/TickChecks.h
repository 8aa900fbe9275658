#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The status checks of one monitor tick: a few out at once, the next started as one comes back, so that the
// node sees no burst and a slow answer holds up no other; once a check finds the node not answering, the rest
// wait for the next tick (which the back-off spaces out) instead of each waiting out its own budget now. A hash
// whose check is already out (a send tracked a moment ago) is not asked again: that answer serves the tick.
class TickChecks
{
public:
    // Told whether the check ended on a node that did not answer, and whether the node answered it at all.
    using CheckDone = std::function<void(bool nodeFailed, bool answered)>;
    using Check = std::function<void(const QString& hash, CheckDone done)>;
    using IsOut = std::function<bool(const QString& hash)>;
    // Told whether every hash was asked and answered.
    using Finished = std::function<void(bool complete)>;

    // Checks at most this many at once: a few more than the network manager's six connections to one host, so
    // the next request is ready as soon as a connection frees, and few enough that none waits long in its queue.
    static constexpr int kMaxInFlight = 12;

    void run(const QStringList& hashes, Check check, IsOut isOut, Finished finished);

private:
    void startNext();

    QStringList m_queue;
    int m_running = 0;
    bool m_nodeFailed = false;
    bool m_incomplete = false;
    Check m_check;
    IsOut m_isOut;
    Finished m_finished;
};
