#include "TestRegistry.h"

#include "ScriptedHttpServer.h"
#include "support/FuzzRun.h"

#include "node/FeeEstimator.h"
#include "node/SolvaneRpcClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>

namespace {
const int kShortCases = 1000;
const int kLongCases = 10000;
const char kHash[] = "0x5f2b8c1d9e7a3b4c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c";

QByteArray envelope(const QJsonValue& result)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("jsonrpc"), QStringLiteral("2.0") },
                             { QStringLiteral("id"), 1 }, { QStringLiteral("result"), result } })
        .toJson(QJsonDocument::Compact);
}

struct Reader {
    const char* name;
    QByteArray body; // the node's well-formed answer
    // Reads through the client as the wallet does; returns what is wrong with the outcome, or nothing.
    std::function<QString(SolvaneRpcClient&)> read;
};

QList<Reader> readers()
{
    return {
        { "chain id", envelope(QStringLiteral("0x1")),
            [](SolvaneRpcClient& client) {
                client.rpcCallSync(QStringLiteral("chain.getChainId"), QJsonArray());
                return QString();
            } },
        { "head",
            envelope(
                QJsonObject { { QStringLiteral("height"), 12 }, { QStringLiteral("hash"), QLatin1String(kHash) } }),
            [](SolvaneRpcClient& client) {
                client.getHeadJson();
                return QString();
            } },
        { "block by number",
            envelope(QJsonObject { { QStringLiteral("number"), 12 }, { QStringLiteral("hash"), QLatin1String(kHash) },
                { QStringLiteral("transactions"), QJsonArray { QLatin1String(kHash) } } }),
            [](SolvaneRpcClient& client) {
                client.getBlockByNumberJson(12, false);
                return QString();
            } },
        { "transaction status",
            envelope(QJsonObject { { QStringLiteral("status"), QStringLiteral("confirmed") },
                { QStringLiteral("blockNumber"), 12 }, { QStringLiteral("blockHash"), QLatin1String(kHash) } }),
            [](SolvaneRpcClient& client) {
                // The node's own status object comes back as it stands; the monitor judges its members.
                client.getTransactionStatusByHash(QLatin1String(kHash));
                return QString();
            } },
        { "fee parameters",
            envelope(QJsonObject { { QStringLiteral("min_gas_price"), QStringLiteral("1000") },
                { QStringLiteral("block"), QJsonObject { { QStringLiteral("gas_limit"), 30000000 } } } }),
            [](SolvaneRpcClient& client) {
                FeeEstimator estimator(&client);
                // The price is fetched in the background: wait for that fetch to end, however it ends.
                estimator.refreshBaseFee();
                if (!QTest::qWaitFor([&estimator] { return !estimator.isFetching(); }, 10000))
                    return QStringLiteral("a fee fetch that never ended");
                // What the send screen offers: never a price of nothing, whatever the node answered.
                const qint64 price = estimator.getGasPrice(FeeEstimator::Slow);
                return price >= 1 ? QString() : QStringLiteral("a gas price of %1").arg(price);
            } },
    };
}
} // namespace

// Damaged answers of the node, read by the client's blocking calls and the fee estimator as the wallet
// reads them, from a loopback server: never a crash or a hang, and never a fee of nothing offered.
class TestNodeReplyFuzz : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Without this, readers that never reach the answer would pass every case.
    void wellFormedAnswersRead()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        SolvaneRpcClient client;
        client.setEndpoint(server.url());
        const QList<Reader> table = readers();
        QByteArray body;
        server.setHandler([&body](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::body(body); });
        body = table.at(1).body;
        QCOMPARE(client.getHeadJson().value(QStringLiteral("height")).toInt(), 12);
        body = table.at(3).body;
        QCOMPARE(client.getTransactionStatusByHash(QLatin1String(kHash)).value(QStringLiteral("status")).toString(),
            QStringLiteral("confirmed"));
        body = table.at(4).body;
        FeeEstimator estimator(&client);
        estimator.refreshBaseFee();
        QTRY_VERIFY(!estimator.isFetching());
        QCOMPARE(estimator.getBaseFee(), qint64(1000));
    }

    void damagedAnswers()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        SolvaneRpcClient client;
        client.setEndpoint(server.url());
        const QList<Reader> table = readers();
        FuzzRun run(QStringLiteral("node replies"), kShortCases, kLongCases);
        QByteArray body;
        QByteArray statusLine;
        server.setHandler([&body, &statusLine](const ScriptedHttpServer::Request&) {
            ScriptedHttpServer::Response response = ScriptedHttpServer::body(body);
            response.statusLine = statusLine;
            return response;
        });
        static const QByteArray statusLines[] = { "HTTP/1.1 200 OK", "HTTP/1.1 200 OK", "HTTP/1.1 200 OK",
            "HTTP/1.1 200 OK", "HTTP/1.1 500 Internal <b>Server</b> Error", "HTTP/1.1 429 ", "HTTP/1.1 404 Not Found" };
        // The damaged answers of this run make no retries, so that each case is one exchange.
        client.setRetryPolicy(0, 0);
        for (const quint64 caseNumber : run.cases()) {
            run.begin(caseNumber);
            const Reader& reader = table.at(static_cast<int>(caseNumber % static_cast<quint64>(table.size())));
            body = run.mutator().mutate(reader.body, Mutator::Kind::Json, caseNumber);
            std::mt19937_64 rng = run.mutator().generatorFor(caseNumber, 1);
            statusLine = statusLines[rng() % (sizeof statusLines / sizeof statusLines[0])];
            const QString problem = reader.read(client);
            if (!problem.isEmpty())
                run.fail(caseNumber, QStringLiteral("%1: %2").arg(QLatin1String(reader.name), problem));
        }
        run.finish();
        QVERIFY2(run.failureCount() == 0, qPrintable(run.failureReport()));
    }
};

SOLVANE_TEST(TestNodeReplyFuzz)
#include "TestNodeReplyFuzz.moc"
