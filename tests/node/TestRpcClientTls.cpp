#include "TestRegistry.h"

#include "node/RpcReply.h"
#include "node/RpcSettings.h"
#include "node/SolvaneRpcClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {
const int kFinishWaitMs = 60000;
const QString kAddress = QStringLiteral("slvn1jhlggedepap96t34ez9ea0kwv6lz09qurwm7nm");
} // namespace

// The real client at the canonical endpoint, which the TLS harness serves with a certificate that the
// system trust store holds only inside the harness.
class TestRpcClientTls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("SOLVANE_DEVNET_CA"))
            QSKIP("SOLVANE_DEVNET_CA is not set: run through tests/harness/with-devnet, which serves the canonical "
                  "endpoint over verified TLS");
    }

    void chainIdAndBalanceOverVerifiedTls()
    {
        SolvaneRpcClient client;
        client.setEndpoint(RpcSettings::canonicalRpcUrl());
        QCOMPARE(client.endpointUrl().scheme(), QStringLiteral("https"));
        QSignalSpy up(&client, &SolvaneRpcClient::connected);

        const QJsonValue chainId = client.rpcCallSync(QStringLiteral("chain.getChainId"), QJsonArray());
        const int parsed = chainId.isString() ? chainId.toString().toInt(nullptr, 0) : chainId.toInt(-1);
        QCOMPARE(parsed, RpcSettings::canonicalChainId());
        QCOMPARE(up.count(), 1);

        RpcReply* reply = client.getBalance(kAddress, QStringLiteral("latest"));
        QSignalSpy finished(reply, &RpcReply::finished);
        QVERIFY(finished.wait(kFinishWaitMs));
        QCOMPARE(reply->errorCode(), 0);
        const QJsonValue balance
            = QJsonDocument::fromJson(reply->responseBody()).object().value(QStringLiteral("result"));
        bool ok = balance.isDouble();
        if (balance.isString())
            balance.toString().toULongLong(&ok, 0);
        QVERIFY2(ok, reply->responseBody().constData());
        reply->deleteLater();
    }

    void certificateForAnotherNameIsRefused()
    {
        // Same server, reached by address: the certificate names the host, so verification must fail.
        SolvaneRpcClient client;
        client.setRetryPolicy(0, 0);
        const QString address = qEnvironmentVariable("SOLVANE_DEVNET_ADDRESS", QStringLiteral("127.0.0.1"));
        client.setEndpoint(QStringLiteral("https://%1/rpc").arg(address));
        RpcReply* reply = client.getChainId();
        QSignalSpy finished(reply, &RpcReply::finished);
        QVERIFY(finished.wait(kFinishWaitMs));
        QCOMPARE(reply->errorCode(), int(QNetworkReply::SslHandshakeFailedError));
        QCOMPARE(reply->errorText(), QStringLiteral("TLS handshake with the hosted RPC failed."));
        QVERIFY(!client.isConnected());
    }
};

SOLVANE_TEST(TestRpcClientTls)
#include "TestRpcClientTls.moc"
