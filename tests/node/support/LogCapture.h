#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every Qt log message while it lives, so a test can look for (or rule out) a text. Debug lines
// are off by default: pass logging rules (e.g. "solvane.node.debug=true") to see them; they are cleared again
// when the capture ends.
class LogCapture
{
public:
    explicit LogCapture(const QString& loggingRules = QString());
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList messages() const;
    bool contains(const QString& text) const;

private:
    QtMessageHandler m_previous = nullptr;
    bool m_setRules = false;
};
