/*
 * Accepts loopback connections and buffers each socket's bytes until the head and the
 * Content-Length body have arrived. It then records the request with its time since construction
 * and asks the test's handler for a Response. That response is written at once, after a
 * single-shot delay, or parked until releaseHeld(). Delayed and held responses keep a QPointer, so
 * a socket closed in the meantime is skipped. Until setHandler is called, every request gets a
 * JSON-RPC result of null.
 */
#include "ScriptedHttpServer.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <utility>

namespace {
const QByteArray kHeaderEnd = "\r\n\r\n";
const int kAnnouncedTrickleLength = 1000000;

void writeResponse(QTcpSocket* socket, const ScriptedHttpServer::Response& response)
{
    if (response.silent)
        return;
    // When trickling, the header announces 1000000 bytes, but only a space per interval follows
    // and the scripted body is never written, so the client never sees a complete body. The timer
    // is a child of the socket and dies with it.
    const int length = response.trickleMs > 0 ? kAnnouncedTrickleLength : response.body.size();
    socket->write(response.statusLine + "\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n");
    if (response.trickleMs <= 0) {
        socket->write(response.body);
        socket->disconnectFromHost();
        return;
    }
    auto* timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write(" "); });
    timer->start(response.trickleMs);
}
} // namespace

QJsonObject ScriptedHttpServer::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QByteArray ScriptedHttpServer::Request::header(const QByteArray& name) const
{
    for (const QByteArray& line : head.split('\n')) {
        const int colon = line.indexOf(':');
        // Head lines split on '\n' still end in '\r', which trimmed() removes. The name is
        // compared without case. A line with no colon, or one that starts with a colon, is
        // skipped.
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

ScriptedHttpServer::ScriptedHttpServer(QObject* parent)
    : QObject(parent)
    , m_handler([](const Request&) { return result(QJsonValue()); })
{
    m_clock.start();
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::handleConnection);
}

bool ScriptedHttpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString ScriptedHttpServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1/rpc").arg(m_server.serverPort());
}

QList<ScriptedHttpServer::Request> ScriptedHttpServer::requestsFor(const QString& method) const
{
    QList<Request> matching;
    for (const Request& request : m_requests) {
        if (request.method() == method)
            matching.append(request);
    }
    return matching;
}

ScriptedHttpServer::Response ScriptedHttpServer::body(const QByteArray& body)
{
    Response response;
    response.body = body;
    return response;
}

ScriptedHttpServer::Response ScriptedHttpServer::result(const QJsonValue& result)
{
    const QJsonObject answer { { QStringLiteral("jsonrpc"), QStringLiteral("2.0") }, { QStringLiteral("id"), 1 },
        { QStringLiteral("result"), result } };
    return body(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

ScriptedHttpServer::Response ScriptedHttpServer::status(const QByteArray& statusLine)
{
    Response response;
    response.statusLine = statusLine;
    response.body = "fault";
    return response;
}

void ScriptedHttpServer::releaseHeld()
{
    // The list is emptied before answering, so each held response is written at most once and a
    // second call writes nothing.
    const QList<QPair<QPointer<QTcpSocket>, Response>> held = std::exchange(m_held, {});
    for (const auto& [socket, response] : held) {
        if (socket)
            answer(socket, response);
    }
}

void ScriptedHttpServer::answer(QTcpSocket* socket, const Response& response)
{
    // Silent responses are not counted, and writeResponse writes nothing for them. Trickling ones
    // are counted even though their body never completes.
    if (!response.silent)
        ++m_answered;
    writeResponse(socket, response);
}

void ScriptedHttpServer::handleConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // The socket is deleted once it disconnects, whether the peer closed it or
        // disconnectFromHost did. The QPointer checks on delayed and held answers depend on this.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const int headerEnd = buffer->indexOf(kHeaderEnd);
            if (headerEnd < 0)
                return;
            Request request;
            request.head = buffer->left(headerEnd);
            const int length = request.header("Content-Length").toInt();
            // For example, if the head ends at offset 100 and Content-Length is 20, the code waits
            // until it has 124 bytes. A missing Content-Length reads as 0, which gives an empty
            // body.
            if (buffer->size() < headerEnd + kHeaderEnd.size() + length)
                return;
            request.body = buffer->mid(headerEnd + kHeaderEnd.size(), length);
            request.atMs = m_clock.elapsed();
            // Clearing the buffer drops any bytes past the declared body, so only one request is
            // taken from each batch of reads.
            buffer->clear();
            m_requests.append(request);
            const Response response = m_handler(request);
            if (response.held) {
                m_held.append({ QPointer<QTcpSocket>(socket), response });
            } else if (response.delayMs > 0) {
                QPointer<QTcpSocket> target(socket);
                QTimer::singleShot(response.delayMs, this, [this, target, response] {
                    if (target)
                        answer(target, response);
                });
            } else {
                answer(socket, response);
            }
        });
    }
}
