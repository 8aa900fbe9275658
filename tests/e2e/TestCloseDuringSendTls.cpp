#include "TestRegistry.h"

#include "HarnessRpc.h"
#include "WalletRun.h"
#include "ui/transactions/SendWidget.h"

#include <QAction>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QSqlDatabase>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

// The whole wallet at the canonical endpoint, closed by the user while a send waits for a slow node: the
// window stays, says why, and goes once the transfer is recorded; the process then ends with the row and its
// reservations in wallet.db.
namespace {
const QString kRecipient = QStringLiteral("slvn1sj4ue033l5n5xsa552ejur868lwc4zvp3cke4l");
const qint64 kFunding = 2000000000;
const int kSlowBroadcastMs = 4000;
const int kWatchdogMs = 300000;
} // namespace

class TestCloseDuringSendTls : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    HarnessRpc m_rpc;

    // Fills the send screen, confirms, and asks the window to close the way `how` says while the job runs.
    void sendThenClose(const QString& how, QString* waitingText, bool* stillShown, bool* onSendTab)
    {
        WalletRun::SendScreen send;
        WalletRun::sendWithHeldBroadcast(m_rpc, kRecipient, kSlowBroadcastMs, &send);
        if (QTest::currentTestFailed())
            return;

        send.tabs->setCurrentIndex(0); // the user looks elsewhere and closes
        if (how == QLatin1String("exit"))
            send.window->findChild<QAction*>(QStringLiteral("exitAction"))->trigger();
        else
            send.window->close();
        QCoreApplication::processEvents();
        *stillShown = send.window->isVisible();
        *onSendTab = send.tabs->currentWidget() == send.screen;
        *waitingText = send.screen->findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("SOLVANE_DEVNET_CA"))
            QSKIP("SOLVANE_DEVNET_CA is not set: run through tests/harness/with-devnet");
        QVERIFY2(WalletRun::prepareProcess(&m_rpc), "the harness CA cannot be read");
        QVERIFY(m_tmp.isValid());
    }

    void closeWaitsForTheTransferToBeRecorded_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("window closed") << "close";
        QTest::newRow("File > Exit") << "exit";
    }

    void closeWaitsForTheTransferToBeRecorded()
    {
        QFETCH(QString, how);
        const QString dataDir = m_tmp.filePath(how);
        WalletRun::makeFundedStore(m_rpc, dataDir, QStringLiteral("Closing"), kFunding);
        if (QTest::currentTestFailed())
            return;

        bool stillShown = false;
        bool onSendTab = false;
        QString waitingText;
        WalletRun run(kWatchdogMs);
        run.onceShown([&] {
            sendThenClose(how, &waitingText, &stillShown, &onSendTab);
            run.watchBoxes();
        });

        QCOMPARE(run.exec(), 0);
        QVERIFY(run.stepRan());
        QVERIFY(run.inTime());
        QVERIFY2(stillShown, "the window closed while the send was still running");
        QVERIFY(onSendTab);
        QCOMPARE(waitingText, WalletRun::kWaitingToClose);
        QCOMPARE(run.boxesWatched(), QStringList());

        const QString connection = QStringLiteral("close-%1").arg(how);
        {
            QString hash;
            WalletRun::checkOneReservedTransfer(connection, dataDir, QStringLiteral("MEMPOOL"), &hash);
            if (QTest::currentTestFailed())
                return;
            const QJsonObject status = m_rpc.call(QStringLiteral("tx.getStatus"), QJsonArray { hash }).toObject();
            QCOMPARE(status.value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        }
        QSqlDatabase::removeDatabase(connection);
    }
};

SOLVANE_TEST(TestCloseDuringSendTls)
#include "TestCloseDuringSendTls.moc"
