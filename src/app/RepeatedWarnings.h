#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <functional>

// While it lives, a warning is printed the first time and its repeats are held back and counted: without a
// node, every poll would print the same lines again every few seconds. A warning counts as still coming
// while it comes again within `quietMs` past its own pace (the gap before its last coming), so that one the
// monitor repeats once a minute while offline is counted too. Once it has not come for that long (it
// stopped, or turned into another one), and for every one still counted when the filter ends, one line
// gives the count: "<the warning> (repeated 30 times)"; should it come later, it is printed afresh. Debug
// and info lines, which are off unless asked for, pass through as they are.
class RepeatedWarnings : public QObject
{
    Q_OBJECT

public:
    static constexpr int kQuietMs = 60000;
    // Milliseconds on a steady clock; the filter's own when none is given.
    using Clock = std::function<qint64()>;

    explicit RepeatedWarnings(int quietMs = kQuietMs, Clock clock = {}, QObject* parent = nullptr);
    ~RepeatedWarnings() override;
    RepeatedWarnings(const RepeatedWarnings&) = delete;
    RepeatedWarnings& operator=(const RepeatedWarnings&) = delete;

    // Prints the counts now due; the filter's timer calls it every quarter of the quiet time.
    void sweep();

private:
    struct Seen {
        QtMsgType type = QtWarningMsg;
        QByteArray category;
        QString message;
        qint64 lastMs = 0;
        qint64 paceMs = 0;
        int heldBack = 0;
    };
    // A line to print once the lock is let go.
    struct Line {
        QtMsgType type = QtWarningMsg;
        QByteArray category;
        QString text;
    };

    static void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void receive(QtMsgType type, const QMessageLogContext& context, const QString& message);
    bool stillComing(const Seen& seen, qint64 now) const;
    // The count lines of the warnings that stopped (or of all, when `all`); forgets those long gone.
    QList<Line> takeQuiet(bool all);
    void print(const QList<Line>& lines) const;

    const int m_quietMs;
    Clock m_clock;
    QElapsedTimer m_ownClock;
    QtMessageHandler m_previous = nullptr;
    QTimer m_sweepTimer;
    mutable QMutex m_mutex;
    QHash<QString, Seen> m_seen;
};
