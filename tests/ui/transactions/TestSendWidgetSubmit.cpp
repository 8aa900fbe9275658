/*
 * Drives the send screen end to end from the press of Send. Each test scripts the bridge's
 * send_transaction reply, builds a screen whose balance and fee price have arrived, fills the form
 * and presses Send. Message boxes are answered along the way by pressSend, BoxAnswerer or
 * ModalDriver handlers. The test then checks the box texts, the arguments that reached the bridge,
 * the transaction and ledger rows in the wallet database, what the transaction monitor tracks, and
 * what is left in the form and in QSettings. Because a modal box runs its own event loop and
 * blocks the click that opened it, every answer must be armed before that click.
 */
#include "ModalDriver.h"
#include "TestRegistry.h"
#include "support/SendFixture.h"

#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "node/FeeEstimator.h"
#include "ui/transactions/SendWidget.h"
#include "wallet/WalletEngine.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFutureWatcher>
#include <QInputDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

// From the press of Send onwards, against the engine on a scripted bridge (which answers "send_transaction"
// as each test sets it) and a devnet node for the balance (2 SVQ) and the gas price (1 per gas).
namespace {
// Upper bound in milliseconds for each wait on boxes, jobs and the monitor. It only caps a hang: a
// passing wait returns as soon as its condition holds.
const int kBoxWaitMs = 60000;
// Hash that sendResult puts in every scripted send result; tests look up the transaction and its
// ledger rows by it.
const QString kHash = QStringLiteral("0x5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d");
// Arguments carrying the fixture's wallet file and endpoints. sentArgs strips them so a comparison
// covers only the transaction's own fields.
const QStringList kRunnerKeys
    = { QStringLiteral("wallet_file"), QStringLiteral("rpc_url"), QStringLiteral("explorer_url") };

// Starts from kHash as tx_hash and then inserts the given fields, so a field named tx_hash would
// replace it.
QJsonObject sendResult(const QJsonObject& fields)
{
    QJsonObject result { { QStringLiteral("tx_hash"), kHash } };
    for (auto it = fields.begin(); it != fields.end(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

// Rebuilds the confirmation box text from 9-decimal SVQ strings. The reserve is gas limit times
// max fee: for example 21000 gas × 1 base unit gives 21000 units, shown as 0.000021000.
QString confirmationText(const QString& amount, const QString& fee, const QString& reserve, const QString& total)
{
    return QStringLiteral("Send %1 SVQ from\n%2\n\nto\n%3\n\nMax fee per gas: %4 SVQ\n"
                          "Fee reserve (gasLimit \u00d7 price): %5 SVQ\nTotal required: %6 SVQ")
        .arg(amount, SendFixture::kSender, SendFixture::kRecipient, fee, reserve, total);
}

// Answers every message box while it lives: the first confirmation with Yes, any later one with No, every
// other box with Ok; keeps their titles and texts.
class BoxAnswerer : public QObject
{
public:
    // Filled in the order the boxes appear, so the three lists stay index-aligned.
    QStringList titles;
    QStringList texts;
    QList<QMessageBox::Icon> icons;

    // Polls every 20 ms because a box's exec runs its own event loop, and this timer still fires
    // inside it while the code that opened the box is blocked.
    BoxAnswerer()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Only a modal QMessageBox is handled; an input dialog, or no modal at all, is
            // ignored.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A box that stays open across several ticks would otherwise be recorded and answered
            // again on each tick.
            if (!box || box == m_last)
                return;
            m_last = box;
            titles << box->windowTitle();
            texts << box->text();
            icons << box->icon();
            const bool confirmation = box->windowTitle() == QLatin1String("Confirm Transaction");
            // The count includes the box just recorded. The first confirmation therefore sees 1
            // and gets Yes, and any later one gets No, whatever boxes came between.
            const QMessageBox::StandardButton answer = !confirmation       ? QMessageBox::Ok
                : titles.count(QStringLiteral("Confirm Transaction")) == 1 ? QMessageBox::Yes
                                                                           : QMessageBox::No;
            // The click is queued to the box, so it happens on a later turn of the box's loop,
            // after this handler has returned.
            QMetaObject::invokeMethod(
                box, [box, answer] { box->button(answer)->click(); }, Qt::QueuedConnection);
        });
        m_timer.start(20);
    }

private:
    QTimer m_timer;
    // A QPointer becomes null when its box is deleted, so a new box created at the same address is
    // not mistaken for the last one.
    QPointer<QMessageBox> m_last;
};

// A transfer that the devnet node takes and mines, as a wallet elsewhere would have sent it; its status there.
QJsonObject minedTransfer(DevnetProcess& node)
{
    QProcess process;
    process.setProcessEnvironment(DevnetProcess::pythonEnvironment());
    // Runs the devnet helper script against this node with the fixed arguments shown. Its standard
    // output is read as a JSON object holding the hash.
    process.start(DevnetProcess::python(),
        { DevnetProcess::sourceDir() + QStringLiteral("/tests/ledger/support/devnet_send.py"), node.url(),
            QStringLiteral("7"), QStringLiteral("-"), QStringLiteral("1000") });
    // After two minutes without finishing, or on a non-zero exit, this returns an empty object.
    // Callers then fail their check that a block and a height are set.
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        qWarning("devnet_send failed: %s", process.readAllStandardError().constData());
        return QJsonObject();
    }
    const QString hash
        = QJsonDocument::fromJson(process.readAllStandardOutput()).object().value(QStringLiteral("hash")).toString();
    // Mining one block puts the transfer into a block, so tx.getStatus can report its blockHash
    // and blockNumber.
    node.call(QStringLiteral("dev.mine"), QJsonObject { { QStringLiteral("blocks"), 1 } });
    QJsonObject status = node.call(QStringLiteral("tx.getStatus"), QJsonArray { hash }).toObject();
    // The hash is added to the status so callers read everything from one object.
    status.insert(QStringLiteral("hash"), hash);
    return status;
}

// Renders each entry as "type account asset delta" so whole ledgers compare in one QCOMPARE. delta
// takes its own arg call because the multi-argument overload accepts strings only.
QStringList ledgerRows(const QList<LedgerEntry>& entries)
{
    QStringList rows;
    for (const LedgerEntry& e : entries)
        rows << QStringLiteral("%1 %2 %3 %4").arg(e.type, e.accountId, e.asset).arg(e.delta);
    return rows;
}
} // namespace

// Each private slot is one Qt Test case. A slot ending in _data supplies the rows for the slot of
// the same name, which reads them with QFETCH.
class TestSendWidgetSubmit : public QObject
{
    Q_OBJECT

private:
    // Holds the node, engine, database, monitor and bridge script shared by every test; init
    // resets it and cleanup tears it down.
    SendFixture m_fixture;

    // Makes a screen and waits for the sender's 2 SVQ balance and for the fee price. A miss only
    // warns, so the test goes on and fails at its own checks.
    std::unique_ptr<SendWidget> readyScreen()
    {
        auto widget = m_fixture.makeWidget();
        if (!m_fixture.waitForBalance(SendFixture::kSender, SendFixture::kSenderBalance))
            qWarning() << "the node's balance did not arrive";
        if (!SendFixture::settle(widget.get()))
            qWarning() << "the fee price did not arrive";
        return widget;
    }

    // Sets the amount and the recipient, then waits for the address check that the recipient
    // change starts. Send's enabled state therefore reflects a checked address.
    static void fill(SendWidget* widget, double amount, const QString& recipient = SendFixture::kRecipient)
    {
        SendFixture::child<QDoubleSpinBox>(widget, "amountSpin")->setValue(amount);
        SendFixture::child<QLineEdit>(widget, "recipientEdit")->setText(recipient);
        if (!SendFixture::settle(widget))
            qWarning() << "the address check did not come back";
    }

    static QPushButton* sendButton(SendWidget* widget) { return SendFixture::child<QPushButton>(widget, "sendButton"); }

