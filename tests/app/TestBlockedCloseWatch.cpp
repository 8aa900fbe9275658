#include "TestRegistry.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

// The window manager's close request on a real X server (Xvfb), which the offscreen platform of the other
// tests cannot make: while a modal box blocks the window Qt drops it, and the watch sees it then; without a
// box Qt delivers it as a close event and the watch keeps still.
namespace {
const int kWaitMs = 30000;
} // namespace

class TestBlockedCloseWatch : public QObject
{
    Q_OBJECT

private:
    QProcess m_xvfb;
    QString m_display;

private Q_SLOTS:
    void initTestCase()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed (scripts/setup.sh installs it)");
        // The server picks a free display and writes its number to the given descriptor, here its output.
        m_xvfb.start(xvfb,
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("640x480x24") });
        QVERIFY(m_xvfb.waitForStarted(kWaitMs));
        QVERIFY(QTest::qWaitFor([this] { return m_xvfb.canReadLine(); }, kWaitMs));
        bool numeric = false;
        const int display = QString::fromLatin1(m_xvfb.readLine()).trimmed().toInt(&numeric);
        QVERIFY(numeric);
        m_display = QStringLiteral(":%1").arg(display);
    }

    void cleanupTestCase()
    {
        if (m_xvfb.state() == QProcess::NotRunning)
            return;
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(kWaitMs))
            m_xvfb.kill();
    }

    void closeRequestReachesTheWallet_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("seen");
        QTest::newRow("a box is open: Qt drops it, the watch sees it") << "modal"
                                                                       << "blocked close";
        QTest::newRow("no box: Qt's own close event") << "plain"
                                                      << "close event";
    }

    void closeRequestReachesTheWallet()
    {
        QFETCH(QString, mode);
        QFETCH(QString, seen);
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(APP_CLOSE_PROBE), { mode });
        QVERIFY2(probe.waitForFinished(kWaitMs), "the probe did not end");
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QVERIFY2(probe.exitCode() == 0, probe.readAllStandardError().constData());
        QCOMPARE(QString::fromLatin1(probe.readAllStandardOutput()).trimmed(), seen);
    }
};

SOLVANE_TEST(TestBlockedCloseWatch)
#include "TestBlockedCloseWatch.moc"
