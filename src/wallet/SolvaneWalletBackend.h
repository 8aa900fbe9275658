#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

// Runs the Python wallet bridge once per operation: one JSON request on its standard input, one JSON reply
// on its standard output. Safe to call from several threads at once; each call runs its own process.
class SolvaneWalletBackend : public QObject
{
    Q_OBJECT

public:
    explicit SolvaneWalletBackend(QObject* parent = nullptr);

    void setWalletFile(const QString& path);
    void setRpcUrl(const QString& url);
    void setExplorerUrl(const QString& url);
    QString walletFile() const;
    QString lastError() const;

    // Always returns an object carrying "ok"; `timeoutMs` bounds the wait for the reply.
    QJsonObject call(const QString& op, const QJsonObject& args, int timeoutMs) const;

    // The interpreter, source tree and environment of every Python child (PythonRuntime).
    static QString findPythonInterpreter();
    static QString findRepoRoot();
    static QProcessEnvironment pythonEnvironment();
    static QJsonObject errorResponse(const QString& message, const QString& details);
    // A boolean "ok"; with it true a "result", with it false an "error" object whose "message" is text.
    static bool isProtocolReply(const QJsonObject& reply);
    // The failure of a reply that is not of the protocol's shape; the raw text is only in its "details".
    static QString invalidResponseMessage();
    // A bridge that announces a stage on its standard error gets it on the envelope ("stage"), whether it
    // answered or not; with the broadcast stage, also the transaction it named (SendReply reads both).

    // What a failure text of `call` (its message, perhaps followed by details) says about the request.
    // NotRun: the bridge never got it. NoAnswer: the bridge got it but no usable reply came back (killed at the
    // limit, died, printed something else), so it may have done its work all the same. Answered: the bridge's
    // own refusal, or no failure at all.
    enum class FailureKind { Answered, NotRun, NoAnswer };
    static FailureKind failureKind(const QString& failure);

private:
    void setLastError(const QString& message) const;

    mutable QMutex m_mutex;
    mutable QString m_lastError;
    QString m_walletFile;
    QString m_rpcUrl;
    QString m_explorerUrl;
};
