/*
 * Sends every Qt message to a handler that appends its text to one process-wide list under a
 * mutex, so messages from any thread are kept. The constructor clears that list and installs the
 * handler. The destructor puts the previous handler back.
 */
#include "LogCapture.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex capturedMutex;
QStringList captured;

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker locker(&capturedMutex);
    captured.append(message);
}
} // namespace

LogCapture::LogCapture(const QString& loggingRules)
    : m_setRules(!loggingRules.isEmpty())
{
    if (m_setRules)
        QLoggingCategory::setFilterRules(loggingRules);
    {
        QMutexLocker locker(&capturedMutex);
        captured.clear();
    }
    m_previous = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    // An empty rule string replaces any rules set earlier through setFilterRules, not only the
    // ones this capture set.
    if (m_setRules)
        QLoggingCategory::setFilterRules(QString());
}

QStringList LogCapture::messages() const
{
    QMutexLocker locker(&capturedMutex);
    return captured;
}

bool LogCapture::contains(const QString& text) const
{
    const QStringList all = messages();
    for (const QString& message : all) {
        if (message.contains(text))
            return true;
    }
    return false;
}
