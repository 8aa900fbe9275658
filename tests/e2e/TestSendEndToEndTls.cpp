/*
 * Runs one send through the wallet's UI and follows it on the node and in wallet.db. initTestCase
 * prepares the process and a funded store. The test slot then polls with a timer that fires inside
 * the wallet's own event loop, entered by WalletRun::exec, and closes stray dialogs until the main
 * window shows, then calls scenario. scenario fills the send screen, drives the confirmation
 * through ModalDriver and reads the hash from the box that follows. It then alternates dev.mine
 * and dev.reorg calls with polls of the wallet_tx state and the ledger reservations over its own
 * SQLite connection, which cleanupTestCase closes.
 */
#include "ModalDriver.h"
#include "TestRegistry.h"

#include "HarnessRpc.h"
#include "WalletRun.h"
#include "ui/transactions/SendWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The whole wallet as it starts: walletMain in-process with its real node client at the canonical endpoint
// (the devnet node behind verified TLS), the real bridge, wallet.db and the monitor. A user sends from the
// send screen; the chain mines, reorganises once and mines on; the transfer must end "FINAL" with its
// reservations gone and the balances moved by exactly the amount and the fee charged.
namespace {
const QString kRecipient = QStringLiteral("slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3x");
// Checked against the sender's balance before sending, so the fresh account must hold exactly
// this.
const qint64 kFunding = 5000000000;
const qint64 kAmount = 1250000000; // 1.25 SVQ
// Blocks mined on top of the confirming block before the row is expected to read FINAL.
const int kFinalityBlocks = 10;
// Bounds the whole wallet run: WalletRun quits the application when it fires, 480000 ms being
// eight minutes.
const int kWatchdogMs = 480000;
// Name of the test's own SQLite connection to wallet.db, shared by stateOf, reservationsOf and
// cleanupTestCase.
const char kDbConnection[] = "e2e-send-reader";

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

    // Empty when the transaction has no wallet_tx row or the query cannot run.
    QString stateOf(const QString& txid) { return WalletRun::stateOf(QString::fromLatin1(kDbConnection), txid); }

    // Lists the transfer's reservations as "TYPE delta", oldest state version first, e.g.
    // "PENDING_OUT -1250000000" then "FEE_RESERVED -21000" while the send sits in the mempool.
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
        // The test slot calls this only after mainWindow() has returned a window.
        QMainWindow* window = WalletRun::mainWindow();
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

        // Read before the send, so the final checks compare differences rather than totals.
        const qint64 senderBefore = balanceOf(m_sender);
        const qint64 recipientBefore = balanceOf(kRecipient);
        QCOMPARE(senderBefore, kFunding);

