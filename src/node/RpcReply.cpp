/*
 * Carries one JSON-RPC POST through retries to one result. start issues the first attempt, and
 * each network reply's finished signal, or its destruction, runs handleReplyFinished. On a network
 * error with retries left it waits attempt × delay ms and posts again; otherwise it records the
 * error, HTTP status, reason and body, discards the network reply and calls finish, which emits
 * finished only once. describeNetworkError turns a failure into a user-facing message.
 */
#include "node/RpcReply.h"

#include <QNetworkAccessManager>
#include <QTimer>

namespace {
// errorCode value reported when no network reply could be made or read.
const int kNoAttemptCode = 99;
const int kServerErrorStatus = 500;
const int kRateLimitedStatus = 429;

void discard(QNetworkReply* reply, QObject* receiver)
{
    // Disconnected first, so a later signal from a discarded reply cannot reach
    // handleReplyFinished again.
    QObject::disconnect(reply, nullptr, receiver, nullptr);
    reply->deleteLater();
}
} // namespace

RpcReply::RpcReply(QNetworkAccessManager* manager, const QNetworkRequest& request, const QByteArray& payload,
    int timeoutMs, int maxRetries, int retryDelayMs, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_request(request)
    , m_payload(payload)
    , m_timeoutMs(timeoutMs)
    , m_maxRetries(maxRetries)
    , m_retryDelayMs(retryDelayMs)
    , m_retryTimer(new QTimer(this))
{
    m_retryTimer->setObjectName(QStringLiteral("retryPause"));
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setTimerType(Qt::PreciseTimer);
    // Each retry reposts the same request and payload.
    connect(m_retryTimer, &QTimer::timeout, this, &RpcReply::issueRequest);
}

RpcReply::~RpcReply()
{
    if (QNetworkReply* reply = m_currentReply.data()) {
        // Disconnect before aborting: abort() reports finished() at once and this object is half gone.
        QObject::disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
}

void RpcReply::start()
{
    issueRequest();
}

void RpcReply::issueRequest()
{
    // Nothing is sent after the result is reported.
    if (m_finished)
        return;
    if (!m_manager) {
        m_errorCode = kNoAttemptCode;
        m_errorText = QStringLiteral("Network manager unavailable");
        // Queued, so that a caller connecting to finished() after start() returns still hears it.
        QMetaObject::invokeMethod(this, &RpcReply::finish, Qt::QueuedConnection);
        return;
    }
    // The first attempt is 1; the count drives both the retry limit and the growing pause.
    ++m_attempt;
    QNetworkReply* reply = m_manager->post(m_request, m_payload);
    m_currentReply = reply;
    connect(reply, &QNetworkReply::finished, this, &RpcReply::handleReplyFinished);
    // The manager's destruction takes its replies without a finished() signal.
    connect(reply, &QObject::destroyed, this, [this] {
        m_currentReply.clear();
        handleReplyFinished();
    });
}

void RpcReply::handleReplyFinished()
{
    if (m_finished)
        return;
    QNetworkReply* reply = m_currentReply.data();
    if (!reply) {
        m_errorCode = kNoAttemptCode;
        m_errorText = QStringLiteral("RPC reply missing");
        finish();
        return;
    }
    m_currentReply.clear();

    // Example with maxRetries 2 and delay 500: attempt 1 fails → 500 ms pause, attempt 2 fails →
    // 1000 ms, attempt 3 fails → reported. HTTP error statuses are retried as well.
    if (reply->error() != QNetworkReply::NoError && m_attempt <= m_maxRetries) {
        discard(reply, this);
        m_retryTimer->start(m_attempt * m_retryDelayMs);
        return;
    }

    m_errorCode = reply->error();
    // 0 when the attempt got no HTTP status.
    m_httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    // The body is kept on errors too, so callers can read a server's error answer.
    m_responseBody = reply->isReadable() ? reply->readAll() : QByteArray();
    if (m_errorCode == QNetworkReply::OperationCanceledError) {
        // Nothing here aborts a running attempt, so a cancellation is the transfer timeout expiring.
        m_errorCode = QNetworkReply::TimeoutError;
        m_errorText = describeNetworkError(QNetworkReply::TimeoutError, reply->errorString(), 0, QString());
    } else if (m_errorCode != QNetworkReply::NoError) {
        m_errorText = describeNetworkError(reply->error(), reply->errorString(), m_httpStatus, m_reasonPhrase);
    }
    discard(reply, this);
    finish();
}

void RpcReply::finish()
{
    // finished is emitted at most once, whichever path arrives first.
    if (m_finished)
        return;
    m_finished = true;
    Q_EMIT finished();
}

QString RpcReply::describeNetworkError(
    QNetworkReply::NetworkError error, const QString& errorString, int httpStatus, const QString& reasonPhrase)
{
    // An HTTP status takes precedence: 503 "Service Unavailable" gives "Hosted RPC unavailable
    // (HTTP 503 Service Unavailable)."
    if (httpStatus > 0) {
        const QString phrase = reasonPhrase.trimmed();
        const QString detail = phrase.isEmpty() ? QStringLiteral("HTTP %1").arg(httpStatus)
                                                : QStringLiteral("HTTP %1 %2").arg(httpStatus).arg(phrase);
        if (httpStatus >= kServerErrorStatus)
            return QStringLiteral("Hosted RPC unavailable (%1).").arg(detail);
        if (httpStatus == kRateLimitedStatus)
            return QStringLiteral("Hosted RPC rate limited the request (%1).").arg(detail);
        return QStringLiteral("Hosted RPC request failed (%1).").arg(detail);
    }
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Hosted RPC connection was refused.");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Could not resolve the hosted RPC hostname.");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("Hosted RPC request timed out.");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("TLS handshake with the hosted RPC failed.");
    default:
        break;
    }
    // Other errors use Qt's own text, or a generic message when it is blank.
    const QString text = errorString.trimmed();
    return text.isEmpty() ? QStringLiteral("Hosted RPC request failed.") : text;
}
