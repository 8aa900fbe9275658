/*
 * Runs one Python bridge process per call. call() copies the wallet file, RPC URL and explorer URL
 * under the mutex and adds them to the request's args unless the caller already set them. It
 * writes one compact JSON request to the child's standard input and waits up to the caller's limit
 * for the child to exit. The reply on standard output is parsed with ExactJson and checked against
 * the protocol shape; every failure returns an errorResponse envelope and records one of the fixed
 * messages in lastError, which failureKind maps back to NotRun, NoAnswer or Answered. Whatever the
 * outcome, withStage copies the last stage the bridge wrote on standard error onto the envelope.
 */
#include "wallet/SolvaneWalletBackend.h"

#include "core/SendReply.h"
#include "node/ExactJson.h"
#include "wallet/PythonRuntime.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMutexLocker>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// How long the interpreter may take to start; after that the child is killed and the call reports
// kStartFailedMessage.
constexpr int kStartTimeoutMs = 5000;
// How long a killed child is waited for before the call returns anyway.
constexpr int kKillWaitMs = 1000;

const char kBridgeModule[] = "solvane.qt_wallet_bridge";

// failureKind compares failure texts with these messages, so rewording one changes how callers
// classify that failure.
const char kNoInterpreterMessage[] = "No Python interpreter was found for the Solvane wallet backend.";
const char kStartFailedMessage[] = "Failed to start the Solvane wallet backend bridge.";
const char kTimedOutMessage[] = "Timed out waiting for the Solvane wallet backend.";
const char kInvalidResponseMessage[] = "The Solvane wallet backend returned an invalid response.";
const char kOperationFailedMessage[] = "Wallet backend operation failed.";
// Only standard-error lines that begin with this prefix count as stage announcements;
// announcedStage ignores every other line.
const char kStagePrefix[] = "solvane-bridge-stage: ";

// The last stage the bridge announced on its standard error ("stage" followed by its fields), or empty.
QList<QByteArray> announcedStage(const QByteArray& standardError)
{
    // Stays empty unless a line matches, and each matching line replaces it, so the last
    // announcement wins.
    QList<QByteArray> stage;
    // Example: the lines "solvane-bridge-stage: a" and then "solvane-bridge-stage: b  x y" give
    // ["b","x","y"]. sizeof counts the terminating NUL, hence the minus one, and simplified()
    // collapses runs of spaces so the fields split cleanly.
    for (const QByteArray& line : standardError.split('\n')) {
        const QByteArray text = line.trimmed();
        if (text.startsWith(kStagePrefix))
            stage = text.mid(int(sizeof(kStagePrefix)) - 1).simplified().split(' ');
    }
    return stage;
}

// True only for a non-empty, even-length run of hex digits, which decodes to whole bytes; the cast
// to unsigned char keeps isxdigit defined for bytes above 0x7f.
bool isHex(const QByteArray& text)
{
    return !text.isEmpty() && text.size() % 2 == 0
        && std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The stage on the envelope, whatever the bridge answered, and with the broadcast stage the transaction it
// named: from then on the wallet can follow that hash even when the bridge says nothing more.
QJsonObject withStage(QJsonObject envelope, const QByteArray& standardError)
{
    const QList<QByteArray> stage = announcedStage(standardError);
    // Text after the prefix that reduces to nothing splits into one empty field, which counts as
    // no stage.
    if (stage.isEmpty() || stage.first().isEmpty())
        return envelope;
    // Any stage name is copied, even when the bridge's own reply already failed.
    const QString name = QString::fromUtf8(stage.first());
    envelope.insert(QStringLiteral("stage"), name);
    // A broadcast line becomes a transaction only with exactly three fields: a hash of "0x" plus
    // 64 hex digits (66 characters in all) and the raw bytes in hex. Both are lowered so the same
    // transaction always reads the same, and a broadcast line of any other form still sets
    // "stage".
    if (name == SendReply::broadcastStage() && stage.size() == 3 && stage.at(1).startsWith("0x")
        && stage.at(1).size() == 66 && isHex(stage.at(1).mid(2)) && isHex(stage.at(2))) {
        envelope.insert(QStringLiteral("signed_transaction"),
            QJsonObject { { QStringLiteral("tx_hash"), QString::fromLatin1(stage.at(1).toLower()) },
                { QStringLiteral("raw_transaction"), QString::fromLatin1(stage.at(2).toLower()) } });
    }
    return envelope;
}

// Caller-supplied args win: an engine setting is added only when it is non-empty and the key is
// absent, so an empty setting is never sent.
void addSetting(QJsonObject& args, const QString& key, const QString& value)
{
    if (!value.isEmpty() && !args.contains(key))
        args.insert(key, value);
}

} // namespace

