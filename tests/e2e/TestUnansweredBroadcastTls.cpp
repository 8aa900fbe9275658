/*
 * Has the node hold back its answer to a broadcast until after the bridge gives up, then checks
 * that the wallet still records the transfer, follows it to FINAL and moves the money once.
 * initTestCase shortens the bridge's broadcast wait through the environment before any wallet
 * runs, and funds a fresh store. The test slot runs scenario through WalletRun::onceShown once the
 * main window is up. scenario fills the send screen, injects a late answer on
 * tx.sendRawTransaction and confirms the send. It then takes the hash from the box that follows
 * and mines while polling wallet.db over its own connection.
 */
#include "ModalDriver.h"
#include "TestRegistry.h"

#include "HarnessRpc.h"
#include "WalletRun.h"
#include "ui/transactions/SendWidget.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

// The whole wallet at the canonical endpoint, with a node that takes the transfer but answers its broadcast
// only after the bridge has stopped waiting. The send must be recorded and followed to "FINAL", and the
// money must move once.
namespace {
const QString kRecipient = QStringLiteral("slvn1mljymqgqy2f225whvnjhx69zrx55hvxlfpmla9");
const qint64 kFunding = 5000000000;
const qint64 kAmount = 750000000; // 0.75 SVQ
const int kFinalityBlocks = 10;
// The bridge's broadcast wait, passed through SOLVANE_BRIDGE_BROADCAST_TIMEOUT_MS in initTestCase.
const int kBridgeWaitMs = 1500;
// At 25000 ms against the 1500 ms wait, the node answers long after the bridge has stopped
// waiting.
const int kLateAnswerMs = 25000; // past the bridge's own 20 s limit too
const int kWatchdogMs = 480000;
// Its own connection name, used by stateOf, reservationsOf and cleanupTestCase.
const char kDbConnection[] = "e2e-unanswered-reader";

qint64 asInteger(const QJsonValue& value)
{
    return value.isString() ? value.toString().toLongLong(nullptr, 0) : static_cast<qint64>(value.toDouble(-1));
}
} // namespace

