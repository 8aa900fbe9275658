/*
 * Sends JSON-RPC 2.0 calls over HTTP POST to one endpoint and reads their answers in three styles:
 * call() returns an RpcReply for the caller to watch, rpcCallSync() waits in a nested event loop,
 * and callAsync() hands the result to a handler. All three take their id from buildRequest() and
 * their RpcReply from createReply(), which reuses the request prepared by rebuildNetworkRequest()
 * whenever the endpoint or timeout changes. readResult() turns a finished reply into a result
 * value and records whether the node was reachable. The synchronous and asynchronous styles both
 * stop at the same time budget, computed by blockingBudgetMs().
 */
#include "node/SolvaneRpcClient.h"

#include "node/NodeLogging.h"
#include "node/RpcReply.h"
#include "node/RpcSettings.h"

#include <QDebug>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <limits>
#include <memory>

namespace {
// With these defaults blockingBudgetMs() gives (2 + 1) × 8000 + 3 × 500 = 25500 ms.
const int kDefaultTimeoutMs = 8000;
const int kDefaultMaxRetries = 2;
const int kDefaultRetryDelayMs = 500;
const int kHttpOk = 200;
// The JSON-RPC code of the node's own fault while it handled a call.
const int kInternalErrorCode = -32603;

// JSON numbers arrive as doubles, so an integer id or code has to be checked by value: 7.0 passes,
// while 7.5 and 3e10 fail (3e10 is above the int range).
bool isIntegral(const QJsonValue& code)
{
    if (!code.isDouble())
        return false;
    const double value = code.toDouble();
    return value == std::floor(value) && value >= std::numeric_limits<int>::min()
        && value <= std::numeric_limits<int>::max();
}

// Why an answer with an "error" member is not the node's own error answer to the request, or nothing when it is.
QString flawOfErrorAnswer(const QJsonObject& answer, int requestId, int httpStatus)
{
    // The checks run in this order, so a gateway's 502 page that happens to carry an "error"
    // member is reported by its status before its body is looked at.
    if (httpStatus != kHttpOk)
        return QStringLiteral("HTTP status %1").arg(httpStatus);
    if (answer.value(QStringLiteral("jsonrpc")) != QJsonValue(QStringLiteral("2.0")))
        return QStringLiteral("not a JSON-RPC 2.0 reply");
    const QJsonValue id = answer.value(QStringLiteral("id"));
    if (!isIntegral(id) || id.toInt() != requestId)
        return QStringLiteral("an answer to another request");
    if (answer.contains(QStringLiteral("result")))
        return QStringLiteral("a result beside an error");
    const QJsonValue error = answer.value(QStringLiteral("error"));
    if (!error.isObject() || !isIntegral(error.toObject().value(QStringLiteral("code"))))
        return QStringLiteral("an error without an integer code");
    return QString();
}

QJsonObject objectOrEmpty(const QJsonValue& value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

bool isPresent(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return !value.isNull() && !value.isUndefined();
}

// The last resort of a status lookup: a transaction object read as a status.
QJsonObject statusFromTransaction(const QJsonObject& tx)
{
    // An empty object, for example when the hash is unknown, stays empty rather than being read as
    // pending.
    if (tx.isEmpty())
        return QJsonObject();
    const QString blockHashKey = QStringLiteral("blockHash");
    const QString blockNumberKey = QStringLiteral("blockNumber");
    // A pending transaction comes back with null block members; only real values mean it was mined.
    const QJsonValue blockHash = tx.value(blockHashKey);
    const bool hasBlockHash = blockHash.isString() && !blockHash.toString().isEmpty();
    // A blockNumber of 0 still counts as present. Only null or a missing member is absent, so
    // {"blockHash": null, "blockNumber": null} gives "pending".
    const bool hasBlockNumber = isPresent(tx, blockNumberKey);

    QJsonObject result;
    result.insert(QStringLiteral("status"),
        hasBlockHash || hasBlockNumber ? QStringLiteral("confirmed") : QStringLiteral("pending"));
    // The members are copied even when null, so the caller sees what the node sent.
    if (tx.contains(blockHashKey))
        result.insert(blockHashKey, blockHash);
    if (tx.contains(blockNumberKey))
        result.insert(blockNumberKey, tx.value(blockNumberKey));
    return result;
}
} // namespace

SolvaneRpcClient::SolvaneRpcClient(QObject* parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
    , m_timeoutMs(kDefaultTimeoutMs)
    , m_maxRetries(kDefaultMaxRetries)
    , m_retryDelayMs(kDefaultRetryDelayMs)
{
    // The cached request gets its content type and timeout even before setEndpoint() is first
    // called.
    rebuildNetworkRequest();
}

void SolvaneRpcClient::setEndpoint(const QString& url)
{
    QUrl parsed(url, QUrl::TolerantMode);
    m_userName = parsed.userName(QUrl::FullyDecoded);
    m_password = parsed.password(QUrl::FullyDecoded);
    parsed.setUserInfo(QString());
    m_endpointUrl = parsed;
    rebuildNetworkRequest();
    qCDebug(lcNode) << "RPC endpoint set to:" << RpcSettings::redactedUrl(m_endpointUrl);
}

void SolvaneRpcClient::setTimeoutMs(int timeoutMs)
{
    // The transfer timeout is part of the cached request, so it has to be rebuilt.
    m_timeoutMs = timeoutMs;
    rebuildNetworkRequest();
}

void SolvaneRpcClient::setRetryPolicy(int maxRetries, int retryDelayMs)
{
    // Negative values are clamped to zero. No rebuild is needed because these values are handed to
    // each RpcReply when it is created, so they apply only to replies created afterwards.
    m_maxRetries = qMax(0, maxRetries);
    m_retryDelayMs = qMax(0, retryDelayMs);
}

int SolvaneRpcClient::nextId()
{
    // Post-increment: the first request carries id 1. readResult() uses this id to match an error
    // answer to its request.
    return m_nextRequestId++;
}

void SolvaneRpcClient::updateConnectionState(bool connected)
{
    // Signals are emitted only on a change. The state starts as false, so a first failure emits
    // nothing and a run of successes emits connected() once.
    if (connected == m_isConnected)
        return;
    m_isConnected = connected;
    if (connected)
        Q_EMIT this->connected();
    else
        Q_EMIT disconnected();
}

QNetworkRequest SolvaneRpcClient::buildNetworkRequest() const
{
    return m_networkRequest;
}

void SolvaneRpcClient::rebuildNetworkRequest()
{
    // Built once per change of the settings: a tick of the monitor sends a thousand requests, and each would
    // otherwise copy the URL and build its headers anew.
    QNetworkRequest request(m_endpointUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!m_userName.isEmpty()) {
        const QByteArray credentials = (m_userName + QLatin1Char(':') + m_password).toUtf8();
        request.setRawHeader("Authorization", "Basic " + credentials.toBase64());
    }
    request.setTransferTimeout(m_timeoutMs);
    m_networkRequest = request;
}

QJsonObject SolvaneRpcClient::buildRequest(const QString& method, const QJsonValue& params)
{
    QJsonObject request;
    request.insert(QStringLiteral("jsonrpc"), QStringLiteral("2.0"));
    request.insert(QStringLiteral("method"), method);
    request.insert(QStringLiteral("params"), params);
    request.insert(QStringLiteral("id"), nextId());
    return request;
}

RpcReply* SolvaneRpcClient::createReply(const QJsonObject& request)
{
    // The reply is parented to this client and carries the retry settings in force at this moment.
    return new RpcReply(m_manager, m_networkRequest, QJsonDocument(request).toJson(QJsonDocument::Compact), m_timeoutMs,
        m_maxRetries, m_retryDelayMs, this);
}

RpcReply* SolvaneRpcClient::call(const QString& method, const QJsonValue& params)
{
    RpcReply* reply = createReply(buildRequest(method, params));
    qCDebug(lcNode) << "RPC request:" << method << "to" << RpcSettings::redactedUrl(m_endpointUrl);
    // Connected before start(), so the handler is already in place whenever finished arrives. Only
    // a transport failure marks the client disconnected and emits error(). A JSON-RPC error answer
    // still means the node was reached.
    connect(reply, &RpcReply::finished, this, [this, reply, method] {
        if (reply->errorCode() == 0) {
            updateConnectionState(true);
            return;
        }
        updateConnectionState(false);
        qWarning() << "RPC error for" << method << ":" << reply->errorText();
        Q_EMIT error(reply->errorText());
    });
    reply->start();
    return reply;
}

RpcReply* SolvaneRpcClient::call(const QString& method)
{
    return call(method, QJsonArray());
}

RpcReply* SolvaneRpcClient::ping()
{
    return call(QStringLiteral("node.ping"), QJsonArray());
}

RpcReply* SolvaneRpcClient::getChainId()
{
    return call(QStringLiteral("chain.getChainId"), QJsonArray());
}

RpcReply* SolvaneRpcClient::getHead()
{
    return call(QStringLiteral("chain.getHead"), QJsonArray());
}

RpcReply* SolvaneRpcClient::getBlockByNumber(const QString& height, bool full)
{
    return call(QStringLiteral("chain.getBlockByNumber"), QJsonArray { height, full });
}

RpcReply* SolvaneRpcClient::getBlockByHash(const QString& hash, bool full)
{
    return call(QStringLiteral("chain.getBlockByHash"), QJsonArray { hash, full });
}

RpcReply* SolvaneRpcClient::getSyncStatus()
{
    return call(QStringLiteral("sync.getStatus"), QJsonArray());
}

RpcReply* SolvaneRpcClient::getBalance(const QString& address, const QString& blockTag)
{
    return call(QStringLiteral("state.getBalance"), QJsonArray { address, blockTag });
}

RpcReply* SolvaneRpcClient::getNonce(const QString& address, const QString& blockTag)
{
    return call(QStringLiteral("state.getNonce"), QJsonArray { address, blockTag });
}

RpcReply* SolvaneRpcClient::sendRawTransaction(const QString& rawTx)
{
    return call(QStringLiteral("tx.sendRawTransaction"), QJsonArray { rawTx });
}

RpcReply* SolvaneRpcClient::getTransaction(const QString& hash)
{
    return call(QStringLiteral("tx.getTransactionByHash"), QJsonArray { hash });
}

RpcReply* SolvaneRpcClient::getReceipt(const QString& hash)
{
    return call(QStringLiteral("tx.getTransactionReceipt"), QJsonArray { hash });
}

RpcReply* SolvaneRpcClient::listPeers()
{
    return call(QStringLiteral("p2p.listPeers"), QJsonArray());
}

RpcReply* SolvaneRpcClient::getPeerCount()
{
    return call(QStringLiteral("p2p.peerCount"), QJsonArray());
}

RpcReply* SolvaneRpcClient::getChainParams()
{
    return call(QStringLiteral("chain.getParams"), QJsonArray());
}

int SolvaneRpcClient::blockingBudgetMs() const
{
    const qint64 retries = m_maxRetries;
    // Every attempt may run its full timeout. The pause term sums delay × 1 + delay × 2 + … +
    // delay × retries. With retries 2, timeout 8000 and delay 500 this is 24000 + 1500 = 25500.
    // The arithmetic is done in qint64 so that large settings can be clamped to INT_MAX rather
    // than wrap.
    const qint64 budget = (retries + 1) * m_timeoutMs + (retries * (retries + 1) / 2) * m_retryDelayMs;
    return static_cast<int>(qBound(qint64(0), budget, qint64(std::numeric_limits<int>::max())));
}

QJsonValue SolvaneRpcClient::rpcCallSync(const QString& method, const QJsonValue& params)
{
    const QJsonObject request = buildRequest(method, params);
    RpcReply* reply = createReply(request);
    QEventLoop loop;
    QTimer budget;
    budget.setSingleShot(true);
    connect(reply, &RpcReply::finished, &loop, &QEventLoop::quit);
    connect(&budget, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The budget starts before the reply, so a reply that finishes during start() cannot leave the
    // loop waiting on a timer that was never armed.
    budget.start(blockingBudgetMs());
    reply->start();
    loop.exec();

    // The timer is single-shot, so it is inactive only if its timeout ended the loop. If the reply
    // finished first, the timer is still running.
    if (!budget.isActive()) {
        qWarning() << "RPC call timed out:" << method;
        reply->deleteLater();
        return QJsonValue();
    }
    budget.stop();
    CallOutcome outcome = CallOutcome::Answered;
    // The outcome is discarded: this style only returns the value, and a null value covers every
    // kind of failure.
    return readResult(reply, method, request.value(QStringLiteral("id")).toInt(), &outcome);
}

QJsonValue SolvaneRpcClient::readResult(
    RpcReply* reply, const QString& method, int requestId, CallOutcome* outcome, QString* rpcError)
{
    // Transport failure after all retries: the reply is released and the result is null with
    // outcome Failed.
    if (reply->errorCode() != 0) {
        qWarning() << "RPC error for" << method << ":" << reply->errorText();
        reply->deleteLater();
        updateConnectionState(false);
        *outcome = CallOutcome::Failed;
        return QJsonValue();
    }
    *outcome = CallOutcome::Answered;
    // Any HTTP answer counts as reaching the node, even when its body is invalid or is an error
    // answer.
    updateConnectionState(true);
    const QByteArray body = reply->responseBody();
    const int httpStatus = reply->httpStatus();
    // The body and status are copied out before deleteLater(), which frees the reply only once
    // control returns to the event loop.
    reply->deleteLater();

    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        qWarning() << "Invalid JSON-RPC response for" << method;
        return QJsonValue();
    }
    const QJsonObject answer = document.object();
    if (answer.contains(QStringLiteral("error"))) {
        const QString flaw = flawOfErrorAnswer(answer, requestId, httpStatus);
        if (!flaw.isEmpty()) {
            // A gateway's own error, or one beside a result or for another request, says nothing of what the
            // node did with this one: no refusal, and no result either.
            qWarning() << "Invalid JSON-RPC response for" << method << ":" << flaw;
            return QJsonValue();
        }
        // Example: HTTP 200, id 7 for request 7, and {"code": -32000, "message": "rejected"} give
        // rpcError "rejected". The same answer with an empty message gives "RPC error -32000".
        const QJsonObject errorObject = answer.value(QStringLiteral("error")).toObject();
        const int code = errorObject.value(QStringLiteral("code")).toInt();
        const QString message = errorObject.value(QStringLiteral("message")).toString();
        const QString logged = QStringLiteral("RPC error %1: %2").arg(code).arg(message);
        qWarning().noquote() << logged;
        // The node's own internal error is no refusal: it may have acted on the call first.
        if (rpcError && code != kInternalErrorCode)
            *rpcError = message.isEmpty() ? QStringLiteral("RPC error %1").arg(code) : message;
        return QJsonValue();
    }
    // When there is no "result" member this returns an undefined value, which callers treat like
    // null.
    return answer.value(QStringLiteral("result"));
}

void SolvaneRpcClient::rpcCallAsync(
    const QString& method, const QJsonValue& params, QObject* context, ResultHandler done)
{
    callAsync(method, params, context,
        [done = std::move(done)](
            const QJsonValue& result, const QString&, CallOutcome outcome) { done(result, outcome); });
}

void SolvaneRpcClient::sendRawTransactionAsync(const QByteArray& raw, QObject* context, AnswerHandler done)
{
    // toHex() writes lower-case digits, for example bytes 0x0A 0xFF become "0aff".
    callAsync(QStringLiteral("tx.sendRawTransaction"), QJsonArray { QString::fromLatin1(raw.toHex()) }, context,
        std::move(done));
}

void SolvaneRpcClient::callAsync(const QString& method, const QJsonValue& params, QObject* context, AnswerHandler done)
{
    const QJsonObject request = buildRequest(method, params);
    const int requestId = request.value(QStringLiteral("id")).toInt();
    RpcReply* reply = createReply(request);
    // Parented to the reply, so the timer is destroyed along with it.
    auto* budget = new QTimer(reply);
    budget->setSingleShot(true);
    // Shared by the two ways the call can end, so that whichever comes first is the only one heard.
    auto handler = std::make_shared<AnswerHandler>(std::move(done));
    const QPointer<QObject> receiver(context);
    const auto deliver = [handler, receiver](const QJsonValue& result, const QString& rpcError, CallOutcome outcome) {
        // Moving a std::function out leaves it in an unspecified state, so it is cleared
        // explicitly. The second of the two endings then finds it empty and does nothing.
        AnswerHandler once = std::move(*handler);
        *handler = nullptr;
        // The QPointer is null once the context object is destroyed, so the handler is skipped
        // rather than run against a dead object.
        if (once && receiver)
            once(result, rpcError, outcome);
    };
    connect(budget, &QTimer::timeout, this, [this, reply, method, deliver] {
        qWarning() << "RPC call timed out:" << method;
        // The finished connection is cut so that a late finish cannot call readResult() on a reply
        // already queued for deletion. The connection state is left as it was.
        disconnect(reply, &RpcReply::finished, this, nullptr);
        reply->deleteLater();
        deliver(QJsonValue(), QString(), CallOutcome::TimedOut);
    });
    connect(reply, &RpcReply::finished, this, [this, reply, budget, method, requestId, deliver] {
        // Stopping the budget keeps its timeout from firing after the answer has been delivered.
        budget->stop();
        CallOutcome outcome = CallOutcome::Answered;
        QString rpcError;
        const QJsonValue result = readResult(reply, method, requestId, &outcome, &rpcError);
        deliver(result, rpcError, outcome);
    });
    budget->start(blockingBudgetMs());
    reply->start();
}

void SolvaneRpcClient::getHeadJsonAsync(QObject* context, ObjectHandler done)
{
    rpcCallAsync(QStringLiteral("chain.getHead"), QJsonArray(), context,
        [done = std::move(done)](
            const QJsonValue& result, CallOutcome outcome) { done(objectOrEmpty(result), outcome); });
}

void SolvaneRpcClient::getBlockByNumberJsonAsync(qint64 height, bool full, QObject* context, ObjectHandler done)
{
    // The height is sent as a decimal string, for example 42 becomes "42".
    rpcCallAsync(QStringLiteral("chain.getBlockByNumber"), QJsonArray { QString::number(height), full }, context,
        [done = std::move(done)](
            const QJsonValue& result, CallOutcome outcome) { done(objectOrEmpty(result), outcome); });
}

void SolvaneRpcClient::getTransactionStatusByHashAsync(const QString& hash, QObject* context, ObjectHandler done)
{
    const QPointer<QObject> receiver(context);
    // The three lookups follow each other. A non-object answer or a transport failure moves on to
    // the next method. A timeout ends the chain with an empty object. The outcome delivered is the
    // one from the last method tried.
    rpcCallAsync(QStringLiteral("tx.getStatus"), QJsonArray { hash }, context,
        [this, hash, receiver, done](const QJsonValue& status, CallOutcome outcome) {
            if (status.isObject() || outcome == CallOutcome::TimedOut) {
                done(status.toObject(), outcome);
                return;
            }
            // receiver turns into a null context once the caller's object is gone, so the later
            // steps deliver nothing. The QPointer is captured, and not the raw pointer, for that
            // reason.
            rpcCallAsync(QStringLiteral("tx.getTransactionStatus"), QJsonArray { hash }, receiver,
                [this, hash, receiver, done](const QJsonValue& legacyStatus, CallOutcome outcome) {
                    if (legacyStatus.isObject() || outcome == CallOutcome::TimedOut) {
                        done(legacyStatus.toObject(), outcome);
                        return;
                    }
                    rpcCallAsync(QStringLiteral("tx.getTransactionByHash"), QJsonArray { hash }, receiver,
                        [done](const QJsonValue& tx, CallOutcome outcome) {
                            // An empty or non-object answer gives an empty status.
                            done(statusFromTransaction(objectOrEmpty(tx)), outcome);
                        });
                });
        });
}

QJsonObject SolvaneRpcClient::getHeadJson()
{
    return objectOrEmpty(rpcCallSync(QStringLiteral("chain.getHead"), QJsonArray()));
}

QJsonObject SolvaneRpcClient::getBlockByNumberJson(qint64 height, bool full)
{
    return objectOrEmpty(
        rpcCallSync(QStringLiteral("chain.getBlockByNumber"), QJsonArray { QString::number(height), full }));
}

QJsonObject SolvaneRpcClient::getTransactionByHash(const QString& hash)
{
    return objectOrEmpty(rpcCallSync(QStringLiteral("tx.getTransactionByHash"), QJsonArray { hash }));
}

QJsonObject SolvaneRpcClient::getTransactionStatusByHash(const QString& hash)
{
    // Unlike the asynchronous version, each step here may spend a full budget: with the defaults
    // that is up to 3 × 25500 = 76500 ms of blocking.
    const QJsonValue status = rpcCallSync(QStringLiteral("tx.getStatus"), QJsonArray { hash });
    if (status.isObject())
        return status.toObject();
    const QJsonValue legacyStatus = rpcCallSync(QStringLiteral("tx.getTransactionStatus"), QJsonArray { hash });
    if (legacyStatus.isObject())
        return legacyStatus.toObject();

    return statusFromTransaction(getTransactionByHash(hash));
}
