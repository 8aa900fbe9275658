#include "ModalDriver.h"
#include "TestRegistry.h"

#include "HarnessRpc.h"
#include "app/WalletMain.h"
#include "ui/transactions/SendWidget.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletEngine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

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
const int kStateWaitMs = 90000;
const int kWatchdogMs = 300000;
const QString kWaiting = QStringLiteral("Waiting for the transfer in progress to be recorded before closing.");

QMainWindow* findMainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(w); window && window->isVisible())
            return window;
    }
    return nullptr;
}

int runWallet()
{
    QByteArray arg0("solvane-wallet");
    char* argv[] = { arg0.data(), nullptr };
    int argc = 1;
    return walletMain(argc, argv);
}

// Sends the signal to every wallet bridge this process has running, as the terminal's Ctrl+C reaches the
// whole process group; how many it reached.
int signalBridges(int signal)
{
    int reached = 0;
    const QByteArray self = QByteArray::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so the fields are counted after it.
        const QByteArray fields = stat.readAll();
        const QList<QByteArray> rest = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (rest.size() < 2 || rest.at(1) != self || !cmdline.readAll().contains("qt_wallet_bridge"))
            continue;
        if (::kill(pid.toInt(), signal) == 0)
            ++reached;
    }
    return reached;
}
} // namespace

