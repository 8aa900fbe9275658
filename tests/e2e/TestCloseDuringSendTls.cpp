#include "ModalDriver.h"
#include "TestRegistry.h"

#include "HarnessRpc.h"
#include "app/WalletMain.h"
#include "node/RpcSettings.h"
#include "ui/transactions/SendWidget.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletEngine.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The whole wallet at the canonical endpoint, closed by the user while a send waits for a slow node: the
// window stays, says why, and goes once the transfer is recorded; the process then ends with the row and its
// reservations in wallet.db.
namespace {
const QString kRecipient = QStringLiteral("slvn1sj4ue033l5n5xsa552ejur868lwc4zvp3cke4l");
const qint64 kFunding = 2000000000;
const int kSlowBroadcastMs = 4000;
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
} // namespace

class TestCloseDuringSendTls : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    HarnessRpc m_rpc;

    QJsonValue rpc(const QString& method, const QJsonValue& params, QString* error = nullptr)
    {
        return m_rpc.call(method, params, error);
    }

    // Fills the send screen, confirms, and asks the window to close the way `how` says while the job runs.
    void sendThenClose(const QString& how, QString* waitingText, bool* stillShown, bool* onSendTab)
    {
        QMainWindow* window = findMainWindow();
        QVERIFY(window);
        auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("walletTabs"));
        auto* screen = window->findChild<SendWidget*>(QStringLiteral("sendWidget"));
        QVERIFY(tabs && screen);
        tabs->setCurrentWidget(screen);
        auto* recipient = screen->findChild<QLineEdit*>(QStringLiteral("recipientEdit"));
        auto* amount = screen->findChild<QDoubleSpinBox*>(QStringLiteral("amountSpin"));
        auto* send = screen->findChild<QAbstractButton*>(QStringLiteral("sendButton"));
        QTest::keyClicks(recipient, kRecipient);
        amount->setValue(0.5);
        QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), kStateWaitMs);

        QString error;
        rpc(QStringLiteral("dev.injectFault"),
            QJsonObject { { "method", "tx.sendRawTransaction" }, { "kind", "delay" }, { "ms", kSlowBroadcastMs } },
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        ModalDriver::answerNextMessageBox(QMessageBox::Yes);
        QTest::mouseClick(send, Qt::LeftButton);
        QVERIFY(screen->isTransferInProgress());

        tabs->setCurrentIndex(0); // the user looks elsewhere and closes
        if (how == QLatin1String("exit"))
            window->findChild<QAction*>(QStringLiteral("exitAction"))->trigger();
        else
            window->close();
        QCoreApplication::processEvents();
        *stillShown = window->isVisible();
        *onSendTab = tabs->currentWidget() == screen;
        *waitingText = screen->findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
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
    }

    void cleanup() { ModalDriver::cancelPending(); }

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
        QVERIFY(QDir().mkpath(dataDir));
        qputenv("SOLVANE_WALLET_DATA_DIR", dataDir.toLocal8Bit());
        QString sender;
        {
            WalletEngine engine(nullptr);
            QVERIFY2(engine.openWallet(QDir(dataDir).filePath(QStringLiteral("wallets.json"))),
                qPrintable(engine.lastError()));
            sender = engine.createAccount(QStringLiteral("Closing"), 4097).address;
            QVERIFY2(!sender.isEmpty(), qPrintable(engine.lastError()));
        }
        QString error;
        rpc(QStringLiteral("dev.fund"), QJsonObject { { "address", sender }, { "amount", QString::number(kFunding) } },
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        bool ran = false;
        bool closing = false;
        bool stillShown = false;
        bool onSendTab = false;
        QString waitingText;
        QStringList boxesAfterClose;
        QTimer start;
        connect(&start, &QTimer::timeout, this, [&] {
            if (!findMainWindow() || QApplication::activeModalWidget())
                return;
            start.stop();
            ran = true;
            sendThenClose(how, &waitingText, &stillShown, &onSendTab);
            closing = true;
        });
        start.start(50);
        // Nothing is to be asked of the user once the close waits: a box here would hold the process.
        QTimer boxes;
        connect(&boxes, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && closing) {
                boxesAfterClose << box->windowTitle();
                box->close();
            }
        });
        boxes.start(100);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, this, [] { QCoreApplication::quit(); });
        watchdog.start(kWatchdogMs);

        QByteArray arg0("solvane-wallet");
        char* argv[] = { arg0.data(), nullptr };
        int argc = 1;
        QCOMPARE(walletMain(argc, argv), 0);
        QVERIFY(ran);
        QVERIFY(watchdog.isActive());
        QVERIFY2(stillShown, "the window closed while the send was still running");
        QVERIFY(onSendTab);
        QCOMPARE(waitingText, kWaiting);
        QCOMPARE(boxesAfterClose, QStringList());

        const QString connection = QStringLiteral("close-%1").arg(how);
        {
            QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            reader.setDatabaseName(QDir(dataDir).filePath(QStringLiteral("wallet.db")));
            QVERIFY(reader.open());
            QSqlQuery rows(reader);
            QVERIFY(rows.exec(QStringLiteral("SELECT txid, state FROM wallet_tx")));
            QVERIFY(rows.next());
            const QString hash = rows.value(0).toString();
            QCOMPARE(rows.value(1).toString(), QStringLiteral("MEMPOOL"));
            QVERIFY(!rows.next());
            QSqlQuery reserved(reader);
            reserved.prepare(QStringLiteral("SELECT type FROM wallet_ledger_entry WHERE txid = ? ORDER BY type"));
            reserved.addBindValue(hash);
            QVERIFY(reserved.exec());
            QStringList types;
            while (reserved.next())
                types << reserved.value(0).toString();
            QCOMPARE(types, QStringList({ "FEE_RESERVED", "PENDING_OUT" }));
            const QJsonObject status = rpc(QStringLiteral("tx.getStatus"), QJsonArray { hash }).toObject();
            QCOMPARE(status.value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        }
        QSqlDatabase::removeDatabase(connection);
    }
};

SOLVANE_TEST(TestCloseDuringSendTls)
#include "TestCloseDuringSendTls.moc"