SolvaneWalletBackend::SolvaneWalletBackend(QObject* parent)
    : QObject(parent)
{
}

// The setters take the mutex because call() can run on other threads and copies all three values
// in one locked block.
void SolvaneWalletBackend::setWalletFile(const QString& path)
{
    QMutexLocker locker(&m_mutex);
    m_walletFile = path;
}

void SolvaneWalletBackend::setRpcUrl(const QString& url)
{
    QMutexLocker locker(&m_mutex);
    m_rpcUrl = url;
}

void SolvaneWalletBackend::setExplorerUrl(const QString& url)
{
    QMutexLocker locker(&m_mutex);
    m_explorerUrl = url;
}

QString SolvaneWalletBackend::walletFile() const
{
    QMutexLocker locker(&m_mutex);
    return m_walletFile;
}

QString SolvaneWalletBackend::lastError() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastError;
}

// const because call() is const; m_lastError is mutable and guarded by the same mutex as the
// settings.
void SolvaneWalletBackend::setLastError(const QString& message) const
{
    QMutexLocker locker(&m_mutex);
    m_lastError = message;
}

QJsonObject SolvaneWalletBackend::call(const QString& op, const QJsonObject& args, int timeoutMs) const
{
    // Cleared first, so a call that ends in success leaves lastError empty.
    setLastError(QString());

    // Without an interpreter no request is sent; failureKind classes this message as NotRun.
    const QString python = findPythonInterpreter();
    if (python.isEmpty()) {
        setLastError(QLatin1String(kNoInterpreterMessage));
        return errorResponse(QLatin1String(kNoInterpreterMessage), QString());
    }

    QString walletFile;
    QString rpcUrl;
    QString explorerUrl;
    {
        // Copied together so one request never mixes values from before and after a concurrent
        // setter.
        QMutexLocker locker(&m_mutex);
        walletFile = m_walletFile;
        rpcUrl = m_rpcUrl;
        explorerUrl = m_explorerUrl;
    }

    QJsonObject requestArgs = args;
    addSetting(requestArgs, QStringLiteral("wallet_file"), walletFile);
    addSetting(requestArgs, QStringLiteral("rpc_url"), rpcUrl);
    addSetting(requestArgs, QStringLiteral("explorer_url"), explorerUrl);
    const QJsonObject request { { QStringLiteral("op"), op }, { QStringLiteral("args"), requestArgs } };

    QProcess process;
    // Separate channels keep stage lines and diagnostics on standard error out of the JSON read
    // from standard output.
    process.setProcessEnvironment(pythonEnvironment());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // A wallet killed while its bridge waits (on the store's lock, on a slow disk) must not leave the bridge
    // running on its own with the key store in its hands: the bridge dies with the thread that started it,
    // which waits for it until it has ended.
    const pid_t wallet = ::getpid();
    // The modifier runs in the child between fork and exec. The getppid check covers a parent that
    // exited before prctl armed the signal, because the signal would then never come.
    process.setChildProcessModifier([wallet] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != wallet)
            ::_exit(127); // the wallet died before the signal was armed
    });
    // Runs the bridge as a module with -m; the environment from pythonEnvironment decides where
    // Python finds it.
    process.start(python, { QStringLiteral("-m"), QLatin1String(kBridgeModule) });
    // A process that never started never saw the request, so failureKind reads this failure as
    // NotRun; errorString goes into the details.
    if (!process.waitForStarted(kStartTimeoutMs)) {
        const QString details = process.errorString();
        // A child still starting at the limit is killed and reaped so it cannot outlive the call.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kKillWaitMs);
        }
        setLastError(QLatin1String(kStartFailedMessage));
        return errorResponse(QLatin1String(kStartFailedMessage), details);
    }

    // The whole request is written and standard input closed, so the bridge sees end of input;
    // each process gets exactly one request.
    process.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    process.closeWriteChannel();

    // A negative limit would mean "wait for ever" to QProcess.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(std::max(0, timeoutMs))) {
        // Reached only when the child was still running at the limit; a child that had already
        // exited skips the wait. The stage is still copied, since a bridge past its broadcast may
        // have sent the transaction, and failureKind reads this failure as NoAnswer.
        process.kill();
        process.waitForFinished(kKillWaitMs);
        setLastError(QLatin1String(kTimedOutMessage));
        return withStage(errorResponse(QLatin1String(kTimedOutMessage), QString()), process.readAllStandardError());
    }

    // Both channels are read only after exit, so each holds the child's whole output; trimming
    // drops the trailing newline before parsing.
    const QByteArray out = process.readAllStandardOutput().trimmed();
    const QByteArray err = process.readAllStandardError().trimmed();

    QJsonParseError parseError;
    // Amounts above the signed 64-bit range keep their digits instead of being rounded.
    const QJsonDocument document = ExactJson::parse(out, &parseError);
    // The details carry standard error when there is any and the raw standard output otherwise, so
    // a Python traceback reaches the user.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        setLastError(QLatin1String(kInvalidResponseMessage));
        return withStage(
            errorResponse(QLatin1String(kInvalidResponseMessage), QString::fromUtf8(err.isEmpty() ? out : err)), err);
    }

    const QJsonObject reply = document.object();
    // Valid JSON that is not a protocol reply is treated like unparsable output.
    if (!isProtocolReply(reply)) {
        // An answer of any other shape would read as an empty success or a failure without words.
        setLastError(QLatin1String(kInvalidResponseMessage));
        return withStage(
            errorResponse(QLatin1String(kInvalidResponseMessage), QString::fromUtf8(err.isEmpty() ? out : err)), err);
    }
    // A well-formed refusal is returned as the bridge sent it, and only lastError records it; a
    // success keeps the lastError cleared at the start of the call.
    if (!reply.value(QStringLiteral("ok")).toBool()) {
        const QString message
            = reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
        // A blank message would leave lastError empty, which reads as success.
        setLastError(message.trimmed().isEmpty() ? QLatin1String(kOperationFailedMessage) : message);
    }
    // Successes get "stage" too, so callers can tell how far the bridge got.
    return withStage(reply, err);
}