    // Each call sets the list_wallets reply alongside send_transaction, so the screen still finds
    // the default wallets.
    void replyWith(const QJsonValue& reply)
    {
        m_fixture.setReplies(
            { { QStringLiteral("list_wallets"),
                  SendFixture::okReply(QJsonObject { { QStringLiteral("wallets"), SendFixture::defaultWallets() } }) },
                { QStringLiteral("send_transaction"), reply } });
    }

    // Presses Send and answers the boxes in turn; returns once each answer has been given.
    std::shared_ptr<BoxLog> pressSend(SendWidget* widget, QList<QMessageBox::StandardButton> answers)
    {
        // The log is shared so the answer handlers can keep writing to it after this method
        // returns.
        auto log = std::make_shared<BoxLog>();
        const int expected = answers.size();
        // Answers are armed before the click because the click does not return while the first
        // box's exec is running.
        answerBoxes(log, answers, widget);
        QTest::mouseClick(sendButton(widget), Qt::LeftButton);
        // Waits until as many boxes have appeared as there are answers. On timeout it warns with
        // the titles seen and returns the partial log.
        if (!QTest::qWaitFor([&] { return log->titles.size() >= expected; }, kBoxWaitMs))
            qWarning() << "only these boxes appeared:" << log->titles;
        return log;
    }

