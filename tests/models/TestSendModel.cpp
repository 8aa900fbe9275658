/*
 * Exercises the send model's arithmetic, checks and outcomes against a devnet node, a scripted
 * bridge and a real activity database, all held by SendFixture. Each test builds a fresh model
 * over the fixture's engine, client, database and monitor. init resets the wallets and waits for
 * the sender's 2 SVQ balance, so every amount rule starts from the same figure. Sends run prepare,
 * submit and settle in that order, with the bridge's replies scripted per row. Results are checked
 * both in what the model returns and in the rows and ledger entries it leaves behind.
 * Recent-recipient lists go through QSettings, which is cleared before each test.
 */
#include "SendFixture.h"
#include "TestRegistry.h"

#include "ledger/WalletDatabase.h"
#include "ledger/WalletTx.h"
#include "models/RecentRecipients.h"
#include "models/SendModel.h"
#include "node/FeeEstimator.h"
#include "wallet/AddressVerifier.h"
#include "wallet/WalletEngine.h"

#include <QFutureWatcher>
#include <QSettings>
#include <QTest>

#include <limits>
#include <memory>

namespace {
// Upper bound for the waits on the address verifier and the fee estimator.
const int kWaitMs = 20000;

// A draft from the funded sender to the first recipient, with a custom fee so that no node price is needed.
SendDraft draftWith(double amountSvq, double customFeeSvq, const QString& payload = QString())
{
    // With customFee set, the totals come from customFeeSvq alone. Amounts are in SVQ and become
    // base units at 1e9 per SVQ; for example, 1.5 becomes 1500000000.
    SendDraft draft;
    draft.accountId = QStringLiteral("w-main");
    draft.recipientText = SendFixture::kRecipient;
    draft.amountSvq = amountSvq;
    draft.customFee = true;
    draft.customFeeSvq = customFeeSvq;
    draft.rawPayloadText = payload;
    return draft;
}

QJsonObject sendReply(const QJsonObject& result)
{
    // Scripts the bridge to answer its send_transaction call with this result wrapped by okReply.
    return QJsonObject { { QStringLiteral("send_transaction"), SendFixture::okReply(result) } };
}
} // namespace

// The send model on its own: a devnet node for the balance and the fee price, the scripted bridge for the
// engine, and a real activity database; no widget.
class TestSendModel : public QObject
{
    Q_OBJECT

    SendFixture m_fixture;

    std::unique_ptr<SendModel> makeModel()
    {
        // A fresh model per test, over the fixture's shared engine, client, database and monitor.
        return std::make_unique<SendModel>(
            m_fixture.engine.get(), m_fixture.client.get(), m_fixture.database.get(), m_fixture.monitor.get());
    }

    // The checks of a draft once the bridge's verdict on its recipient has come back.
    static SendModel::Check checkWhenVerified(SendModel* model, const SendDraft& draft)
    {
        // The first check starts the verification of the recipient; its result is thrown away
        // because the verdict may not be in yet.
        model->check(draft);
        if (!QTest::qWaitFor([model] { return !model->addressVerifier()->isChecking(); }, kWaitMs))
            return SendModel::Check();
        // The second check sees the finished verdict, so the address message is settled.
        return model->check(draft);
    }

