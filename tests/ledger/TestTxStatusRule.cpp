/*
 * Checks the pure decision function TxStatusRule::decide, which takes a stored WalletTx row, the
 * node's status report, how the check was asked and the current time. It returns a Move made of an
 * optional row to write, what to tell the user and a follow-up action. The stored() and report()
 * helpers build the row and the answer from a state word and a node word. Block fields are filled
 * only for states and words that sit in a block, so the sameBlock flag alone decides whether the
 * answer's block matches the recorded one. Other tests check each move of TxStatusRule::table()
 * against TxState::canMove, and check refusalIsFinal against a refusal text and raw bytes.
 */
#include "TestRegistry.h"

#include "core/TxState.h"
#include "ledger/TxStatusRule.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {
using Rule = TxStatusRule;
using Tell = TxStatusRule::Tell;
using Then = TxStatusRule::Then;
using Asked = TxStatusRule::Asked;

// stored() and report(word, true) both use this block and height, so a same-block answer matches
// the row exactly; report(word, false) answers with "0xb2" at height 41 instead.
const QString kBlock = QStringLiteral("0xb1");
const qint64 kHeight = 40;
// Passed to decide as the current time; every written row must come back with this as its
// lastUpdateAt.
const qint64 kNow = 1'700'000'000'000;

// Only CONFIRMED and FAILED rows get a block: the others get an empty hash, height -1 and zero
// confirmations, and FAILED alone gets a failure reason.
WalletTx stored(const QString& state)
{
    WalletTx row;
    row.txid = QStringLiteral("0x7e");
    row.direction = QStringLiteral("out");
    row.state = state;
    row.amount = 5;
    row.fee = 2;
    const bool inBlock = state == QLatin1String("CONFIRMED") || state == QLatin1String("FAILED");
    row.blockHash = inBlock ? kBlock : QString();
    row.blockHeight = inBlock ? kHeight : -1;
    row.confirmations = inBlock ? 3 : 0;
    row.failureReason = state == QLatin1String("FAILED") ? QStringLiteral("out of gas") : QString();
    return row;
}

// The node's answer: its word, in the recorded block or in another one.
NodeTxStatus::Report report(const QString& word, bool sameBlock = true)
{
    NodeTxStatus::Report report;
    report.word = word;
    // Only these three words put the answer in a block; pending, rejected, not_found, reorged_out
    // and an unlisted word such as queued get none.
    const bool inBlock
        = word == QLatin1String("confirmed") || word == QLatin1String("finalized") || word == QLatin1String("failed");
    // For example, report("confirmed", false) gives hash "0xb2" and height 41, while
    // report("pending", false) still gives an empty hash and -1, because sameBlock only matters
    // for in-block words.
    report.blockHash = !inBlock ? QString() : sameBlock ? kBlock : QStringLiteral("0xb2");
    report.height = !inBlock ? -1 : sameBlock ? kHeight : kHeight + 1;
    report.confirmations = 1;
    // Any word but failed gets "Transaction <word>", which is the reason a DROPPED row written
    // from "rejected" must carry.
    report.reason = word == QLatin1String("failed") ? QStringLiteral("claim: seat is taken")
                                                    : QStringLiteral("Transaction ") + word;
    return report;
}

// Compact JSON with a nonce and a valid_until height, read by refusalIsFinal as the signed bytes;
// the "open" rows pass 0.
QByteArray rawValidUntil(qint64 height)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("nonce"), 3 }, { QStringLiteral("valid_until"), height } })
        .toJson(QJsonDocument::Compact);
}
} // namespace

// QTest::addColumn and QFETCH need these enum types registered as metatypes.
Q_DECLARE_METATYPE(TxStatusRule::Tell)
Q_DECLARE_METATYPE(TxStatusRule::Then)
Q_DECLARE_METATYPE(TxStatusRule::Asked)

