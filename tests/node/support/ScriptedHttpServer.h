#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// A loopback HTTP server that answers each POST with whatever the test scripts, down to the status line,
// so that byte-level cases (a reason phrase, a trickling body, no answer at all) can be produced.
class ScriptedHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Response {
        QByteArray statusLine = "HTTP/1.1 200 OK";
        QByteArray body;
        bool silent = false; // read the request, never answer
        int trickleMs = 0; // send the body one byte per interval, announcing far more than it sends
        int delayMs = 0; // answer that long after the request came
        bool held = false; // answer only once the test calls releaseHeld()
    };

    struct Request {
        QByteArray head;
        QByteArray body;
        qint64 atMs = 0;
        QJsonObject json() const;
        QString method() const { return json().value(QStringLiteral("method")).toString(); }
        QByteArray header(const QByteArray& name) const;
    };

    using Handler = std::function<Response(const Request&)>;

    explicit ScriptedHttpServer(QObject* parent = nullptr);

    bool listen();
    QString url() const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<Request>& requests() const { return m_requests; }
    QList<Request> requestsFor(const QString& method) const;
    // The responses written so far (a silent one never is).
    int answeredCount() const { return m_answered; }
    // Writes every held response whose connection is still open.
    void releaseHeld();

    static Response body(const QByteArray& body);
    static Response result(const QJsonValue& result);
    static Response status(const QByteArray& statusLine);

private:
    void handleConnection();
    void answer(QTcpSocket* socket, const Response& response);

    QTcpServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
    QElapsedTimer m_clock;
    int m_answered = 0;
    QList<QPair<QPointer<QTcpSocket>, Response>> m_held;
};