    static SendResult sendThrough(SendModel* model, const SendDraft& draft, SendModel::Pending* pending)
    {
        *pending = model->prepare(draft);
        // submit returns a future, and the watcher blocks until the bridge job ends. settle then
        // turns the job result into the outcome and any recorded row.
        QFutureWatcher<SendJobResult> watcher;
        watcher.setFuture(model->submit(pending->request));
        watcher.waitForFinished();
        return model->settle(*pending, watcher.result());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Cleared so that recent recipients and other stored settings start empty.
        QSettings().clear();
        const QString error = m_fixture.startNode();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init()
    {
        QSettings().clear();
        // Each test gets the default wallets again. It then waits for the node to report the
        // sender's balance, on which the totals and checks depend.
        const QString error = m_fixture.reset(SendFixture::defaultWallets());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(m_fixture.waitForBalance(SendFixture::kSender, quint64(SendFixture::kSenderBalance)));
    }

    void cleanup() { m_fixture.tearDown(); }

    void draftTotals_data()
    {
        // gas, reserve and total are in base units. The reserve is the gas limit times the custom
        // fee per gas, and the total is the amount plus the reserve.
        QTest::addColumn<double>("amountSvq");
        QTest::addColumn<double>("feeSvq");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<qint64>("gas");
        QTest::addColumn<qint64>("reserve");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("feeText");
        QTest::addColumn<bool>("warned");
        // 1.5 SVQ is 1500000000 units. 0.000000002 SVQ is 2 units per gas, so the reserve is 21000
        // × 2 = 42000 and the total is 1500042000.
        QTest::newRow("plain transfer") << 1.5 << 0.000000002 << QString() << qint64(21000) << qint64(42000)
                                        << qint64(1500042000)
                                        << QStringLiteral("Custom Max Fee/Gas: 0.000000002 SVQ | Reserve: "
                                                          "0.000042000 SVQ")
                                        << false;
        // 16 gas for each payload byte, "0x" or not.
        QTest::newRow("payload adds gas")
            << 1.0 << 0.000000001 << QStringLiteral("0xabcd") << qint64(21032) << qint64(21032) << qint64(1000021032)
            << QStringLiteral("Custom Max Fee/Gas: 0.000000001 SVQ | Reserve: "
                              "0.000021032 SVQ")
            << false;
        // More than 1% of the amount: 0.0021 SVQ of reserve on 0.1 SVQ.
        QTest::newRow("reserve above one percent")
            << 0.1 << 0.0000001 << QString() << qint64(21000) << qint64(2100000) << qint64(102100000)
            << QStringLiteral("Custom Max Fee/Gas: 0.000000100 SVQ | Reserve: 0.002100000 SVQ") << true;
        // Exactly 1% is no warning: the rule is "more than".
        QTest::newRow("reserve at one percent")
            << 0.021 << 0.00000001 << QString() << qint64(21000) << qint64(210000) << qint64(21210000)
            << QStringLiteral("Custom Max Fee/Gas: 0.000000010 SVQ | Reserve: 0.000210000 SVQ") << false;
        // A fee per gas this large would overflow the reserve: it is held at the largest amount, and so is
        // the total.
        QTest::newRow("reserve saturates")
            << 1.0 << 1000000000.0 << QString() << qint64(21000) << std::numeric_limits<qint64>::max()
            << std::numeric_limits<qint64>::max()
            << QStringLiteral("Custom Max Fee/Gas: 1000000000.000000000 SVQ | Reserve: 9223372036.854775807 SVQ")
            << true;
    }

    void draftTotals()
    {
        QFETCH(double, amountSvq);
        QFETCH(double, feeSvq);
        QFETCH(QString, payload);
        QFETCH(qint64, gas);
        QFETCH(qint64, reserve);
        QFETCH(qint64, total);
        QFETCH(QString, feeText);
        QFETCH(bool, warned);
        auto model = makeModel();
        const SendDraft draft = draftWith(amountSvq, feeSvq, payload);
        // For "reserve above one percent": 0.1 SVQ is 100000000 units, and 100 units per gas give
        // a reserve of 2100000, above the 1000000 that is 1%. At 0.021 SVQ the 210000 reserve
        // equals 1% exactly.
        const SendModel::Totals totals = model->totals(draft);
        // 0xabcd is two payload bytes, so the gas limit is 21000 + 2 × 16 = 21032.
        QCOMPARE(totals.gasLimit, gas);
        // In "reserve saturates", 1000000000 SVQ per gas times 21000 gas exceeds qint64, so the
        // reserve and the total both stop at its maximum.
        QCOMPARE(totals.reserve, reserve);
        QCOMPARE(totals.total, total);
        const SendModel::FeeLine line = model->feeLine(draft);
        QCOMPARE(line.text, feeText);
        // A non-empty warning is what flags a reserve above 1% of the amount.
        QCOMPARE(line.warning.isEmpty(), !warned);
        // The request carries what the totals were made of.
        const QJsonObject request = model->prepare(draft).request;
        // The prepared request carries the same gas limit and max fee as the totals it was built
        // from.
        QCOMPARE(request.value(QStringLiteral("gas_limit")).toInteger(), gas);
        QCOMPARE(request.value(QStringLiteral("max_fee")).toInteger(), totals.maxFee);
    }

    void maxLeavesTheReserve_data()
    {
        QTest::addColumn<double>("feeSvq");
        QTest::addColumn<double>("expected");
        // 2 SVQ less 21000 gas at 1000 base units.
        QTest::newRow("reserve taken off") << 0.000001 << 1.979;
        // 0.001 SVQ per gas is 1000000 units. Times 21000 gas, the reserve is 21 SVQ, beyond the 2
        // SVQ balance, so Max is 0.
        QTest::newRow("reserve beyond the balance") << 0.001 << 0.0;
        // The reserve saturates as in draftTotals, so nothing is left for the amount.
        QTest::newRow("reserve overflows") << 1000000000.0 << 0.0;
    }

    void maxLeavesTheReserve()
    {
        QFETCH(double, feeSvq);
        QFETCH(double, expected);
        auto model = makeModel();
        const std::optional<double> amount = model->maxAmount(draftWith(1.0, feeSvq));
        QVERIFY(amount.has_value());
        QCOMPARE(*amount, expected);
    }

    void maxWaitsForAPrice()
    {
        auto model = makeModel();
        SendDraft draft = draftWith(1.0, 0.000001);
        // Without a custom fee the model needs the node's base fee; before one is known, Max has
        // no value.
        draft.customFee = false;
        QVERIFY(!model->maxAmount(draft).has_value());
        // Once the node's price has come, Max leaves room for the reserve at that price.
        model->feeLine(draft);
        QVERIFY(QTest::qWaitFor([&] { return model->feeEstimator()->hasBaseFee(); }, kWaitMs));
        const std::optional<double> amount = model->maxAmount(draft);
        QVERIFY(amount.has_value());
        const qint64 reserve = model->totals(draft).reserve;
        QVERIFY(reserve > 0);
        // Max in base units (SVQ × 1e9, rounded) is the balance less the reserve at the node's
        // price.
        QCOMPARE(qint64(std::llround(*amount * 1e9)), SendFixture::kSenderBalance - reserve);
    }

    void checksFollowTheBalanceRule_data()
    {
        QTest::addColumn<double>("amountSvq");
        QTest::addColumn<QString>("nonce");
        QTest::addColumn<QString>("validAfter");
        QTest::addColumn<QString>("validUntil");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("addressMessage");
        const QString none;
        const QString insufficient = QStringLiteral("Insufficient available balance for amount plus fee reserve.");
        // The balance is 2 SVQ; the reserve at 1 base unit per gas is 21000 base units.
        QTest::newRow("amount and reserve fit exactly")
            << 1.999979 << none << none << none << none << SendFixture::kRecipient << true << none << none;
        // 1.999979 SVQ plus 21000 units is exactly 2000000000. One base unit more no longer fits.
        QTest::newRow("one base unit too many")
            << 1.999979001 << none << none << none << none << SendFixture::kRecipient << false << insufficient << none;
        // The completer's "label <address>" form is accepted as the recipient.
        QTest::newRow("label and address from the completer")
            << 1.0 << none << none << none << none << QStringLiteral("Bob <%1>").arg(SendFixture::kRecipient) << true
            << none << none;
        QTest::newRow("nonce not a number")
            << 1.0 << QStringLiteral("x") << none << none << none << SendFixture::kRecipient << false
            << QStringLiteral("Nonce must be a non-negative integer.") << none;
        // Equal bounds fail, because Valid Until must be strictly above Valid After.
        QTest::newRow("window the wrong way")
            << 1.0 << none << QStringLiteral("10") << QStringLiteral("10") << none << SendFixture::kRecipient << false
            << QStringLiteral("Valid Until must be greater than Valid After.") << none;
        // 0xabc has an odd number of hex digits after the prefix.
        QTest::newRow("odd payload") << 1.0 << none << none << none << QStringLiteral("0xabc")
                                     << SendFixture::kRecipient << false
                                     << QStringLiteral("Raw payload must be even-length hexadecimal.") << none;
        // The last failure is the one shown.
        QTest::newRow("balance and payload both wrong")
            << 5.0 << none << none << none << QStringLiteral("zz") << SendFixture::kRecipient << false
            << QStringLiteral("Raw payload must be even-length hexadecimal.") << none;
        // An invalid address reports through addressMessage and leaves message empty.
        QTest::newRow("recipient invalid") << 1.0 << none << none << none << none << QStringLiteral("slvn1nope")
                                           << false << none << QStringLiteral("Recipient address is invalid.");
        // Blank recipient text is invalid, yet it shows neither message.
        QTest::newRow("recipient empty") << 1.0 << none << none << none << none << QStringLiteral("  ") << false << none
                                         << none;
    }

    void checksFollowTheBalanceRule()
    {
        QFETCH(double, amountSvq);
        QFETCH(QString, nonce);
        QFETCH(QString, validAfter);
        QFETCH(QString, validUntil);
        QFETCH(QString, payload);
        QFETCH(QString, recipient);
        QFETCH(bool, valid);
        QFETCH(QString, message);
        QFETCH(QString, addressMessage);
        auto model = makeModel();
        // A fee of 1 unit per gas, so the reserve is the 21000 units that the rows' amounts
        // assume.
        SendDraft draft = draftWith(amountSvq, 0.000000001, payload);
        draft.recipientText = recipient;
        draft.nonceText = nonce;
        draft.validAfterText = validAfter;
        draft.validUntilText = validUntil;
        const SendModel::Check check = checkWhenVerified(model.get(), draft);
        QCOMPARE(check.valid, valid);
        QCOMPARE(check.message, message);
        QCOMPARE(check.addressMessage, addressMessage);
    }

    void lockedOrNoAccountNeverSends()
    {
        auto model = makeModel();
        SendDraft draft = draftWith(1.0, 0.000000001);
        // A draft with no account selected never passes the check.
        draft.accountId.clear();
        QVERIFY(!checkWhenVerified(model.get(), draft).valid);
        QVERIFY(model->canSendFrom(QStringLiteral("w-main")));
        // Locking the engine's wallet makes the account unusable both for sending and in the
        // account list.
        m_fixture.engine->lockWallet();
        QVERIFY(!model->canSendFrom(QStringLiteral("w-main")));
        QVERIFY(!checkWhenVerified(model.get(), draftWith(1.0, 0.000000001)).valid);
        QVERIFY(!model->accountList(QString()).usable);
    }

    void results_data()
    {
        QTest::addColumn<QJsonObject>("replies");
        QTest::addColumn<bool>("rowTaken"); // a row of the same hash exists already
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message"); // the start of what the screen shows
        QTest::addColumn<QString>("state"); // of the recorded row; empty: none written by this send
        QTest::addColumn<qint64>("blockHeight");
        QTest::addColumn<int>("entries"); // ledger entries of the hash
        // Every scripted reply names this hash, so the recorded row and its ledger entries can be
        // looked up by it.
        const QString hash = QStringLiteral("0xfeed01");
        const auto reply = [&hash](QJsonObject fields) {
            fields.insert(QStringLiteral("tx_hash"), hash);
            return sendReply(fields);
        };
        // Admitted to the pool, the send is recorded as MEMPOOL with two ledger entries, the
        // reservations of a pending row.
        QTest::newRow("sent, in the pool")
            << reply({ { QStringLiteral("mempool_admitted"), true } }) << false << int(SendResult::Kind::Sent) << hash
            << QStringLiteral("MEMPOOL") << qint64(-1) << 2;
        // Without an admission flag the send still counts as Sent, but is recorded only as
        // BROADCAST.
        QTest::newRow("sent, broadcast only") << reply({}) << false << int(SendResult::Kind::Sent) << hash
                                              << QStringLiteral("BROADCAST") << qint64(-1) << 2;
        // The status " Confirmed ", with its blanks and capital, is taken as confirmed. The block
        // height is given as text and read as 7. A confirmed row holds no reservations.
        QTest::newRow("mined in a named block")
            << reply({ { QStringLiteral("wallet_record_status"), QStringLiteral(" Confirmed ") },
                   { QStringLiteral("block_hash"), QStringLiteral("0xb10c") },
                   { QStringLiteral("block_height"), QStringLiteral("7") } })
            << false << int(SendResult::Kind::Sent) << hash << QStringLiteral("CONFIRMED") << qint64(7) << 0;
        // Its block is filled in by the monitor's first check (a confirmed row in no block would be taken for
        // a reorganisation); until then it holds its reservations as a pending row does.
        QTest::newRow("mined in a block not named")
            << reply({ { QStringLiteral("wallet_record_status"), QStringLiteral("mined") } }) << false
            << int(SendResult::Kind::Sent) << hash << QStringLiteral("MEMPOOL") << qint64(-1) << 2;
        // The message starts with this warning and, as results checks, also names the hash.
        QTest::newRow("broadcast never answered")
            << reply({ { QStringLiteral("wallet_record_status"), QStringLiteral("broadcast_unanswered") } }) << false
            << int(SendResult::Kind::Unconfirmed)
            << QStringLiteral("The node did not confirm that it received this transaction")
            << QStringLiteral("BROADCAST") << qint64(-1) << 2;
        // A row with this hash exists already, so the insert fails: the send went out, but nothing
        // of it is written.
        QTest::newRow("row cannot be written")
            << reply({ { QStringLiteral("mempool_admitted"), true } }) << true << int(SendResult::Kind::NotRecorded)
            << QStringLiteral("The transaction was sent, but the wallet could not record it") << QString() << qint64(-1)
            << 0;
        // The bridge's own error message is shown as it is.
        QTest::newRow("bridge refused") << QJsonObject { { QStringLiteral("send_transaction"),
            QJsonObject { { QStringLiteral("ok"), false },
                { QStringLiteral("error"),
                    QJsonObject { { QStringLiteral("message"), QStringLiteral("nonce too low") } } } } } }
                                        << false << int(SendResult::Kind::Failed) << QStringLiteral("nonce too low")
                                        << QString() << qint64(-1) << 0;
        // An ok reply with an empty result counts as not admitted.
        QTest::newRow("empty result") << sendReply({}) << false << int(SendResult::Kind::Failed)
                                      << QStringLiteral("The transaction was not admitted by the node.") << QString()
                                      << qint64(-1) << 0;
        // Even an admitted send fails when no tx_hash is given.
        QTest::newRow("no hash") << sendReply({ { QStringLiteral("mempool_admitted"), true } }) << false
                                 << int(SendResult::Kind::Failed)
                                 << QStringLiteral("The node did not return a transaction hash.") << QString()
                                 << qint64(-1) << 0;
    }

    void results()
    {
        QFETCH(QJsonObject, replies);
        QFETCH(bool, rowTaken);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(QString, state);
        QFETCH(qint64, blockHeight);
        QFETCH(int, entries);
        const QString hash = QStringLiteral("0xfeed01");
        // Pre-inserts a BROADCAST row with the same hash from w-spare, so the send's own insert of
        // that hash fails.
        if (rowTaken) {
            WalletTx taken;
            taken.txid = hash;
            taken.direction = QStringLiteral("out");
            taken.fromAccountId = QStringLiteral("w-spare");
            taken.toAddress = SendFixture::kThirdRecipient;
            taken.state = QStringLiteral("BROADCAST");
            QVERIFY(m_fixture.database->applyTransactionState(taken, WalletDatabase::RowWrite::Insert));
        }
        // The bridge answers with this row's scripted replies.
        m_fixture.setReplies(replies);
        auto model = makeModel();
        SendModel::Pending pending;
        const SendResult result = sendThrough(model.get(), draftWith(1.5, 0.000000002), &pending);
        QCOMPARE(int(result.kind), kind);
        QVERIFY2(result.message.startsWith(message), qPrintable(result.message));
        // None of these rows leaves the outcome unknown; that case is covered by
        // bridgeGoneAfterSigningIsNoPlainFailure.
        QVERIFY(!result.outcomeUnknown());
        // A failed send has no hash to compare.
        if (kind != int(SendResult::Kind::Failed))
            QCOMPARE(result.txHash, hash);
        if (kind == int(SendResult::Kind::NotRecorded) || kind == int(SendResult::Kind::Unconfirmed))
            QVERIFY(result.message.contains(hash));

        // Exactly one send_transaction request reaches the bridge for each send.
        const QList<QJsonObject> sent = m_fixture.takeRequests(QStringLiteral("send_transaction"));
        QCOMPARE(sent.size(), 1);
        const QJsonObject args = sent.first().value(QStringLiteral("args")).toObject();
        // The request fields may sit under "args" or at the top level; both forms are accepted.
        const QJsonObject request = args.isEmpty() ? sent.first() : args;
        // The amount goes out as text with nine decimals.
        QCOMPARE(request.value(QStringLiteral("amount")).toString(), QStringLiteral("1.500000000"));

        const WalletTx row = m_fixture.database->getTransaction(hash);
        if (state.isEmpty()) {
            // Nothing written by this send: no row, or only the one that was there before.
            QCOMPARE(row.fromAccountId, rowTaken ? QStringLiteral("w-spare") : QString());
        } else {
            QCOMPARE(row.state, state);
            QCOMPARE(row.fromAccountId, QStringLiteral("w-main"));
            QCOMPARE(row.toAddress, SendFixture::kRecipient);
            QCOMPARE(row.amount, qint64(1500000000));
            // The stored fee is the reserve: 21000 gas at 2 units per gas.
            QCOMPARE(row.fee, qint64(42000));
            // A block height of -1 means no block.
            QCOMPARE(row.blockHeight, blockHeight);
        }
        // Pending rows have two entries. Confirmed rows, and sends that wrote nothing, have none.
        QCOMPARE(int(m_fixture.database->getLedgerEntries(hash).size()), entries);
    }

    // Killed or dead once it had begun to broadcast, without a transaction named: no failure the user could
    // take for "nothing went out", and nothing to record.
    void bridgeGoneAfterSigningIsNoPlainFailure()
    {
        auto model = makeModel();
        const SendModel::Pending pending = model->prepare(draftWith(1.0, 0.000000001));
        // An outcome marked unknown, with no result and only the error text "killed".
        SubmitOutcome unknown;
        unknown.unknown = true;
        // The error text follows the explanation after a blank line.
        const SendResult result = model->settle(pending, SendJobResult { {}, QStringLiteral("killed"), unknown });
        QCOMPARE(result.kind, SendResult::Kind::Unknown);
        QVERIFY(result.outcomeUnknown());
        QVERIFY2(result.message.startsWith(QStringLiteral("The wallet bridge did not say whether")),
            qPrintable(result.message));
        QVERIFY(result.message.endsWith(QStringLiteral("\n\nkilled")));
        // No hash was named, so neither a transaction nor a ledger entry is recorded.
        QVERIFY(m_fixture.database->listTransactions(QString()).isEmpty());
        QVERIFY(m_fixture.database->listLedgerEntries().isEmpty());
    }

    void recentRecipients_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("first") << QStringList() << QStringLiteral("a") << QStringList { QStringLiteral("a") };
        QTest::newRow("third moves to the front")
            << QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") } << QStringLiteral("c")
            << QStringList { QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b") };
        // A list already at kMaxEntries. Remembering "new" puts it first and drops the last,
        // oldest entry.
        QStringList ten;
        for (int i = 0; i < RecentRecipients::kMaxEntries; ++i)
            ten << QString::number(i);
        QStringList tenAfter = QStringList { QStringLiteral("new") } + ten.mid(0, RecentRecipients::kMaxEntries - 1);
        QTest::newRow("oldest drops out") << ten << QStringLiteral("new") << tenAfter;
        // Addresses that differ only in case are separate entries.
        QTest::newRow("case counts") << QStringList { QStringLiteral("A") } << QStringLiteral("a")
                                     << QStringList { QStringLiteral("a"), QStringLiteral("A") };
    }

    void recentRecipients()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, address);
        QFETCH(QStringList, after);
        // Seeds the stored list directly under the settings key that load reads.
        QSettings().setValue(QString::fromLatin1(RecentRecipients::kSettingsKey), before);
        RecentRecipients::remember(address);
        QCOMPARE(RecentRecipients::load(), after);
    }

    void completerEntriesPutContactsFirst()
    {
        Contact bob;
        bob.label = QStringLiteral("Bob");
        bob.address = SendFixture::kRecipient;
        Contact bare;
        bare.address = SendFixture::kSecondRecipient;
        // Each labelled contact gives its "label <address>" form and then its bare address, and an
        // unlabelled one gives only its address. A repeated contact is repeated. Recent addresses
        // come last, except those already listed: the recent kRecipient is dropped and
        // kThirdRecipient is kept.
        const QStringList entries = RecentRecipients::completerEntries(
            { bob, bare, bob }, { SendFixture::kThirdRecipient, SendFixture::kRecipient });
        const QStringList expected { QStringLiteral("Bob <%1>").arg(SendFixture::kRecipient), SendFixture::kRecipient,
            SendFixture::kSecondRecipient, QStringLiteral("Bob <%1>").arg(SendFixture::kRecipient),
            SendFixture::kRecipient, SendFixture::kThirdRecipient };
        QCOMPARE(entries, expected);
    }
};

SOLVANE_TEST(TestSendModel)
#include "TestSendModel.moc"
