#include "TestRegistry.h"

#include "app/RepeatedWarnings.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QTest>

#include <atomic>
#include <thread>

// The warnings a person sees in the terminal: each one once, then a count of its repeats once it stops. Time
// is the filter's clock, driven here, with a sweep at every quarter of the quiet time as the filter's own
// timer makes them.
namespace {
const int kQuietMs = RepeatedWarnings::kQuietMs;
const qint64 kSweepMs = kQuietMs / 4;
// Offline, the monitor asks again at most a minute apart, and each failed request spends its retries first.
const qint64 kMinutePaceMs = 61500;
// Long enough for every count to have come.
const qint64 kSettleMs = 5 * kQuietMs;
const qint64 kDigitMs = 10000;

Q_LOGGING_CATEGORY(lcTestArea, "solvane.testarea", QtWarningMsg)

QMutex printedMutex;
QStringList printed;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QMutexLocker locker(&printedMutex);
    const char* kind = type == QtWarningMsg ? "W" : type == QtCriticalMsg ? "C" : "D";
    const QString category = QLatin1String(context.category ? context.category : "");
    printed << QStringLiteral("%1 %2: %3").arg(QLatin1String(kind), category, message);
}

QStringList takePrinted()
{
    QMutexLocker locker(&printedMutex);
    const QStringList lines = printed;
    printed.clear();
    return lines;
}
} // namespace

class TestRepeatedWarnings : public QObject
{
    Q_OBJECT

private:
    QtMessageHandler m_testHandler = nullptr;
    std::atomic<qint64> m_now { 0 };
    qint64 m_nextSweep = 0;

    // Time passes as it does for the filter: its sweeps come on the way.
    void pass(RepeatedWarnings& filter, qint64 ms)
    {
        const qint64 until = m_now + ms;
        while (m_nextSweep <= until) {
            m_now = m_nextSweep;
            filter.sweep();
            m_nextSweep += kSweepMs;
        }
        m_now = until;
    }

    // Each step of the script: "A" and "B" are two warnings, "C" a critical line, "d" a debug line, "t" the
    // same warning as "A" from another thread; "1" to "9" let that many ten seconds pass, "~" the pace of the
    // offline monitor's slowest asking, "." a pause long enough for every count to come.
    void play(RepeatedWarnings& filter, const QString& script)
    {
        for (const QChar step : script) {
            switch (step.unicode()) {
            case 'A':
                qWarning() << "RPC error for"
                           << "state.getBalance"
                           << ":"
                           << "Could not resolve the host.";
                break;
            case 'B':
                qCWarning(lcTestArea) << "Balance fetch error";
                break;
            case 'C':
                qCritical("the store is gone");
                break;
            case 'd':
                qDebug("a debug line");
                break;
            case 't':
                std::thread([] {
                    qWarning() << "RPC error for"
                               << "state.getBalance"
                               << ":"
                               << "Could not resolve the host.";
                }).join();
                break;
            case '~':
                pass(filter, kMinutePaceMs);
                break;
            case '.':
                pass(filter, kSettleMs);
                break;
            default:
                QVERIFY2(step.isDigit(), qPrintable(QStringLiteral("unknown step %1").arg(step)));
                pass(filter, step.digitValue() * kDigitMs);
                break;
            }
        }
    }

    RepeatedWarnings::Clock clock()
    {
        return [this] { return m_now.load(); };
    }

private Q_SLOTS:
    void init()
    {
        m_now = 0;
        m_nextSweep = kSweepMs;
        takePrinted();
        m_testHandler = qInstallMessageHandler(capture);
    }

    void cleanup() { qInstallMessageHandler(m_testHandler); }

    void eachWarningOnceThenItsCount_data()
    {
        const QString a = QStringLiteral("W default: RPC error for state.getBalance : Could not resolve the host.");
        const QString b = QStringLiteral("W solvane.testarea: Balance fetch error");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("once") << "A." << QStringList { a };
        QTest::newRow("thirty-one times")
            << QString(31, QLatin1Char('A')) + '.' << QStringList { a, a + " (repeated 30 times)" };
        QTest::newRow("one repeat") << "AA." << QStringList { a, a + " (repeated 1 time)" };
        QTest::newRow("interleaved, each counted")
            << "ABABA." << QStringList { a, b, a + " (repeated 2 times)", b + " (repeated 1 time)" };
        QTest::newRow("after it stopped, printed afresh") << "AA.A." << QStringList { a, a + " (repeated 1 time)", a };
        QTest::newRow("repeats from other threads count too") << "Att." << QStringList { a, a + " (repeated 2 times)" };
        QTest::newRow("critical lines likewise")
            << "CC."
            << QStringList { "C default: the store is gone", "C default: the store is gone (repeated 1 time)" };
        QTest::newRow("debug lines pass as they are")
            << "ddd."
            << QStringList { "D default: a debug line", "D default: a debug line", "D default: a debug line" };
        // Counts still open when the filter ends come at once.
        QTest::newRow("open at the end") << "AAA" << QStringList { a, a + " (repeated 2 times)" };
        // Offline, the monitor's asking backs off to once a minute, and each time spends its retries first.
        QTest::newRow("backing off to just past the quiet time, still counted")
            << "A1A2A4A~A~A~A~A." << QStringList { a, a + " (repeated 7 times)" };
        // Its second coming shows the pace of a warning that comes more slowly than the quiet time.
        QTest::newRow("a steady pace just past the quiet time, counted from the third")
            << "A~A~A~A~A." << QStringList { a, a, a + " (repeated 3 times)" };
        QTest::newRow("a count not yet swept comes before the warning printed afresh")
            << "AA7A." << QStringList { a, a + " (repeated 1 time)", a };
    }

    void eachWarningOnceThenItsCount()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, lines);
        {
            RepeatedWarnings filter(kQuietMs, clock());
            play(filter, script);
        }
        QStringList seen = takePrinted();
        // Lines of counts due at the same sweep come in no fixed order.
        QStringList expected = lines;
        std::sort(seen.begin() + qMin<qsizetype>(seen.size(), 2), seen.end());
        std::sort(expected.begin() + qMin<qsizetype>(expected.size(), 2), expected.end());
        QCOMPARE(seen, expected);
    }

    // The handler before the filter is the one in place again once it ends.
    void theHandlerBeforeIsRestored()
    {
        {
            const RepeatedWarnings filter(kQuietMs, clock());
        }
        qWarning("after");
        qWarning("after");
        QCOMPARE(takePrinted(), QStringList({ "W default: after", "W default: after" }));
    }
};

SOLVANE_TEST(TestRepeatedWarnings)
#include "TestRepeatedWarnings.moc"
