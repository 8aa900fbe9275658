#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every Qt log message while it lives, so a test can look for (or rule out) a text.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList messages() const;
    bool contains(const QString& text) const;

private:
    QtMessageHandler m_previous = nullptr;
};
