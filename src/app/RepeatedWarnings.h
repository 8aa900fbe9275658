#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>

// While it lives, a warning is printed the first time and its repeats are held back and counted: without a
// node, every poll would print the same lines again every few seconds. Once a held-back warning has not come
// again for `quietMs` (it stopped, or turned into another one), and for every one still counted when the
// filter ends, one line gives the count: "<the warning> (repeated 30 times)". Debug and info lines, which
// are off unless asked for, pass through as they are.
class RepeatedWarnings : public QObject
{
    Q_OBJECT

public:
    static constexpr int kQuietMs = 60000;

    explicit RepeatedWarnings(int quietMs = kQuietMs, QObject* parent = nullptr);
    ~RepeatedWarnings() override;
    RepeatedWarnings(const RepeatedWarnings&) = delete;
    RepeatedWarnings& operator=(const RepeatedWarnings&) = delete;

private:
    struct Seen {
        QtMsgType type = QtWarningMsg;
        QByteArray category;
        QString message;
        qint64 lastMs = 0;
        int heldBack = 0;
    };
    // A count line to print once the lock is let go.
    struct Line {
        QtMsgType type = QtWarningMsg;
        QByteArray category;
        QString text;
    };

    static void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void receive(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void sweep();
    // The count lines of the warnings quiet for `quietMs` (or of all, when `all`), and forgets them.
    QList<Line> takeQuiet(bool all);
    void print(const QList<Line>& lines) const;

    const int m_quietMs;
    QtMessageHandler m_previous = nullptr;
    QTimer m_sweepTimer;
    QElapsedTimer m_clock;
    mutable QMutex m_mutex;
    QHash<QString, Seen> m_seen;
};
