#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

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

    // How an exchange whose answer the caller waits for ended: answered over HTTP (the result can still be
    // null: a JSON-RPC error, a body that is no answer), failed in transport after its retries, or still
    // unanswered when the budget ran out.
    enum class CallOutcome { Answered, Failed, TimedOut };
    using ResultHandler = std::function<void(const QJsonValue& result, CallOutcome outcome)>;
    using ObjectHandler = std::function<void(const QJsonObject& result, CallOutcome outcome)>;
    // As ResultHandler, with the message of a JSON-RPC error answer (empty for any other outcome).
    using AnswerHandler = std::function<void(const QJsonValue& result, const QString& rpcError, CallOutcome outcome)>;

    // The blocking calls without their nested event loop: the same request, retries, budget, log lines and
    // connection-state rule, and no error() signal; the handler runs once, later, on this thread, and not at
    // all once `context` is gone.
    void rpcCallAsync(const QString& method, const QJsonValue& params, QObject* context, ResultHandler done);
    void getHeadJsonAsync(QObject* context, ObjectHandler done);
    void getBlockByNumberJsonAsync(qint64 height, bool full, QObject* context, ObjectHandler done);
    // As getTransactionStatusByHash, except that a method left unanswered within the budget ends the lookup
    // (a node that takes requests and does not answer would cost three budgets in a row otherwise).
    void getTransactionStatusByHashAsync(const QString& hash, QObject* context, ObjectHandler done);
    // "tx.sendRawTransaction" with the bytes as lower-case hex; a refusal comes back as its message. Only the
    // node's own refusal counts as one: a JSON-RPC 2.0 reply with HTTP 200 to this request's id, with an error
    // object whose code is an integer other than -32603 and no result; any other error answer has no message
    // and no result.
    void sendRawTransactionAsync(const QByteArray& raw, QObject* context, AnswerHandler done);

    // The longest a blocking call waits with the current settings: every attempt timing out, plus the pauses.
    int blockingBudgetMs() const;

Q_SIGNALS:
    void connected();
    void disconnected();
    void error(QString message);

private:
    QJsonValue readResult(
        RpcReply* reply, const QString& method, int requestId, CallOutcome* outcome, QString* rpcError = nullptr);
    void callAsync(const QString& method, const QJsonValue& params, QObject* context, AnswerHandler done);
    void rebuildNetworkRequest();

    QNetworkAccessManager* m_manager = nullptr;
    QUrl m_endpointUrl;
    QString m_userName;
    QString m_password;
    int m_timeoutMs = 0;
    int m_maxRetries = 0;
    int m_retryDelayMs = 0;
    int m_nextRequestId = 1;
    bool m_isConnected = false;
    QNetworkRequest m_networkRequest;
};
