#include "TestRegistry.h"

#include "DevnetProcess.h"
#include "support/ScriptedHttpServer.h"

#include "node/RpcReply.h"
#include "node/SolvaneRpcClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {
const int kFinishWaitMs = 60000;

int closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

QJsonObject faultArgs(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}
} // namespace

class TestRpcReply : public QObject
{
    Q_OBJECT

private:
    DevnetProcess m_devnet;

    // Runs one asynchronous exchange to the end and hands the reply back (owned by the client); `pauses`
    // gets the length of each pause the reply waited out before its next attempt.
    RpcReply* runToEnd(SolvaneRpcClient& client, const QString& method = QStringLiteral("chain.getChainId"),
        QList<int>* pauses = nullptr)
    {
        RpcReply* reply = client.call(method, QJsonArray());
        if (auto* pause = pauses ? reply->findChild<QTimer*>(QStringLiteral("retryPause")) : nullptr)
            connect(pause, &QTimer::timeout, reply, [pause, pauses] { *pauses << pause->interval(); });
        QSignalSpy spy(reply, &RpcReply::finished);
        if (!spy.wait(kFinishWaitMs))
            return nullptr;
        return spy.count() == 1 ? reply : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_devnet.start({ QStringLiteral("--block-interval"), QStringLiteral("0") }),
            qPrintable(m_devnet.errorText()));
    }

    void init()
    {
        QString error;
        m_devnet.call(QStringLiteral("dev.clearFaults"), {}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void errorTexts_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QByteArray>("detail");
        QTest::addColumn<QString>("expected");

        QTest::newRow("503 with standard phrase") << "devnet" << QByteArray(R"({"kind":"http","status":503})")
                                                  << "Hosted RPC unavailable (HTTP 503 Service Unavailable).";
        QTest::newRow("500 without phrase") << "devnet" << QByteArray(R"({"kind":"http","status":500,"reason":""})")
                                            << "Hosted RPC unavailable (HTTP 500).";
        QTest::newRow("429 without phrase") << "devnet" << QByteArray(R"({"kind":"http","status":429,"reason":""})")
                                            << "Hosted RPC rate limited the request (HTTP 429).";
        QTest::newRow("429 with own phrase")
            << "devnet" << QByteArray(R"({"kind":"http","status":429,"reason":"Slow Down"})")
            << "Hosted RPC rate limited the request (HTTP 429 Slow Down).";
        QTest::newRow("404 from the node")
            << "devnet-path" << QByteArray("/elsewhere") << "Hosted RPC request failed (HTTP 404 Not Found).";
        QTest::newRow("phrase with blanks trimmed") << "scripted" << QByteArray("HTTP/1.1 502   Bad Gateway   ")
                                                    << "Hosted RPC unavailable (HTTP 502 Bad Gateway).";
        QTest::newRow("blank phrase is no phrase")
            << "scripted" << QByteArray("HTTP/1.1 418    ") << "Hosted RPC request failed (HTTP 418).";
        QTest::newRow("refused") << "refused" << QByteArray() << "Hosted RPC connection was refused.";
        QTest::newRow("unresolvable host")
            << "unresolvable" << QByteArray() << "Could not resolve the hosted RPC hostname.";
        QTest::newRow("per-attempt timeout") << "silent" << QByteArray() << "Hosted RPC request timed out.";
    }

    void errorTexts()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, detail);
        QFETCH(QString, expected);

        ScriptedHttpServer server;
        SolvaneRpcClient client;
        client.setRetryPolicy(0, 0);
        if (source == QLatin1String("devnet")) {
            QJsonObject fault = faultArgs(detail);
            fault.insert(QStringLiteral("method"), QStringLiteral("chain.getChainId"));
            QString error;
            m_devnet.call(QStringLiteral("dev.injectFault"), { fault }, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            client.setEndpoint(m_devnet.url());
        } else if (source == QLatin1String("devnet-path")) {
            client.setEndpoint(QStringLiteral("http://127.0.0.1:%1%2").arg(m_devnet.port()).arg(QString(detail)));
        } else if (source == QLatin1String("scripted")) {
            QVERIFY(server.listen());
            server.setHandler(
                [detail](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::status(detail); });
            client.setEndpoint(server.url());
        } else if (source == QLatin1String("refused")) {
            client.setEndpoint(QStringLiteral("http://127.0.0.1:%1/rpc").arg(closedPort()));
        } else if (source == QLatin1String("unresolvable")) {
            client.setEndpoint(QStringLiteral("http://solvane-node.invalid/rpc"));
        } else if (source == QLatin1String("silent")) {
            QVERIFY(server.listen());
            server.setHandler([](const ScriptedHttpServer::Request&) {
                ScriptedHttpServer::Response response;
                response.silent = true;
                return response;
            });
            client.setEndpoint(server.url());
            client.setTimeoutMs(300);
        }

        RpcReply* reply = runToEnd(client);
        QVERIFY(reply);
        QVERIFY(reply->errorCode() != 0);
        QCOMPARE(reply->errorText(), expected);
        if (source == QLatin1String("silent"))
            QCOMPARE(reply->errorCode(), int(QNetworkReply::TimeoutError));
        if (source == QLatin1String("refused"))
            QCOMPARE(reply->errorCode(), int(QNetworkReply::ConnectionRefusedError));
    }

    void closedConnectionGivesTheTransportText()
    {
        // The network stack itself resends once on a closed connection, so the fault is queued several times.
        QString error;
        m_devnet.call(QStringLiteral("dev.injectFault"),
            { QJsonObject { { QStringLiteral("method"), QStringLiteral("chain.getChainId") },
                { QStringLiteral("kind"), QStringLiteral("close") }, { QStringLiteral("count"), 5 } } },
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        SolvaneRpcClient client;
        client.setRetryPolicy(0, 0);
        client.setEndpoint(m_devnet.url());
        RpcReply* reply = runToEnd(client);
        QVERIFY(reply);
        QCOMPARE(reply->errorCode(), int(QNetworkReply::RemoteHostClosedError));
        QVERIFY(!reply->errorText().trimmed().isEmpty());
        QVERIFY(!reply->errorText().startsWith(QLatin1String("Hosted RPC")));
    }

    void threeAttemptsWithGrowingPauses()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const ScriptedHttpServer::Request&) {
            return ScriptedHttpServer::status("HTTP/1.1 503 Service Unavailable");
        });
        SolvaneRpcClient client;
        client.setEndpoint(server.url());

        QList<int> pauses;
        RpcReply* reply = runToEnd(client, QStringLiteral("chain.getChainId"), &pauses);
        QVERIFY(reply);
        QCOMPARE(reply->errorCode(), int(QNetworkReply::ServiceUnavailableError));
        QCOMPARE(reply->errorText(), QStringLiteral("Hosted RPC unavailable (HTTP 503 Service Unavailable)."));
        QCOMPARE(reply->responseBody(), QByteArray("fault"));
        const QList<ScriptedHttpServer::Request> requests = server.requests();
        QCOMPARE(requests.size(), 3);
        // Each later attempt went out when its pause ended, and the second pause is the longer.
        QCOMPARE(pauses, QList<int>({ 500, 1000 }));
        // Every attempt sends the same body, id included.
        QCOMPARE(requests[0].body, requests[2].body);
    }

    void refusedOnEveryAttemptTakesThePauses()
    {
        SolvaneRpcClient client;
        client.setEndpoint(QStringLiteral("http://127.0.0.1:%1/rpc").arg(closedPort()));
        QList<int> pauses;
        RpcReply* reply = runToEnd(client, QStringLiteral("chain.getChainId"), &pauses);
        QVERIFY(reply);
        QCOMPARE(reply->errorText(), QStringLiteral("Hosted RPC connection was refused."));
        QCOMPARE(pauses, QList<int>({ 500, 1000 }));
    }

    void attemptsFollowTheRetryPolicy_data()
    {
        QTest::addColumn<int>("maxRetries");
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("expectedRequests");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("no retries: one attempt") << 0 << 5 << 1 << false;
        QTest::newRow("second attempt succeeds") << 2 << 1 << 2 << true;
        QTest::newRow("third attempt succeeds") << 2 << 2 << 3 << true;
        QTest::newRow("404 is retried too") << 2 << 5 << 3 << false;
    }

    void attemptsFollowTheRetryPolicy()
    {
        QFETCH(int, maxRetries);
        QFETCH(int, failures);
        QFETCH(int, expectedRequests);
        QFETCH(bool, succeeds);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        int served = 0;
        server.setHandler([&served, failures](const ScriptedHttpServer::Request&) {
            ++served;
            if (served <= failures)
                return ScriptedHttpServer::status("HTTP/1.1 404 Not Found");
            return ScriptedHttpServer::result(QStringLiteral("answer %1").arg(served));
        });
        SolvaneRpcClient client;
        client.setRetryPolicy(maxRetries, 50);
        client.setEndpoint(server.url());

        RpcReply* reply = runToEnd(client);
        QVERIFY(reply);
        QCOMPARE(server.requests().size(), expectedRequests);
        if (succeeds) {
            QCOMPARE(reply->errorCode(), 0);
            QCOMPARE(QJsonDocument::fromJson(reply->responseBody()).object().value(QStringLiteral("result")).toString(),
                QStringLiteral("answer %1").arg(expectedRequests));
        } else {
            QCOMPARE(reply->errorCode(), int(QNetworkReply::ContentNotFoundError));
            QCOMPARE(reply->errorText(), QStringLiteral("Hosted RPC request failed (HTTP 404 Not Found)."));
        }
    }

    void jsonRpcErrorEndsTheExchange()
    {
        QString error;
        m_devnet.call(QStringLiteral("dev.injectFault"),
            { QJsonObject { { QStringLiteral("method"), QStringLiteral("chain.getChainId") },
                { QStringLiteral("kind"), QStringLiteral("rpc_error") }, { QStringLiteral("message"), "nope" } } },
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        SolvaneRpcClient client;
        client.setEndpoint(m_devnet.url());
        RpcReply* reply = runToEnd(client);
        QVERIFY(reply);
        QCOMPARE(reply->errorCode(), 0);
        QCOMPARE(QJsonDocument::fromJson(reply->responseBody())
                     .object()
                     .value(QStringLiteral("error"))
                     .toObject()
                     .value(QStringLiteral("message"))
                     .toString(),
            QStringLiteral("nope"));
    }

    void missingManagerFinishesAfterStartReturns()
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:1/rpc")));
        RpcReply reply(nullptr, request, "{}", 8000, 2, 500);
        reply.start();
        // Connected only after start(): the outcome must still arrive.
        QSignalSpy spy(&reply, &RpcReply::finished);
        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(reply.errorCode(), 99);
        QCOMPARE(reply.errorText(), QStringLiteral("Network manager unavailable"));
    }

    void managerDestroyedMidAttemptStillFinishes()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const ScriptedHttpServer::Request&) {
            ScriptedHttpServer::Response response;
            response.silent = true;
            return response;
        });
        auto manager = std::make_unique<QNetworkAccessManager>();
        QNetworkRequest request { QUrl(server.url()) };
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        RpcReply reply(manager.get(), request, "{}", 8000, 2, 500);
        QSignalSpy spy(&reply, &RpcReply::finished);
        reply.start();
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
        manager.reset();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        QCOMPARE(reply.errorCode(), 99);
        QCOMPARE(reply.errorText(), QStringLiteral("RPC reply missing"));
    }

    void deletedReplyAbandonsItsAttempt()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        int served = 0;
        server.setHandler([&served](const ScriptedHttpServer::Request&) {
            ++served;
            return ScriptedHttpServer::status("HTTP/1.1 503 Service Unavailable");
        });
        SolvaneRpcClient client;
        client.setRetryPolicy(2, 200);
        client.setEndpoint(server.url());
        RpcReply* reply = client.call(QStringLiteral("chain.getChainId"), QJsonArray());
        bool finished = false;
        QObject guard;
        connect(reply, &RpcReply::finished, &guard, [&finished] { finished = true; });
        QTRY_COMPARE_WITH_TIMEOUT(served, 1, 10000);
        delete reply;
        // The pending retry must die with the reply: a later, unrelated exchange completes alone.
        RpcReply* probe = client.call(QStringLiteral("chain.getChainId"), QJsonArray());
        QSignalSpy spy(probe, &RpcReply::finished);
        QVERIFY(spy.wait(kFinishWaitMs));
        QVERIFY(!finished);
        QCOMPARE(served, 4);
    }
};

SOLVANE_TEST(TestRpcReply)
#include "TestRpcReply.moc"