    QJsonObject sentArgs()
    {
        // Takes the recorded send_transaction requests, which also clears them.
        const QList<QJsonObject> sends = m_fixture.takeRequests(QStringLiteral("send_transaction"));
        // Zero sends or several sends yield {sends: n}. That fails the caller's compare and shows
        // the count.
        if (sends.size() != 1)
            return QJsonObject { { QStringLiteral("sends"), static_cast<int>(sends.size()) } };
        QJsonObject args = sends.first().value(QStringLiteral("args")).toObject();
        for (const QString& key : kRunnerKeys)
            args.remove(key);
        return args;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // These names select the default QSettings store that init clears and the tests read.
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
        // One node serves the whole run, so a start error fails the whole test case.
        const QString error = m_fixture.startNode();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init()
    {
        // Clears recent recipients and password settings left by the previous test.
        QSettings().clear();
        const QString error = m_fixture.reset(SendFixture::defaultWallets());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanup()
    {
        // Restores the C default locale that germanLocaleStillSendsPointDecimals changes, even
        // when that test failed midway.
        QLocale::setDefault(QLocale::c());
        m_fixture.tearDown();
    }

    void requestConfirmationAndRecordAgree_data()
    {
        QTest::addColumn<double>("amount");
        QTest::addColumn<int>("tier");
        QTest::addColumn<QStringList>("advanced"); // nonce, valid after, valid until, payload
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<qint64>("amountBase");
        QTest::addColumn<qint64>("reserve");

        // Only these keys are always sent; each row adds what its form sets. Empty advanced fields
        // add no key, which leaves the second row with five keys.
        const QJsonObject base { { "from_address", SendFixture::kSender }, { "to_address", SendFixture::kRecipient },
            { "gas_limit", 21000 } };
        QJsonObject full = base;
        full.insert(QStringLiteral("gas_limit"), 21032); // 16 gas for each of the payload's two bytes
        full.insert(QStringLiteral("amount"), QStringLiteral("1.500000000"));
        // In these rows, fee tier 1 sends a max fee of 2 per gas and tier 0 sends 1.
        full.insert(QStringLiteral("max_fee"), 2);
        full.insert(QStringLiteral("nonce"), 7);
        full.insert(QStringLiteral("valid_after"), 10);
        full.insert(QStringLiteral("valid_until"), 20);
        full.insert(QStringLiteral("data_hex"), QStringLiteral("0xAbCd"));
        // The advanced texts have blanks that are trimmed before sending. The reserve is 21032 × 2
        // = 42064 base units, or 0.000042064 SVQ, so the total is 1.500042064.
        QTest::newRow("1.5 SVQ at two per gas, every field")
            << 1.5 << 1 << QStringList { " 7 ", "10", " 20", " 0xAbCd " }
            << confirmationText("1.500000000", "0.000000002", "0.000042064", "1.500042064") << full
            << qint64(1500000000) << qint64(42064);

        QJsonObject plain = base;
        plain.insert(QStringLiteral("amount"), QStringLiteral("1.001000000"));
        plain.insert(QStringLiteral("max_fee"), 1);
        // The reserve is 21000 × 1 = 21000 units. At 9 decimals, 1.001 SVQ is 1001000000 units.
        QTest::newRow("1.001 SVQ, advanced fields empty: five keys")
            << 1.001 << 0 << QStringList { "", "", "", "" }
            << confirmationText("1.001000000", "0.000000001", "0.000021000", "1.001021000") << plain
            << qint64(1001000000) << qint64(21000);
    }

    void requestConfirmationAndRecordAgree()
    {
        QFETCH(double, amount);
        QFETCH(int, tier);
        QFETCH(QStringList, advanced);
        QFETCH(QString, confirmation);
        QFETCH(QJsonObject, request);
        QFETCH(qint64, amountBase);
        QFETCH(qint64, reserve);

        // A pending and admitted reply, which leaves the amount and the fee reserved in the
        // ledger.
        replyWith(SendFixture::okReply(sendResult(
            { { "wallet_record_status", "pending" }, { "mempool_admitted", true }, { "raw_transaction", "0x00ff" } })));
        auto widget = readyScreen();
        SendFixture::child<QComboBox>(widget.get(), "feeTierCombo")->setCurrentIndex(tier);
        SendFixture::child<QLineEdit>(widget.get(), "nonceEdit")->setText(advanced.at(0));
        SendFixture::child<QLineEdit>(widget.get(), "validAfterEdit")->setText(advanced.at(1));
        SendFixture::child<QLineEdit>(widget.get(), "validUntilEdit")->setText(advanced.at(2));
        SendFixture::child<QLineEdit>(widget.get(), "rawPayloadEdit")->setText(advanced.at(3));
        fill(widget.get(), amount);
        QVERIFY(sendButton(widget.get())->isEnabled());
        // Drops the requests made while the form settled, so sentArgs sees only the send.
        m_fixture.takeRequests();

        const auto log = pressSend(widget.get(), { QMessageBox::Yes, QMessageBox::Ok });
        QCOMPARE(log->titles, QStringList({ "Confirm Transaction", "Transaction Sent" }));
        QCOMPARE(log->icons.first(), QMessageBox::Question);
        QCOMPARE(log->texts.first(), confirmation);
        QCOMPARE(sentArgs(), request);

        // The send's context rides on the watcher of its job.
        auto* watcher = widget->findChild<QFutureWatcherBase*>();
        QVERIFY(watcher);
        // The watcher's properties must carry the same base units the database row gets below.
        QCOMPARE(watcher->property("accountId").toString(), QStringLiteral("w-main"));
        QCOMPARE(watcher->property("toAddress").toString(), SendFixture::kRecipient);
        QCOMPARE(watcher->property("amountBase").toLongLong(), amountBase);
        QCOMPARE(watcher->property("feeReserve").toLongLong(), reserve);

        // The fee column holds the reserve (gas limit × max fee), not a spent fee; for example
        // 42064 in the first row.
        const WalletTx tx = m_fixture.database->getTransaction(kHash);
        QCOMPARE(tx.amount, amountBase);
        QCOMPARE(tx.fee, reserve);
        // A pending send holds two negative entries, the amount first and then the fee reserve.
        QCOMPARE(ledgerRows(m_fixture.database->getLedgerEntries(kHash)),
            QStringList({ QStringLiteral("PENDING_OUT w-main SVQ %1").arg(-amountBase),
                QStringLiteral("FEE_RESERVED w-main SVQ %1").arg(-reserve) }));
    }

    void replyIsRecorded_data()
    {
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("confirmations");
        QTest::addColumn<bool>("reserved");
        QTest::addColumn<QByteArray>("rawHex");
        QTest::addColumn<QString>("blockHash");
        QTest::addColumn<qint64>("blockHeight");

        // A 0x-prefixed, 64-digit block hash; only its shape matters here.
        const QString block = QStringLiteral("0x") + QString(64, QLatin1Char('b'));
        // Status words are trimmed and matched regardless of case. A mined status that names a
        // block gives CONFIRMED with one confirmation and no reservation.
        QTest::newRow("mined status in capitals with blanks, in a named block")
            << sendResult({ { "wallet_record_status", "  Included_Block \t" }, { "mempool_admitted", true },
                   { "raw_transaction", "0xc0ffee" }, { "block_hash", block }, { "block_height", 12 } })
            << "CONFIRMED" << 1 << false << QByteArray("c0ffee") << block << qint64(12);
        // A block height sent as the text "7" is read as 7. raw_transaction without the 0x prefix
        // is stored the same as with it.
        QTest::newRow("final, its block height as text")
            << sendResult({ { "wallet_record_status", "FINAL" }, { "raw_transaction", "c0ffee" },
                   { "block_hash", block }, { "block_height", "7" } })
            << "CONFIRMED" << 1 << false << QByteArray("c0ffee") << block << qint64(7);
        // Mined in no block the reply names: pending until the first check finds the block.
        QTest::newRow("mined, no block named")
            << sendResult({ { "wallet_record_status", "mined" }, { "raw_transaction", "c0ffee" } }) << "MEMPOOL" << 0
            << true << QByteArray("c0ffee") << QString() << qint64(-1);
        // A height of -1 is not usable, so the block hash is dropped as well and the send stays
        // reserved in MEMPOOL. Without raw_transaction the stored bytes are empty.
        QTest::newRow("mined, a block hash without a usable height")
            << sendResult({ { "wallet_record_status", "confirmed" }, { "block_hash", block }, { "block_height", -1 } })
            << "MEMPOOL" << 0 << true << QByteArray() << QString() << qint64(-1);
        // A pending status ignores any block the reply names.
        QTest::newRow("pending and admitted, a block named all the same")
            << sendResult({ { "wallet_record_status", "mempool_accepted" }, { "mempool_admitted", true },
                   { "raw_transaction", "c0ffee" }, { "block_hash", block }, { "block_height", 3 } })
            << "MEMPOOL" << 0 << true << QByteArray("c0ffee") << QString() << qint64(-1);
        // Not admitted to the mempool, so the send is recorded as BROADCAST.
        QTest::newRow("pending, not admitted")
            << sendResult({ { "wallet_record_status", "broadcast" }, { "mempool_admitted", false } }) << "BROADCAST"
            << 0 << true << QByteArray() << QString() << qint64(-1);
        // With neither a status nor an admission flag the state is BROADCAST. The upper-case
        // 0xC0FFEE is stored as the bytes c0ffee.
        QTest::newRow("admission absent, no status") << sendResult({ { "raw_transaction", "0xC0FFEE" } }) << "BROADCAST"
                                                     << 0 << true << QByteArray("c0ffee") << QString() << qint64(-1);
    }

    void replyIsRecorded()
    {
        QFETCH(QJsonObject, result);
        QFETCH(QString, state);
        QFETCH(int, confirmations);
        QFETCH(bool, reserved);
        QFETCH(QByteArray, rawHex);
        QFETCH(QString, blockHash);
        QFETCH(qint64, blockHeight);

        replyWith(SendFixture::okReply(result));
        auto widget = readyScreen();
        QSignalSpy sent(widget.get(), &SendWidget::transactionSent);
        fill(widget.get(), 0.25);
        // Taken before the press so firstSeenAt can be shown to come from this send.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const auto log = pressSend(widget.get(), { QMessageBox::Yes, QMessageBox::Ok });
        QCOMPARE(log->titles.last(), QStringLiteral("Transaction Sent"));
        QCOMPARE(log->icons.last(), QMessageBox::Information);
        QCOMPARE(log->texts.last(), kHash);
        // The status line already names the hash while the success box is open.
        QCOMPARE(log->statusWhileOpen.last(), QStringLiteral("Submitted: %1").arg(kHash));
        QCOMPARE(sent.count(), 1);
        QCOMPARE(sent.first().first().toString(), kHash);

        const WalletTx tx = m_fixture.database->getTransaction(kHash);
        QCOMPARE(tx.txid, kHash);
        QCOMPARE(tx.direction, QStringLiteral("out"));
        QCOMPARE(tx.fromAccountId, QStringLiteral("w-main"));
        QCOMPARE(tx.toAddress, SendFixture::kRecipient);
        // 0.25 SVQ is 250000000 units. The fee is 21000 gas at 1 per gas.
        QCOMPARE(tx.amount, qint64(250000000));
        QCOMPARE(tx.fee, qint64(21000));
        QCOMPARE(tx.state, state);
        QCOMPARE(tx.confirmations, confirmations);
        QCOMPARE(tx.blockHeight, blockHeight);
        QCOMPARE(tx.blockHash, blockHash);
        QCOMPARE(tx.rawTx.toHex(), rawHex);
        QVERIFY(tx.firstSeenAt >= before);
        // A row just written has not been updated since it was first seen.
        QCOMPARE(tx.lastUpdateAt, tx.firstSeenAt);

        const QList<LedgerEntry> entries = m_fixture.database->getLedgerEntries(kHash);
        // A confirmed row keeps no reservation; every other state holds both entries.
        if (!reserved) {
            QVERIFY(entries.isEmpty());
        } else {
            QCOMPARE(ledgerRows(entries),
                QStringList({ "PENDING_OUT w-main SVQ -250000000", "FEE_RESERVED w-main SVQ -21000" }));
            // Both entries are stamped with the row's time. The amount entry's state version is
            // below the reserve's.
            QCOMPARE(entries.at(0).createdAt, tx.firstSeenAt);
            QCOMPARE(entries.at(1).createdAt, tx.firstSeenAt);
            QVERIFY(entries.at(0).stateVersion < entries.at(1).stateVersion);
        }

        // The form is cleared and Send waits for the next recipient.
        QVERIFY(SendFixture::child<QLineEdit>(widget.get(), "recipientEdit")->text().isEmpty());
        // The amount falls back to 0.000000001 SVQ, one base unit. With the recipient empty, Send
        // stays off.
        QCOMPARE(SendFixture::child<QDoubleSpinBox>(widget.get(), "amountSpin")->value(), 0.000000001);
        QVERIFY(SendFixture::child<QLabel>(widget.get(), "statusLabel")->text().isEmpty());
        QVERIFY(!sendButton(widget.get())->isEnabled());
        // The recipient of a recorded send is now the only recent recipient.
        QCOMPARE(QSettings().value(QStringLiteral("WalletQt/recentRecipients")).toStringList(),
            QStringList { SendFixture::kRecipient });
    }

    void failuresKeepTheForm_data()
    {
        QTest::addColumn<QJsonValue>("reply");
        QTest::addColumn<QString>("message"); // the start of the box's text
        // An empty result object reads as not admitted. A result that names other fields but no
        // hash gets the hash message instead.
        QTest::newRow("empty result") << QJsonValue(SendFixture::okReply(QJsonObject()))
                                      << "The transaction was not admitted by the node.";
        QTest::newRow("result not an object") << QJsonValue(SendFixture::okReply(QJsonArray { 1 }))
                                              << "The Solvane wallet backend returned an invalid response.";
        QTest::newRow("no hash") << QJsonValue(
            SendFixture::okReply(QJsonObject { { "wallet_record_status", "pending" } }))
                                 << "The node did not return a transaction hash.";
        QTest::newRow("empty hash") << QJsonValue(SendFixture::okReply(QJsonObject { { "tx_hash", "" } }))
                                    << "The node did not return a transaction hash.";
        // The bridge's markup must appear literally rather than be rendered. The box only has to
        // start with the message.
        QTest::newRow("bridge error, shown as plain text")
            << QJsonValue(QJsonObject { { "ok", false },
                   { "error",
                       QJsonObject { { "message", "The node refused the transaction: <b>insufficient</b> balance" },
                           { "details", "JSON-RPC error -32000" } } } })
            << "The node refused the transaction: <b>insufficient</b> balance";
    }

    void failuresKeepTheForm()
    {
        QFETCH(QJsonValue, reply);
        QFETCH(QString, message);

        replyWith(reply);
        auto widget = readyScreen();
        QSignalSpy errors(widget.get(), &SendWidget::error);
        QSignalSpy sent(widget.get(), &SendWidget::transactionSent);
        fill(widget.get(), 0.5);
        const auto log = pressSend(widget.get(), { QMessageBox::Yes, QMessageBox::Ok });
        QCOMPARE(log->titles.last(), QStringLiteral("Send Failed"));
        QCOMPARE(log->icons.last(), QMessageBox::Critical);
        // Only the start is compared, so text that follows the message does not fail the test.
        QVERIFY2(log->texts.last().startsWith(message), qPrintable(log->texts.last()));
        QCOMPARE(errors.count(), 1);
        // The error signal carries exactly the box's text.
        QCOMPARE(errors.first().first().toString(), log->texts.last());
        QCOMPARE(sent.count(), 0);

        QCOMPARE(
            SendFixture::child<QLabel>(widget.get(), "statusLabel")->text(), QStringLiteral("Transaction failed."));
        // The form keeps its recipient and amount, and Send is enabled again. Nothing is recorded
        // in the database or remembered in settings.
        QCOMPARE(SendFixture::child<QLineEdit>(widget.get(), "recipientEdit")->text(), SendFixture::kRecipient);
        QCOMPARE(SendFixture::child<QDoubleSpinBox>(widget.get(), "amountSpin")->value(), 0.5);
        QVERIFY(sendButton(widget.get())->isEnabled());
        QVERIFY(m_fixture.database->listTransactions(QStringLiteral("w-main")).isEmpty());
        QVERIFY(m_fixture.database->listLedgerEntries().isEmpty());
        QVERIFY(QSettings().value(QStringLiteral("WalletQt/recentRecipients")).toStringList().isEmpty());
    }

    void passwordGate_data()
    {
        QTest::addColumn<bool>("passwordSet");
        QTest::addColumn<bool>("required");
        QTest::addColumn<QString>("entry"); // what the user types; "<cancel>" cancels the prompt
        QTest::addColumn<bool>("confirm"); // the answer to the confirmation box
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("sends");

        const QStringList sentBoxes { "Confirm Transaction", "Transaction Sent" };
        // A prompt appears only when a password is set and the setting requires one; every other
        // combination goes straight to the confirmation.
        QTest::newRow("no password, flag on: no prompt") << false << true << "" << true << sentBoxes << true;
        QTest::newRow("password, flag off: no prompt") << true << false << "" << true << sentBoxes << true;
        QTest::newRow("right password") << true << true << "correct horse" << true << sentBoxes << true;
        // A wrong or empty password shows only the failure box, with no confirmation.
        QTest::newRow("wrong password") << true << true << "wrong horse" << true
                                        << QStringList { "Authorization Failed" } << false;
        QTest::newRow("empty password") << true << true << "" << true << QStringList { "Authorization Failed" }
                                        << false;
        // Cancelling the prompt shows no box at all and sends nothing.
        QTest::newRow("cancelled prompt") << true << true << "<cancel>" << true << QStringList() << false;
        // Declining the confirmation shows just that box.
        QTest::newRow("confirmation declined")
            << false << false << "" << false << QStringList { "Confirm Transaction" } << false;
    }

    void passwordGate()
    {
        QFETCH(bool, passwordSet);
        QFETCH(bool, required);
        QFETCH(QString, entry);
        QFETCH(bool, confirm);
        QFETCH(QStringList, boxes);
        QFETCH(bool, sends);

        if (passwordSet)
            SendFixture::setTransferPassword(QStringLiteral("correct horse"));
        QSettings().setValue(QStringLiteral("WalletQt/security/requireTransferPassword"), required);
        replyWith(SendFixture::okReply(sendResult({ { "wallet_record_status", "pending" } })));
        auto widget = readyScreen();
        fill(widget.get(), 0.5);

        // Same rule as the rows: the prompt needs both a stored password and the setting.
        const bool prompts = passwordSet && required;
        QStringList prompt;
        auto log = std::make_shared<BoxLog>();
        // One answer per expected box: Yes or No for the confirmation, as the row says, and Ok for
        // any other box.
        QList<QMessageBox::StandardButton> answers;
        for (const QString& box : boxes) {
            if (box == QLatin1String("Confirm Transaction"))
                answers << (confirm ? QMessageBox::Yes : QMessageBox::No);
            else
                answers << QMessageBox::Ok;
        }
        // Arms the box answers. With a prompt, this runs from inside the prompt handler after the
        // prompt is recorded, so the answers start with the box that follows it.
        const auto answerRest = [log, answers, &widget] { answerBoxes(log, answers, widget.get()); };
        if (prompts) {
            // Armed before the click, because the prompt's exec blocks the click until the prompt
            // closes.
            ModalDriver::onNextModal([&prompt, entry, answerRest](QWidget* modal) {
                auto* dialog = qobject_cast<QInputDialog*>(modal);
                // Any other modal is closed so the test cannot hang. prompt then stays empty and
                // the size check fails.
                if (!dialog) {
                    modal->close();
                    return;
                }
                auto* edit = dialog->findChild<QLineEdit*>();
                // Records the title, the label, the echo mode (-1 without a line edit) and the
                // initial text, which must be empty.
                prompt << dialog->windowTitle() << dialog->labelText() << QString::number(edit ? edit->echoMode() : -1)
                       << dialog->textValue();
                answerRest();
                if (entry == QLatin1String("<cancel>")) {
                    dialog->reject();
                    return;
                }
                dialog->setTextValue(entry);
                dialog->accept();
            });
        } else {
            answerRest();
        }
        QTest::mouseClick(sendButton(widget.get()), Qt::LeftButton);
        // Waits for the prompt's four recorded fields before waiting for the expected boxes.
        if (prompts)
            QTRY_COMPARE_WITH_TIMEOUT(prompt.size(), 4, kBoxWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(log->titles.size(), boxes.size(), kBoxWaitMs);
        QVERIFY(SendFixture::idle(widget.get()));
        QCOMPARE(log->titles, boxes);
        if (prompts) {
            QCOMPARE(prompt,
                QStringList({ "Transfer Password",
                    "Enter transfer password to send SVQ:", QString::number(QLineEdit::Password), "" }));
        }
        if (boxes.contains(QStringLiteral("Authorization Failed")))
            QCOMPARE(log->texts.first(), QStringLiteral("Transfer password is incorrect."));

        // Exactly one request when the row sends, none otherwise.
        QCOMPARE(m_fixture.takeRequests(QStringLiteral("send_transaction")).size(), sends ? 1 : 0);
        // A refused or declined send leaves the form intact with no status text.
        if (!sends) {
            QCOMPARE(SendFixture::child<QLineEdit>(widget.get(), "recipientEdit")->text(), SendFixture::kRecipient);
            QVERIFY(sendButton(widget.get())->isEnabled());
            QVERIFY(SendFixture::child<QLabel>(widget.get(), "statusLabel")->text().isEmpty());
        }
    }

    // The password typed and Return pressed twice, as a hurried user does: the first Return takes the prompt,
    // the second lands in the confirmation, whose default is No, and nothing is sent.
    void returnInTheConfirmationSendsNothing()
    {
        SendFixture::setTransferPassword(QStringLiteral("correct horse"));
        QSettings().setValue(QStringLiteral("WalletQt/security/requireTransferPassword"), true);
        replyWith(SendFixture::okReply(sendResult({ { "wallet_record_status", "pending" } })));
        auto widget = readyScreen();
        fill(widget.get(), 0.5);
        QVERIFY(sendButton(widget.get())->isEnabled());

        QStringList seen;
        bool defaultIsNo = false;
        ModalDriver::onNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QInputDialog*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            seen << dialog->windowTitle();
            // The confirmation's handler is armed before Return is pressed, so it is in place when
            // the confirmation opens.
            ModalDriver::onNextModal([&](QWidget* next) {
                auto* box = qobject_cast<QMessageBox*>(next);
                if (!box) {
                    next->close();
                    return;
                }
                seen << box->windowTitle();
                // Read before Return is pressed, so the check is of the button that Return will
                // trigger.
                defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
                QTest::keyClick(box, Qt::Key_Return);
            });
            QTest::keyClicks(dialog->findChild<QLineEdit*>(), QStringLiteral("correct horse"));
            QTest::keyClick(dialog->findChild<QLineEdit*>(), Qt::Key_Return);
        });
        QTest::mouseClick(sendButton(widget.get()), Qt::LeftButton);
        // The click returns once the confirmation has its answer: a Yes would have started the job by now.
        QCOMPARE(seen, QStringList({ "Transfer Password", "Confirm Transaction" }));
        QVERIFY(defaultIsNo);
        // No job has started, and the form is as it was before the press.
        QVERIFY(!widget->isTransferInProgress());
        QVERIFY(sendButton(widget.get())->isEnabled());
        QVERIFY(SendFixture::child<QLabel>(widget.get(), "statusLabel")->text().isEmpty());
        QCOMPARE(SendFixture::child<QLineEdit>(widget.get(), "recipientEdit")->text(), SendFixture::kRecipient);
    }

    // The status line speaks of the send just made: "Transaction failed." while its box is open (no longer
    // "Submitting transaction..."), kept through what is no edit (a balance update), gone at the next edit.
    void statusLineFollowsTheForm_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::newRow("amount") << "amount";
        QTest::newRow("recipient") << "recipient";
        QTest::newRow("fee tier") << "tier";
        QTest::newRow("raw payload") << "payload";
        QTest::newRow("local note") << "note";
    }