// These three statics delegate to PythonRuntime, so every Python child shares one interpreter and
// environment.
QString SolvaneWalletBackend::findPythonInterpreter()
{
    return PythonRuntime::interpreter();
}

QString SolvaneWalletBackend::findRepoRoot()
{
    return PythonRuntime::sourceTree();
}

QProcessEnvironment SolvaneWalletBackend::pythonEnvironment()
{
    return PythonRuntime::environment();
}

// Examples: {"ok":true,"result":0} passes, while {"ok":true} and {"ok":true,"result":null} fail.
// {"ok":false,"error":{"message":""}} passes because an empty message is still a string, and
// {"ok":"true"} fails.
bool SolvaneWalletBackend::isProtocolReply(const QJsonObject& reply)
{
    const QJsonValue ok = reply.value(QStringLiteral("ok"));
    if (!ok.isBool())
        return false;
    if (ok.toBool()) {
        const QJsonValue result = reply.value(QStringLiteral("result"));
        return !result.isUndefined() && !result.isNull();
    }
    const QJsonValue error = reply.value(QStringLiteral("error"));
    return error.isObject() && error.toObject().value(QStringLiteral("message")).isString();
}

QString SolvaneWalletBackend::invalidResponseMessage()
{
    return QLatin1String(kInvalidResponseMessage);
}

// The text is trimmed and compared whole with the timed-out and invalid-response messages, but by
// prefix with the start failure, which may be followed by details. Anything unmatched, including
// an empty text, is Answered.
SolvaneWalletBackend::FailureKind SolvaneWalletBackend::failureKind(const QString& failure)
{
    const QString text = failure.trimmed();
    if (text == QLatin1String(kTimedOutMessage) || text == QLatin1String(kInvalidResponseMessage))
        return FailureKind::NoAnswer;
    if (text == QLatin1String(kNoInterpreterMessage) || text.startsWith(QLatin1String(kStartFailedMessage)))
        return FailureKind::NotRun;
    return FailureKind::Answered;
}

// Produces {"ok":false,"error":{"message":...}}, which isProtocolReply accepts; "details" is added
// only when non-empty.
QJsonObject SolvaneWalletBackend::errorResponse(const QString& message, const QString& details)
{
    QJsonObject error { { QStringLiteral("message"), message } };
    if (!details.isEmpty())
        error.insert(QStringLiteral("details"), details);
    return QJsonObject { { QStringLiteral("ok"), false }, { QStringLiteral("error"), error } };
}
