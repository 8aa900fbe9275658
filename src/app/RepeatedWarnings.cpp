#include "app/RepeatedWarnings.h"

#include <QList>
#include <QMutexLocker>

#include <atomic>

namespace {
std::atomic<RepeatedWarnings*> activeFilter { nullptr };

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

RepeatedWarnings::RepeatedWarnings(int quietMs, QObject* parent)
    : QObject(parent)
    , m_quietMs(quietMs)
{
    m_clock.start();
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

void RepeatedWarnings::receive(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const bool counted = type == QtWarningMsg || type == QtCriticalMsg;
    if (counted) {
        QMutexLocker locker(&m_mutex);
        const QString key = keyOf(type, context.category, message);
        const qint64 now = m_clock.elapsed();
        auto it = m_seen.find(key);
        if (it != m_seen.end() && now - it->lastMs <= m_quietMs) {
            it->lastMs = now;
            ++it->heldBack;
            return;
        }
        Seen seen;
        seen.type = type;
        seen.category = QByteArray(context.category ? context.category : "");
        seen.message = message;
        seen.lastMs = now;
        m_seen.insert(key, seen);
    }
    // Outside the lock: the next handler may log again.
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
    const qint64 now = m_clock.elapsed();
    for (auto it = m_seen.begin(); it != m_seen.end();) {
        if (!all && now - it->lastMs <= m_quietMs) {
            ++it;
            continue;
        }
        if (it->heldBack > 0)
            lines.append({ it->type, it->category, countText(it->message, it->heldBack) });
        it = m_seen.erase(it);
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
