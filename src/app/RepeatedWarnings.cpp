#include "app/RepeatedWarnings.h"

#include <QList>
#include <QMutexLocker>

#include <atomic>

namespace {
std::atomic<RepeatedWarnings*> activeFilter { nullptr };

// How many quiet times a warning that stopped is remembered, so that the pace of one that comes back
// more slowly than the quiet time is learnt from its second coming.
constexpr qint64 kRememberedQuietTimes = 10;

QString keyOf(QtMsgType type, const char* category, const QString& message)
{
    return QString::number(int(type)) + QLatin1Char('\x1f') + QLatin1String(category ? category : "")
        + QLatin1Char('\x1f') + message;
}

QString countText(const QString& message, int times)
{
    return times == 1 ? QStringLiteral("%1 (repeated 1 time)").arg(message)
                      : QStringLiteral("%1 (repeated %2 times)").arg(message).arg(times);
}
} // namespace

RepeatedWarnings::RepeatedWarnings(int quietMs, Clock clock, QObject* parent)
    : QObject(parent)
    , m_quietMs(quietMs)
    , m_clock(std::move(clock))
{
    if (!m_clock) {
        m_ownClock.start();
        m_clock = [this] { return m_ownClock.elapsed(); };
    }
    // A quarter of the quiet time between looks: a count comes at most that much after it is due.
    m_sweepTimer.setInterval(qMax(1, quietMs / 4));
    connect(&m_sweepTimer, &QTimer::timeout, this, &RepeatedWarnings::sweep);
    m_sweepTimer.start();
    activeFilter.store(this);
    m_previous = qInstallMessageHandler(&RepeatedWarnings::handleMessage);
}

RepeatedWarnings::~RepeatedWarnings()
{
    qInstallMessageHandler(m_previous);
    activeFilter.store(nullptr);
    print(takeQuiet(true));
}

void RepeatedWarnings::handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (RepeatedWarnings* filter = activeFilter.load())
        filter->receive(type, context, message);
}

bool RepeatedWarnings::stillComing(const Seen& seen, qint64 now) const
{
    return now - seen.lastMs <= m_quietMs + seen.paceMs;
}

void RepeatedWarnings::receive(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QList<Line> lines;
    const bool counted = type == QtWarningMsg || type == QtCriticalMsg;
    if (counted) {
        QMutexLocker locker(&m_mutex);
        const QString key = keyOf(type, context.category, message);
        const qint64 now = m_clock();
        auto it = m_seen.find(key);
        if (it == m_seen.end()) {
            Seen seen;
            seen.type = type;
            seen.category = QByteArray(context.category ? context.category : "");
            seen.message = message;
            seen.lastMs = now;
            m_seen.insert(key, seen);
        } else {
            const bool held = stillComing(*it, now);
            it->paceMs = now - it->lastMs;
            it->lastMs = now;
            if (held) {
                ++it->heldBack;
                return;
            }
            // It had stopped, and the count of its last run is owed before it is printed afresh.
            if (it->heldBack > 0)
                lines.append({ it->type, it->category, countText(it->message, it->heldBack) });
            it->heldBack = 0;
        }
    }
    // Outside the lock: the next handler may log again.
    print(lines);
    m_previous(type, context, message);
}

void RepeatedWarnings::sweep()
{
    print(takeQuiet(false));
}

QList<RepeatedWarnings::Line> RepeatedWarnings::takeQuiet(bool all)
{
    QList<Line> lines;
    QMutexLocker locker(&m_mutex);
    const qint64 now = m_clock();
    const qint64 rememberedMs = kRememberedQuietTimes * m_quietMs;
    for (auto it = m_seen.begin(); it != m_seen.end();) {
        if (!all && stillComing(*it, now)) {
            ++it;
            continue;
        }
        if (it->heldBack > 0)
            lines.append({ it->type, it->category, countText(it->message, it->heldBack) });
        it->heldBack = 0;
        if (all || now - it->lastMs > rememberedMs)
            it = m_seen.erase(it);
        else
            ++it;
    }
    return lines;
}

void RepeatedWarnings::print(const QList<Line>& lines) const
{
    for (const Line& line : lines) {
        const QMessageLogContext context(nullptr, 0, nullptr, line.category.constData());
        m_previous(line.type, context, line.text);
    }
}
