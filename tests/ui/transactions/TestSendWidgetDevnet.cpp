#include "BridgeProcesses.h"
#include "DevnetProcess.h"
#include "ModalDriver.h"
#include "StoreFixture.h"
#include "TestRegistry.h"

#include "core/SvqAmount.h"
#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "node/FeeEstimator.h"
#include "node/SolvaneRpcClient.h"
#include "ui/transactions/SendWidget.h"
#include "wallet/AddressVerifier.h"
#include "wallet/WalletEngine.h"

#include <QAbstractButton>
#include <QDoubleSpinBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <memory>
#include <signal.h>

// The send screen on the real wallet bridge and a devnet node: a payload's gas from the form to the chain,
// and a bridge killed half-way through a send.
namespace {
const int kWaitMs = 60000;
const qint64 kFunding = 3000000000;
const QString kRecipient = QStringLiteral("slvn1mljymqgqy2f225whvnjhx69zrx55hvxlfpmla9");
const int kFinalityBlocks = 10;

template<typename T> T* part(QWidget* screen, const char* name)
{
    T* widget = screen->findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qWarning() << "no" << name;
    return widget;
}

qint64 integerOf(const QJsonValue& value)
{
    return value.isString() ? value.toString().toLongLong() : value.toInteger(-1);
}
} // namespace

class TestSendWidgetDevnet : public QObject
{
    Q_OBJECT

private:
    DevnetProcess m_devnet;
    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<SolvaneRpcClient> m_client;
    std::unique_ptr<WalletEngine> m_engine;
    std::unique_ptr<WalletDatabase> m_database;
    std::unique_ptr<TransactionMonitor> m_monitor;
    QString m_sender;

    QJsonValue node(const QString& method, const QJsonValue& params = QJsonArray())
    {
        QString error;
        const QJsonValue result = m_devnet.call(method, params, &error);
        if (!error.isEmpty())
            qWarning() << method << error;
        return result;
    }

    qint64 balanceOf(const QString& address)
    {
        return integerOf(node(QStringLiteral("state.getBalance"), QJsonArray { address, QStringLiteral("latest") }));
    }

    // A screen whose balance, fee price and address check have all come in, filled with the recipient.
    std::unique_ptr<SendWidget> filledScreen(const QString& payload)
    {
        auto screen = std::make_unique<SendWidget>(m_engine.get(), m_client.get(), m_database.get(), m_monitor.get());
        readyForSending(screen.get(), payload);
        return screen;
    }

    void readyForSending(SendWidget* screen, const QString& payload)
    {
        screen->show();
        m_engine->refreshBalances();
        if (!QTest::qWaitFor(
                [&] { return static_cast<qint64>(m_engine->getBalance(m_sender).amount) == balanceOf(m_sender); },
                kWaitMs))
            qWarning() << "the balance did not arrive";
        part<QLineEdit>(screen, "rawPayloadEdit")->setText(payload);
        part<QLineEdit>(screen, "recipientEdit")->setText(kRecipient);
        auto* verifier = screen->findChild<AddressVerifier*>();
        auto* estimator = screen->findChild<FeeEstimator*>();
        if (!QTest::qWaitFor(
                [&] { return !verifier->isChecking() && estimator->hasBaseFee() && !estimator->isFetching(); },
                kWaitMs))
            qWarning() << "the address check or the fee price did not come back";
    }

    qsizetype sentSoFar() { return node(QStringLiteral("tx.listByAddress"), QJsonArray { m_sender }).toArray().size(); }

    // Sends, and stops the bridge with `signal` as soon as the node has been asked `method`; the outcome box.
    QStringList sendStoppingTheBridge(SendWidget* screen, const QString& method, int signal)
    {
        node(QStringLiteral("dev.callCounts"), QJsonObject { { QStringLiteral("reset"), true } });
        int stopped = 0;
        QTimer stopper;
        connect(&stopper, &QTimer::timeout, this, [&] {
            if (node(QStringLiteral("dev.callCounts")).toObject().value(method).toInt() > 0
                && (stopped = BridgeProcesses::signalAll(signal)))
                stopper.stop();
        });
        stopper.start(50);
        const QStringList outcome = send(screen);
        if (stopped != 1)
            qWarning() << "bridges stopped:" << stopped;
        return outcome;
    }

