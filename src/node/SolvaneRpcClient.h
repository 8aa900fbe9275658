#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class RpcReply;

// The wallet's only way to the node: JSON-RPC 2.0 over HTTP POST, with retries, in an asynchronous and a
// blocking style, and whether the node was reachable at the last exchange. GUI thread only.
class SolvaneRpcClient : public QObject
{
    Q_OBJECT

public:
    explicit SolvaneRpcClient(QObject* parent = nullptr);

    void setEndpoint(const QString& url);
    QUrl endpointUrl() const { return m_endpointUrl; }
    void setTimeoutMs(int timeoutMs);
    int timeoutMs() const { return m_timeoutMs; }
    void setRetryPolicy(int maxRetries, int retryDelayMs);
    bool isConnected() const { return m_isConnected; }

    int nextId();
    void updateConnectionState(bool connected);
    QNetworkRequest buildNetworkRequest() const;
    QJsonObject buildRequest(const QString& method, const QJsonValue& params);
    RpcReply* createReply(const QJsonObject& request);

    RpcReply* call(const QString& method, const QJsonValue& params);
    RpcReply* call(const QString& method);
    RpcReply* ping();
    RpcReply* getChainId();
    RpcReply* getHead();
    RpcReply* getBlockByNumber(const QString& height, bool full);
    RpcReply* getBlockByHash(const QString& hash, bool full);
    RpcReply* getSyncStatus();
    RpcReply* getBalance(const QString& address, const QString& blockTag);
    RpcReply* getNonce(const QString& address, const QString& blockTag);
    RpcReply* sendRawTransaction(const QString& rawTx);
    RpcReply* getTransaction(const QString& hash);
    RpcReply* getReceipt(const QString& hash);
    RpcReply* listPeers();
    RpcReply* getPeerCount();
    RpcReply* getChainParams();

    QJsonValue rpcCallSync(const QString& method, const QJsonValue& params);
    QJsonObject getHeadJson();
    QJsonObject getBlockByNumberJson(qint64 height, bool full);
    QJsonObject getTransactionByHash(const QString& hash);
    QJsonObject getTransactionStatusByHash(const QString& hash);

    // The longest a blocking call waits with the current settings: every attempt timing out, plus the pauses.
    int blockingBudgetMs() const;

Q_SIGNALS:
    void connected();
    void disconnected();
    void error(QString message);

private:
    QNetworkAccessManager* m_manager = nullptr;
    QUrl m_endpointUrl;
    QString m_userName;
    QString m_password;
    int m_timeoutMs = 0;
    int m_maxRetries = 0;
    int m_retryDelayMs = 0;
    int m_nextRequestId = 1;
    bool m_isConnected = false;
};
