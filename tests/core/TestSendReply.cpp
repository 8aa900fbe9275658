#include "TestRegistry.h"

#include "core/SendReply.h"

#include <QJsonDocument>
#include <QTest>

// Whether the bridge's whole answer to a send says how it ended. Once it has announced the broadcast, only a
// result naming the transaction's hash, or a failure that says nothing was sent, does: every other answer
// leaves the payment possibly on its way, and must never read as "failed".

class TestSendReply : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outcomeUnknown_data()
    {
        QTest::addColumn<QByteArray>("envelope");
        QTest::addColumn<bool>("unknown");

        const QByteArray stage
            = R"("stage":"broadcasting","signed_transaction":{"tx_hash":"0xab","raw_transaction":"7b7d"})";
        const auto after = [&stage](const QByteArray& members) { return "{" + members + "," + stage + "}"; };
        QTest::newRow("success naming the hash") << after(R"("ok":true,"result":{"tx_hash":"0xab"})") << false;
        QTest::newRow("unanswered broadcast naming the hash")
            << after(R"("ok":true,"result":{"tx_hash":"0xab","wallet_record_status":"broadcast_unanswered"})") << false;
        QTest::newRow("a refusal that says nothing was sent") << after(
            R"("ok":false,"error":{"message":"The node refused the transaction: nonce too low","not_sent":true})")
                                                              << false;
        QTest::newRow("a result that is a hash, no object") << after(R"("ok":true,"result":"0xab")") << true;
        QTest::newRow("ok alone") << after(R"("ok":true)") << true;
        QTest::newRow("a result without a hash") << after(R"("ok":true,"result":{"status":"queued"})") << true;
        QTest::newRow("a result with an empty hash") << after(R"("ok":true,"result":{"tx_hash":""})") << true;
        QTest::newRow("the bridge's own failure")
            << after(R"("ok":false,"error":{"message":"The wallet bridge failed."})") << true;
        QTest::newRow("not_sent as text") << after(R"("ok":false,"error":{"message":"x","not_sent":"true"})") << true;
        QTest::newRow("not_sent false") << after(R"("ok":false,"error":{"message":"x","not_sent":false})") << true;
        QTest::newRow("killed at the runner's limit")
            << after(R"("ok":false,"error":{"message":"Timed out waiting for the Solvane wallet backend."})") << true;
        QTest::newRow("no ok at all") << after(R"("result":{"tx_hash":"0xab"})") << true;
        // Before the broadcast stage, the bridge's word stands whatever it is.
        QTest::newRow("a failure before any stage") << QByteArray(R"({"ok":false,"error":{"message":"x"}})") << false;
        QTest::newRow("a failure after another stage")
            << QByteArray(R"({"ok":false,"error":{"message":"x"},"stage":"loading"})") << false;
        QTest::newRow("garbage before any stage") << QByteArray(R"({"ok":true})") << false;
    }

    void outcomeUnknown()
    {
        QFETCH(QByteArray, envelope);
        QFETCH(bool, unknown);
        const QJsonObject object = QJsonDocument::fromJson(envelope).object();
        QVERIFY(!object.isEmpty());
        QCOMPARE(SendReply::outcomeUnknown(object), unknown);
    }

    void announcedTransaction()
    {
        const QJsonObject envelope = QJsonDocument::fromJson(
            R"({"ok":false,"error":{"message":"x"},"stage":"broadcasting","signed_transaction":{"tx_hash":"0xab","raw_transaction":"7b7d"}})")
                                         .object();
        QCOMPARE(SendReply::announcedHash(envelope), QStringLiteral("0xab"));
        QCOMPARE(SendReply::announcedRawTransaction(envelope), QStringLiteral("7b7d"));
        // Named under another stage, it is nobody's word that it went out.
        QJsonObject other = envelope;
        other.insert(QStringLiteral("stage"), QStringLiteral("loading"));
        QVERIFY(SendReply::announcedHash(other).isEmpty());
    }
};

SOLVANE_TEST(TestSendReply)
#include "TestSendReply.moc"
