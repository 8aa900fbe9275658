#include "TestRegistry.h"

#include "app/RepeatedWarnings.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QTest>

#include <thread>

// The warnings a person sees in the terminal: each one once, then a count of its repeats once it stops.
namespace {
const int kQuietMs = 200;
// Long enough for a quiet warning's count to have been printed.
const int kSettleMs = 3 * kQuietMs;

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

    // Each step of the script: "A" and "B" are two warnings, "C" a critical line, "d" a debug line, "t" the
    // same warning as "A" from another thread, "." a pause long enough for every count to come.
    static void play(const QString& script)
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
            case '.':
                QTest::qWait(kSettleMs);
                break;
            }
        }
    }

private Q_SLOTS:
    void init()
    {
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
    }

    void eachWarningOnceThenItsCount()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, lines);
        {
            const RepeatedWarnings filter(kQuietMs);
            play(script);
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
            const RepeatedWarnings filter(kQuietMs);
        }
        qWarning("after");
        qWarning("after");
        QCOMPARE(takePrinted(), QStringList({ "W default: after", "W default: after" }));
    }
};

SOLVANE_TEST(TestRepeatedWarnings)
#include "TestRepeatedWarnings.moc"
