/*
 * Exercises the JSON-RPC client against two kinds of endpoint: scripted local HTTP servers that
 * record every request and return canned answers, and one development node started once for the
 * whole class. Each test builds its own client, points it at an endpoint, and checks the request
 * wire format, the Basic credentials taken from the endpoint URL, and when the connected,
 * disconnected and error signals fire. It also checks how the blocking, reply-based and
 * callback-based calls classify results, JSON-RPC errors, HTTP failures and timeouts. Faults
 * injected into the shared node are cleared before every test by init, so no test inherits
 * another's faults. The helpers at the top find a refused port, parse bare JSON values and wait
 * for one finished signal.
 */
#include "TestRegistry.h"

#include "DevnetProcess.h"
#include "support/LogCapture.h"
#include "support/ScriptedHttpServer.h"

#include "node/RpcReply.h"
#include "node/SolvaneRpcClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

#include <functional>

namespace {
// Upper bound for any single wait on a reply's finished signal or on a callback. A hang still ends
// the test, while a slow machine does not fail it.
const int kFinishWaitMs = 60000;

// Listens on port 0 so the OS picks a free port, reads its number, then closes the listener. A
// connect to that port right afterwards is then refused, which the tests use as a missing node.
int closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

QJsonValue parseJson(const QByteArray& json)
{
    // QJsonDocument::fromJson accepts only an object or array at top level, so the text is wrapped
    // in brackets and the first element is taken. This lets bare scalars parse: "null" becomes
    // [null] and yields a null value, and "1" yields the number 1. Text that does not parse gives
    // an empty array, and at(0) on it returns an Undefined value.
    return QJsonDocument::fromJson("[" + json + "]").array().at(0);
}

bool waitFor(RpcReply* reply)
{
    // The spy starts listening only here, so a reply that had already finished before this call
    // would time out. The check passes only if finished arrived within the wait and exactly one
    // emission has been recorded when the wait returns.
    QSignalSpy spy(reply, &RpcReply::finished);
    return spy.wait(kFinishWaitMs) && spy.count() == 1;
}
} // namespace

class TestRpcClient : public QObject
{
    Q_OBJECT

private:
    // One shared node for all tests, started in initTestCase with the options shown. Tests that
    // use it share its chain state, while injected faults are reset per test in init.
    DevnetProcess m_devnet;

