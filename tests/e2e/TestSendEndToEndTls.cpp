#include "ModalDriver.h"
#include "TestRegistry.h"

#include "HarnessRpc.h"
#include "app/WalletMain.h"
#include "node/RpcSettings.h"
#include "ui/transactions/SendWidget.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletEngine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

#include <memory>

// The whole wallet as it starts: walletMain in-process with its real node client at the canonical endpoint
// (the devnet node behind verified TLS), the real bridge, wallet.db and the monitor. A user sends from the
// send screen; the chain mines, reorganises once and mines on; the transfer must end "FINAL" with its
// reservations gone and the balances moved by exactly the amount and the fee charged.
namespace {
const QString kRecipient = QStringLiteral("slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3x");
const qint64 kFunding = 5000000000;
const qint64 kAmount = 1250000000; // 1.25 SVQ
const int kFinalityBlocks = 10;
const int kStateWaitMs = 90000;
const int kWatchdogMs = 480000;
const char kDbConnection[] = "e2e-send-reader";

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

qint64 asInteger(const QJsonValue& value)
{
    if (value.isString())
        return value.toString().toLongLong(nullptr, 0);
    return static_cast<qint64>(value.toDouble(-1));
}
} // namespace

class TestSendEndToEndTls : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QString m_dataDir;
    QString m_sender;
    HarnessRpc m_rpc;

    // One JSON-RPC call to the canonical endpoint, trusting the harness's CA explicitly.
    QJsonValue rpc(const QString& method, const QJsonValue& params, QString* error = nullptr)
    {
        return m_rpc.call(method, params, error);
    }

    qint64 balanceOf(const QString& address)
    {
        return asInteger(rpc(QStringLiteral("state.getBalance"), QJsonArray { address, QStringLiteral("latest") }));
    }

    QString stateOf(const QString& txid)
    {
        QSqlQuery query(QSqlDatabase::database(QString::fromLatin1(kDbConnection)));
        query.prepare(QStringLiteral("SELECT state FROM wallet_tx WHERE txid = ?"));
        query.addBindValue(txid);
        return query.exec() && query.next() ? query.value(0).toString() : QString();
    }

    QStringList reservationsOf(const QString& txid)
    {
        QSqlQuery query(QSqlDatabase::database(QString::fromLatin1(kDbConnection)));
        query.prepare(QStringLiteral("SELECT type, delta FROM wallet_ledger_entry WHERE txid = ? AND type IN "
                                     "('PENDING_OUT', 'FEE_RESERVED') ORDER BY state_version"));
        query.addBindValue(txid);
        QStringList rows;
        if (query.exec()) {
            while (query.next())
                rows << QStringLiteral("%1 %2").arg(query.value(0).toString()).arg(query.value(1).toLongLong());
        }
        return rows;
    }

    void mine(int blocks)
    {
        QString error;
        rpc(QStringLiteral("dev.mine"), QJsonObject { { "blocks", blocks } }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Runs inside the wallet's event loop, once the main window is up.
    void scenario()
    {
        QMainWindow* window = findMainWindow();
        QVERIFY(window);
        auto* screen = window->findChild<SendWidget*>(QStringLiteral("sendWidget"));
        QVERIFY2(screen, "no send screen in the main window");
        auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("walletTabs"));
        QVERIFY(tabs);
        tabs->setCurrentWidget(screen);

        auto* recipient = screen->findChild<QLineEdit*>(QStringLiteral("recipientEdit"));
        auto* amount = screen->findChild<QDoubleSpinBox*>(QStringLiteral("amountSpin"));
        auto* send = screen->findChild<QAbstractButton*>(QStringLiteral("sendButton"));
        QVERIFY(recipient && amount && send);

        const qint64 senderBefore = balanceOf(m_sender);
        const qint64 recipientBefore = balanceOf(kRecipient);
        QCOMPARE(senderBefore, kFunding);

        QTest::mouseClick(recipient, Qt::LeftButton);
        QTest::keyClicks(recipient, kRecipient);
        amount->setFocus();
        amount->selectAll();
        QTest::keyClicks(amount, QStringLiteral("1.25"));
        QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), kStateWaitMs);

        QStringList titles;
        QString hash;
        ModalDriver::onNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            titles << modal->windowTitle();
            ModalDriver::answerNextMessageBox(QMessageBox::Ok, nullptr, &hash, kStateWaitMs);
            box->button(QMessageBox::Yes)->click();
        });
        QTest::mouseClick(send, Qt::LeftButton);
        QCOMPARE(titles, QStringList { "Confirm Transaction" });
        QTRY_VERIFY_WITH_TIMEOUT(!hash.isEmpty(), kStateWaitMs);
        QVERIFY2(hash.startsWith(QStringLiteral("0x")), qPrintable(hash));

        QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QString::fromLatin1(kDbConnection));
        reader.setDatabaseName(QDir(m_dataDir).filePath(QStringLiteral("wallet.db")));
        QVERIFY(reader.open());
        QCOMPARE(stateOf(hash), QStringLiteral("MEMPOOL"));
        QCOMPARE(reservationsOf(hash),
            QStringList({ QStringLiteral("PENDING_OUT %1").arg(-kAmount), QStringLiteral("FEE_RESERVED -21000") }));

        mine(1);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(hash), QStringLiteral("CONFIRMED"), kStateWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(reservationsOf(hash).isEmpty(), kStateWaitMs);

        QString error;
        rpc(QStringLiteral("dev.reorg"), QJsonObject { { "depth", 1 } }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(stateOf(hash) != QLatin1String("CONFIRMED"), kStateWaitMs);

        mine(1);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(hash), QStringLiteral("CONFIRMED"), kStateWaitMs);
        mine(kFinalityBlocks);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(hash), QStringLiteral("FINAL"), kStateWaitMs);
        QVERIFY(reservationsOf(hash).isEmpty());

        const QJsonObject record
            = rpc(QStringLiteral("tx.getTransactionByHash"), QJsonArray { hash }, &error).toObject();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const qint64 fee = asInteger(record.value(QStringLiteral("fee")));
        QCOMPARE(fee, qint64(21000)); // the slow tier at the devnet's minimum gas price of 1
        QCOMPARE(balanceOf(kRecipient) - recipientBefore, kAmount);
        QCOMPARE(senderBefore - balanceOf(m_sender), kAmount + fee);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("SOLVANE_DEVNET_CA"))
            QSKIP("SOLVANE_DEVNET_CA is not set: run through tests/harness/with-devnet, which serves the canonical "
                  "endpoint over verified TLS");
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
        QSettings().clear();
        qputenv("SOLVANE_REPO_ROOT", QByteArrayLiteral(SOLVANE_SOURCE_DIR));
        qputenv("SOLVANE_WALLET_PYTHON", QByteArrayLiteral(SOLVANE_PYTHON));

        QVERIFY2(m_rpc.trustHarnessCa(), "the harness CA cannot be read");

        QVERIFY(m_tmp.isValid());
        m_dataDir = m_tmp.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(m_dataDir));
        qputenv("SOLVANE_WALLET_DATA_DIR", m_dataDir.toLocal8Bit());

        // The store the wallet will open, with one account made by the real bridge.
        {
            WalletEngine engine(nullptr);
            QVERIFY2(engine.openWallet(QDir(m_dataDir).filePath(QStringLiteral("wallets.json"))),
                qPrintable(engine.lastError()));
            const WalletAccount account = engine.createAccount(QStringLiteral("E2E Sender"), 4097);
            QVERIFY2(!account.address.isEmpty(), qPrintable(engine.lastError()));
            m_sender = account.address;
        }
        QString error;
        rpc(QStringLiteral("dev.fund"),
            QJsonObject { { "address", m_sender }, { "amount", QString::number(kFunding) } }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase()
    {
        if (QSqlDatabase::contains(QString::fromLatin1(kDbConnection))) {
            QSqlDatabase::database(QString::fromLatin1(kDbConnection)).close();
            QSqlDatabase::removeDatabase(QString::fromLatin1(kDbConnection));
        }
    }

    void sentTransferBecomesFinalThroughAReorganisation()
    {
        QStringList unexpected;
        bool ran = false;
        QTimer start;
        connect(&start, &QTimer::timeout, this, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                unexpected << modal->windowTitle();
                modal->close();
                return;
            }
            if (!findMainWindow())
                return;
            start.stop();
            ran = true;
            scenario();
            QCoreApplication::quit();
        });
        start.start(50);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, this, [] {
            qWarning() << "the scenario did not end in time";
            QCoreApplication::quit();
        });
        watchdog.start(kWatchdogMs);

        QCOMPARE(runWallet(), 0);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(ran);
        QCOMPARE(unexpected, QStringList());
    }
};

SOLVANE_TEST(TestSendEndToEndTls)
#include "TestSendEndToEndTls.moc"