    // Presses Send and confirms; the title and text of the box that reports the outcome.
    QStringList send(SendWidget* screen, QString* confirmation = nullptr)
    {
        QString title;
        QString text;
        ModalDriver::onNextModal(
            [&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                if (confirmation)
                    *confirmation = box->text();
                ModalDriver::answerNextMessageBox(QMessageBox::Ok, &title, &text, 3 * kWaitMs);
                box->button(QMessageBox::Yes)->click();
            },
            kWaitMs);
        QTest::mouseClick(part<QPushButton>(screen, "sendButton"), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return !title.isEmpty(); }, 3 * kWaitMs))
            qWarning() << "no outcome box";
        return { title, text };
    }

    void mine(int blocks) { node(QStringLiteral("dev.mine"), QJsonObject { { QStringLiteral("blocks"), blocks } }); }

    // The bridge's bound on the broadcast's exchange put far beyond the time any test takes to stop it, until the
    // returned guard goes.
    static auto longBroadcastBound()
    {
        qputenv("SOLVANE_BRIDGE_BROADCAST_TIMEOUT_MS", "120000");
        return qScopeGuard([] { qunsetenv("SOLVANE_BRIDGE_BROADCAST_TIMEOUT_MS"); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
        QSettings().clear();
        QVERIFY2(m_devnet.start({ QStringLiteral("--block-interval"), QStringLiteral("0") }),
            qPrintable(m_devnet.errorText()));
        m_store = std::make_unique<StoreFixture>();
        QVERIFY(m_store->isValid());
        m_client = std::make_unique<SolvaneRpcClient>();
        m_client->setEndpoint(m_devnet.url());
        m_engine = std::make_unique<WalletEngine>(m_client.get());
        m_engine->setRpcEndpoint(m_devnet.url());
        QVERIFY(m_store->open(*m_engine));
        const QStringList addresses = m_store->createAccounts(*m_engine, { QStringLiteral("Main") });
        QCOMPARE(addresses.size(), 1);
        m_sender = addresses.first();
    }

    void init()
    {
        // A sender funded afresh for each test, so that its balance tells what the test's sends cost.
        const qint64 left = balanceOf(m_sender);
        QString error;
        m_devnet.call(QStringLiteral("dev.fund"),
            QJsonObject { { QStringLiteral("address"), m_sender },
                { QStringLiteral("amount"), QString::number(kFunding - left) } },
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_devnet.call(QStringLiteral("dev.clearFaults"));
        QFile::remove(m_store->filePath(QStringLiteral("wallet.db")));
        m_database = std::make_unique<WalletDatabase>(m_store->filePath(QStringLiteral("wallet.db")));
        QVERIFY(m_database->initialize());
        m_monitor = std::make_unique<TransactionMonitor>(m_client.get(), m_database.get());
        m_monitor->setFastPollInterval(200);
        m_monitor->start();
    }

    void cleanup()
    {
        ModalDriver::cancelPending();
        m_monitor.reset();
        m_database.reset();
    }

    // Max, the fee line, the confirmation and the request all count the payload's gas, so the whole balance
    // goes out: the amount and the fee the chain charged for the gas used, to the base unit.
    void payloadSendReachesFinalWithItsReserve()
    {
        const qint64 recipientBefore = balanceOf(kRecipient);
        auto screen = filledScreen(QStringLiteral("0xab01"));
        const qint64 reserve = 21032; // (21000 + 16 per payload byte) at the devnet's minimum price of 1 per gas
        QVERIFY2(part<QLabel>(screen.get(), "feeLabel")->text().endsWith(QStringLiteral("Reserve: 0.000021032 SVQ")),
            qPrintable(part<QLabel>(screen.get(), "feeLabel")->text()));
        QTest::mouseClick(part<QPushButton>(screen.get(), "maxButton"), Qt::LeftButton);
        QCOMPARE(part<QDoubleSpinBox>(screen.get(), "amountSpin")->value(), (kFunding - reserve) / 1e9);

        QString confirmation;
        const QStringList outcome = send(screen.get(), &confirmation);
        QVERIFY2(confirmation.contains(QStringLiteral("Fee reserve (gasLimit \u00d7 price): 0.000021032 SVQ")),
            qPrintable(confirmation));
        QCOMPARE(outcome.first(), QStringLiteral("Transaction Sent"));
        const QString hash = outcome.last();
        WalletTx tx = m_database->getTransaction(hash);
        QCOMPARE(tx.fee, reserve);
        QCOMPARE(QJsonDocument::fromJson(tx.rawTx).object().value(QStringLiteral("gas_limit")).toInteger(), 21032);

        mine(1);
        QTRY_COMPARE_WITH_TIMEOUT(m_database->getTransaction(hash).state, QStringLiteral("CONFIRMED"), kWaitMs);
        mine(kFinalityBlocks);
        QTRY_COMPARE_WITH_TIMEOUT(m_database->getTransaction(hash).state, QStringLiteral("FINAL"), kWaitMs);
        const QJsonObject record = node(QStringLiteral("tx.getTransactionByHash"), QJsonArray { hash }).toObject();
        QCOMPARE(integerOf(record.value(QStringLiteral("fee"))), reserve);
        QCOMPARE(balanceOf(m_sender), 0);
        QCOMPARE(balanceOf(kRecipient) - recipientBefore, kFunding - reserve);
        QVERIFY(m_database->getLedgerEntries(hash).isEmpty());
    }

    // A send the node holds but has not mined is no longer available: Available and Max leave out its amount
    // and its fee reserve while Confirmed stays the node's balance, a send of the Max that is left is taken
    // by the node, and once both are mined Available is the node's balance again.
    void pendingSendIsNotAvailable()
    {
        const qint64 amount = 1000000000;
        const qint64 reserve = 21000; // a transfer's gas at the devnet's minimum price of 1 per gas
        auto screen = filledScreen(QString());
        auto* spin = part<QDoubleSpinBox>(screen.get(), "amountSpin");
        auto* balance = part<QLabel>(screen.get(), "balanceLabel");
        auto* recipient = part<QLineEdit>(screen.get(), "recipientEdit");
        QCOMPARE(balance->text(), QStringLiteral("Confirmed: 3.000000000 SVQ | Available: 3.000000000 SVQ"));
        spin->setValue(1.0);
        const QStringList first = send(screen.get());
        QCOMPARE(first.first(), QStringLiteral("Transaction Sent"));

        const qint64 available = kFunding - amount - reserve;
        QTRY_COMPARE_WITH_TIMEOUT(balance->text(),
            QStringLiteral("Confirmed: 3.000000000 SVQ | Available: %1 SVQ").arg(SvqAmount::format(available)),
            kWaitMs);
        recipient->setText(kRecipient);
        QTRY_VERIFY_WITH_TIMEOUT(part<QPushButton>(screen.get(), "sendButton")->isEnabled(), kWaitMs);
        QTest::mouseClick(part<QPushButton>(screen.get(), "maxButton"), Qt::LeftButton);
        QCOMPARE(SvqAmount::textFromValue(spin->value()), SvqAmount::format(available - reserve));
        QTRY_VERIFY_WITH_TIMEOUT(part<QPushButton>(screen.get(), "sendButton")->isEnabled(), kWaitMs);
        const QStringList second = send(screen.get());
        QCOMPARE(second, QStringList({ QStringLiteral("Transaction Sent"), second.last() }));
        QTRY_COMPARE_WITH_TIMEOUT(
            balance->text(), QStringLiteral("Confirmed: 3.000000000 SVQ | Available: 0.000000000 SVQ"), kWaitMs);

        mine(1);
        for (const QString& hash : { first.last(), second.last() })
            QTRY_COMPARE_WITH_TIMEOUT(m_database->getTransaction(hash).state, QStringLiteral("CONFIRMED"), kWaitMs);
        QCOMPARE(balanceOf(m_sender), 0);
        m_engine->refreshBalances();
        QTRY_COMPARE_WITH_TIMEOUT(
            balance->text(), QStringLiteral("Confirmed: 0.000000000 SVQ | Available: 0.000000000 SVQ"), kWaitMs);
    }

    // A gateway that passed the broadcast on to the node and then answered badly: the payment is on its way, so
    // the screen says it is unconfirmed (never "Send Failed", never "safe to try again"), clears the form, and
    // the wallet follows the transfer until it is mined.
    void badAnswerAfterTheNodeTookIt_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        const QString deep = QStringLiteral("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":%1%2}")
                                 .arg(QString(200000, QLatin1Char('[')), QString(200000, QLatin1Char(']')));
        QTest::newRow("an answer nested 200,000 deep") << QJsonObject { { "kind", "non_object" }, { "body", deep } };
        QTest::newRow("HTTP 500") << QJsonObject { { "kind", "http" }, { "status", 500 } };
        QTest::newRow("HTTP 429") << QJsonObject { { "kind", "http" }, { "status", 429 } };
        QTest::newRow("an answer naming another hash") << QJsonObject { { "kind", "non_object" },
            { "body",
                QStringLiteral("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"tx_hash\":\"0x%1\"}}")
                    .arg(QString(64, QLatin1Char('e'))) } };
        // A gateway's own error in JSON, and the node's own refusal of a transfer it holds all the same.
        QTest::newRow("HTTP 502 with a JSON body") << QJsonObject { { "kind", "answer" }, { "status", 502 },
            { "body", QJsonObject { { "error", "Bad gateway" } } } };
        QTest::newRow("a refusal of a transfer the node holds")
            << QJsonObject { { "kind", "rpc_error" }, { "code", -32000 }, { "message", "insufficient balance" } };
    }

    void badAnswerAfterTheNodeTookIt()
    {
        QFETCH(QJsonObject, fault);
        fault.insert(QStringLiteral("method"), QStringLiteral("tx.sendRawTransaction"));
        fault.insert(QStringLiteral("after"), true);
        auto screen = filledScreen(QString());
        part<QDoubleSpinBox>(screen.get(), "amountSpin")->setValue(0.25);
        node(QStringLiteral("dev.injectFault"), fault);
        const QStringList outcome = send(screen.get());
        QCOMPARE(outcome.first(), QStringLiteral("Transaction Unconfirmed"));
        QVERIFY2(!outcome.last().contains(QStringLiteral("safe to try again")), qPrintable(outcome.last()));
        QVERIFY(part<QLineEdit>(screen.get(), "recipientEdit")->text().isEmpty());
        const QList<WalletTx> rows = m_database->listTransactions(QString());
        QCOMPARE(rows.size(), 1);
        const QString hash = rows.first().txid;
        QVERIFY2(outcome.last().contains(hash), qPrintable(outcome.last()));
        mine(1);
        QTRY_COMPARE_WITH_TIMEOUT(m_database->getTransaction(hash).state, QStringLiteral("CONFIRMED"), kWaitMs);
    }

    // The bridge is stopped while it waits for the node. Before it had the transaction to hand over, nothing
    // can have gone out: the send failed. Killed after, it may have: the screen says that it cannot tell, and
    // the transaction the bridge announced is recorded and followed until the node settles it. Interrupted
    // after, the bridge still answers with the hash to watch.
    void stoppedBridge_data()
    {
        QTest::addColumn<QString>("method"); // the node query the bridge is stopped in
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("title"); // of the box that reports the outcome
        QTest::newRow("killed asking for the nonce") << "state.getNonce" << SIGKILL << "Send Failed";
        QTest::newRow("killed waiting for the broadcast's answer")
            << "tx.sendRawTransaction" << SIGKILL << "Send Outcome Unknown";
        QTest::newRow("terminated waiting for the broadcast's answer")
            << "tx.sendRawTransaction" << SIGTERM << "Transaction Unconfirmed";
        QTest::newRow("interrupted waiting for the broadcast's answer")
            << "tx.sendRawTransaction" << SIGINT << "Transaction Unconfirmed";
    }

    void stoppedBridge()
    {
        QFETCH(QString, method);
        QFETCH(int, signal);
        QFETCH(QString, title);
        auto screen = filledScreen(QString());
        part<QDoubleSpinBox>(screen.get(), "amountSpin")->setValue(0.25);
        // Carried out at once, answered a byte a second, and the bridge's own bound on the broadcast far off: it is
        // still reading when it is stopped, however slow the machine.
        const auto bound = longBroadcastBound();
        node(QStringLiteral("dev.injectFault"),
            QJsonObject { { QStringLiteral("method"), method }, { QStringLiteral("kind"), QStringLiteral("trickle") },
                { QStringLiteral("ms"), 1000 } });
        const qsizetype sentBefore = sentSoFar();
        const QStringList outcome = sendStoppingTheBridge(screen.get(), method, signal);
        QCOMPARE(outcome.first(), title);
        const bool wentOut = method == QLatin1String("tx.sendRawTransaction");
        QCOMPARE(sentSoFar() - sentBefore, wentOut ? 1 : 0);
        const QString recipient = part<QLineEdit>(screen.get(), "recipientEdit")->text();
        if (!wentOut) {
            QVERIFY(m_database->listTransactions(QString()).isEmpty());
            QCOMPARE(recipient, kRecipient); // safe to try again as it stands
            return;
        }
        QVERIFY(recipient.isEmpty()); // the same form one click away would be the second payment
        if (signal == SIGKILL) {
            for (const QString& words : { QStringLiteral("outcome of this send is unknown"),
                     QStringLiteral("History tab"), QStringLiteral("may pay twice") })
                QVERIFY2(outcome.last().contains(words), qPrintable(outcome.last()));
            QCOMPARE(part<QLabel>(screen.get(), "statusLabel")->text(), QStringLiteral("Transaction outcome unknown."));
        }
        const QList<WalletTx> rows = m_database->listTransactions(QString());
        QCOMPARE(rows.size(), 1);
        const QString hash = rows.first().txid;
        QVERIFY2(outcome.last().contains(hash), qPrintable(outcome.last()));
        QCOMPARE(node(QStringLiteral("tx.getStatus"), QJsonArray { hash }).toObject().value("status").toString(),
            QStringLiteral("pending"));
        QCOMPARE(m_database->getLedgerEntries(hash).size(), 2); // its amount and fee held until it settles
        mine(1);
        QTRY_COMPARE_WITH_TIMEOUT(m_database->getTransaction(hash).state, QStringLiteral("CONFIRMED"), kWaitMs);
        QVERIFY(m_database->getLedgerEntries(hash).isEmpty());
        mine(kFinalityBlocks);
        QTRY_COMPARE_WITH_TIMEOUT(m_database->getTransaction(hash).state, QStringLiteral("FINAL"), kWaitMs);
    }

    // Killed while a gateway holds the broadcast, which never reaches the node: the announced transaction is
    // recorded and its reservation held; once another transfer of the account has used its nonce, it can never
    // be mined, and the monitor lets it go.
    void killedBeforeTheNodeHadIt()
    {
        auto screen = std::make_unique<SendWidget>(m_engine.get(), m_client.get(), m_database.get(), nullptr);
        m_monitor.reset(); // started again below, on what the send recorded
        readyForSending(screen.get(), QString());
        part<QDoubleSpinBox>(screen.get(), "amountSpin")->setValue(0.25);
        // Held until the test lets it go, then closed without an answer: the node never gets the transfer.
        const auto bound = longBroadcastBound();
        node(QStringLiteral("dev.injectFault"),
            QJsonObject { { QStringLiteral("method"), QStringLiteral("tx.sendRawTransaction") },
                { QStringLiteral("kind"), QStringLiteral("close") }, { QStringLiteral("ms"), 600000 } });
        const QStringList outcome
            = sendStoppingTheBridge(screen.get(), QStringLiteral("tx.sendRawTransaction"), SIGKILL);
        node(QStringLiteral("dev.releaseDelays"), QJsonObject());
        QCOMPARE(outcome.first(), QStringLiteral("Send Outcome Unknown"));
        const QList<WalletTx> rows = m_database->listTransactions(QString());
        QCOMPARE(rows.size(), 1);
        const QString hash = rows.first().txid;
        QCOMPARE(rows.first().state, QStringLiteral("BROADCAST"));
        QCOMPARE(m_database->getLedgerEntries(hash).size(), 2);
        QCOMPARE(node(QStringLiteral("tx.getStatus"), QJsonArray { hash }).toObject().value("status").toString(),
            QStringLiteral("not_found"));

        // Another transfer takes the nonce the lost one was signed with.
        QString error;
        const QJsonObject other
            = m_engine->submitTransaction(QJsonObject { { "from_address", m_sender }, { "to_address", kRecipient },
                                              { "amount", "0.100000000" }, { "gas_limit", 21000 }, { "max_fee", 1 } },
                &error);
        QVERIFY2(!other.value(QStringLiteral("tx_hash")).toString().isEmpty(), qPrintable(error));
        mine(1);
        m_monitor = std::make_unique<TransactionMonitor>(m_client.get(), m_database.get());
        m_monitor->setPollInterval(200);
        m_monitor->start();
        QTRY_COMPARE_WITH_TIMEOUT(m_database->getTransaction(hash).state, QStringLiteral("DROPPED"), kWaitMs);
        QVERIFY(m_database->getLedgerEntries(hash).isEmpty());
        QCOMPARE(node(QStringLiteral("tx.getStatus"), QJsonArray { hash }).toObject().value("status").toString(),
            QStringLiteral("not_found"));
    }
};

SOLVANE_TEST(TestSendWidgetDevnet)
#include "TestSendWidgetDevnet.moc"
