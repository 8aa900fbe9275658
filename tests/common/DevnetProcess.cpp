/*
 * Starts the devnet Python module as a child process, learns the port it chose from its standard
 * output, and sends it blocking JSON-RPC calls over loopback. start() calls stop() first, so a
 * second start never leaves the earlier process running, and stop() sets the port back to 0.
 * call() reads the port through url(), so it only reaches a node after a successful start(). Each
 * call builds its own network manager and event loop, so no loop needs to be running around it.
 */
#include "DevnetProcess.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

namespace {
// The start limit is spent twice: up to 30 s for the process to launch, then a fresh 30 s for the
// port line, so a slow start can take about a minute.
const int kStartTimeoutMs = 30000;
const int kCallTimeoutMs = 30000;
} // namespace

DevnetProcess::~DevnetProcess()
{
    stop();
}

QString DevnetProcess::sourceDir()
{
    return QStringLiteral(SOLVANE_SOURCE_DIR);
}

QString DevnetProcess::python()
{
    return QStringLiteral(SOLVANE_PYTHON);
}

QProcessEnvironment DevnetProcess::pythonEnvironment()
{
    // insert() replaces any PYTHONPATH already set, so the interpreter finds these two source
    // folders rather than whatever the caller's environment named.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONPATH"),
        sourceDir() + QStringLiteral("/sdk/python:") + sourceDir() + QStringLiteral("/python"));
    env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    // Without buffering, the "listening on" line reaches the pipe as soon as it is printed, which
    // the wait in start() depends on.
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    return env;
}

bool DevnetProcess::start(const QStringList& extraArgs)
{
    stop();
    m_process.setProcessEnvironment(pythonEnvironment());
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Port 0 lets the devnet bind a free port, which it then reports on standard output.
    QStringList args { QStringLiteral("-m"), QStringLiteral("solvane_devnet"), QStringLiteral("--port"),
        QStringLiteral("0"), QStringLiteral("--dev") };
    args << extraArgs;
    m_process.start(python(), args);
    if (!m_process.waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("devnet did not start: ") + m_process.errorString();
        return false;
    }
    static const QRegularExpression ready(QStringLiteral("solvane-devnet listening on (\\d+)"));
    QByteArray seen;
    QDeadlineTimer deadline(kStartTimeoutMs);
    // The loop also ends as soon as the process exits, so a crash during startup does not wait out
    // the whole deadline.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        // The 100 ms wait lets the deadline and the process state be checked again; canReadLine()
        // picks up output that is already buffered.
        if (m_process.waitForReadyRead(100) || m_process.canReadLine()) {
            // Output is gathered and the pattern is matched against everything seen so far, so it
            // still matches when the line arrives in pieces.
            seen += m_process.readAllStandardOutput();
            const auto match = ready.match(QString::fromUtf8(seen));
            if (match.hasMatch()) {
                m_port = match.captured(1).toInt();
                return true;
            }
        }
    }
    // The error keeps both the standard output read so far and the standard error, so a failed
    // start shows what the devnet printed.
    m_error = QStringLiteral("devnet did not report its port: ") + QString::fromUtf8(seen)
        + QString::fromUtf8(m_process.readAllStandardError());
    // A process that is still running but never reported a port is stopped here, so a false return
    // leaves nothing behind.
    stop();
    return false;
}

void DevnetProcess::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        // A polite terminate gets 5 s; only after that is the process killed, with a further 2 s
        // to reap it.
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    m_port = 0;
}

QString DevnetProcess::url() const
{
    return QStringLiteral("http://127.0.0.1:%1/rpc").arg(m_port);
}

QJsonValue DevnetProcess::call(const QString& method, const QJsonValue& params, QString* error) const
{
    QNetworkAccessManager manager;
    QNetworkRequest request { QUrl(url()) };
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QJsonObject body { { QStringLiteral("jsonrpc"), QStringLiteral("2.0") }, { QStringLiteral("id"), 1 },
        { QStringLiteral("method"), method }, { QStringLiteral("params"), params } };
    QNetworkReply* reply = manager.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The timer quits the same loop, so a node that never answers still returns control after 30
    // s.
    QTimer::singleShot(kCallTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    // After a timeout the data stays empty, which parses to an empty object with no "result", so
    // the error branch below runs.
    const QByteArray data = reply->isFinished() ? reply->readAll() : QByteArray();
    const QString transportError = reply->error() == QNetworkReply::NoError ? QString() : reply->errorString();
    reply->abort();
    reply->deleteLater();
    const QJsonObject answer = QJsonDocument::fromJson(data).object();
    if (answer.contains(QStringLiteral("result")))
        return answer.value(QStringLiteral("result"));
    // The message is chosen in this order: the answer's error.message, then the transport error,
    // then "no answer". For example, a refused connection with no body gives the transport error
    // text.
    if (error) {
        *error = answer.contains(QStringLiteral("error"))
            ? answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString()
            : (transportError.isEmpty() ? QStringLiteral("no answer") : transportError);
    }
    // An undefined value is returned rather than null, so a method whose result is JSON null still
    // differs from a failure.
    return QJsonValue(QJsonValue::Undefined);
}