    // Sends a fault description to the node's dev.injectFault method. The tests use the keys
    // method, kind and count, with method "*" meaning every method. On failure QVERIFY2 returns
    // from this helper only, so the calling test carries on.
    void injectFault(const QJsonObject& fault)
    {
        QString error;
        m_devnet.call(QStringLiteral("dev.injectFault"), { fault }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

private Q_SLOTS:
    // Runs once before any test function. If the node does not start, its errorText is printed and
    // Qt Test runs none of the test functions.
    void initTestCase()
    {
        QVERIFY2(m_devnet.start({ QStringLiteral("--block-interval"), QStringLiteral("0") }),
            qPrintable(m_devnet.errorText()));
    }

    // Runs before every test function and every data row. It clears whatever faults the previous
    // row injected, so each starts against a node that answers normally.
    void init()
    {
        QString error;
        m_devnet.call(QStringLiteral("dev.clearFaults"), {}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // No handler is set on the server. The test checks that the version string is 2.0, that params
    // arrive as given or as an empty array when none are passed, and that the id is numeric and
    // grows by one per call. It also expects a JSON content type, a POST to /rpc, and no
    // Authorization header when the URL carries no credentials.
    void envelopeAndIds()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        SolvaneRpcClient client;
        client.setEndpoint(server.url());
        QVERIFY(waitFor(client.call(QStringLiteral("node.ping"), QJsonArray { 1, QStringLiteral("x") })));
        QVERIFY(waitFor(client.call(QStringLiteral("chain.getHead"))));

        QCOMPARE(server.requests().size(), 2);
        const QJsonObject first = server.requests()[0].json();
        const QJsonObject second = server.requests()[1].json();
        QCOMPARE(first.value(QStringLiteral("jsonrpc")).toString(), QStringLiteral("2.0"));
        QCOMPARE(first.value(QStringLiteral("method")).toString(), QStringLiteral("node.ping"));
        QCOMPARE(first.value(QStringLiteral("params")).toArray(), (QJsonArray { 1, QStringLiteral("x") }));
        QCOMPARE(second.value(QStringLiteral("params")).toArray(), QJsonArray());
        QVERIFY(first.value(QStringLiteral("id")).isDouble());
        // The second id is compared to the first plus one rather than to a fixed number, so the
        // starting id is free.
        QCOMPARE(second.value(QStringLiteral("id")).toInt(), first.value(QStringLiteral("id")).toInt() + 1);
        QCOMPARE(server.requests()[0].header("Content-Type"), QByteArray("application/json"));
        // head is the raw request line. The trailing space keeps a longer path that merely starts
        // with /rpc from matching.
        QVERIFY(server.requests()[0].head.startsWith("POST /rpc "));
        QVERIFY(server.requests()[0].header("Authorization").isEmpty());
    }

    // Each row pairs a wrapper call, stored as a std::function so QFETCH can hand it back, with
    // the method name and params text that call must put on the wire. Params are kept as raw JSON
    // text and compared after parsing, so spacing in the text does not matter.
    void wrappersSendTheirMethod_data()
    {
        using Call = std::function<RpcReply*(SolvaneRpcClient&)>;
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("params");
        const QString a = QStringLiteral("slvn1abc");
        const QString h = QStringLiteral("0xfeed");
        QTest::newRow("ping") << Call([](SolvaneRpcClient& c) { return c.ping(); }) << "node.ping" << QByteArray("[]");
        QTest::newRow("chain id") << Call([](SolvaneRpcClient& c) { return c.getChainId(); }) << "chain.getChainId"
                                  << QByteArray("[]");
        QTest::newRow("head") << Call([](SolvaneRpcClient& c) { return c.getHead(); }) << "chain.getHead"
                              << QByteArray("[]");
        // The block number is passed as the string "12" and must arrive as a JSON string, not a
        // number. The flag follows it as a JSON boolean.
        QTest::newRow("block by number") << Call([](SolvaneRpcClient& c) {
            return c.getBlockByNumber(QStringLiteral("12"), true);
        }) << "chain.getBlockByNumber" << QByteArray(R"(["12",true])");
        QTest::newRow("block by hash") << Call([h](SolvaneRpcClient& c) { return c.getBlockByHash(h, false); })
                                       << "chain.getBlockByHash" << QByteArray(R"(["0xfeed",false])");
        QTest::newRow("sync") << Call([](SolvaneRpcClient& c) { return c.getSyncStatus(); }) << "sync.getStatus"
                              << QByteArray("[]");
        // The block tag, "latest" here and "pending" in the next row, is forwarded verbatim as the
        // second parameter after the address.
        QTest::newRow("balance") << Call([a](SolvaneRpcClient& c) { return c.getBalance(a, QStringLiteral("latest")); })
                                 << "state.getBalance" << QByteArray(R"(["slvn1abc","latest"])");
        QTest::newRow("nonce") << Call([a](SolvaneRpcClient& c) { return c.getNonce(a, QStringLiteral("pending")); })
                               << "state.getNonce" << QByteArray(R"(["slvn1abc","pending"])");
        QTest::newRow("raw tx") << Call([](SolvaneRpcClient& c) { return c.sendRawTransaction(QStringLiteral("ab")); })
                                << "tx.sendRawTransaction" << QByteArray(R"(["ab"])");
        QTest::newRow("tx") << Call([h](SolvaneRpcClient& c) { return c.getTransaction(h); })
                            << "tx.getTransactionByHash" << QByteArray(R"(["0xfeed"])");
        QTest::newRow("receipt") << Call([h](SolvaneRpcClient& c) { return c.getReceipt(h); })
                                 << "tx.getTransactionReceipt" << QByteArray(R"(["0xfeed"])");
        QTest::newRow("peers") << Call([](SolvaneRpcClient& c) { return c.listPeers(); }) << "p2p.listPeers"
                               << QByteArray("[]");
        QTest::newRow("peer count") << Call([](SolvaneRpcClient& c) { return c.getPeerCount(); }) << "p2p.peerCount"
                                    << QByteArray("[]");
        QTest::newRow("params") << Call([](SolvaneRpcClient& c) { return c.getChainParams(); }) << "chain.getParams"
                                << QByteArray("[]");
    }

    // Makes one call through the row's wrapper against a fresh server. It then compares the
    // recorded method name and the params value, parsed as JSON, with the row's expectation.
    void wrappersSendTheirMethod()
    {
        using Call = std::function<RpcReply*(SolvaneRpcClient&)>;
        QFETCH(Call, call);
        QFETCH(QString, method);
        QFETCH(QByteArray, params);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        SolvaneRpcClient client;
        client.setEndpoint(server.url());
        QVERIFY(waitFor(call(client)));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests()[0].method(), method);
        QCOMPARE(server.requests()[0].json().value(QStringLiteral("params")), parseJson(params));
    }

    // userInfo is the raw, percent-encoded user part placed before @ in the endpoint, and
    // credentials is the decoded user:password pair expected in the Basic header. For example, %40
    // and %3A in row one decode to @ and :. A user without a password still ends with a colon,
    // both when the URL has one and when it has none.
    void basicAuthorizationWithoutLeakingCredentials_data()
    {
        QTest::addColumn<QString>("userInfo");
        QTest::addColumn<QByteArray>("credentials");
        QTest::newRow("user and password") << "alice:s%40cret%3Ax" << QByteArray("alice:s@cret:x");
        QTest::newRow("empty password") << "bob:" << QByteArray("bob:");
        QTest::newRow("user only") << "carol" << QByteArray("carol:");
    }

    // Every answer is HTTP 500 and retries are off, so each of the two calls fails and makes
    // exactly one request, which the final count of two relies on. The endpoint is set inside the
    // log capture so that the message announcing the endpoint is checked as well.
    void basicAuthorizationWithoutLeakingCredentials()
    {
        QFETCH(QString, userInfo);
        QFETCH(QByteArray, credentials);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const ScriptedHttpServer::Request&) {
            return ScriptedHttpServer::status("HTTP/1.1 500 Internal Server Error");
        });
        SolvaneRpcClient client;
        client.setRetryPolicy(0, 0);
        QSignalSpy errors(&client, &SolvaneRpcClient::error);
        {
            // Debug lines on: a developer who turns them on must not see the credentials either.
            LogCapture log(QStringLiteral("solvane.node.debug=true"));
            // The port comes from the server's own URL, so the endpoint with credentials differs
            // from server.url() only by its user part.
            const QString port = QString::number(QUrl(server.url()).port());
            client.setEndpoint(QStringLiteral("http://%1@127.0.0.1:%2/rpc").arg(userInfo, port));
            QVERIFY(waitFor(client.call(QStringLiteral("chain.getChainId"))));
            // The blocking form returns a null value on failure. It adds the second error line to
            // the log and the second request to the server.
            QVERIFY(client.rpcCallSync(QStringLiteral("chain.getHead"), QJsonArray()).isNull());
            QVERIFY(log.contains(QStringLiteral("RPC endpoint set to:")));
            QVERIFY(log.contains(QStringLiteral("RPC error for")));
            // Takes the user name before the first colon and checks each captured message for it,
            // for any @ that would show user info in a URL, and for the Base64 header value.
            const QString user = QString::fromUtf8(credentials.left(credentials.indexOf(':')));
            for (const QString& message : log.messages()) {
                QVERIFY2(!message.contains(user), qPrintable(message));
                QVERIFY2(!message.contains(QLatin1Char('@')), qPrintable(message));
                QVERIFY2(!message.contains(QLatin1String(credentials.toBase64())), qPrintable(message));
            }
        }
        // The stored endpoint has its user info removed and equals the plain server URL, while the
        // requests still carry the header. The client therefore keeps the credentials apart from
        // the URL it reports.
        QCOMPARE(client.endpointUrl().userInfo(), QString());
        QCOMPARE(client.endpointUrl().toString(), server.url());
        // The text of each error signal must not contain an @ either.
        for (const QList<QVariant>& error : errors)
            QVERIFY(!error.at(0).toString().contains(QLatin1Char('@')));
        // One request per call, and each carries the same header: "Basic " followed by the Base64
        // of the decoded user:password bytes.
        QCOMPARE(server.requests().size(), 2);
        for (const ScriptedHttpServer::Request& request : server.requests())
            QCOMPARE(request.header("Authorization"), "Basic " + credentials.toBase64());
    }