class TestTxStatusRule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every move the table makes is one the database takes: a move it would refuse would be told to the user
    // and never recorded.
    void everyMoveIsOneTheStateMachineTakes()
    {
        // A rule with no target writes nothing, so there is no move to check; otherwise each state
        // in rule.from must be able to move to the target.
        for (const TxStatusRule::Rule& rule : TxStatusRule::table()) {
            if (!rule.to)
                continue;
            for (TxState::Value from : rule.from)
                QVERIFY2(TxState::canMove(TxState::word(from), TxState::word(*rule.to)),
                    qPrintable(TxState::word(from) + QStringLiteral(" -> ") + TxState::word(*rule.to)));
        }
    }

    // Columns are the stored state, the node's word, whether its block is the recorded one, how
    // the check was asked, the state written, what is told and what follows.
    void decide_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("sameBlock");
        QTest::addColumn<Asked>("asked");
        QTest::addColumn<QString>("to"); // empty: nothing written
        QTest::addColumn<Tell>("tell");
        QTest::addColumn<Then>("then");
        // The same answer can lead to different results depending on Asked: REORGED with
        // "rejected" becomes DROPPED at a check but is left alone after a reorg, and REORGED with
        // "not_found" becomes DROPPED after a reorg but asks for Resend at a check.
        const Asked check = Asked::Check;
        const Asked again = Asked::AfterReorg;
        QTest::newRow("broadcast seen in the pool")
            << "BROADCAST"
            << "pending" << true << check << "MEMPOOL" << Tell::Seen << Then::Nothing;
        QTest::newRow("pool row still pending")
            << "MEMPOOL"
            << "pending" << true << check << "" << Tell::Nothing << Then::RestoreLedger;
        QTest::newRow("mined") << "MEMPOOL"
                               << "finalized" << true << check << "CONFIRMED" << Tell::Mined << Then::Nothing;
        QTest::newRow("mined as failed") << "BROADCAST"
                                         << "failed" << true << check << "FAILED" << Tell::Failed << Then::Nothing;
        QTest::newRow("dropped by the node")
            << "MEMPOOL"
            << "rejected" << true << check << "DROPPED" << Tell::Dropped << Then::Nothing;
        QTest::newRow("pool row the node lost") << "MEMPOOL"
                                                << "not_found" << true << check << "" << Tell::Nothing << Then::Resend;
        QTest::newRow("broadcast the node never had")
            << "BROADCAST"
            << "not_found" << true << check << "" << Tell::Nothing << Then::Resend;
        // On a CONFIRMED or FAILED row, an answer with the same outcome in the same block writes
        // nothing, while another block, another outcome or reorged_out asks for Reorg.
        QTest::newRow("confirmed, same block") << "CONFIRMED"
                                               << "confirmed" << true << check << "" << Tell::Nothing << Then::Nothing;
        QTest::newRow("confirmed, another block")
            << "CONFIRMED"
            << "confirmed" << false << check << "" << Tell::Nothing << Then::Reorg;
        QTest::newRow("confirmed, now failed in it") << "CONFIRMED"
                                                     << "failed" << true << check << "" << Tell::Nothing << Then::Reorg;
        QTest::newRow("confirmed, back in the pool")
            << "CONFIRMED"
            << "pending" << true << check << "" << Tell::Nothing << Then::Nothing;
        QTest::newRow("failed, same block") << "FAILED"
                                            << "failed" << true << check << "" << Tell::Nothing << Then::Nothing;
        QTest::newRow("failed, in another block") << "FAILED"
                                                  << "failed" << false << check << "" << Tell::Nothing << Then::Reorg;
        QTest::newRow("failed, now carried out") << "FAILED"
                                                 << "confirmed" << true << check << "" << Tell::Nothing << Then::Reorg;
        QTest::newRow("failed, reorganised out")
            << "FAILED"
            << "reorged_out" << true << check << "" << Tell::Nothing << Then::Reorg;
        QTest::newRow("failed, unknown to the node")
            << "FAILED"
            << "not_found" << true << check << "" << Tell::Nothing << Then::Nothing;
        QTest::newRow("reorganised, mined as failed")
            << "REORGED"
            << "failed" << false << again << "FAILED" << Tell::Failed << Then::Nothing;
        QTest::newRow("reorganised, gone from the new chain")
            << "REORGED"
            << "not_found" << true << again << "DROPPED" << Tell::Dropped << Then::Nothing;
        QTest::newRow("reorganised, refused when asked again")
            << "REORGED"
            << "rejected" << true << again << "" << Tell::Nothing << Then::Nothing;
        QTest::newRow("reorganised out, asked again")
            << "CONFIRMED"
            << "reorged_out" << true << again << "" << Tell::Nothing << Then::Nothing;
        QTest::newRow("reorganised, refused at a check")
            << "REORGED"
            << "rejected" << true << check << "DROPPED" << Tell::Dropped << Then::Nothing;
        QTest::newRow("reorganised, unknown at a check")
            << "REORGED"
            << "not_found" << true << check << "" << Tell::Nothing << Then::Resend;
        // A DROPPED row the node reports mined is written, even in a block other than the recorded
        // one, with its own tell for a send mined after a drop.
        QTest::newRow("dropped, mined after all")
            << "DROPPED"
            << "confirmed" << false << check << "CONFIRMED" << Tell::MinedAfterDrop << Then::Nothing;
        QTest::newRow("dropped, mined as failed")
            << "DROPPED"
            << "failed" << false << check << "FAILED" << Tell::Failed << Then::Nothing;
        QTest::newRow("dropped, in a pool again") << "DROPPED"
                                                  << "pending" << true << check << "" << Tell::Nothing << Then::Nothing;
        QTest::newRow("dropped, still unknown")
            << "DROPPED"
            << "not_found" << true << check << "" << Tell::Nothing << Then::AskNonce;
        // A FINAL row ignores any answer, and a word outside every list changes nothing.
        QTest::newRow("final, whatever is said") << "FINAL"
                                                 << "rejected" << true << check << "" << Tell::Nothing << Then::Nothing;
        QTest::newRow("a word of no list") << "MEMPOOL"
                                           << "queued" << true << check << "" << Tell::Nothing << Then::Nothing;
    }

    void decide()
    {
        QFETCH(QString, state);
        QFETCH(QString, word);
        QFETCH(bool, sameBlock);
        QFETCH(Asked, asked);
        QFETCH(QString, to);
        QFETCH(Tell, tell);
        QFETCH(Then, then);
        const WalletTx row = stored(state);
        const NodeTxStatus::Report answer = report(word, sameBlock);
        const TxStatusRule::Move move = TxStatusRule::decide(row, answer, asked, kNow);
        // An empty `to` stands for no row written, so one column covers both whether a row is
        // written and which state it has.
        QCOMPARE(move.row ? move.row->state : QString(), to);
        QCOMPARE(move.tell, tell);
        QCOMPARE(move.then, then);
        if (!move.row)
            return;
        // The written row: stamped, and where the answer puts it.
        const WalletTx& written = *move.row;
        QCOMPARE(written.txid, row.txid);
        QCOMPARE(written.lastUpdateAt, kNow);
        // In-block targets take the hash and height from the answer, not from the stored row;
        // CONFIRMED also clears any failure reason.
        if (to == QLatin1String("CONFIRMED") || to == QLatin1String("FAILED")) {
            QCOMPARE(written.blockHash, answer.blockHash);
            QCOMPARE(written.blockHeight, answer.height);
            QCOMPARE(written.failureReason, to == QLatin1String("FAILED") ? answer.reason : QString());
        } else if (to == QLatin1String("MEMPOOL")) {
            QCOMPARE(written.blockHeight, qint64(-1));
            QCOMPARE(written.blockHash, QString());
        } else if (to == QLatin1String("DROPPED")) {
            QCOMPARE(written.failureReason,
                word == QLatin1String("not_found") ? TxStatusRule::kReorgDropReason : answer.reason);
        }
    }

    // Each row gives a refusal text, the signed bytes and whether the refusal is final; the next
    // block height passed in is 12.
    void refusalIsFinal_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("final");
        const QByteArray open = rawValidUntil(0);
        QTest::newRow("not refused") << "" << open << false;
        // In these rows, a used nonce, a wrong chain and a bad signature are final, while balance,
        // fee and a nonce still ahead are not.
        QTest::newRow("nonce used") << "nonce too low: next nonce is 4" << open << true;
        QTest::newRow("another chain") << "Wrong chain id: expected 1, got 7" << open << true;
        QTest::newRow("bad signature") << "invalid signature" << open << true;
        QTest::newRow("balance") << "insufficient balance" << open << false;
        QTest::newRow("fee") << "fee below minimum gas price (2)" << open << false;
        QTest::newRow("a nonce still ahead") << "nonce too high: next nonce is 2" << open << false;
        // Only the bytes settle a window refusal: valid_until 11 is below the next block 12, so
        // the refusal is final, while 12 is not below it, so it is not.
        QTest::newRow("window passed") << "outside validity window: the next block is 12" << rawValidUntil(11) << true;
        QTest::newRow("window still open by the bytes")
            << "outside validity window: the next block is 12" << rawValidUntil(12) << false;
        // With valid_until 0 and no next block in the text, or with bytes that are not JSON, the
        // window refusal is not final.
        QTest::newRow("no window in the bytes") << "outside validity window" << open << false;
        QTest::newRow("bytes that do not read") << "outside validity window" << QByteArray("signed") << false;
    }

    void refusalIsFinal()
    {
        QFETCH(QString, refusal);
        QFETCH(QByteArray, raw);
        QFETCH(bool, final);
        // 12 matches "the next block is 12" in the window rows.
        QCOMPARE(TxStatusRule::refusalIsFinal(refusal, raw, 12), final);
    }
};

SOLVANE_TEST(TestTxStatusRule)
#include "TestTxStatusRule.moc"
