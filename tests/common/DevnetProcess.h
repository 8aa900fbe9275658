#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>

// The local devnet node, started by a test on a free loopback port and stopped with it.
class DevnetProcess
{
public:
    DevnetProcess() = default;
    ~DevnetProcess();
    DevnetProcess(const DevnetProcess&) = delete;
    DevnetProcess& operator=(const DevnetProcess&) = delete;

    // Starts `python -m solvane_devnet --port 0 --dev` with the extra arguments; false (and errorText())
    // when it did not report its port in time.
    bool start(const QStringList& extraArgs = {});
    void stop();

    int port() const { return m_port; }
    QString url() const; // http://127.0.0.1:PORT/rpc
    QString errorText() const { return m_error; }

    // One JSON-RPC call (blocking, with its own event loop). Returns "result"; on an error answer returns
    // an undefined value and sets *error.
    QJsonValue call(const QString& method, const QJsonValue& params = QJsonArray(), QString* error = nullptr) const;

    static QString sourceDir();
    static QString python();
    static QProcessEnvironment pythonEnvironment();

private:
    QProcess m_process;
    int m_port = 0;
    QString m_error;
};
