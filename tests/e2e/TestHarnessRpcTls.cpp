#include "TestRegistry.h"

#include "HarnessRpc.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

// The caller of the devnet node behind the harness, as the tests use it around a wallet run in this process:
// the wallet quits once its close is done, maybe while a call waits for the node, and the call must still
// bring the node's answer.
class TestHarnessRpcTls : public QObject
{
    Q_OBJECT

private:
    HarnessRpc m_rpc;

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("SOLVANE_DEVNET_CA"))
            QSKIP("SOLVANE_DEVNET_CA is not set: run through tests/harness/with-devnet");
        QVERIFY2(m_rpc.trustHarnessCa(), "the harness CA cannot be read");
    }

    void answerComesThoughTheApplicationQuits_data()
    {
        QTest::addColumn<bool>("quitWhileWaiting");
        QTest::newRow("quit before the call") << false;
        QTest::newRow("quit while the call waits") << true;
    }

    void answerComesThoughTheApplicationQuits()
    {
        QFETCH(bool, quitWhileWaiting);
        bool called = false;
        QString error;
        QJsonValue answer;
        QTimer::singleShot(0, this, [&] {
            if (quitWhileWaiting)
                QTimer::singleShot(0, this, [] { QCoreApplication::quit(); });
            else
                QCoreApplication::quit();
            answer = m_rpc.call(QStringLiteral("dev.callCounts"), QJsonObject(), &error);
            called = true;
        });
        QCoreApplication::exec();
        QVERIFY(called);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(answer.isObject());
    }
};

SOLVANE_TEST(TestHarnessRpcTls)
#include "TestHarnessRpcTls.moc"
