#include "BridgeProcesses.h"
#include "TestRegistry.h"

#include "HarnessRpc.h"
#include "WalletRun.h"
#include "ui/transactions/SendWidget.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QSqlDatabase>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

// The whole wallet at the canonical endpoint, told to stop by a signal while the node holds the broadcast of
// a send: a logout or kill (SIGTERM, once or again while it waits), or Ctrl+C in its terminal (SIGINT to the
// wallet and to its bridge, which shares the terminal's process group). The wallet waits for the send, writes
// its row with the node's hash and ends with code 0; started again, its monitor follows the row until mined.
namespace {
const QString kRecipient = QStringLiteral("slvn1sj4ue033l5n5xsa552ejur868lwc4zvp3cke4l");
const qint64 kFunding = 2000000000;
const int kHeldMs = 600000; // released by the test
const int kWatchdogMs = 300000;
} // namespace

class TestStopSignalDuringSendTls : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    HarnessRpc m_rpc;

    int broadcastsSeen()
    {
        return m_rpc.call(QStringLiteral("dev.callCounts"), QJsonObject())
            .toObject()
            .value(QStringLiteral("tx.sendRawTransaction"))
            .toInt();
    }

    // Sends from the filled screen, and stops the wallet the way `how` says once the node holds the broadcast.
    void sendThenStop(const QString& how, QString* waitingText)
    {
        WalletRun::SendScreen send;
        WalletRun::sendWithHeldBroadcast(m_rpc, kRecipient, kHeldMs, &send);
        if (QTest::currentTestFailed())
            return;
        auto* status = send.screen->findChild<QLabel*>(QStringLiteral("statusLabel"));
        QTRY_COMPARE_WITH_TIMEOUT(broadcastsSeen(), 1, WalletRun::kStateWaitMs);
        send.tabs->setCurrentIndex(0); // the user looks elsewhere

        const int signal = how == QLatin1String("SIGINT") ? SIGINT : SIGTERM;
        QCOMPARE(::kill(::getpid(), signal), 0);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), WalletRun::kWaitingToClose, WalletRun::kStateWaitMs);
        *waitingText = status->text();
        QVERIFY(send.window->isVisible());
        QCOMPARE(send.tabs->currentWidget(), send.screen);
        if (how == QLatin1String("SIGTERM twice"))
            QCOMPARE(::kill(::getpid(), SIGTERM), 0);
        if (how == QLatin1String("SIGINT")) {
            // The bridge stops waiting and answers with the transfer it handed over.
            QCOMPARE(BridgeProcesses::signalAll(SIGINT), 1);
        }
        QString error;
        m_rpc.call(QStringLiteral("dev.releaseDelays"), QJsonObject(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("SOLVANE_DEVNET_CA"))
            QSKIP("SOLVANE_DEVNET_CA is not set: run through tests/harness/with-devnet");
        QVERIFY2(WalletRun::prepareProcess(&m_rpc), "the harness CA cannot be read");
        QVERIFY(m_tmp.isValid());
        // As a wallet started from a terminal has them, whatever started this test; the bridges inherit them.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
    }

    void stoppedMidSendKeepsItsRow_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("recorded"); // the row's state once the wallet has ended
        QTest::newRow("SIGTERM to the wallet") << "SIGTERM"
                                               << "MEMPOOL";
        QTest::newRow("SIGTERM again while the close waits") << "SIGTERM twice"
                                                             << "MEMPOOL";
        // The bridge, interrupted, no longer knows what the node made of it.
        QTest::newRow("SIGINT to the wallet and its bridge (Ctrl+C)") << "SIGINT"
                                                                      << "BROADCAST";
    }

    void stoppedMidSendKeepsItsRow()
    {
        QFETCH(QString, how);
        QFETCH(QString, recorded);
        const QString dataDir = m_tmp.filePath(how);
        WalletRun::makeFundedStore(m_rpc, dataDir, QStringLiteral("Stopping"), kFunding);
        if (QTest::currentTestFailed())
            return;

        QString waitingText;
        WalletRun run(kWatchdogMs);
        run.onceShown([&] {
            // The send's own confirmation comes after this, and is answered by the test.
            run.watchBoxes(QStringLiteral("confirmTransactionBox"));
            sendThenStop(how, &waitingText);
        });

        QCOMPARE(run.exec(), 0);
        QVERIFY(run.stepRan());
        QVERIFY(run.inTime());
        QCOMPARE(waitingText, WalletRun::kWaitingToClose);
        QCOMPARE(run.boxesWatched(), QStringList());

        const QString connection = QStringLiteral("stop-%1").arg(how);
        {
            QString hash;
            WalletRun::checkOneReservedTransfer(connection, dataDir, recorded, &hash);
            if (QTest::currentTestFailed())
                return;
            // The node's own transaction: it knows the recorded hash.
            QTRY_COMPARE_WITH_TIMEOUT(
                m_rpc.call(QStringLiteral("tx.getStatus"), QJsonArray { hash }).toObject().value("status").toString(),
                QStringLiteral("pending"), WalletRun::kStateWaitMs);

            // Started again: the monitor takes the row up and follows it into its block.
            bool followed = false;
            run.onceShown([&] {
                QString mineError;
                m_rpc.call(QStringLiteral("dev.mine"), QJsonObject { { "blocks", 1 } }, &mineError);
                QVERIFY2(mineError.isEmpty(), qPrintable(mineError));
                followed = QTest::qWaitFor(
                    [&] { return WalletRun::stateOf(connection, hash) == QLatin1String("CONFIRMED"); },
                    WalletRun::kStateWaitMs);
                QCoreApplication::quit();
            });
            QCOMPARE(run.exec(), 0);
            QVERIFY(run.inTime());
            QVERIFY2(followed, qPrintable(WalletRun::stateOf(connection, hash)));
        }
        QSqlDatabase::removeDatabase(connection);
    }
};

SOLVANE_TEST(TestStopSignalDuringSendTls)
#include "TestStopSignalDuringSendTls.moc"