    void statusLineFollowsTheForm()
    {
        QFETCH(QString, edit);
        // A refusal with no details; the screen shows it in a Send Failed box.
        replyWith(QJsonObject { { "ok", false },
            { "error", QJsonObject { { "message", "The node refused the transaction: nonce too low" } } } });
        auto widget = readyScreen();
        fill(widget.get(), 0.5);
        auto* status = SendFixture::child<QLabel>(widget.get(), "statusLabel");
        const auto log = pressSend(widget.get(), { QMessageBox::Yes, QMessageBox::Ok });
        QCOMPARE(log->titles, QStringList({ "Confirm Transaction", "Send Failed" }));
        QCOMPARE(log->statusWhileOpen.last(), QStringLiteral("Transaction failed."));
        // Send is enabled again once the failure box has closed.
        QTRY_VERIFY_WITH_TIMEOUT(sendButton(widget.get())->isEnabled(), kBoxWaitMs);
        QCOMPARE(status->text(), QStringLiteral("Transaction failed."));
        // A balance update is no edit, so the status text must survive it.
        Q_EMIT m_fixture.engine->balanceUpdated(
            SendFixture::kSender, m_fixture.engine->getBalance(SendFixture::kSender));
        QCOMPARE(status->text(), QStringLiteral("Transaction failed."));

        // Each row makes exactly one edit, and any of them must clear the status.
        if (edit == QLatin1String("amount"))
            SendFixture::child<QDoubleSpinBox>(widget.get(), "amountSpin")->setValue(0.25);
        else if (edit == QLatin1String("recipient"))
            SendFixture::child<QLineEdit>(widget.get(), "recipientEdit")->setText(SendFixture::kSecondRecipient);
        else if (edit == QLatin1String("tier"))
            SendFixture::child<QComboBox>(widget.get(), "feeTierCombo")->setCurrentIndex(2);
        else if (edit == QLatin1String("payload"))
            SendFixture::child<QLineEdit>(widget.get(), "rawPayloadEdit")->setText(QStringLiteral("0xab"));
        else
            SendFixture::child<QLineEdit>(widget.get(), "localNoteEdit")->setText(QStringLiteral("rent"));
        QCOMPARE(status->text(), QString());
    }