    // The request is built once per change of the settings, so each change must reach the next request.
    void laterSettingsReachTheNextRequest()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::result(1); });
        SolvaneRpcClient client;
        const QString port = QString::number(QUrl(server.url()).port());
        // The first endpoint carries credentials, so the first request must have Basic auth. The
        // later setEndpoint without user info must drop that header rather than keep the old one.
        client.setEndpoint(QStringLiteral("http://dave:pw@127.0.0.1:%1/rpc").arg(port));
        QCOMPARE(client.rpcCallSync(QStringLiteral("chain.getHead"), QJsonArray()).toInt(), 1);
        client.setEndpoint(server.url());
        // A timeout set after the endpoint change must also reach the prepared request, where it
        // is read back as transferTimeout at the end.
        client.setTimeoutMs(1234);
        QCOMPARE(client.rpcCallSync(QStringLiteral("chain.getHead"), QJsonArray()).toInt(), 1);
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.requests().at(0).header("Authorization"), "Basic " + QByteArray("dave:pw").toBase64());
        QCOMPARE(server.requests().at(1).header("Authorization"), QByteArray());
        // buildNetworkRequest is called directly to inspect the settings the client will use. Its
        // URL must be the plain server URL.
        QCOMPARE(client.buildNetworkRequest().url(), QUrl(server.url()));
        QCOMPARE(client.buildNetworkRequest().transferTimeout(), 1234);
    }

    // Takes the client through a refused port, successes, an RPC error, HTTP failures and a
    // recovery, counting connected, disconnected and error emissions at each step. This shows the
    // state signals fire on changes only, while async failures still emit error.
    void connectionSignalsOnlyOnChange()
    {
        SolvaneRpcClient client;
        client.setRetryPolicy(0, 0);
        QSignalSpy up(&client, &SolvaneRpcClient::connected);
        QSignalSpy down(&client, &SolvaneRpcClient::disconnected);
        QSignalSpy errors(&client, &SolvaneRpcClient::error);

        // A failure before any success changes nothing, yet reports the error.
        client.setEndpoint(QStringLiteral("http://127.0.0.1:%1/rpc").arg(closedPort()));
        // A refused connection with no earlier success emits error with the refused text, but
        // neither connected nor disconnected.
        QVERIFY(waitFor(client.getChainId()));
        QCOMPARE(up.count(), 0);
        QCOMPARE(down.count(), 0);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Hosted RPC connection was refused."));

        // Two successes against the node give a single connected emission, because the second
        // finds the state already set.
        client.setEndpoint(m_devnet.url());
        QVERIFY(waitFor(client.getChainId()));
        QVERIFY(waitFor(client.getHead()));
        QCOMPARE(up.count(), 1);
        QVERIFY(client.isConnected());

        // A JSON-RPC error is a transport success.
        injectFault({ { QStringLiteral("method"), QStringLiteral("*") }, { QStringLiteral("kind"), "rpc_error" } });
        QVERIFY(waitFor(client.getChainId()));
        QCOMPARE(down.count(), 0);

        // A count of 2 makes the next two calls fail at the HTTP level with 503, so both the async
        // getChainId and the blocking getHead fail. disconnected fires once, on the first failure
        // only.
        injectFault({ { QStringLiteral("method"), QStringLiteral("*") }, { QStringLiteral("kind"), "http" },
            { QStringLiteral("count"), 2 } });
        QVERIFY(waitFor(client.getChainId()));
        QVERIFY(client.rpcCallSync(QStringLiteral("chain.getHead"), QJsonArray()).isNull());
        QCOMPARE(down.count(), 1);
        QCOMPARE(errors.count(), 2); // the blocking call logs but does not signal
        QCOMPARE(
            errors.last().at(0).toString(), QStringLiteral("Hosted RPC unavailable (HTTP 503 Service Unavailable)."));

        // With both faults used up, a blocking success reconnects. connected reaches 2 and
        // disconnected stays at 1, so the blocking form does update the state and its signals.
        QCOMPARE(client.rpcCallSync(QStringLiteral("chain.getChainId"), QJsonArray()).toInt(), 1);
        QCOMPARE(up.count(), 2);
        QCOMPARE(down.count(), 1);
    }

    // The lambda is connected to finished after the call has returned, and Qt runs slots in
    // connection order. This checks that the client's state is already updated when a receiver
    // connected by the caller runs.
    void clientHandlerRunsBeforeTheCallers()
    {
        SolvaneRpcClient client;
        client.setEndpoint(m_devnet.url());
        bool connectedWhenCallerRan = false;
        RpcReply* reply = client.getChainId();
        connect(reply, &RpcReply::finished, this, [&] { connectedWhenCallerRan = client.isConnected(); });
        QVERIFY(waitFor(reply));
        QVERIFY(connectedWhenCallerRan);
    }

    // fault holds the kind and extra keys for dev.injectFault, with method added per row. expected
    // is the JSON text of the value rpcCallSync must return, and logged is a substring the log
    // must contain, empty to skip that check.
    void blockingCallOutcomes_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QString>("logged");
        QTest::newRow("result") << QByteArray() << "chain.getChainId" << QByteArray("1") << QString();
        QTest::newRow("rpc error") << QByteArray(R"({"kind":"rpc_error","code":-32001,"message":"boom"})")
                                   << "chain.getChainId" << QByteArray("null") << "RPC error -32001: boom";
        QTest::newRow("array body") << QByteArray(R"({"kind":"non_object","body":[1,2]})") << "chain.getChainId"
                                    << QByteArray("null") << "Invalid JSON-RPC response for";
        QTest::newRow("not json") << QByteArray(R"({"kind":"non_object","body":"<html>"})") << "chain.getChainId"
                                  << QByteArray("null") << "Invalid JSON-RPC response for";
        // No fault is injected here. The node itself rejects the unknown method with -32601, the
        // JSON-RPC code for a method that does not exist.
        QTest::newRow("unknown method") << QByteArray() << "no.suchMethod" << QByteArray("null") << "RPC error -32601";
    }

    // Every row ends with the client connected, because an RPC error or a malformed body still
    // came over a working transport; only the returned value turns null.
    void blockingCallOutcomes()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QString, method);
        QFETCH(QByteArray, expected);
        QFETCH(QString, logged);
        if (!fault.isEmpty()) {
            QJsonObject args = QJsonDocument::fromJson(fault).object();
            // The fault is limited to the method under test, so other calls to the node are
            // unaffected.
            args.insert(QStringLiteral("method"), method);
            injectFault(args);
        }
        SolvaneRpcClient client;
        client.setEndpoint(m_devnet.url());
        QJsonValue result;
        {
            LogCapture log;
            result = client.rpcCallSync(method, QJsonArray());
            if (!logged.isEmpty())
                QVERIFY2(log.contains(logged), qPrintable(log.messages().join(QLatin1Char('\n'))));
        }
        QCOMPARE(result, parseJson(expected));
        QVERIFY(client.isConnected());
    }

    // Changing only the timeout, from its default to 2000 ms, moves the blocking budget from 25500
    // to 7500 ms, so the budget follows the timeout. Then retries are turned off and the timeout
    // set to 800 ms before the calls.
    void blockingBudgetLeavesTheStateAlone()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const ScriptedHttpServer::Request& request) {
            if (request.method() != QLatin1String("slow.method"))
                return ScriptedHttpServer::result(1);
            // Bytes keep coming, so the per-attempt timeout never fires; only the budget ends the wait.
            ScriptedHttpServer::Response response;
            response.trickleMs = 100;
            return response;
        });
        SolvaneRpcClient client;
        client.setEndpoint(server.url());
        QCOMPARE(client.blockingBudgetMs(), 25500);
        client.setTimeoutMs(2000);
        QCOMPARE(client.blockingBudgetMs(), 7500);
        client.setRetryPolicy(0, 0);
        client.setTimeoutMs(800);
        // A fast call first shows the endpoint works and marks the client connected. That gives
        // meaning to the later check that the slow call leaves it connected.
        QCOMPARE(client.rpcCallSync(QStringLiteral("fast.method"), QJsonArray()).toInt(), 1);

        QSignalSpy down(&client, &SolvaneRpcClient::disconnected);
        QSignalSpy errors(&client, &SolvaneRpcClient::error);
        QJsonValue result;
        {
            LogCapture log;
            // The slow call is ended by the budget, logged as a timeout and returned as null. It
            // emits neither error nor disconnected, because a node still receiving the request is
            // not down.
            result = client.rpcCallSync(QStringLiteral("slow.method"), QJsonArray());
            QVERIFY(log.contains(QStringLiteral("RPC call timed out:")));
        }
        QVERIFY(result.isNull());
        // The node had the request and still held it when the call gave up.
        QCOMPARE(server.requestsFor(QStringLiteral("slow.method")).size(), 1);
        QVERIFY(client.isConnected());
        QCOMPARE(down.count(), 0);
        QCOMPARE(errors.count(), 0);
        // The abandoned reply goes away with nothing reported.
        QTRY_VERIFY_WITH_TIMEOUT(client.findChildren<RpcReply*>().isEmpty(), 10000);
        // Checked again after the abandoned reply is gone, so that tearing it down did not report
        // a disconnect either.
        QCOMPARE(down.count(), 0);
    }

    // The asynchronous form ends the way the blocking call does, tells how, and is silent once its context is gone.
    void asynchronousCallOutcomes_data()
    {
        QTest::addColumn<QString>("node"); // "answer", "rpc_error", "refused", "silent"
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("connectedAfter");
        QTest::addColumn<QStringList>("asked"); // status methods the lookup tried
        using Outcome = SolvaneRpcClient::CallOutcome;
        // The three status methods in the order the lookup asks them; a row that falls through
        // expects all three.
        const QStringList all { "tx.getStatus", "tx.getTransactionStatus", "tx.getTransactionByHash" };
        QTest::newRow("answered") << "answer" << int(Outcome::Answered) << true << QStringList { "tx.getStatus" };
        QTest::newRow("json-rpc error falls through") << "rpc_error" << int(Outcome::Answered) << true << all;
        // HTTP 503 is a transport failure. The outcome is Failed and the client ends disconnected,
        // yet no error signal is emitted.
        QTest::newRow("transport failure falls through") << "refused" << int(Outcome::Failed) << false << all;
        // A silent server lets the first request run into the 700 ms timeout, giving TimedOut. The
        // lookup stops there instead of asking the next method.
        QTest::newRow("unanswered ends the lookup")
            << "silent" << int(Outcome::TimedOut) << true << QStringList { "tx.getStatus" };
    }

    // The server always answers chain.getHead and answers every other method as the row's node
    // says. The blocking getHead made beforehand marks the client connected, so connectedAfter
    // being false shows that a failure took it down.
    void asynchronousCallOutcomes()
    {
        QFETCH(QString, node);
        QFETCH(int, outcome);
        QFETCH(bool, connectedAfter);
        QFETCH(QStringList, asked);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([node](const ScriptedHttpServer::Request& request) {
            if (request.method() == QLatin1String("chain.getHead") || node == QLatin1String("answer"))
                return ScriptedHttpServer::result(
                    QJsonObject { { QStringLiteral("status"), QStringLiteral("pending") } });
            if (node == QLatin1String("refused"))
                return ScriptedHttpServer::status("HTTP/1.1 503 Service Unavailable");
            if (node == QLatin1String("silent")) {
                ScriptedHttpServer::Response response;
                response.silent = true;
                return response;
            }
            return ScriptedHttpServer::body(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"no"}})");
        });
        SolvaneRpcClient client;
        client.setEndpoint(server.url());
        client.setRetryPolicy(0, 0);
        client.setTimeoutMs(700);
        QVERIFY(client.rpcCallSync(QStringLiteral("chain.getHead"), QJsonArray()).isObject());
        QSignalSpy errors(&client, &SolvaneRpcClient::error);

        int calls = 0;
        QJsonObject status;
        int got = -1;
        client.getTransactionStatusByHashAsync(
            QStringLiteral("0x1"), this, [&](const QJsonObject& result, SolvaneRpcClient::CallOutcome how) {
                ++calls;
                status = result;
                got = int(how);
            });
        // The handler must not run inside the call itself, only later from the event loop.
        QCOMPARE(calls, 0);
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 10000);
        QCOMPARE(got, outcome);
        // Only the answered row carries data; every other outcome hands the handler an empty
        // object.
        QCOMPARE(status.isEmpty(), node != QLatin1String("answer"));
        QCOMPARE(client.isConnected(), connectedAfter);
        // For every row the async lookup reports through its handler only and emits no error
        // signal.
        QCOMPARE(errors.count(), 0);
        QStringList methods;
        for (const ScriptedHttpServer::Request& request : server.requests())
            methods << request.method();
        // The warm-up getHead is removed, so only the lookup's own requests are compared, in
        // order.
        methods.removeAll(QStringLiteral("chain.getHead"));
        QCOMPARE(methods, asked);
        // Every exchange of the lookup has ended, so none is left to call the handler again.
        QTRY_VERIFY_WITH_TIMEOUT(client.findChildren<RpcReply*>().isEmpty(), 10000);
        QCOMPARE(calls, 1);

        // A receiver that is gone hears nothing, whenever the answer comes.
        auto context = std::make_unique<QObject>();
        bool heard = false;
        client.getHeadJsonAsync(
            context.get(), [&](const QJsonObject&, SolvaneRpcClient::CallOutcome) { heard = true; });
        // The context is destroyed before any answer can arrive, so the handler must never run.
        // The reply still finishes and is removed, which the wait below confirms.
        context.reset();
        QTRY_VERIFY_WITH_TIMEOUT(client.findChildren<RpcReply*>().isEmpty(), 10000);
        QVERIFY(!heard);
    }

    // What the monitor's rebroadcast hears from a node behind a gateway. Only the node's own refusal of this
    // request is one; any other error answer is no refusal and no result. "ID" in a body stands for the
    // request's own id.
    void onlyTheNodesOwnRefusalIsARefusal_data()
    {
        // Each row gives the HTTP status line, a body in which ID is replaced, the refusal text
        // the callback must get (empty for none), the expected value as JSON text, and the
        // outcome.
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<int>("outcome");
        using Outcome = SolvaneRpcClient::CallOutcome;
        const QByteArray ok("HTTP/1.1 200 OK");
        const QByteArray none("null");
        // A well-formed refusal: version 2.0, this request's id, an error object with the integer
        // code -32000, and a message.
        const QByteArray refusal(R"({"jsonrpc":"2.0","id":ID,"error":{"code":-32000,"message":"nonce too low"}})");
        QTest::newRow("the node's refusal") << ok << refusal << "nonce too low" << none << int(Outcome::Answered);
        // Without a message, the refusal text falls back to the code, as in "RPC error -32000".
        QTest::newRow("a refusal without a message")
            << ok << QByteArray(R"({"jsonrpc":"2.0","id":ID,"error":{"code":-32000}})") << "RPC error -32000" << none
            << int(Outcome::Answered);
        QTest::newRow("a result") << ok << QByteArray(R"({"jsonrpc":"2.0","id":ID,"result":{"tx_hash":"0xab"}})")
                                  << QString() << QByteArray(R"({"tx_hash":"0xab"})") << int(Outcome::Answered);
        // Each body looks like an error but breaks one condition of a refusal: no result beside
        // the error, an object error, an integer code other than -32603, a numeric id equal to the
        // request's, and jsonrpc "2.0". Each must report neither a refusal nor a result, yet still
        // counts as Answered because HTTP succeeded.
        const QList<QPair<const char*, QByteArray>> noRefusals {
            { "a result beside an error",
                R"({"jsonrpc":"2.0","id":ID,"result":{"tx_hash":"0xab"},"error":{"code":-32000,"message":"x"}})" },
            { "an error that is false", R"({"jsonrpc":"2.0","id":ID,"error":false})" },
            { "an error that is 0", R"({"jsonrpc":"2.0","id":ID,"error":0})" },
            { "an error that is text", R"({"jsonrpc":"2.0","id":ID,"error":"nonce too low"})" },
            { "an error without a code", R"({"jsonrpc":"2.0","id":ID,"error":{"message":"nonce too low"}})" },
            { "a code written as text", R"({"jsonrpc":"2.0","id":ID,"error":{"code":"-32000","message":"x"}})" },
            { "a code that is not whole", R"({"jsonrpc":"2.0","id":ID,"error":{"code":-32000.5,"message":"x"}})" },
            { "the node's internal error", R"({"jsonrpc":"2.0","id":ID,"error":{"code":-32603,"message":"x"}})" },
            { "an error for another request",
                R"({"jsonrpc":"2.0","id":987654,"error":{"code":-32000,"message":"x"}})" },
            { "an error for no request", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"x"}})" },
            { "an error for the id written as text",
                R"({"jsonrpc":"2.0","id":"ID","error":{"code":-32000,"message":"x"}})" },
            { "an error without jsonrpc", R"({"id":ID,"error":{"code":-32000,"message":"x"}})" },
            { "an error of JSON-RPC 1.0", R"({"jsonrpc":"1.0","id":ID,"error":{"code":-32000,"message":"x"}})" },
        };
        for (const auto& [name, body] : noRefusals)
            QTest::newRow(name) << ok << body << QString() << none << int(Outcome::Answered);
        // Status 202 is not 200, so even a proper refusal is not taken as one, though the call is
        // still Answered. A 500 with the same body is a transport failure.
        QTest::newRow("HTTP 202 with the node's refusal")
            << QByteArray("HTTP/1.1 202 Accepted") << refusal << QString() << none << int(Outcome::Answered);
        QTest::newRow("HTTP 500 with the node's refusal")
            << QByteArray("HTTP/1.1 500 Internal Server Error") << refusal << QString() << none << int(Outcome::Failed);
        // A gateway's own JSON error at 502 is Failed and is not read as the node's answer.
        QTest::newRow("HTTP 502 with a JSON body")
            << QByteArray("HTTP/1.1 502 Bad Gateway") << QByteArray(R"({"error":"Bad gateway"})") << QString() << none
            << int(Outcome::Failed);
    }

    void onlyTheNodesOwnRefusalIsARefusal()
    {
        QFETCH(QByteArray, statusLine);
        QFETCH(QByteArray, body);
        QFETCH(QString, refusal);
        QFETCH(QByteArray, result);
        QFETCH(int, outcome);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([&](const ScriptedHttpServer::Request& request) {
            // ID is replaced with the request's own numeric id, so each row's body matches
            // whatever id the client chose.
            ScriptedHttpServer::Response response = ScriptedHttpServer::body(QByteArray(body).replace(
                "ID", QByteArray::number(request.json().value(QStringLiteral("id")).toInteger())));
            response.statusLine = statusLine;
            return response;
        });
        SolvaneRpcClient client;
        client.setEndpoint(server.url());
        client.setRetryPolicy(0, 0);
        // A call before, so that the broadcast's id is not the first one.
        client.rpcCallSync(QStringLiteral("node.ping"), QJsonArray());
        int calls = 0;
        QJsonValue heardResult;
        QString heardRefusal;
        int heardOutcome = -1;
        // The raw bytes 0x01 and 0xab must go out as the lowercase hex string "01ab" with no
        // prefix, as checked below.
        client.sendRawTransactionAsync(QByteArray("\x01\xab", 2), this,
            [&](const QJsonValue& value, const QString& rpcError, SolvaneRpcClient::CallOutcome how) {
                ++calls;
                heardResult = value;
                heardRefusal = rpcError;
                heardOutcome = int(how);
            });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kFinishWaitMs);
        QCOMPARE(heardRefusal, refusal);
        QCOMPARE(heardResult, parseJson(result));
        QCOMPARE(heardOutcome, outcome);
        const QList<ScriptedHttpServer::Request> sent = server.requestsFor(QStringLiteral("tx.sendRawTransaction"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().json().value(QStringLiteral("params")).toArray(), QJsonArray { QStringLiteral("01ab") });
        // The blocking call reads an answer by the same rule.
        QCOMPARE(client.rpcCallSync(QStringLiteral("tx.sendRawTransaction"), QJsonArray()), parseJson(result));
    }

    // Against a refused port with retries off, the blocking call returns null and emits no
    // disconnected, since the client never connected. getHeadJson then gives an empty object.
    void blockingCallOnMissingNodeReturnsPromptly()
    {
        SolvaneRpcClient client;
        client.setRetryPolicy(0, 0);
        client.setEndpoint(QStringLiteral("http://127.0.0.1:%1/rpc").arg(closedPort()));
        QSignalSpy down(&client, &SolvaneRpcClient::disconnected);
        QVERIFY(client.rpcCallSync(QStringLiteral("chain.getHead"), QJsonArray()).isNull());
        QCOMPARE(down.count(), 0);
        QCOMPARE(client.getHeadJson(), QJsonObject());
    }

    // Reads real objects from the shared node. The head has a height and a hash, block 0 exists
    // with a hash, and a block number far above anything mined gives an empty object.
    void objectQueriesAgainstTheNode()
    {
        SolvaneRpcClient client;
        client.setEndpoint(m_devnet.url());
        const QJsonObject head = client.getHeadJson();
        QVERIFY(head.contains(QStringLiteral("height")));
        QVERIFY(!head.value(QStringLiteral("hash")).toString().isEmpty());
        const QJsonObject genesis = client.getBlockByNumberJson(0, false);
        QVERIFY(!genesis.value(QStringLiteral("hash")).toString().isEmpty());
        QCOMPARE(client.getBlockByNumberJson(987654, false), QJsonObject());
        // An answer that is not an object counts as none.
        QCOMPARE(client.getTransactionByHash(QStringLiteral("0x") + QString(64, QLatin1Char('0'))), QJsonObject());
    }

    // Scripts the answers of the three status methods. "null" is a null result, "error" an error
    // answer, and calls is how many requests the lookup must make before it stops.
    void transactionStatusFallback_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("legacyStatus");
        QTest::addColumn<QByteArray>("transaction");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("calls");
        const QByteArray none("null");
        QTest::newRow("status object") << QByteArray(R"({"status":"included","confirmations":3})") << none << none
                                       << QByteArray(R"({"status":"included","confirmations":3})") << 1;
        // Any object from the first method, even an empty one, ends the lookup after one request.
        QTest::newRow("empty status object ends it") << QByteArray("{}") << none << none << QByteArray("{}") << 1;
        QTest::newRow("error answer moves on") << QByteArray("error") << QByteArray(R"({"status":"pending"})") << none
                                               << QByteArray(R"({"status":"pending"})") << 2;
        QTest::newRow("legacy status") << none << QByteArray(R"({"state":"mempool"})") << none
                                       << QByteArray(R"({"state":"mempool"})") << 2;
        // When only the transaction is found, a block number or a block hash makes it confirmed.
        // The result keeps only status and the block members that are present, so hash and amount
        // are dropped. The array from the legacy method is not an object and moves the lookup on.
        QTest::newRow("mined by number only")
            << none << QByteArray("[]") << QByteArray(R"({"hash":"0x1","blockNumber":7,"amount":"5"})")
            << QByteArray(R"({"status":"confirmed","blockNumber":7})") << 3;
        QTest::newRow("mined by hash") << none << none
                                       << QByteArray(R"({"hash":"0x1","blockHash":"0xab","blockNumber":null})")
                                       << QByteArray(R"({"status":"confirmed","blockHash":"0xab","blockNumber":null})")
                                       << 3;
        // Both block members null, or an empty block hash, mean pending. The null and empty
        // members are copied through as they came.
        QTest::newRow("pending with null members")
            << none << none << QByteArray(R"({"hash":"0x1","blockHash":null,"blockNumber":null})")
            << QByteArray(R"({"status":"pending","blockHash":null,"blockNumber":null})") << 3;
        QTest::newRow("empty block hash") << none << none << QByteArray(R"({"hash":"0x1","blockHash":""})")
                                          << QByteArray(R"({"status":"pending","blockHash":""})") << 3;
        QTest::newRow("no block members")
            << none << none << QByteArray(R"({"hash":"0x1"})") << QByteArray(R"({"status":"pending"})") << 3;
        // An empty transaction object, or nothing at all, gives an empty object after all three
        // requests.
        QTest::newRow("empty transaction") << none << none << QByteArray("{}") << QByteArray("{}") << 3;
        QTest::newRow("nothing anywhere") << none << none << none << QByteArray("{}") << 3;
    }

    // The server picks its answer by method name. Each request must carry the hash as its only
    // parameter, and the methods must come in the fixed order.
    void transactionStatusFallback()
    {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, legacyStatus);
        QFETCH(QByteArray, transaction);
        QFETCH(QByteArray, expected);
        QFETCH(int, calls);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([&](const ScriptedHttpServer::Request& request) {
            const QString method = request.method();
            const QByteArray answer = method == QLatin1String("tx.getStatus") ? status
                : method == QLatin1String("tx.getTransactionStatus")          ? legacyStatus
                                                                              : transaction;
            if (answer == "error")
                return ScriptedHttpServer::body(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"x"}})");
            return ScriptedHttpServer::result(parseJson(answer));
        });
        SolvaneRpcClient client;
        client.setEndpoint(server.url());
        QCOMPARE(client.getTransactionStatusByHash(QStringLiteral("0x1")), parseJson(expected).toObject());
        QCOMPARE(server.requests().size(), calls);
        const QStringList order { QStringLiteral("tx.getStatus"), QStringLiteral("tx.getTransactionStatus"),
            QStringLiteral("tx.getTransactionByHash") };
        for (int i = 0; i < calls; ++i) {
            QCOMPARE(server.requests()[i].method(), order[i]);
            QCOMPARE(server.requests()[i].json().value(QStringLiteral("params")).toArray(),
                QJsonArray { QStringLiteral("0x1") });
        }
    }

    void transactionStatusFromTheNode()
    {
        SolvaneRpcClient client;
        client.setEndpoint(m_devnet.url());
        const QJsonObject status
            = client.getTransactionStatusByHash(QStringLiteral("0x") + QString(64, QLatin1Char('1')));
        // The node answers an unseen hash with a status object of its own, which ends the lookup there.
        QVERIFY(!status.value(QStringLiteral("status")).toString().isEmpty());
        // The node's own status object also carries a confirmations member.
        QVERIFY(status.contains(QStringLiteral("confirmations")));
    }

    void pendingTransactionIsNotTakenAsMined()
    {
        // A real signed transfer, so the node's own pending record (null block members) is what comes back.
        QProcess python;
        python.setProcessEnvironment(DevnetProcess::pythonEnvironment());
        // Runs a short script in the node's Python environment. It prints the sender address, the
        // raw transaction and its hash, one per line, which are read in that order below.
        python.start(DevnetProcess::python(),
            { QStringLiteral("-c"),
                QStringLiteral(
                    "from solvane_devnet.testing import Account, raw_of, hash_of\n"
                    "a = Account(1); tx = a.sign(a.transaction('slvn1e63gpyfnu0lp6s8g86mgsdxnrr6utmwdvphqpl', 1, 0))\n"
                    "print(a.address); print(raw_of(tx)); print(hash_of(tx))") });
        QVERIFY(python.waitForFinished(60000));
        const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'));
        // Fewer than three lines means the script failed, and its standard error is shown.
        QVERIFY2(lines.size() >= 3, python.readAllStandardError().constData());
        const QString sender = lines[0];
        const QString raw = lines[1];
        const QString hash = lines[2];
        QString error;
        // The sender is funded first so the node accepts the transfer sent below.
        m_devnet.call(QStringLiteral("dev.fund"),
            { QJsonObject { { QStringLiteral("address"), sender }, { QStringLiteral("amount"), "1000000" } } }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        SolvaneRpcClient client;
        client.setEndpoint(m_devnet.url());
        QVERIFY(client.rpcCallSync(QStringLiteral("tx.sendRawTransaction"), QJsonArray { raw }).isObject());
        // Injects rpc_error on both status methods before each lookup, so the lookup falls through
        // and the result comes from tx.getTransactionByHash.
        const auto statusThroughTheTransaction = [&] {
            for (const char* method : { "tx.getStatus", "tx.getTransactionStatus" })
                injectFault(
                    { { QStringLiteral("method"), QLatin1String(method) }, { QStringLiteral("kind"), "rpc_error" } });
            return client.getTransactionStatusByHash(hash);
        };

        const QJsonObject pending = statusThroughTheTransaction();
        QCOMPARE(pending.value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        QVERIFY(pending.value(QStringLiteral("blockHash")).isNull());

        // Mining puts the transfer into a block. The same lookup must then say confirmed, with a
        // block hash and number and no members beyond those three.
        m_devnet.call(QStringLiteral("dev.mine"), { QJsonObject() }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QJsonObject mined = statusThroughTheTransaction();
        QCOMPARE(mined.value(QStringLiteral("status")).toString(), QStringLiteral("confirmed"));
        QVERIFY(!mined.value(QStringLiteral("blockHash")).toString().isEmpty());
        QVERIFY(!mined.value(QStringLiteral("blockNumber")).isNull());
        QCOMPARE(mined.size(), 3);
    }
};

// Registers the class with the test runner. The moc include is needed because Q_OBJECT is declared
// in this source file.
SOLVANE_TEST(TestRpcClient)
#include "TestRpcClient.moc"
