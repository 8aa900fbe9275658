/*
 * Gives each trimmed address text a verdict, caching results and running at most one bridge check
 * at a time. verdictFor refuses text that fails locally, answers from m_verdicts, or starts a
 * check (or replaces the single waiting text). handleCheckFinished stores the outcome, starts the
 * waiting text unless it is already known, and then emits verdictReady. The worker lambda works
 * only on its own captured engine pointer and text.
 */
#include "wallet/AddressVerifier.h"

#include "wallet/AddressFormat.h"
#include "wallet/WalletEngine.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

AddressVerifier::AddressVerifier(const WalletEngine* engine, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_watcher(new QFutureWatcher<Outcome>(this))
{
    connect(m_watcher, &QFutureWatcher<Outcome>::finished, this, &AddressVerifier::handleCheckFinished);
}

AddressVerifier::~AddressVerifier()
{
    // Disconnecting first keeps the finishing check from reaching handleCheckFinished during
    // destruction, and the wait keeps the worker from calling the engine afterwards.
    disconnect(m_watcher, nullptr, this, nullptr);
    m_watcher->waitForFinished();
}

AddressVerifier::Verdict AddressVerifier::verdictFor(const QString& address)
{
    const QString text = address.trimmed();
    if (!m_engine || !AddressFormat::isPlausible(text))
        return Verdict::Invalid;
    const auto known = m_verdicts.constFind(text);
    if (known != m_verdicts.constEnd())
        return known->valid ? Verdict::Valid : Verdict::Invalid;
    if (text == m_running)
        return Verdict::Pending;
    // Only the newest text waits: a second call while a check runs overwrites m_waiting.
    if (m_running.isEmpty())
        startCheck(text);
    else
        m_waiting = text;
    return Verdict::Pending;
}

void AddressVerifier::forgetFailure(const QString& address)
{
    const QString text = address.trimmed();
    const auto known = m_verdicts.constFind(text);
    if (known == m_verdicts.constEnd() || known->answered)
        return;
    m_verdicts.remove(text);
    m_order.removeAll(text);
}

bool AddressVerifier::isChecking() const
{
    return !m_running.isEmpty() || !m_waiting.isEmpty();
}

void AddressVerifier::startCheck(const QString& address)
{
    m_running = address;
    const WalletEngine* engine = m_engine;
    m_watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [engine, address] {
        Outcome outcome;
        outcome.address = address;
        QString failure;
        outcome.valid = engine->validateAddress(address, &failure);
        outcome.answered = failure.isEmpty();
        return outcome;
    }));
}

void AddressVerifier::handleCheckFinished()
{
    const QFuture<Outcome> future = m_watcher->future();
    Outcome outcome;
    outcome.address = m_running;
    // With no result, the outcome stays invalid and unanswered for the running text, so
    // forgetFailure can clear it later.
    if (future.resultCount() > 0)
        outcome = future.result();
    m_running.clear();
    remember(outcome);
    // The next check starts before the verdict goes out, so a receiver sees the queue as it now stands.
    const QString next = m_waiting;
    m_waiting.clear();
    if (!next.isEmpty() && !m_verdicts.contains(next))
        startCheck(next);
    Q_EMIT verdictReady(outcome.address, outcome.valid);
}

void AddressVerifier::remember(const Outcome& outcome)
{
    // Order follows first insertion only: with kCacheSize 64, storing a 65th distinct text evicts
    // the oldest stored one, even if that one was just asked about.
    if (!m_verdicts.contains(outcome.address))
        m_order.append(outcome.address);
    m_verdicts.insert(outcome.address, Entry { outcome.valid, outcome.answered });
    while (m_order.size() > kCacheSize)
        m_verdicts.remove(m_order.takeFirst());
}