        QTest::mouseClick(recipient, Qt::LeftButton);
        QTest::keyClicks(recipient, kRecipient);
        amount->setFocus();
        amount->selectAll();
        QTest::keyClicks(amount, QStringLiteral("1.25"));
        // Waits until the screen accepts the typed recipient and amount before clicking.
        QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), WalletRun::kStateWaitMs);

        QStringList titles;
        QString hash;
        // Handles the confirmation box: records its title, arms an Ok answer for the box that
        // follows (keeping that box's text in hash), then confirms with Yes. The click runs the
        // confirmation's modal loop, so titles is filled when mouseClick returns, while the
        // follow-up box comes later and is awaited through hash.
        ModalDriver::onNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            titles << modal->windowTitle();
            ModalDriver::answerNextMessageBox(QMessageBox::Ok, nullptr, &hash, WalletRun::kStateWaitMs);
            box->button(QMessageBox::Yes)->click();
        });
        QTest::mouseClick(send, Qt::LeftButton);
        QCOMPARE(titles, QStringList { "Confirm Transaction" });
        QTRY_VERIFY_WITH_TIMEOUT(!hash.isEmpty(), WalletRun::kStateWaitMs);
        QVERIFY2(hash.startsWith(QStringLiteral("0x")), qPrintable(hash));

        // Opened once the send has produced a hash; the connection lives until cleanupTestCase
        // removes it.
        QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QString::fromLatin1(kDbConnection));
        reader.setDatabaseName(QDir(m_dataDir).filePath(QStringLiteral("wallet.db")));
        QVERIFY(reader.open());
        // Right after the send: in the mempool, with the amount held as a negative PENDING_OUT and
        // the fee as FEE_RESERVED.
        QCOMPARE(stateOf(hash), QStringLiteral("MEMPOOL"));
        QCOMPARE(reservationsOf(hash),
            QStringList({ QStringLiteral("PENDING_OUT %1").arg(-kAmount), QStringLiteral("FEE_RESERVED -21000") }));

        // One block confirms the transfer, and confirmation releases both reservations.
        mine(1);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(hash), QStringLiteral("CONFIRMED"), WalletRun::kStateWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(reservationsOf(hash).isEmpty(), WalletRun::kStateWaitMs);

        QString error;
        // Rolls back the block holding the transfer; the wallet must move the row off CONFIRMED.
        rpc(QStringLiteral("dev.reorg"), QJsonObject { { "depth", 1 } }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(stateOf(hash) != QLatin1String("CONFIRMED"), WalletRun::kStateWaitMs);

        // Mining again puts the transfer back into a block, and kFinalityBlocks more on top of it
        // make it FINAL.
        mine(1);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(hash), QStringLiteral("CONFIRMED"), WalletRun::kStateWaitMs);
        mine(kFinalityBlocks);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(hash), QStringLiteral("FINAL"), WalletRun::kStateWaitMs);
        // Through the reorganisation and finality, nothing stays reserved.
        QVERIFY(reservationsOf(hash).isEmpty());

        const QJsonObject record
            = rpc(QStringLiteral("tx.getTransactionByHash"), QJsonArray { hash }, &error).toObject();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const qint64 fee = asInteger(record.value(QStringLiteral("fee")));
        QCOMPARE(fee, qint64(21000)); // the slow tier at the devnet's minimum gas price of 1
        QCOMPARE(balanceOf(kRecipient) - recipientBefore, kAmount);
        // The sender pays amount plus fee: 1250000000 + 21000 = 1250021000 less than before.
        QCOMPARE(senderBefore - balanceOf(m_sender), kAmount + fee);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("SOLVANE_DEVNET_CA"))
            QSKIP("SOLVANE_DEVNET_CA is not set: run through tests/harness/with-devnet, which serves the canonical "
                  "endpoint over verified TLS");
        // Also sets the application identity and clears its settings before any wallet runs.
        QVERIFY2(WalletRun::prepareProcess(&m_rpc), "the harness CA cannot be read");

        QVERIFY(m_tmp.isValid());
        // Under the temporary directory, so the store goes away with m_tmp.
        m_dataDir = m_tmp.filePath(QStringLiteral("data"));
        // The store the wallet will open, with one account made by the real bridge.
        WalletRun::makeFundedStore(m_rpc, m_dataDir, QStringLiteral("E2E Sender"), kFunding, &m_sender);
    }

    void cleanupTestCase()
    {
        // The connection exists only if scenario got as far as opening it.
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
        // Any modal up before the main window is closed and its title kept as unexpected. Once the
        // window shows, the scenario runs once and the application is quit whether it passed or
        // failed.
        connect(&start, &QTimer::timeout, this, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                unexpected << modal->windowTitle();
                modal->close();
                return;
            }
            if (!WalletRun::mainWindow())
                return;
            start.stop();
            ran = true;
            scenario();
            QCoreApplication::quit();
        });
        // Started before the wallet: it first fires once run.exec() enters walletMain's event
        // loop.
        start.start(50);
        // Its watchdog starts here and ends the run if the scenario hangs.
        WalletRun run(kWatchdogMs);

        QCOMPARE(run.exec(), 0);
        // When scenario failed, ran and unexpected add nothing, so the slot stops here.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(ran);
        // Any modal closed before the main window appeared fails the test.
        QCOMPARE(unexpected, QStringList());
    }
};

SOLVANE_TEST(TestSendEndToEndTls)
#include "TestSendEndToEndTls.moc"
