/*
 * Tests the helpers that read a node's transaction-status reply and the bridge's reply to a send,
 * all from JSON text parsed by QJsonDocument. NodeTxStatus::normalized maps a status or state word
 * onto one canonical word. blockHeight and blockHash pick from several key spellings in a fixed
 * order, and intField, confirmations and dropReason read single fields with defaults. SendReply's
 * checks cover the send reply's record status and block height.
 */
#include "TestRegistry.h"

#include "core/NodeTxStatus.h"
#include "core/SendReply.h"

#include <QJsonDocument>
#include <QTest>

// The node's answer about one transaction and the bridge's reply to a send, read without a node or a window:
// every synonym the node uses must land on its one word, and the block and reason beside it.

class TestNodeTxStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void normalized_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<qint64>("height");
        QTest::addColumn<QString>("blockHash");

        // No word and no block gives "not_found", with -1 as "no height" and an empty hash.
        QTest::newRow("empty") << QByteArray("{}") << "not_found" << qint64(-1) << "";
        // Each synonym becomes its own row, named by the word; " broadcast " checks that blanks
        // around the word are trimmed.
        for (const char* word : { "pending", "pending_mempool", "MEMPOOL_ACCEPTED", " broadcast " })
            QTest::newRow(word) << QByteArray("{\"status\":\"") + word + "\"}"
                                << "pending" << qint64(-1) << "";
        // "Mined" shows that case is ignored.
        for (const char* word :
            { "confirmed", "included", "included_block", "in_block_pending_confirm", "instant_confirmed", "Mined" })
            QTest::newRow(word) << QByteArray("{\"status\":\"") + word + "\"}"
                                << "confirmed" << qint64(-1) << "";
        for (const char* word : { "finalized", "final", "success", "succeeded", "applied" })
            QTest::newRow(word) << QByteArray("{\"status\":\"") + word + "\"}"
                                << "finalized" << qint64(-1) << "";
        for (const char* word : { "failed", "rejected", "dropped", "evicted" })
            QTest::newRow(word) << QByteArray("{\"status\":\"") + word + "\"}"
                                << "rejected" << qint64(-1) << "";
        for (const char* word : { "reorged_out", "reorged" })
            QTest::newRow(word) << QByteArray("{\"status\":\"") + word + "\"}"
                                << "reorged_out" << qint64(-1) << "";
        // A "failed" word beside a block stays "failed", while the bare "failed" row above becomes
        // "rejected". The block's height and hash are read from blockNumber and blockHash.
        QTest::newRow("failed in a block")
            << QByteArray("{\"status\":\"failed\",\"blockHash\":\"0xab\",\"blockNumber\":4,\"reason\":\"x\"}")
            << "failed" << qint64(4) << "0xab";
        // The same holds when the word comes from "state", in upper case with blanks, and the
        // block from includedInBlockHash and includedHeight.
        QTest::newRow("failed in a block, as the state, any case")
            << QByteArray("{\"state\":\" FAILED \",\"includedInBlockHash\":\"b\",\"includedHeight\":2}") << "failed"
            << qint64(2) << "b";
        // A drop is not promoted the way a failure is, yet the hash beside it is still returned.
        QTest::newRow("dropped naming a block is still a drop")
            << QByteArray("{\"status\":\"dropped\",\"blockHash\":\"0xab\"}") << "rejected" << qint64(-1) << "0xab";
        // Words outside the table pass through, lower-cased.
        QTest::newRow("unknown word kept, lower case")
            << QByteArray("{\"status\":\"Queued\"}") << "queued" << qint64(-1) << "";
        QTest::newRow("state when no status") << QByteArray("{\"state\":\"mined\"}") << "confirmed" << qint64(-1) << "";
        // When both keys exist, "status" wins over "state".
        QTest::newRow("status before state")
            << QByteArray("{\"status\":\"dropped\",\"state\":\"mined\"}") << "rejected" << qint64(-1) << "";
        // A non-string status is ignored, as if absent.
        QTest::newRow("a number is no word") << QByteArray("{\"status\":3}") << "not_found" << qint64(-1) << "";
        // A pending word beside a block becomes "confirmed", and "0x10" as lower-case hex text
        // gives height 16.
        QTest::newRow("pending in a block")
            << QByteArray("{\"status\":\"pending\",\"blockHash\":\"0xab\",\"blockNumber\":\"0x10\"}") << "confirmed"
            << qint64(16) << "0xab";
        // With no word, a block hash and a boolean finalized of true give "finalized"; the
        // snake_case keys are read too.
        QTest::newRow("wordless in a finalized block")
            << QByteArray("{\"included_in_block_hash\":\"h1\",\"finalized\":true,\"included_height\":7}") << "finalized"
            << qint64(7) << "h1";
        // The string "true" is not the boolean, so only the block's presence counts, giving
        // "confirmed".
        QTest::newRow("finalized must be true itself")
            << QByteArray("{\"blockHash\":\"h\",\"finalized\":\"true\"}") << "confirmed" << qint64(-1) << "h";
        // An empty hash names no block, so pending is not promoted.
        QTest::newRow("empty hash names no block")
            << QByteArray("{\"status\":\"pending\",\"blockHash\":\"\"}") << "pending" << qint64(-1) << "";
        // includedHeight comes before blockNumber, so 5 is taken over 9.
        QTest::newRow("height keys in order")
            << QByteArray("{\"status\":\"mined\",\"includedHeight\":5,\"blockNumber\":9}") << "confirmed" << qint64(5)
            << "";
        // A negative height is treated as missing, so the next key, blockNumber 9, is used.
        QTest::newRow("negative height falls through")
            << QByteArray("{\"status\":\"mined\",\"included_height\":-1,\"blockNumber\":9}") << "confirmed" << qint64(9)
            << "";
        QTest::newRow("upper-case hex is no height")
            << QByteArray("{\"status\":\"mined\",\"blockNumber\":\"0X10\"}") << "confirmed" << qint64(-1) << "";
        // includedInBlockHash is looked up before blockHash, so "b" wins.
        QTest::newRow("hash keys in order")
            << QByteArray("{\"status\":\"mined\",\"includedInBlockHash\":\"b\",\"blockHash\":\"c\"}") << "confirmed"
            << qint64(-1) << "b";
    }

    void normalized()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, normalized);
        QFETCH(qint64, height);
        QFETCH(QString, blockHash);
        const QJsonObject status = QJsonDocument::fromJson(reply).object();
        QCOMPARE(NodeTxStatus::normalized(status), normalized);
        QCOMPARE(NodeTxStatus::blockHeight(status), height);
        QCOMPARE(NodeTxStatus::blockHash(status), blockHash);
    }

    void fields_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<qint64>("field");
        QTest::addColumn<int>("confirmations");
        // intField returns the caller's default, here -7, for a missing, null or unreadable field,
        // while true, false and an object give 1, 0 and 0. confirmations never goes below 1 (zero
        // and missing both give 1) and is capped at 2147483647, as the 99999999999 row shows.
        QTest::newRow("missing") << QByteArray("{}") << qint64(-7) << 1;
        QTest::newRow("null") << QByteArray("{\"confirmations\":null}") << qint64(-7) << 1;
        QTest::newRow("number") << QByteArray("{\"confirmations\":12}") << qint64(12) << 12;
        QTest::newRow("fraction truncated") << QByteArray("{\"confirmations\":3.9}") << qint64(3) << 3;
        QTest::newRow("hex text") << QByteArray("{\"confirmations\":\"0x1f\"}") << qint64(31) << 31;
        QTest::newRow("unreadable text") << QByteArray("{\"confirmations\":\"many\"}") << qint64(-7) << 1;
        QTest::newRow("true") << QByteArray("{\"confirmations\":true}") << qint64(1) << 1;
        QTest::newRow("false") << QByteArray("{\"confirmations\":false}") << qint64(0) << 1;
        QTest::newRow("object") << QByteArray("{\"confirmations\":{}}") << qint64(0) << 1;
        QTest::newRow("zero counts as one") << QByteArray("{\"confirmations\":0}") << qint64(0) << 1;
        QTest::newRow("beyond int") << QByteArray("{\"confirmations\":99999999999}") << qint64(99999999999)
                                    << 2147483647;
    }

    void fields()
    {
        QFETCH(QByteArray, reply);
        QFETCH(qint64, field);
        QFETCH(int, confirmations);
        const QJsonObject status = QJsonDocument::fromJson(reply).object();
        QCOMPARE(NodeTxStatus::intField(status, "confirmations", -7), field);
        QCOMPARE(NodeTxStatus::confirmations(status), confirmations);
    }

    void dropReason_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("reason");
        // Reason, error and details are tried in that order; empty or non-string entries are
        // skipped, and with none left a fixed fallback text is returned.
        QTest::newRow("none given") << QByteArray("{\"status\":\"dropped\"}") << "Transaction rejected";
        QTest::newRow("reason first") << QByteArray("{\"reason\":\"r\",\"error\":\"e\",\"details\":\"d\"}") << "r";
        QTest::newRow("empty reason skipped") << QByteArray("{\"reason\":\"\",\"error\":\"e\"}") << "e";
        QTest::newRow("details last") << QByteArray("{\"error\":5,\"details\":\"d\"}") << "d";
    }

    void dropReason()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, reason);
        QCOMPARE(NodeTxStatus::dropReason(QJsonDocument::fromJson(reply).object(), QStringLiteral("rejected")), reason);
    }

    void sendReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("unanswered");
        QTest::addColumn<bool>("mined");
        QTest::addColumn<qint64>("height");
        // isUnanswered matches "broadcast_unanswered" trimmed and in any case. isMined takes
        // "mined" and also "APPLIED", one of the finalized synonyms, but not "pending".
        // blockHeight reads block_height as a non-negative whole number or trimmed decimal text.
        QTest::newRow("plain") << QByteArray("{\"tx_hash\":\"0x1\"}") << false << false << qint64(-1);
        QTest::newRow("unanswered") << QByteArray("{\"wallet_record_status\":\" Broadcast_Unanswered \"}") << true
                                    << false << qint64(-1);
        QTest::newRow("mined with height")
            << QByteArray("{\"wallet_record_status\":\"mined\",\"block_height\":12}") << false << true << qint64(12);
        QTest::newRow("final word is mined")
            << QByteArray("{\"wallet_record_status\":\"APPLIED\"}") << false << true << qint64(-1);
        QTest::newRow("pending is not mined")
            << QByteArray("{\"wallet_record_status\":\"pending\"}") << false << false << qint64(-1);
        QTest::newRow("height as text") << QByteArray("{\"block_height\":\" 40 \"}") << false << false << qint64(40);
        // Unlike blockNumber in the node's reply, block_height here refuses a fraction, hex text
        // and negatives, giving -1 for each.
        QTest::newRow("height with a fraction") << QByteArray("{\"block_height\":4.5}") << false << false << qint64(-1);
        QTest::newRow("height in hex is none")
            << QByteArray("{\"block_height\":\"0x10\"}") << false << false << qint64(-1);
        QTest::newRow("negative height") << QByteArray("{\"block_height\":-3}") << false << false << qint64(-1);
    }

    void sendReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, unanswered);
        QFETCH(bool, mined);
        QFETCH(qint64, height);
        const QJsonObject result = QJsonDocument::fromJson(reply).object();
        QCOMPARE(SendReply::isUnanswered(result), unanswered);
        QCOMPARE(SendReply::isMined(result), mined);
        QCOMPARE(SendReply::blockHeight(result), height);
    }
};

SOLVANE_TEST(TestNodeTxStatus)
#include "TestNodeTxStatus.moc"