class TestUnansweredBroadcastTls : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QString m_dataDir;
    QString m_sender;
    HarnessRpc m_rpc;

    QJsonValue rpc(const QString& method, const QJsonValue& params, QString* error = nullptr)
    {
        return m_rpc.call(method, params, error);
    }

    qint64 balanceOf(const QString& address)
    {
        return asInteger(rpc(QStringLiteral("state.getBalance"), QJsonArray { address, QStringLiteral("latest") }));
    }

    // Empty when no wallet_tx row matches or the query cannot run.
    QString stateOf(const QString& txid) { return WalletRun::stateOf(QString::fromLatin1(kDbConnection), txid); }

    // Counts the transfer's PENDING_OUT and FEE_RESERVED entries: 2 while the send is outstanding
    // and 0 once it is settled. A query that cannot run gives -1, which matches neither.
    int reservationsOf(const QString& txid)
    {
        QSqlQuery query(QSqlDatabase::database(QString::fromLatin1(kDbConnection)));
        query.prepare(QStringLiteral("SELECT COUNT(*) FROM wallet_ledger_entry WHERE txid = ? AND type IN "
                                     "('PENDING_OUT', 'FEE_RESERVED')"));
        query.addBindValue(txid);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    }

    void mine(int blocks)
    {
        QString error;
        rpc(QStringLiteral("dev.mine"), QJsonObject { { "blocks", blocks } }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void scenario()
    {
        QMainWindow* window = WalletRun::mainWindow();
        QVERIFY(window);
        auto* screen = window->findChild<SendWidget*>(QStringLiteral("sendWidget"));
        QVERIFY(screen);
        window->findChild<QTabWidget*>(QStringLiteral("walletTabs"))->setCurrentWidget(screen);
        auto* recipient = screen->findChild<QLineEdit*>(QStringLiteral("recipientEdit"));
        auto* amount = screen->findChild<QDoubleSpinBox*>(QStringLiteral("amountSpin"));
        auto* send = screen->findChild<QAbstractButton*>(QStringLiteral("sendButton"));
        QVERIFY(recipient && amount && send);

        // Read before the send, so the end checks compare differences.
        const qint64 senderBefore = balanceOf(m_sender);
        const qint64 recipientBefore = balanceOf(kRecipient);
        QTest::keyClicks(recipient, kRecipient);
        amount->setFocus();
        amount->selectAll();
        QTest::keyClicks(amount, QStringLiteral("0.75"));
        QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), WalletRun::kStateWaitMs);

        QString error;
        // Armed after the form is ready and before the click, so the send's own broadcast is the
        // one answered late.
        rpc(QStringLiteral("dev.injectFault"),
            QJsonObject { { "method", "tx.sendRawTransaction" }, { "kind", "late" }, { "ms", kLateAnswerMs } }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        QString title;
        QString text;
        // Confirms the send with Yes after arming an Ok answer for the box that follows, which
        // captures that box's title and text.
        ModalDriver::onNextModal([&](QWidget* modal) {
            ModalDriver::answerNextMessageBox(QMessageBox::Ok, &title, &text, WalletRun::kStateWaitMs);
            qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
        });
        QTest::mouseClick(send, Qt::LeftButton);
        // The follow-up box appears once the bridge stops waiting, so it is polled for rather than
        // expected when the click returns.
        QTRY_VERIFY_WITH_TIMEOUT(!title.isEmpty(), WalletRun::kStateWaitMs);
        QCOMPARE(title, QStringLiteral("Transaction Unconfirmed"));
        // Takes the first "0x" followed by 64 lowercase hex digits in the box's text as the
        // transfer's hash.
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("0x[0-9a-f]{64}")).match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        const QString hash = match.captured();

        QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QString::fromLatin1(kDbConnection));
        reader.setDatabaseName(QDir(m_dataDir).filePath(QStringLiteral("wallet.db")));
        QVERIFY(reader.open());
        // Both BROADCAST and MEMPOOL are accepted for the row at this point, but both reservations
        // must already be held.
        QVERIFY2(QStringList({ "BROADCAST", "MEMPOOL" }).contains(stateOf(hash)), qPrintable(stateOf(hash)));
        QCOMPARE(reservationsOf(hash), 2);

        // No reorganisation here: one block confirms, and kFinalityBlocks more make the row FINAL
        // with its reservations gone.
        mine(1);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(hash), QStringLiteral("CONFIRMED"), WalletRun::kStateWaitMs);
        mine(kFinalityBlocks);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(hash), QStringLiteral("FINAL"), WalletRun::kStateWaitMs);
        QCOMPARE(reservationsOf(hash), 0);

        const QJsonObject record
            = rpc(QStringLiteral("tx.getTransactionByHash"), QJsonArray { hash }, &error).toObject();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const qint64 fee = asInteger(record.value(QStringLiteral("fee")));
        QCOMPARE(balanceOf(kRecipient) - recipientBefore, kAmount);
        QCOMPARE(senderBefore - balanceOf(m_sender), kAmount + fee);
        // The node lists exactly one transaction from the sender, so the unanswered broadcast did
        // not go out a second time.
        QCOMPARE(rpc(QStringLiteral("tx.listByAddress"), QJsonArray { m_sender }).toArray().size(), 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("SOLVANE_DEVNET_CA"))
            QSKIP("SOLVANE_DEVNET_CA is not set: run through tests/harness/with-devnet");
        QVERIFY2(WalletRun::prepareProcess(&m_rpc), "the harness CA cannot be read");
        // Set in this process's environment before any wallet runs; with kLateAnswerMs at 25000,
        // the node answers long after this 1500 ms wait.
        qputenv("SOLVANE_BRIDGE_BROADCAST_TIMEOUT_MS", QByteArray::number(kBridgeWaitMs));

        QVERIFY(m_tmp.isValid());
        m_dataDir = m_tmp.filePath(QStringLiteral("data"));
        WalletRun::makeFundedStore(m_rpc, m_dataDir, QStringLiteral("E2E Sender"), kFunding, &m_sender);
    }

    void cleanupTestCase()
    {
        if (QSqlDatabase::contains(QString::fromLatin1(kDbConnection))) {
            QSqlDatabase::database(QString::fromLatin1(kDbConnection)).close();
            QSqlDatabase::removeDatabase(QString::fromLatin1(kDbConnection));
        }
    }

    // The step runs once the main window is up with no modal open, and the application is quit
    // whether it passed or failed. stepRan then shows that it ran at all.
    void unansweredBroadcastIsFollowedToFinal()
    {
        WalletRun run(kWatchdogMs);
        run.onceShown([&] {
            scenario();
            QCoreApplication::quit();
        });

        QCOMPARE(run.exec(), 0);
        QVERIFY(run.stepRan());
    }
};

SOLVANE_TEST(TestUnansweredBroadcastTls)
#include "TestUnansweredBroadcastTls.moc"
