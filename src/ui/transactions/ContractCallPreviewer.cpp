/*
 * Runs bridge calldata previews off the GUI thread and caches their outcomes by the caller's key.
 * previewFor() returns a cached outcome or schedules the call on a single-shot settle timer.
 * startScheduled() then starts the call, or parks it in m_waiting while another runs.
 * handleFinished() stores the outcome, starts any waiting call and emits previewReady.
 */
#include "ui/transactions/ContractCallPreviewer.h"

#include "wallet/SolvaneWalletBackend.h"
#include "wallet/WalletEngine.h"

#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

ContractCallPreviewer::ContractCallPreviewer(const WalletEngine* engine, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_watcher(new QFutureWatcher<Outcome>(this))
    , m_settleTimer(new QTimer(this))
{
    m_settleTimer->setSingleShot(true);
    m_settleTimer->setInterval(kSettleMs);
    connect(m_settleTimer, &QTimer::timeout, this, &ContractCallPreviewer::startScheduled);
    connect(m_watcher, &QFutureWatcher<Outcome>::finished, this, &ContractCallPreviewer::handleFinished);
}

ContractCallPreviewer::~ContractCallPreviewer()
{
    // Disconnecting first keeps a late finished signal from reaching handleFinished(); the wait
    // then keeps the engine call from outliving the previewer.
    disconnect(m_watcher, nullptr, this, nullptr);
    m_watcher->waitForFinished();
}

ContractCallPreviewer::Preview ContractCallPreviewer::previewFor(
    const QString& key, const QJsonObject& request, bool askAgain)
{
    Preview pending;
    // Without an engine the answer is Invalid at once, and nothing is scheduled.
    if (!m_engine) {
        pending.verdict = Verdict::Invalid;
        return pending;
    }
    const auto known = m_outcomes.constFind(key);
    // A cached outcome the bridge never answered is forgotten under askAgain and the call
    // scheduled anew. Any other cached outcome is returned, and calls typed in between are
    // dropped.
    if (known != m_outcomes.constEnd() && askAgain && !known->answered) {
        m_outcomes.remove(key);
        m_order.removeAll(key);
    } else if (known != m_outcomes.constEnd()) {
        dropQueued();
        return known->preview;
    }
    if (key == m_running || key == m_waiting.key) {
        // Back to a call already under way: what was typed since is no longer wanted.
        m_settleTimer->stop();
        m_scheduled = Queued();
        if (key == m_running)
            m_waiting = Queued();
        return pending;
    }
    m_scheduled = Queued { key, request };
    // Restarting the timer on each new call means only a call left unchanged for kSettleMs reaches
    // startScheduled().
    m_settleTimer->start();
    return pending;
}

void ContractCallPreviewer::dropQueued()
{
    m_settleTimer->stop();
    m_scheduled = Queued();
    m_waiting = Queued();
}

bool ContractCallPreviewer::isBusy() const
{
    return m_settleTimer->isActive() || !m_running.isEmpty() || !m_waiting.key.isEmpty();
}

void ContractCallPreviewer::startScheduled()
{
    const Queued call = m_scheduled;
    m_scheduled = Queued();
    if (call.key.isEmpty() || m_outcomes.contains(call.key))
        return;
    if (m_running.isEmpty())
        start(call);
    else
        m_waiting = call;
}

void ContractCallPreviewer::start(const Queued& call)
{
    m_running = call.key;
    const WalletEngine* engine = m_engine;
    const QJsonObject request = call.request;
    const QString key = call.key;
    // The job copies the engine pointer, request and key, so it reads no member of the previewer
    // from the pool thread.
    m_watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [engine, request, key] {
        Outcome outcome;
        outcome.key = key;
        QString failure;
        outcome.preview.result = engine->previewContractCall(request, &failure);
        const QJsonValue payload = outcome.preview.result.value(QStringLiteral("payload"));
        const bool valid = payload.isString() && !payload.toString().isEmpty();
        outcome.preview.verdict = valid ? Verdict::Valid : Verdict::Invalid;
        if (!valid) {
            outcome.preview.result = QJsonObject();
            outcome.preview.error = failure.trimmed();
        }
        outcome.answered = SolvaneWalletBackend::failureKind(failure) == SolvaneWalletBackend::FailureKind::Answered;
        return outcome;
    }));
}

void ContractCallPreviewer::handleFinished()
{
    const QFuture<Outcome> future = m_watcher->future();
    Outcome outcome;
    outcome.key = m_running;
    outcome.preview.verdict = Verdict::Invalid;
    // With no result in the future, the outcome stays Invalid under the running key, so the caller
    // still gets previewReady.
    if (future.resultCount() > 0)
        outcome = future.result();
    m_running.clear();
    remember(outcome);
    // The next preview starts before the outcome goes out, so a receiver sees the queue as it now stands.
    const Queued next = m_waiting;
    m_waiting = Queued();
    if (!next.key.isEmpty() && !m_outcomes.contains(next.key))
        start(next);
    Q_EMIT previewReady(outcome.key);
}

// Eviction goes by first insertion: replacing a cached key keeps its place, and the 65th distinct
// key drops the oldest.
void ContractCallPreviewer::remember(const Outcome& outcome)
{
    if (!m_outcomes.contains(outcome.key))
        m_order.append(outcome.key);
    m_outcomes.insert(outcome.key, outcome);
    while (m_order.size() > kCacheSize)
        m_outcomes.remove(m_order.takeFirst());
}
