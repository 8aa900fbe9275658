/*
 * Runs one status check per hash, with at most kMaxInFlight checks out at once; each returning
 * check starts the next, and once any check reports a failed node, no further checks start.
 * finished is called once, when nothing is out and the queue is either empty or given up.
 */
#include "ledger/TickChecks.h"

#include <utility>

void TickChecks::run(const QStringList& hashes, Check check, IsOut isOut, Finished finished)
{
    // Every run resets all state, so nothing from the previous tick's checks carries over.
    m_queue = hashes;
    m_running = 0;
    m_nodeFailed = false;
    m_incomplete = false;
    m_check = std::move(check);
    m_isOut = std::move(isOut);
    m_finished = std::move(finished);
    startNext();
}

void TickChecks::startNext()
{
    while (m_running < kMaxInFlight && !m_queue.isEmpty() && !m_nodeFailed) {
        const QString hash = m_queue.takeFirst();
        // A hash already out is skipped but makes the tick incomplete.
        if (m_isOut(hash)) {
            m_incomplete = true;
            continue;
        }
        ++m_running;
        // For example, with 20 hashes, 12 start here and each of the 12 callbacks starts one of
        // the remaining 8.
        m_check(hash, [this](bool nodeFailed, bool answered) {
            --m_running;
            m_nodeFailed = m_nodeFailed || nodeFailed;
            m_incomplete = m_incomplete || !answered;
            startNext();
        });
    }
    // Waits while checks are out, or while hashes remain and the node has not failed.
    if (m_running > 0 || (!m_queue.isEmpty() && !m_nodeFailed))
        return;
    // Hashes left unasked after a node failure make the result incomplete.
    m_incomplete = m_incomplete || !m_queue.isEmpty();
    m_queue.clear();
    // Handed over before it runs: what it starts may begin the next tick's checks.
    const Finished finished = std::exchange(m_finished, nullptr);
    if (finished)
        finished(!m_incomplete);
}