    // Three moments at which a second press must do nothing: while the confirmation box of the first is
    // open, while its job runs, and while its success box is open.
    void onlyOneSendAtATime()
    {
        // The 1.5 s delay keeps the job running long enough for the presses made while it runs.
        replyWith(QJsonObject { { "delay_ms", 1500 },
            { "reply", SendFixture::okReply(sendResult({ { "wallet_record_status", "pending" } })) } });
        auto widget = readyScreen();
        fill(widget.get(), 0.5);
        auto* screen = widget.get();
        // Calls the slot directly, bypassing the disabled button, so the guard inside the slot is
        // what gets tested.
        const auto pressAgain = [screen] { QMetaObject::invokeMethod(screen, "onSendClicked", Qt::DirectConnection); };

        QStringList seen;
        QWidget* modalAfterSecondPress = nullptr;
        QWidget* confirmBox = nullptr;
        // A second press that got through would open a second box inside this handler and hang the test.
        ModalDriver::onNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            confirmBox = modal;
            seen << modal->windowTitle();
            pressAgain();
            // Taken after a press made while the confirmation is open; it must still be the
            // confirmation.
            modalAfterSecondPress = QApplication::activeModalWidget();
            ModalDriver::onNextModal([&](QWidget* next) {
                seen << next->windowTitle();
                // While the success box is open, Send is off, and a press must not open anything
                // over the box.
                QVERIFY(!sendButton(screen)->isEnabled());
                pressAgain();
                QCOMPARE(QApplication::activeModalWidget(), next);
                static_cast<QMessageBox*>(next)->button(QMessageBox::Ok)->click();
            });
            // Yes is clicked only after the next handler is armed, so that handler catches the
            // success box.
            box->button(QMessageBox::Yes)->click();
        });
        QTest::mouseClick(sendButton(screen), Qt::LeftButton);
        // The click returns once the confirmation is answered. The job is still running, so only
        // one box has been seen.
        QCOMPARE(seen, QStringList { "Confirm Transaction" });
        QVERIFY(confirmBox);
        QCOMPARE(modalAfterSecondPress, confirmBox);
        QVERIFY(!sendButton(screen)->isEnabled());
        // An edit while the job runs passes the form's checks again, and still Send stays disabled.
        SendFixture::child<QDoubleSpinBox>(screen, "amountSpin")->setValue(0.25);
        QVERIFY(!sendButton(screen)->isEnabled());
        // A direct press while the job runs must not start a second job.
        pressAgain();
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, kBoxWaitMs);
        QCOMPARE(seen.last(), QStringLiteral("Transaction Sent"));
        QVERIFY(SendFixture::idle(screen));
        // Checked again after idle, so a late third box would show up here.
        QCOMPARE(seen.size(), 2);
        QCOMPARE(m_fixture.takeRequests(QStringLiteral("send_transaction")).size(), 1);
        QCOMPARE(m_fixture.database->listTransactions(QStringLiteral("w-main")).size(), 1);
    }

    // A double click while the fee price is being fetched (it is stale, and the node is slow to give it):
    // the second click lands inside the first one's nested wait and must not start a second send.
    void secondClickDuringTheFeeWaitSendsNothing()
    {
        replyWith(QJsonObject { { "delay_ms", 1500 },
            { "reply",
                SendFixture::okReply(
                    sendResult({ { "wallet_record_status", "pending" }, { "mempool_admitted", true } })) } });
        auto widget = readyScreen();
        fill(widget.get(), 0.5);
        QVERIFY(sendButton(widget.get())->isEnabled());
        // A cache of zero makes the press fetch the fee price again. The injected 800 ms delay on
        // chain.getParams, for up to 100 calls, keeps that fetch waiting.
        widget->findChild<FeeEstimator*>()->setCacheDuration(0);
        QString error;
        m_fixture.node.call(QStringLiteral("dev.injectFault"),
            QJsonObject { { "method", "chain.getParams" }, { "kind", "delay" }, { "ms", 800 }, { "count", 100 } },
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // BoxAnswerer answers No to any second confirmation, but that box would still appear in
        // its titles and fail the final compare.
        BoxAnswerer boxes;
        auto* screen = widget.get();
        // Fires 300 ms in, inside the first press's wait for the fee, with both a button click and
        // a direct slot call.
        QTimer::singleShot(300, screen, [screen] {
            QTest::mouseClick(sendButton(screen), Qt::LeftButton);
            QMetaObject::invokeMethod(screen, "onSendClicked", Qt::DirectConnection);
        });
        QTest::mouseClick(sendButton(screen), Qt::LeftButton);
        // The first send's job runs on: Send stays off until its result has been handled.
        QVERIFY(!sendButton(screen)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(boxes.titles.contains(QStringLiteral("Transaction Sent")), kBoxWaitMs);
        QVERIFY(SendFixture::idle(screen));
        // Removes the delay so later tests get fee prices without it.
        m_fixture.node.call(QStringLiteral("dev.clearFaults"));

        QCOMPARE(boxes.titles, QStringList({ "Confirm Transaction", "Transaction Sent" }));
        QCOMPARE(m_fixture.takeRequests(QStringLiteral("send_transaction")).size(), 1);
        QCOMPARE(m_fixture.database->listTransactions(QString()).size(), 1);
    }

    // The send's failure text travels with its result: an address check that succeeds on the GUI thread
    // meanwhile empties the engine's shared last error, and must not blank the message.
    void failureTextSurvivesAnAddressCheckMeanwhile()
    {
        const QString refusal = QStringLiteral("The node refused the transaction: nonce too low");
        auto widget = readyScreen();
        fill(widget.get(), 0.5);
        QVERIFY(sendButton(widget.get())->isEnabled());
        // Set after fill, so the form's own address check ran without the 2.5 s delay. The send
        // then fails after 500 ms, well within the later check's delay.
        m_fixture.setReplies(
            { { QStringLiteral("list_wallets"),
                  SendFixture::okReply(QJsonObject { { QStringLiteral("wallets"), SendFixture::defaultWallets() } }) },
                { QStringLiteral("send_transaction"),
                    QJsonObject { { "delay_ms", 500 },
                        { "reply",
                            QJsonObject { { "ok", false },
                                { "error", QJsonObject { { "message", refusal }, { "details", "" } } } } } } },
                { QStringLiteral("validate_address_delay_ms"), 2500 } });

        BoxAnswerer boxes;
        QTest::mouseClick(sendButton(widget.get()), Qt::LeftButton);
        // BoxAnswerer answered Yes inside the click, so the job has started and only the
        // confirmation is logged.
        QCOMPARE(boxes.titles, QStringList { "Confirm Transaction" });
        // The job is running; this check blocks the GUI thread past the job's failure, then succeeds.
        SendFixture::child<QLineEdit>(widget.get(), "recipientEdit")->setText(SendFixture::kRecipient + " ");
        QTRY_COMPARE_WITH_TIMEOUT(boxes.titles.size(), 2, kBoxWaitMs);
        QCOMPARE(boxes.titles.last(), QStringLiteral("Send Failed"));
        // The box shows the refusal itself rather than an empty message.
        QCOMPARE(boxes.texts.last(), refusal);
    }

    // No answer to the broadcast: the node may hold the transaction, so it is recorded and watched, and the
    // user is warned against sending again instead of being told it failed or was sent.
    void unansweredBroadcastIsRecordedAndWatched()
    {
        QVERIFY(m_fixture.reset(SendFixture::defaultWallets(), true).isEmpty());
        // An unanswered broadcast that was not admitted; it is still recorded as BROADCAST with
        // both reservations.
        replyWith(SendFixture::okReply(sendResult({ { "wallet_record_status", "broadcast_unanswered" },
            { "mempool_admitted", false }, { "raw_transaction", "c0ffee" } })));
        auto widget = readyScreen();
        fill(widget.get(), 0.5);
        BoxAnswerer boxes;
        QTest::mouseClick(sendButton(widget.get()), Qt::LeftButton);
        // Waits for the confirmation and then for the outcome box.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.titles.size(), 2, kBoxWaitMs);
        QCOMPARE(boxes.titles.last(), QStringLiteral("Transaction Unconfirmed"));
        QCOMPARE(boxes.icons.last(), QMessageBox::Information);
        const QString text = boxes.texts.last();
        // The text must name the hash, say the node did not confirm receipt, point to the History
        // tab and warn about paying twice.
        for (const QString& part : { kHash, QStringLiteral("did not confirm that it received"),
                 QStringLiteral("keeps watching it"), QStringLiteral("History tab"), QStringLiteral("may pay twice") })
            QVERIFY2(text.contains(part), qPrintable(text));

        const WalletTx tx = m_fixture.database->getTransaction(kHash);
        QCOMPARE(tx.state, QStringLiteral("BROADCAST"));
        QCOMPARE(tx.rawTx.toHex(), QByteArray("c0ffee"));
        QCOMPARE(ledgerRows(m_fixture.database->getLedgerEntries(kHash)),
            QStringList({ "PENDING_OUT w-main SVQ -500000000", "FEE_RESERVED w-main SVQ -21000" }));
        // Only this send's hash is handed to the monitor.
        QCOMPARE(m_fixture.monitor->trackedTransactions(), QList<QString> { kHash });
        // The form is cleared, so the natural retry is not one click away.
        QVERIFY(SendFixture::child<QLineEdit>(widget.get(), "recipientEdit")->text().isEmpty());
    }

    // Once the bridge has announced the broadcast with the transaction's hash and bytes, only a result naming the
    // hash or a failure that says nothing was sent tell how the send ended. Every other answer leaves it open:
    // no "Send Failed" (a second click would pay twice), but the announced transaction recorded as broadcast,
    // with its reservation, and followed like any unanswered broadcast.
    void answerAfterTheBroadcastStage_data()
    {
        QTest::addColumn<QJsonValue>("reply");
        QTest::addColumn<bool>("unknown");
        QTest::addColumn<QString>("said"); // a part of the box's text

        // A bare string result carries no hash, so the outcome stays unknown and no particular
        // text is required.
        QTest::newRow("a result that is no object") << QJsonValue(SendFixture::okReply(kHash)) << true << QString();
        // An ok reply with no result is reported as an invalid response, but the outcome is still
        // unknown.
        QTest::newRow("ok alone") << QJsonValue(QJsonObject { { "ok", true } }) << true
                                  << "The Solvane wallet backend returned an invalid response.";
        QTest::newRow("a result without a hash")
            << QJsonValue(SendFixture::okReply(QJsonObject { { "wallet_record_status", "pending" } })) << true
            << QString();
        // The bridge's own error does not say not_sent, so it does not prove that nothing went
        // out.
        QTest::newRow("the bridge's own failure") << QJsonValue(QJsonObject { { "ok", false },
            { "error",
                QJsonObject { { "message", "The wallet bridge failed." }, { "details", "KeyboardInterrupt" } } } })
                                                  << true << "The wallet bridge failed.";
        // Only not_sent set to true turns this into a plain failure.
        QTest::newRow("a refusal that says nothing was sent") << QJsonValue(QJsonObject { { "ok", false },
            { "error",
                QJsonObject { { "message", "The node refused the transaction: nonce too low" },
                    { "not_sent", true } } } }) << false << "The node refused the transaction: nonce too low";
    }

    void answerAfterTheBroadcastStage()
    {
        QFETCH(QJsonValue, reply);
        QFETCH(bool, unknown);
        QFETCH(QString, said);

        QVERIFY(m_fixture.reset(SendFixture::defaultWallets(), true).isEmpty());
        // The stage line announces the hash and the raw bytes c0ffee before the reply arrives, so
        // the screen knows what was broadcast.
        replyWith(QJsonObject { { "stage", QStringLiteral("broadcasting %1 c0ffee").arg(kHash) }, { "reply", reply } });
        auto widget = readyScreen();
        fill(widget.get(), 0.5);
        BoxAnswerer boxes;
        QTest::mouseClick(sendButton(widget.get()), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.titles.size(), 2, kBoxWaitMs);
        const QString text = boxes.texts.last();
        if (!said.isEmpty())
            QVERIFY2(text.contains(said), qPrintable(text));
        const QString recipient = SendFixture::child<QLineEdit>(widget.get(), "recipientEdit")->text();
        // A plain failure keeps the form, records nothing and tracks nothing.
        if (!unknown) {
            QCOMPARE(boxes.titles.last(), QStringLiteral("Send Failed"));
            QCOMPARE(recipient, SendFixture::kRecipient);
            QVERIFY(m_fixture.database->listTransactions(QString()).isEmpty());
            QVERIFY(m_fixture.monitor->trackedTransactions().isEmpty());
            return;
        }
        QCOMPARE(boxes.titles.last(), QStringLiteral("Send Outcome Unknown"));
        QCOMPARE(boxes.icons.last(), QMessageBox::Warning);
        for (const QString& part : { kHash, QStringLiteral("outcome of this send is unknown"),
                 QStringLiteral("History tab"), QStringLiteral("may pay twice") })
            QVERIFY2(text.contains(part), qPrintable(text));
        // The form is cleared, as after an unanswered broadcast.
        QVERIFY(recipient.isEmpty());
        const WalletTx tx = m_fixture.database->getTransaction(kHash);
        QCOMPARE(tx.state, QStringLiteral("BROADCAST"));
        QCOMPARE(tx.rawTx.toHex(), QByteArray("c0ffee"));
        // The amount comes from the form: 0.5 SVQ is 500000000 units.
        QCOMPARE(tx.amount, qint64(500000000));
        QCOMPARE(ledgerRows(m_fixture.database->getLedgerEntries(kHash)),
            QStringList({ "PENDING_OUT w-main SVQ -500000000", "FEE_RESERVED w-main SVQ -21000" }));
        QCOMPARE(m_fixture.monitor->trackedTransactions(), QList<QString> { kHash });
    }

    // The database refuses the second reservation: nothing of the send is kept half-recorded, and the box
    // says so with the hash instead of "Transaction Sent".
    void unrecordedSendIsNotReportedAsSent()
    {
        replyWith(
            SendFixture::okReply(sendResult({ { "wallet_record_status", "pending" }, { "mempool_admitted", true } })));
        {
            // A second, named connection to the same SQLite file installs a trigger that aborts
            // every FEE_RESERVED insert.
            QSqlDatabase shell = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("trigger"));
            shell.setDatabaseName(m_fixture.dataDir + QStringLiteral("/wallet.db"));
            QVERIFY(shell.open());
            QSqlQuery query(shell);
            QVERIFY2(
                query.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON wallet_ledger_entry WHEN "
                                          "NEW.type = 'FEE_RESERVED' BEGIN SELECT RAISE(ABORT, 'disk says no'); END")),
                qPrintable(query.lastError().text()));
            // The scope ends the QSqlDatabase handle before removeDatabase, which Qt warns about
            // while a handle to the connection still exists.
            shell.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("trigger"));
        auto widget = readyScreen();
        QSignalSpy sent(widget.get(), &SendWidget::transactionSent);
        fill(widget.get(), 0.5);
        BoxAnswerer boxes;
        // The critical log line carrying the trigger's message is expected and does not fail the
        // test.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("disk says no")));
        QTest::mouseClick(sendButton(widget.get()), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.titles.size(), 2, kBoxWaitMs);
        QCOMPARE(boxes.titles.last(), QStringLiteral("Transaction Not Recorded"));
        QCOMPARE(boxes.icons.last(), QMessageBox::Warning);
        QVERIFY2(boxes.texts.last().contains(kHash), qPrintable(boxes.texts.last()));
        QVERIFY2(boxes.texts.last().contains(QStringLiteral("disk says no")), qPrintable(boxes.texts.last()));
        // The transaction row and the amount entry are absent as well as the refused reserve, so
        // nothing of the send is left half-written.
        QVERIFY(m_fixture.database->getTransaction(kHash).txid.isEmpty());
        QVERIFY(m_fixture.database->listLedgerEntries().isEmpty());
        // transactionSent is still emitted once, even though the send was not recorded.
        QCOMPARE(sent.count(), 1);
    }

    void recentRecipientsStayUniqueAndBounded_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("expected");
        const QString to = SendFixture::kRecipient;
        QStringList tenWithRecipientThird;
        // Ten stored entries, with the recipient at index 2.
        for (int i = 0; i < 10; ++i)
            tenWithRecipientThird << (i == 2 ? to : QStringLiteral("slvn1old%1").arg(i));
        // Expected order: the recipient first, then the nine other entries in their stored order.
        QStringList expectedMoved { to };
        for (const QString& entry : tenWithRecipientThird) {
            if (entry != to)
                expectedMoved << entry;
        }
        QTest::newRow("third moves to the front") << tenWithRecipientThird << expectedMoved;

        QStringList ten;
        for (int i = 0; i < 10; ++i)
            ten << QStringLiteral("slvn1old%1").arg(i);
        // With ten others stored, the newcomer goes first and the entry at index 9 drops, so the
        // list keeps ten.
        QStringList expectedDropped = QStringList { to } + ten.mid(0, 9);
        QTest::newRow("ten stored: the oldest drops") << ten << expectedDropped;
        QTest::newRow("none stored") << QStringList() << QStringList { to };
    }

    void recentRecipientsStayUniqueAndBounded()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, expected);
        QSettings().setValue(QStringLiteral("WalletQt/recentRecipients"), stored);
        replyWith(SendFixture::okReply(sendResult({ { "wallet_record_status", "pending" } })));
        auto widget = readyScreen();
        // Entered as a name with the address in angle brackets. The expected lists show only the
        // bare address, so it meets its stored duplicate.
        fill(widget.get(), 0.5, QStringLiteral("Carol <%1>").arg(SendFixture::kRecipient));
        pressSend(widget.get(), { QMessageBox::Yes, QMessageBox::Ok });
        QCOMPARE(QSettings().value(QStringLiteral("WalletQt/recentRecipients")).toStringList(), expected);
    }

    void trackedByTheMonitor()
    {
        QVERIFY(m_fixture.reset(SendFixture::defaultWallets(), true).isEmpty());
        replyWith(SendFixture::okReply(sendResult({ { "wallet_record_status", "pending" } })));
        auto widget = readyScreen();
        fill(widget.get(), 0.5);
        pressSend(widget.get(), { QMessageBox::Yes, QMessageBox::Ok });
        // A pending send is handed to the monitor as soon as it is recorded.
        QCOMPARE(m_fixture.monitor->trackedTransactions(), QList<QString> { kHash });
    }

    // The bridge says mined: whether or not it names the block, the first checks find the row where the node
    // has it, and nothing was reorganised.
    void minedReplyIsNotTakenForAReorganisation_data()
    {
        QTest::addColumn<bool>("blockNamed");
        QTest::newRow("the reply names its block") << true;
        QTest::newRow("the reply names no block") << false;
    }

    void minedReplyIsNotTakenForAReorganisation()
    {
        QFETCH(bool, blockNamed);
        QVERIFY(m_fixture.reset(SendFixture::defaultWallets(), true).isEmpty());
        // A transfer really mined on the node gives a hash, block and height that the node will
        // confirm.
        const QJsonObject status = minedTransfer(m_fixture.node);
        const QString hash = status.value(QStringLiteral("hash")).toString();
        const QString block = status.value(QStringLiteral("blockHash")).toString();
        // Falls back to -1 when missing, which the check below rejects.
        const qint64 height = status.value(QStringLiteral("blockNumber")).toInteger(-1);
        QVERIFY2(!block.isEmpty() && height > 0, qPrintable(QJsonDocument(status).toJson()));

        // A mined status. Without a named block the row starts unconfirmed until the monitor
        // checks the node.
        QJsonObject result { { "tx_hash", hash }, { "wallet_record_status", "included" }, { "mempool_admitted", true },
            { "raw_transaction", "c0ffee" } };
        if (blockNamed) {
            result.insert(QStringLiteral("block_hash"), block);
            result.insert(QStringLiteral("block_height"), height);
        }
        replyWith(SendFixture::okReply(result));
        TransactionMonitor* monitor = m_fixture.monitor.get();
        monitor->start();
        QSignalSpy reorged(monitor, &TransactionMonitor::transactionReorged);
        auto widget = readyScreen();
        fill(widget.get(), 0.25);
        const auto log = pressSend(widget.get(), { QMessageBox::Yes, QMessageBox::Ok });
        QCOMPARE(log->titles.last(), QStringLiteral("Transaction Sent"));
        // Two polls, each started only once the previous one has finished, followed by a final
        // wait for the second poll to end.
        for (int tick = 0; tick < 2; ++tick) {
            QVERIFY(QTest::qWaitFor([monitor] { return !monitor->isBusy(); }, kBoxWaitMs));
            QMetaObject::invokeMethod(monitor, "onPollTimer", Qt::DirectConnection);
        }
        QVERIFY(QTest::qWaitFor([monitor] { return !monitor->isBusy(); }, kBoxWaitMs));

        const WalletTx tx = m_fixture.database->getTransaction(hash);
        QCOMPARE(tx.state, QStringLiteral("CONFIRMED"));
        QCOMPARE(tx.blockHash, block);
        QCOMPARE(tx.blockHeight, height);
        // Once confirmed, the row no longer holds a reservation.
        QVERIFY(m_fixture.database->getLedgerEntries(hash).isEmpty());
        QCOMPARE(reorged.count(), 0);
    }

    // A send recorded in the block its reply names is watched in that block: the next tick after the block
    // leaves the chain reports the reorganisation.
    void blockNamedByTheReplyIsWatched()
    {
        QVERIFY(m_fixture.reset(SendFixture::defaultWallets(), true).isEmpty());
        const QJsonObject status = minedTransfer(m_fixture.node);
        const QString hash = status.value(QStringLiteral("hash")).toString();
        // The reply names the node's own block and number, so the row is recorded in the block the
        // node reports.
        replyWith(SendFixture::okReply(QJsonObject { { "tx_hash", hash }, { "wallet_record_status", "included" },
            { "block_hash", status.value(QStringLiteral("blockHash")) },
            { "block_height", status.value(QStringLiteral("blockNumber")) } }));
        TransactionMonitor* monitor = m_fixture.monitor.get();
        monitor->start();
        auto widget = readyScreen();
        fill(widget.get(), 0.25);
        pressSend(widget.get(), { QMessageBox::Yes, QMessageBox::Ok });
        QVERIFY(QTest::qWaitFor([monitor] { return !monitor->isBusy(); }, kBoxWaitMs));

        // Created after the send, so only the coming reorganisation is counted.
        QSignalSpy reorged(monitor, &TransactionMonitor::transactionReorged);
        // Takes the last block off the chain (depth 1), then polls once directly.
        m_fixture.node.call(QStringLiteral("dev.reorg"), QJsonObject { { "depth", 1 }, { "mode", "mempool" } });
        QMetaObject::invokeMethod(monitor, "onPollTimer", Qt::DirectConnection);
        QVERIFY(QTest::qWaitFor([monitor] { return !monitor->isBusy(); }, kBoxWaitMs));
        QCOMPARE(reorged.count(), 1);
        QCOMPARE(m_fixture.database->getTransaction(hash).state, QStringLiteral("MEMPOOL"));
    }

    void destroyedScreenStillRecordsItsSend_data()
    {
        QTest::addColumn<bool>("jobEnded");
        QTest::newRow("job still running") << false;
        QTest::newRow("job ended, its result not yet delivered") << true;
    }

    void destroyedScreenStillRecordsItsSend()
    {
        QFETCH(bool, jobEnded);
        QVERIFY(m_fixture.reset(SendFixture::defaultWallets(), true).isEmpty());
        replyWith(QJsonObject { { "delay_ms", 1000 },
            { "reply",
                SendFixture::okReply(
                    sendResult({ { "wallet_record_status", "pending" }, { "mempool_admitted", true } })) } });
        auto widget = readyScreen();
        fill(widget.get(), 0.5);
        // Only the confirmation is answered; the job runs on after the click returns.
        const auto log = pressSend(widget.get(), { QMessageBox::Yes });
        if (jobEnded)
            QVERIFY(QThreadPool::globalInstance()->waitForDone(kBoxWaitMs)); // no event loop: the signal waits
        // Destroys the screen before any result has been delivered to it.
        widget.reset();
        // Whatever the job had posted back is delivered now.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // No result box appears because the screen is gone, yet the send is recorded in MEMPOOL
        // with both reservations.
        QCOMPARE(log->titles, QStringList { "Confirm Transaction" });
        QCOMPARE(m_fixture.database->getTransaction(kHash).state, QStringLiteral("MEMPOOL"));
        QCOMPARE(ledgerRows(m_fixture.database->getLedgerEntries(kHash)),
            QStringList({ "PENDING_OUT w-main SVQ -500000000", "FEE_RESERVED w-main SVQ -21000" }));
        // The destroyed screen's send is not handed to the monitor.
        QVERIFY(m_fixture.monitor->trackedTransactions().isEmpty());
    }

    void germanLocaleStillSendsPointDecimals()
    {
        // German uses a comma as the decimal separator; the spin box must take it while the sent
        // amount keeps a point.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        replyWith(SendFixture::okReply(sendResult({ { "wallet_record_status", "pending" } })));
        auto widget = readyScreen();
        auto* amount = SendFixture::child<QDoubleSpinBox>(widget.get(), "amountSpin");
        amount->setFocus();
        amount->selectAll();
        // Typed with a comma after selecting the current value, as a German user would.
        QTest::keyClicks(amount, QStringLiteral("1,25"));
        QCOMPARE(amount->value(), 1.25);
        SendFixture::child<QLineEdit>(widget.get(), "recipientEdit")->setText(SendFixture::kRecipient);
        QVERIFY(SendFixture::settle(widget.get()));
        // The balance label still prints a point.
        QCOMPARE(SendFixture::child<QLabel>(widget.get(), "balanceLabel")->text(),
            QStringLiteral("Confirmed: 2.000000000 SVQ | Available: 2.000000000 SVQ"));
        m_fixture.takeRequests();

        const auto log = pressSend(widget.get(), { QMessageBox::Yes, QMessageBox::Ok });
        QCOMPARE(log->texts.first(), confirmationText("1.250000000", "0.000000001", "0.000021000", "1.250021000"));
        // The bridge receives a point decimal with 9 places; 1.25 SVQ is 1250000000 units.
        QCOMPARE(sentArgs().value(QStringLiteral("amount")).toString(), QStringLiteral("1.250000000"));
        QCOMPARE(m_fixture.database->getTransaction(kHash).amount, qint64(1250000000));
    }
};

// Hands the class to SOLVANE_TEST. The .moc include below is needed because Q_OBJECT is declared
// in this .cpp file.
SOLVANE_TEST(TestSendWidgetSubmit)
#include "TestSendWidgetSubmit.moc"
