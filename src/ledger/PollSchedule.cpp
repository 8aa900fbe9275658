/*
 * Works the monitor's two timers and its failure counters through references to the monitor's own
 * members, so every write here changes the monitor's state directly and nothing is kept in this
 * object. start() resets the failure state and starts one timer, and switchToFast() and
 * switchToNormal() swap which timer runs. recordFailure() and recordSuccess() count node query
 * outcomes and report only the moment the connection becomes lost or comes back. The count that
 * recordFailure() hands out is what backOff() takes to stretch whichever timer is active.
 */
#include "ledger/PollSchedule.h"

#include "ledger/LedgerLogging.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {
// The third failure in a row is the one that marks the connection lost; recordFailure() answers
// true for that failure only.
const int kConnectionLostAfterErrors = 3;
// Ceiling for backoffMs(), in milliseconds.
const qint64 kMaxBackoffMs = 60000;
// Fast polling counts as idle only when strictly more than this has passed since the last
// activity.
const qint64 kFastPollingIdleLimitMs = 60000;
} // namespace

PollSchedule::PollSchedule(const PollMembers& members, QObject* parent)
    : QObject(parent)
    , m_pollTimer(members.pollTimer)
    , m_fastPollTimer(members.fastPollTimer)
    , m_running(members.running)
    , m_pollInterval(members.pollInterval)
    , m_fastPollInterval(members.fastPollInterval)
    , m_consecutiveErrors(members.consecutiveErrors)
    , m_connectionLost(members.connectionLost)
    , m_lastActivityTime(members.lastActivityTime)
{
}

void PollSchedule::start(bool fast, qint64 now)
{
    // A restart starts clean: earlier failures and a lost connection are forgotten, and the
    // activity clock starts now so fastPollingIdle() is not true at once.
    m_running = true;
    m_consecutiveErrors = 0;
    m_connectionLost = false;
    m_lastActivityTime = now;
    if (fast)
        m_fastPollTimer->start(m_fastPollInterval);
    else
        m_pollTimer->start(m_pollInterval);
}

void PollSchedule::stop()
{
    m_running = false;
    m_pollTimer->stop();
    m_fastPollTimer->stop();
}

bool PollSchedule::isFast() const
{
    return m_fastPollTimer->isActive();
}

void PollSchedule::setPollInterval(int ms)
{
    m_pollInterval = ms;
    // Only a running normal timer takes the new value now; otherwise it is stored and used by the
    // next start. A running timer loses any backed-off interval it had.
    if (m_running && m_pollTimer->isActive())
        m_pollTimer->setInterval(ms);
}

void PollSchedule::setFastPollInterval(int ms)
{
    m_fastPollInterval = ms;
    if (m_running && m_fastPollTimer->isActive())
        m_fastPollTimer->setInterval(ms);
}

void PollSchedule::switchToFast()
{
    // Stopping the normal timer first keeps at most one timer running; a stopped schedule starts
    // neither.
    if (!m_fastPollTimer->isActive() && m_running) {
        m_pollTimer->stop();
        m_fastPollTimer->start(m_fastPollInterval);
        qCDebug(lcLedger) << "Started fast poll timer";
    }
}

void PollSchedule::switchToNormal()
{
    // Without a running fast timer there is nothing to switch back from, so a normal timer that is
    // not running stays off here.
    if (!m_fastPollTimer->isActive())
        return;
    qCDebug(lcLedger) << "Switching to normal polling";
    m_fastPollTimer->stop();
    if (m_running && !m_pollTimer->isActive())
        m_pollTimer->start(m_pollInterval);
}

void PollSchedule::markActivity(qint64 now)
{
    m_lastActivityTime = now;
}

bool PollSchedule::fastPollingIdle(qint64 now) const
{
    return now - m_lastActivityTime > kFastPollingIdleLimitMs;
}

bool PollSchedule::recordFailure(int* failures)
{
    // Saturating count: at INT_MAX it stays there instead of overflowing.
    m_consecutiveErrors
        = m_consecutiveErrors < std::numeric_limits<int>::max() ? m_consecutiveErrors + 1 : m_consecutiveErrors;
    const int n = m_consecutiveErrors;
    *failures = n;
    // With 3 as the limit, failures 1 and 2 answer false, failure 3 sets the flag and answers
    // true, and failure 4 answers false because the flag is already set.
    const bool lostNow = n >= kConnectionLostAfterErrors && !m_connectionLost;
    if (lostNow)
        m_connectionLost = true;
    return lostNow;
}

void PollSchedule::backOff(int failures)
{
    const qint64 backoff = backoffMs(failures);
    qCDebug(lcLedger) << "Backing off for" << backoff << "ms";
    // Only the active timer is stretched; with neither running, nothing changes. The cast is safe
    // because backoffMs() never exceeds 60000.
    if (m_fastPollTimer->isActive())
        m_fastPollTimer->setInterval(static_cast<int>(backoff));
    else if (m_pollTimer->isActive())
        m_pollTimer->setInterval(static_cast<int>(backoff));
}

bool PollSchedule::recordSuccess()
{
    m_consecutiveErrors = 0;
    // True only when the connection had been marked lost, so the restored state is reported once.
    if (!m_connectionLost)
        return false;
    m_connectionLost = false;
    return true;
}

qint64 PollSchedule::backoffMs(int attempts) const
{
    // Computed so that it can neither overflow nor reach zero.
    qint64 backoff = std::max(1, m_pollInterval);
    // Doubling stops as soon as the cap is reached. For a 10000 ms interval: attempts 1 gives
    // 10000, 3 gives 40000, and 4 doubles to 80000, which is then cut to 60000. Attempts of 0 or
    // less give the interval itself.
    for (int i = 1; i < attempts && backoff < kMaxBackoffMs; ++i)
        backoff *= 2;
    return std::min(backoff, kMaxBackoffMs);
}
