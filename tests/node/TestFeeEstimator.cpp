/*
 * Tests FeeEstimator against a devnet node whose genesis sets min_gas_price to 3, and against
 * scripted HTTP servers that return chosen chain.getParams results. The data rows show the tiers
 * multiplying the base price: 1x for slow, 2x for normal and 5x for fast. The rows also show where
 * in an answer the price may sit and in which forms, and that a missing or unusable price falls
 * back to a base of 1. Reads never block: afterFetch makes one read to start a fetch, waits for it
 * to end, then reads again. Other tests cover failures, the estimator's own fetch timer, caching,
 * fetch sharing, signal receivers and the static formatters.
 */
#include "TestRegistry.h"

#include "DevnetProcess.h"
#include "support/LogCapture.h"
#include "support/ScriptedHttpServer.h"

#include "node/FeeEstimator.h"
#include "node/RpcReply.h"
#include "node/SolvaneRpcClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <limits>

namespace {
// The saturated result expected wherever price times multiplier or gas would overflow.
const qint64 kMax = std::numeric_limits<qint64>::max();
// Written into the genesis file. With the node answering normally, this gives 3 for slow, 6 for
// normal and 15 for fast.
const qint64 kGenesisGasPrice = 3;

// Listens on port 0 to get a free local port, then closes it, so a later connection to that port
// is refused.
int closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// The estimator never waits: a read starts a fetch when the price is stale and gives the last price at
// once; the same read after that fetch has ended gives what it brought.
template<typename Read> auto afterFetch(FeeEstimator& estimator, Read read)
{
    // This read's value is discarded: it only starts the fetch, because a stale price makes the
    // read fetch.
    read();
    // On timeout this only warns; the second read then returns whatever is cached, and the
    // caller's comparison reports the failure.
    if (!QTest::qWaitFor([&estimator] { return !estimator.isFetching(); }, 15000))
        qWarning() << "the fetch did not end";
    return read();
}

ScriptedHttpServer::Handler answerWith(const QByteArray& result)
{
    return [result](const ScriptedHttpServer::Request&) {
        // The result is spliced in as raw bytes, so rows can feed strings, non-objects or
        // out-of-range numbers such as 1e300.
        return ScriptedHttpServer::body(R"({"jsonrpc":"2.0","id":1,"result":)" + result + "}");
    };
}
} // namespace

class TestFeeEstimator : public QObject
{
    Q_OBJECT

private:
    DevnetProcess m_devnet;
    QTemporaryDir m_dir;