class TestStopSignalDuringSendTls : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    HarnessRpc m_rpc;

    QJsonValue rpc(const QString& method, const QJsonValue& params, QString* error = nullptr)
    {
        return m_rpc.call(method, params, error);
    }

    int broadcastsSeen()
    {
        return rpc(QStringLiteral("dev.callCounts"), QJsonObject())
            .toObject()
            .value(QStringLiteral("tx.sendRawTransaction"))
            .toInt();
    }

    // Sends from the filled screen, and stops the wallet the way `how` says once the node holds the broadcast.
    void sendThenStop(const QString& how, QString* waitingText)
    {
        QMainWindow* window = findMainWindow();
        QVERIFY(window);
        auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("walletTabs"));
        auto* screen = window->findChild<SendWidget*>(QStringLiteral("sendWidget"));
        QVERIFY(tabs && screen);
        tabs->setCurrentWidget(screen);
        auto* send = screen->findChild<QAbstractButton*>(QStringLiteral("sendButton"));
        auto* status = screen->findChild<QLabel*>(QStringLiteral("statusLabel"));
        QTest::keyClicks(screen->findChild<QLineEdit*>(QStringLiteral("recipientEdit")), kRecipient);
        screen->findChild<QDoubleSpinBox*>(QStringLiteral("amountSpin"))->setValue(0.5);
        QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), kStateWaitMs);

        QString error;
        rpc(QStringLiteral("dev.injectFault"),
            QJsonObject { { "method", "tx.sendRawTransaction" }, { "kind", "delay" }, { "ms", kHeldMs } }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        rpc(QStringLiteral("dev.callCounts"), QJsonObject { { "reset", true } });
        ModalDriver::answerNextMessageBox(QMessageBox::Yes);
        QTest::mouseClick(send, Qt::LeftButton);
        QVERIFY(screen->isTransferInProgress());
        QTRY_COMPARE_WITH_TIMEOUT(broadcastsSeen(), 1, kStateWaitMs);
        tabs->setCurrentIndex(0); // the user looks elsewhere

        const int signal = how == QLatin1String("SIGINT") ? SIGINT : SIGTERM;
        QCOMPARE(::kill(::getpid(), signal), 0);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), kWaiting, kStateWaitMs);
        *waitingText = status->text();
        QVERIFY(window->isVisible());
        QCOMPARE(tabs->currentWidget(), screen);
        if (how == QLatin1String("SIGTERM twice"))
            QCOMPARE(::kill(::getpid(), SIGTERM), 0);
        if (how == QLatin1String("SIGINT")) {
            // The bridge stops waiting and answers with the transfer it handed over.
            QCOMPARE(signalBridges(SIGINT), 1);
        }
        rpc(QStringLiteral("dev.releaseDelays"), QJsonObject(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    QString stateOf(const QString& connection, const QString& hash)
    {
        QSqlQuery query(QSqlDatabase::database(connection));
        query.prepare(QStringLiteral("SELECT state FROM wallet_tx WHERE txid = ?"));
        query.addBindValue(hash);
        return query.exec() && query.next() ? query.value(0).toString() : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("SOLVANE_DEVNET_CA"))
            QSKIP("SOLVANE_DEVNET_CA is not set: run through tests/harness/with-devnet");
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
        QSettings().clear();
        qputenv("SOLVANE_REPO_ROOT", QByteArrayLiteral(SOLVANE_SOURCE_DIR));
        qputenv("SOLVANE_WALLET_PYTHON", QByteArrayLiteral(SOLVANE_PYTHON));
        QVERIFY2(m_rpc.trustHarnessCa(), "the harness CA cannot be read");
        QVERIFY(m_tmp.isValid());
        // As a wallet started from a terminal has them, whatever started this test; the bridges inherit them.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
    }

    void cleanup() { ModalDriver::cancelPending(); }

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
        QVERIFY(QDir().mkpath(dataDir));
        qputenv("SOLVANE_WALLET_DATA_DIR", dataDir.toLocal8Bit());
        QString sender;
        {
            WalletEngine engine(nullptr);
            QVERIFY2(engine.openWallet(QDir(dataDir).filePath(QStringLiteral("wallets.json"))),
                qPrintable(engine.lastError()));
            sender = engine.createAccount(QStringLiteral("Stopping"), 4097).address;
            QVERIFY2(!sender.isEmpty(), qPrintable(engine.lastError()));
        }
        QString error;
        rpc(QStringLiteral("dev.fund"), QJsonObject { { "address", sender }, { "amount", QString::number(kFunding) } },
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        bool ran = false;
        bool stopping = false;
        QString waitingText;
        QStringList boxesAfterStop;
        QTimer start;
        connect(&start, &QTimer::timeout, this, [&] {
            if (!findMainWindow() || QApplication::activeModalWidget())
                return;
            start.stop();
            ran = true;
            stopping = true;
            sendThenStop(how, &waitingText);
        });
        start.start(50);
        // Nothing is to be asked of the user once the close waits: a box here would hold the process.
        QTimer boxes;
        connect(&boxes, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && stopping && box->objectName() != QLatin1String("confirmTransactionBox")) {
                boxesAfterStop << box->windowTitle();
                box->close();
            }
        });
        boxes.start(100);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, this, [] { QCoreApplication::quit(); });
        watchdog.start(kWatchdogMs);

        QCOMPARE(runWallet(), 0);
        QVERIFY(ran);
        QVERIFY(watchdog.isActive());
        QCOMPARE(waitingText, kWaiting);
        QCOMPARE(boxesAfterStop, QStringList());

        const QString connection = QStringLiteral("stop-%1").arg(how);
        {
            QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            reader.setDatabaseName(QDir(dataDir).filePath(QStringLiteral("wallet.db")));
            QVERIFY(reader.open());
            QSqlQuery rows(reader);
            QVERIFY(rows.exec(QStringLiteral("SELECT txid, state FROM wallet_tx")));
            QVERIFY(rows.next());
            const QString hash = rows.value(0).toString();
            QCOMPARE(rows.value(1).toString(), recorded);
            QVERIFY(!rows.next());
            QSqlQuery reserved(reader);
            reserved.prepare(QStringLiteral("SELECT type FROM wallet_ledger_entry WHERE txid = ? ORDER BY type"));
            reserved.addBindValue(hash);
            QVERIFY(reserved.exec());
            QStringList types;
            while (reserved.next())
                types << reserved.value(0).toString();
            QCOMPARE(types, QStringList({ "FEE_RESERVED", "PENDING_OUT" }));
            // The node's own transaction: it knows the recorded hash.
            QTRY_COMPARE_WITH_TIMEOUT(
                rpc(QStringLiteral("tx.getStatus"), QJsonArray { hash }).toObject().value("status").toString(),
                QStringLiteral("pending"), kStateWaitMs);

            // Started again: the monitor takes the row up and follows it into its block.
            bool followed = false;
            QTimer again;
            connect(&again, &QTimer::timeout, this, [&] {
                if (!findMainWindow() || QApplication::activeModalWidget())
                    return;
                again.stop();
                QString mineError;
                rpc(QStringLiteral("dev.mine"), QJsonObject { { "blocks", 1 } }, &mineError);
                QVERIFY2(mineError.isEmpty(), qPrintable(mineError));
                followed = QTest::qWaitFor(
                    [&] { return stateOf(connection, hash) == QLatin1String("CONFIRMED"); }, kStateWaitMs);
                QCoreApplication::quit();
            });
            again.start(50);
            QCOMPARE(runWallet(), 0);
            QVERIFY(watchdog.isActive());
            QVERIFY2(followed, qPrintable(stateOf(connection, hash)));
        }
        QSqlDatabase::removeDatabase(connection);
    }
};

SOLVANE_TEST(TestStopSignalDuringSendTls)
#include "TestStopSignalDuringSendTls.moc"