    // Sends a devnet control call with args as its single parameter and fails the test with the
    // method name when the node reports an error.
    void dev(const QString& method, const QJsonObject& args)
    {
        QString error;
        m_devnet.call(method, { args }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(method + QStringLiteral(": ") + error));
    }

private Q_SLOTS:
    // One devnet, started once with a zero block interval, serves every test, so state a test
    // changes on it outlives that test.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString genesis = m_dir.filePath(QStringLiteral("genesis.json"));
        QFile file(genesis);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject { { QStringLiteral("min_gas_price"), kGenesisGasPrice } }).toJson());
        file.close();
        QVERIFY2(m_devnet.start(
                     { QStringLiteral("--block-interval"), QStringLiteral("0"), QStringLiteral("--genesis"), genesis }),
            qPrintable(m_devnet.errorText()));
    }

    // Clears faults injected by an earlier test, so a one-off fault that was never consumed cannot
    // reach the next test. The call's own error is ignored.
    void init()
    {
        QString error;
        m_devnet.call(QStringLiteral("dev.clearFaults"), {}, &error);
    }

    // The rows cover both key spellings, at the top of the result and nested under fees, block or
    // mempool, each in a different value form.
    void answerFormsOfTheNode_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("nest");
        QTest::addColumn<QString>("key");
        QTest::newRow("number at the top") << "number"
                                           << ""
                                           << "min_gas_price";
        QTest::newRow("decimal text") << "decimal"
                                      << ""
                                      << "minGasPrice";
        QTest::newRow("0x text in fees") << "hex"
                                         << "fees"
                                         << "min_gas_price";
        QTest::newRow("0X text in block") << "hex_upper"
                                          << "block"
                                          << "minGasPrice";
        QTest::newRow("number in mempool") << "number"
                                           << "mempool"
                                           << "min_gas_price";
    }

    void answerFormsOfTheNode()
    {
        QFETCH(QString, form);
        QFETCH(QString, nest);
        QFETCH(QString, key);
        // A null nest tells the devnet to put the key at the top of the result.
        dev(QStringLiteral("dev.setAnswerForm"),
            { { QStringLiteral("gas_price"), form },
                { QStringLiteral("gas_price_nest"), nest.isEmpty() ? QJsonValue() : QJsonValue(nest) },
                { QStringLiteral("gas_price_key"), key } });
        SolvaneRpcClient client;
        client.setEndpoint(m_devnet.url());
        FeeEstimator estimator(&client);
        QSignalSpy updated(&estimator, &FeeEstimator::baseFeeUpdated);
        // Every form and placement must yield the same genesis price of 3, announced once through
        // baseFeeUpdated.
        QCOMPARE(afterFetch(estimator, [&] { return estimator.getBaseFee(); }), kGenesisGasPrice);
        QCOMPARE(updated.count(), 1);
        QCOMPARE(updated.at(0).at(0).toLongLong(), kGenesisGasPrice);
        QCOMPARE(estimator.lastError(), QString());
        // Puts the answer form back to the default, because init clears only faults and the devnet
        // is shared.
        dev(QStringLiteral("dev.setAnswerForm"),
            { { QStringLiteral("gas_price"), QStringLiteral("number") },
                { QStringLiteral("gas_price_nest"), QJsonValue() },
                { QStringLiteral("gas_price_key"), QStringLiteral("min_gas_price") } });
    }

    void feeAnswers_data()
    {
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<qint64>("slow");
        QTest::addColumn<qint64>("normal");
        QTest::addColumn<qint64>("fast");
        // 0x3e8 is 1000, so the tiers give 1000, 2000 and 5000, which shows the 1x, 2x and 5x
        // multipliers.
        QTest::newRow("0x text") << QByteArray(R"({"min_gas_price":"0x3e8"})") << qint64(1000) << qint64(2000)
                                 << qint64(5000);
        QTest::newRow("0X text") << QByteArray(R"({"min_gas_price":"0X10"})") << qint64(16) << qint64(32) << qint64(80);
        // A zero price does not count as found, so the search moves on to the fees object and
        // finds 7.
        QTest::newRow("zero passed over for fees")
            << QByteArray(R"({"minGasPrice":0,"fees":{"min_gas_price":7}})") << qint64(7) << qint64(14) << qint64(35);
        // The negative value under one key is skipped, and the other key's text is accepted
        // despite its surrounding spaces.
        QTest::newRow("second key at the top")
            << QByteArray(R"({"min_gas_price":-5,"minGasPrice":" 9 "})") << qint64(9) << qint64(18) << qint64(45);
        QTest::newRow("block before mempool")
            << QByteArray(R"({"block":{"minGasPrice":4},"mempool":{"min_gas_price":6}})") << qint64(4) << qint64(8)
            << qint64(20);
        QTest::newRow("bad text skipped")
            << QByteArray(R"({"mempool":{"min_gas_price":"abc"},"fees":{"minGasPrice":11}})") << qint64(11)
            << qint64(22) << qint64(55);
        // A nest name whose value is a number, not an object, is not searched.
        QTest::newRow("nest that is no object")
            << QByteArray(R"({"block":5,"fees":{"min_gas_price":2}})") << qint64(2) << qint64(4) << qint64(10);
        // 12.9 is cut to 12, not rounded to 13.
        QTest::newRow("fraction truncated")
            << QByteArray(R"({"min_gas_price":12.9})") << qint64(12) << qint64(24) << qint64(60);
        // From here down no price is usable, so the base falls back to 1, giving 1, 2 and 5.
        QTest::newRow("no price anywhere") << QByteArray(R"({"chain_id":1})") << qint64(1) << qint64(2) << qint64(5);
        QTest::newRow("result not an object") << QByteArray(R"("5")") << qint64(1) << qint64(2) << qint64(5);
        QTest::newRow("number out of range")
            << QByteArray(R"({"min_gas_price":1e300})") << qint64(1) << qint64(2) << qint64(5);
        // The largest qint64 is accepted as text, and doubling or multiplying it by five stays at
        // kMax instead of wrapping.
        QTest::newRow("largest price saturates")
            << QByteArray(R"({"min_gas_price":"9223372036854775807"})") << kMax << kMax << kMax;
        // One past the largest is refused as text, so the fallback of 1 applies.
        QTest::newRow("text past the largest")
            << QByteArray(R"({"min_gas_price":"9223372036854775808"})") << qint64(1) << qint64(2) << qint64(5);
    }

    void feeAnswers()
    {
        QFETCH(QByteArray, result);
        QFETCH(qint64, slow);
        QFETCH(qint64, normal);
        QFETCH(qint64, fast);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler(answerWith(result));
        SolvaneRpcClient client;
        client.setEndpoint(server.url());
        FeeEstimator estimator(&client);
        QSignalSpy errors(&estimator, &FeeEstimator::error);
        QCOMPARE(afterFetch(estimator, [&] { return estimator.getGasPrice(FeeEstimator::Slow); }), slow);
        // The normal and fast reads must come from the cached price, since the request count
        // checked next stays at one.
        QCOMPARE(estimator.getGasPrice(FeeEstimator::Normal), normal);
        QCOMPARE(estimator.getGasPrice(FeeEstimator::Fast), fast);
        QCOMPARE(server.requests().size(), 1); // cached after the first
        QCOMPARE(server.requests()[0].method(), QStringLiteral("chain.getParams"));
        QCOMPARE(errors.count(), 0);
    }

    void failedFetches_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no client") << "none"
                                   << "RPC client not available";
        QTest::newRow("refused") << "refused"
                                 << "RPC error: Hosted RPC connection was refused.";
        QTest::newRow("server failure") << "http"
                                        << "RPC error: Hosted RPC unavailable (HTTP 503 Service Unavailable).";
        QTest::newRow("rpc error") << "rpc_error"
                                   << "RPC error: no params today";
        QTest::newRow("array body") << "non_object"
                                    << "Invalid JSON response";
    }

    void failedFetches()
    {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        SolvaneRpcClient client;
        client.setRetryPolicy(0, 0);
        if (source == QLatin1String("refused")) {
            // The closed port makes the connection be refused, the case the expected text names.
            client.setEndpoint(QStringLiteral("http://127.0.0.1:%1/rpc").arg(closedPort()));
        } else {
            client.setEndpoint(m_devnet.url());
            // Each row's source is used directly as the devnet fault kind for the next
            // chain.getParams call, and the rpc_error message reappears inside the expected error
            // text.
            QJsonObject fault { { QStringLiteral("method"), QStringLiteral("chain.getParams") },
                { QStringLiteral("kind"), source } };
            if (source == QLatin1String("rpc_error"))
                fault.insert(QStringLiteral("message"), QStringLiteral("no params today"));
            if (source != QLatin1String("none"))
                dev(QStringLiteral("dev.injectFault"), fault);
        }
        // The none row builds the estimator with no client at all.
        FeeEstimator estimator(source == QLatin1String("none") ? nullptr : &client);
        QSignalSpy errors(&estimator, &FeeEstimator::error);
        QSignalSpy updated(&estimator, &FeeEstimator::baseFeeUpdated);
        // A failed fetch leaves the base fee at 0, sets lastError, emits error exactly once with
        // the same text, and emits no baseFeeUpdated.
        QCOMPARE(afterFetch(estimator, [&] { return estimator.getBaseFee(); }), qint64(0));
        QCOMPARE(estimator.lastError(), expected);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), expected);
        QCOMPARE(updated.count(), 0);
        // Nothing is cached, so the next call asks again: the node's one-off fault is over by then.
        const bool nodeAnswersNow = source != QLatin1String("none") && source != QLatin1String("refused");
        // Once the node answers, normal is 2 × 3 = 6. With no client or a refused port the fetch
        // fails again, and normal is 2 × the fallback base of 1.
        QCOMPARE(afterFetch(estimator, [&] { return estimator.getGasPrice(FeeEstimator::Normal); }),
            nodeAnswersNow ? 2 * kGenesisGasPrice : qint64(2));
    }

    void timedOutFetchLeavesNoFeeAndTriesAgain()
    {
        // The delay holds this one call for 60 seconds, far past the estimator's 5-second limit.
        dev(QStringLiteral("dev.injectFault"),
            { { QStringLiteral("method"), QStringLiteral("chain.getParams") }, { QStringLiteral("kind"), "delay" },
                { QStringLiteral("ms"), 60000 } });
        SolvaneRpcClient client;
        client.setEndpoint(m_devnet.url());
        FeeEstimator estimator(&client);
        // The estimator's own limit ends the fetch, not the client's longer one: its timer fires once, while
        // the node still holds the one request it was sent.
        auto* limit = estimator.findChild<QTimer*>(QStringLiteral("fetchLimit"));
        QVERIFY(limit);
        QSignalSpy limitFired(limit, &QTimer::timeout);
        // The limit ends the fetch with no price, so slow gives the fallback base of 1.
        QCOMPARE(afterFetch(estimator, [&] { return estimator.getGasPrice(FeeEstimator::Slow); }), qint64(1));
        QCOMPARE(limitFired.count(), 1);
        QCOMPARE(limit->interval(), 5000);
        QCOMPARE(estimator.lastError(), QStringLiteral("RPC request timed out"));
        // No fee is cached, so the next call asks again; the fault was for one call only.
        QCOMPARE(
            afterFetch(estimator, [&] { return estimator.getGasPrice(FeeEstimator::Fast); }), 5 * kGenesisGasPrice);
        QCOMPARE(estimator.lastError(), QString());
    }

    void cacheKeepsTheFeeForItsDuration()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        int served = 0;
        // Requests are counted: the first answers 10, the second 20 and the third fails with HTTP
        // 500.
        server.setHandler([&served](const ScriptedHttpServer::Request& request) {
            ++served;
            if (served == 3)
                return ScriptedHttpServer::status("HTTP/1.1 500 Internal Server Error");
            return answerWith(QByteArray(R"({"min_gas_price":)") + QByteArray::number(served * 10) + "}")(request);
        });
        SolvaneRpcClient client;
        client.setRetryPolicy(0, 0);
        client.setEndpoint(server.url());
        FeeEstimator estimator(&client);
        QCOMPARE(afterFetch(estimator, [&] { return estimator.getBaseFee(); }), qint64(10));
        // Still inside the default cache duration, so no second request is made.
        QCOMPARE(estimator.getBaseFee(), qint64(10));
        QCOMPARE(served, 1);

        // A duration of 0 makes every read stale, so the next read fetches again.
        estimator.setCacheDuration(0);
        QCOMPARE(afterFetch(estimator, [&] { return estimator.getBaseFee(); }), qint64(20));
        QCOMPARE(served, 2);
        // A failed fetch keeps the fee it had and stamps the time, so the fee counts as fresh again.
        QCOMPARE(afterFetch(estimator, [&] { return estimator.getBaseFee(); }), qint64(20));
        QCOMPARE(served, 3);
        QVERIFY(!estimator.lastError().isEmpty());
        // Raising the duration makes the timestamp from the failed fetch count as fresh, so this
        // read sends no request.
        estimator.setCacheDuration(60);
        QCOMPARE(estimator.getBaseFee(), qint64(20));
        QCOMPARE(served, 3);
    }

    // A read never waits for the node: it gives the last price at once, and while a fetch is out no read
    // starts another; the price that fetch brings is the one every read gives afterwards.
    void readsNeverWaitAndShareOneFetch()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const ScriptedHttpServer::Request& request) {
            // The 500 ms delay keeps the fetch outstanding while the reads below run.
            ScriptedHttpServer::Response response = answerWith(R"({"min_gas_price":4})")(request);
            response.delayMs = 500;
            return response;
        });
        SolvaneRpcClient client;
        client.setEndpoint(server.url());
        FeeEstimator estimator(&client);
        QSignalSpy updated(&estimator, &FeeEstimator::baseFeeUpdated);
        QCOMPARE(estimator.getBaseFee(), qint64(0));
        QVERIFY(!estimator.hasBaseFee());
        // No reply object exists yet, so the read returned before anything was sent.
        QVERIFY(client.findChildren<RpcReply*>().isEmpty()); // sent once the event loop turns
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
        QVERIFY(estimator.isFetching());
        // During the fetch, fast gives 5 × the fallback base of 1 and starts no second request.
        QCOMPARE(estimator.getGasPrice(FeeEstimator::Fast), qint64(5)); // no price yet: the base of 1
        // An explicit refresh while the fetch is outstanding also adds no request, as the final
        // count of one shows.
        estimator.refreshBaseFee();
        QVERIFY(updated.wait(10000));
        QCOMPARE(updated.first().first().toLongLong(), qint64(4));
        // Now 5 × 4 = 20.
        QCOMPARE(estimator.getGasPrice(FeeEstimator::Fast), qint64(20));
        QVERIFY(estimator.hasBaseFee());
        QCOMPARE(server.requests().size(), 1);
    }

    // Receivers of the estimator's signals read the fee again; that must not start the next fetch, or a
    // stale cache (or a node that keeps failing) would fetch without end.
    void signalReceiversStartNoFetch_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("after a price") << false;
        QTest::newRow("after a failure") << true;
    }

    void signalReceiversStartNoFetch()
    {
        QFETCH(bool, fails);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([fails](const ScriptedHttpServer::Request& request) {
            return fails ? ScriptedHttpServer::status("HTTP/1.1 500 Internal Server Error")
                         : answerWith(R"({"min_gas_price":4})")(request);
        });
        SolvaneRpcClient client;
        client.setRetryPolicy(0, 0);
        client.setEndpoint(server.url());
        FeeEstimator estimator(&client);
        // A zero duration makes any read from a receiver stale, so it would fetch if reads inside
        // signals were allowed to.
        estimator.setCacheDuration(0);
        int reads = 0;
        const auto readAgain = [&] {
            ++reads;
            estimator.getGasPrice(FeeEstimator::Normal);
        };
        // Both connections are made within one thread, so readAgain runs while the signal is being
        // emitted.
        connect(&estimator, &FeeEstimator::baseFeeUpdated, &estimator, readAgain);
        connect(&estimator, &FeeEstimator::error, &estimator, readAgain);
        estimator.refreshBaseFee();
        QTRY_COMPARE_WITH_TIMEOUT(reads, 1, 10000);
        // A receiver's read would have scheduled its fetch before the signal returned.
        QVERIFY(!estimator.isFetching());
        QCOMPARE(server.requests().size(), 1);
        // No reply is pending under the client either, so no request was queued behind the signal.
        QVERIFY(client.findChildren<RpcReply*>().isEmpty());
    }

    void calculateFee_data()
    {
        QTest::addColumn<QByteArray>("price");
        QTest::addColumn<int>("tier");
        QTest::addColumn<qint64>("gasLimit");
        QTest::addColumn<qint64>("expected");
        // The fast price is 5 × 2 = 10, and 10 × 21000 = 210000.
        QTest::newRow("fast transfer") << QByteArray("2") << int(FeeEstimator::Fast) << qint64(21000) << qint64(210000);
        QTest::newRow("slow transfer") << QByteArray("2") << int(FeeEstimator::Slow) << qint64(21000) << qint64(42000);
        // A gas limit of 0 or less gives the normal price itself, 2 × 2 = 4, as if the limit were
        // 1.
        QTest::newRow("no gas limit") << QByteArray("2") << int(FeeEstimator::Normal) << qint64(0) << qint64(4);
        QTest::newRow("negative gas limit") << QByteArray("2") << int(FeeEstimator::Normal) << qint64(-3) << qint64(4);
        // The price is 2^62, so 2^62 × 21000 overflows qint64 and the fee saturates at kMax.
        QTest::newRow("saturates") << QByteArray(R"("4611686018427387904")") << int(FeeEstimator::Slow) << qint64(21000)
                                   << kMax;
    }

    void calculateFee()
    {
        QFETCH(QByteArray, price);
        QFETCH(int, tier);
        QFETCH(qint64, gasLimit);
        QFETCH(qint64, expected);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler(answerWith(R"({"min_gas_price":)" + price + "}"));
        SolvaneRpcClient client;
        client.setEndpoint(server.url());
        FeeEstimator estimator(&client);
        QCOMPARE(afterFetch(estimator,
                     [&] { return estimator.calculateFee(static_cast<FeeEstimator::FeeTier>(tier), gasLimit); }),
            expected);
    }

    void formatFeeSVQ_data()
    {
        QTest::addColumn<qint64>("amount");
        QTest::addColumn<QString>("expected");
        // Amounts are in base units with nine decimals, so 21000 becomes 0.000021000.
        QTest::newRow("transfer fee") << qint64(21000) << "0.000021000 SVQ";
        QTest::newRow("zero") << qint64(0) << "0.000000000 SVQ";
        QTest::newRow("one coin") << qint64(1000000000) << "1.000000000 SVQ";
        QTest::newRow("one base unit below zero") << qint64(-1) << "-0.000000001 SVQ";
        // 2^53+1 keeps its last digit, so the formatting does not pass through a double.
        QTest::newRow("beyond double precision") << qint64(9007199254740993) << "9007199.254740993 SVQ";
        QTest::newRow("largest") << kMax << "9223372036.854775807 SVQ";
        // The smallest qint64 still prints all its digits with the sign.
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << "-9223372036.854775808 SVQ";
    }

    void formatFeeSVQ()
    {
        QFETCH(qint64, amount);
        QFETCH(QString, expected);
        QCOMPARE(FeeEstimator::formatFeeSVQ(amount), expected);
    }

    void formatFee_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("expected");
        // Below 1000 the value is printed whole in wei. kwei and mwei show three decimals and gwei
        // shows six.
        QTest::newRow("wei") << qint64(999) << "999 wei";
        QTest::newRow("kwei") << qint64(1000) << "1.000 kwei";
        QTest::newRow("mwei") << qint64(1500000) << "1.500 mwei";
        QTest::newRow("gwei") << qint64(2500000000) << "2.500000 gwei";
    }

    void formatFee()
    {
        QFETCH(qint64, value);
        QFETCH(QString, expected);
        QCOMPARE(FeeEstimator::formatFee(value), expected);
    }
};

SOLVANE_TEST(TestFeeEstimator)
#include "TestFeeEstimator.moc"
