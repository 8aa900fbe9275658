#include "wallet/SolvaneWalletBackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMutexLocker>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
constexpr int kStartTimeoutMs = 5000;
constexpr int kKillWaitMs = 1000;
// The start directory and up to seven of its ancestors.
constexpr int kMaxSearchDirs = 8;

const char kBridgeModule[] = "solvane.qt_wallet_bridge";
const char kBridgeMarker[] = "python/solvane/qt_wallet_bridge.py";
const char kSdkMarker[] = "sdk/python";
const char kPythonEnv[] = "SOLVANE_WALLET_PYTHON";
const char kRepoRootEnv[] = "SOLVANE_REPO_ROOT";
const char kPythonPathEnv[] = "PYTHONPATH";
const char kSafePathEnv[] = "PYTHONSAFEPATH";
const char kArchLibSuffix[] = "-linux-gnu";
const char kArchLibPython[] = "solvane-wallet/node/venv/bin/python";
const char kTreeVenvPython[] = ".venv/bin/python";

const char kNoInterpreterMessage[] = "No Python interpreter was found for the Solvane wallet backend.";
const char kStartFailedMessage[] = "Failed to start the Solvane wallet backend bridge.";
const char kTimedOutMessage[] = "Timed out waiting for the Solvane wallet backend.";
const char kInvalidResponseMessage[] = "The Solvane wallet backend returned an invalid response.";
const char kOperationFailedMessage[] = "Wallet backend operation failed.";

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Absolute but not canonical: a venv interpreter is a symlink that must be run by its own path to find the
// venv's packages.
QString absoluteFile(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

QString applicationDir()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

QString findInApplicationDir(const QString& appDir)
{
    const QDir dir(appDir);
    const QStringList fixed { QStringLiteral("node/venv/bin/python"), QStringLiteral("../solvane-node/venv/bin/python"),
        QStringLiteral("../lib/solvane-wallet/node/venv/bin/python"), QStringLiteral("../lib/node/venv/bin/python") };
    for (const QString& candidate : fixed) {
        const QString path = dir.filePath(candidate);
        if (isExecutableFile(path))
            return absoluteFile(path);
    }

    const QDir libDir(dir.filePath(QStringLiteral("../lib")));
    QStringList archDirs = libDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(archDirs.begin(), archDirs.end());
    for (const QString& name : archDirs) {
        if (!name.endsWith(QLatin1String(kArchLibSuffix), Qt::CaseSensitive))
            continue;
        const QString path = libDir.filePath(name + QLatin1Char('/') + QLatin1String(kArchLibPython));
        if (isExecutableFile(path))
            return absoluteFile(path);
    }
    return QString();
}

// Relative PATH entries are skipped so that a "python3" in whatever the current directory happens to be
// can never be picked to run the bridge.
QString findOnPath(const QString& name)
{
    const QStringList dirs = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& dir : dirs) {
        if (QDir::isRelativePath(dir))
            continue;
        const QString path = QDir(dir).filePath(name);
        if (isExecutableFile(path))
            return QDir::cleanPath(path);
    }
    return QString();
}

bool holdsSourceTree(const QString& dir)
{
    const QDir d(dir);
    return QFileInfo::exists(d.filePath(QLatin1String(kBridgeMarker)))
        && QFileInfo::exists(d.filePath(QLatin1String(kSdkMarker)));
}

QString searchUpwards(const QString& start)
{
    if (start.isEmpty())
        return QString();
    QDir dir(QDir(start).absolutePath());
    for (int examined = 0; examined < kMaxSearchDirs; ++examined) {
        if (holdsSourceTree(dir.path()))
            return dir.absolutePath();
        if (dir.isRoot() || !dir.cdUp())
            break;
    }
    return QString();
}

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

void SolvaneWalletBackend::setLastError(const QString& message) const
{
    QMutexLocker locker(&m_mutex);
    m_lastError = message;
}

QJsonObject SolvaneWalletBackend::call(const QString& op, const QJsonObject& args, int timeoutMs) const
{
    setLastError(QString());

    const QString python = findPythonInterpreter();
    if (python.isEmpty()) {
        setLastError(QLatin1String(kNoInterpreterMessage));
        return errorResponse(QLatin1String(kNoInterpreterMessage), QString());
    }

    QString walletFile;
    QString rpcUrl;
    QString explorerUrl;
    {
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
    process.setProcessEnvironment(pythonEnvironment());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // A wallet killed while its bridge waits (on the store's lock, on a slow disk) must not leave the bridge
    // running on its own with the key store in its hands: the bridge dies with the thread that started it,
    // which waits for it until it has ended.
    const pid_t wallet = ::getpid();
    process.setChildProcessModifier([wallet] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != wallet)
            ::_exit(127); // the wallet died before the signal was armed
    });
    process.start(python, { QStringLiteral("-m"), QLatin1String(kBridgeModule) });
    if (!process.waitForStarted(kStartTimeoutMs)) {
        const QString details = process.errorString();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kKillWaitMs);
        }
        setLastError(QLatin1String(kStartFailedMessage));
        return errorResponse(QLatin1String(kStartFailedMessage), details);
    }

    process.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    process.closeWriteChannel();

    // A negative limit would mean "wait for ever" to QProcess.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(std::max(0, timeoutMs))) {
        process.kill();
        process.waitForFinished(kKillWaitMs);
        setLastError(QLatin1String(kTimedOutMessage));
        return errorResponse(QLatin1String(kTimedOutMessage), QString());
    }

    const QByteArray out = process.readAllStandardOutput().trimmed();
    const QByteArray err = process.readAllStandardError().trimmed();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(out, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        setLastError(QLatin1String(kInvalidResponseMessage));
        return errorResponse(QLatin1String(kInvalidResponseMessage), QString::fromUtf8(err.isEmpty() ? out : err));
    }

    const QJsonObject reply = document.object();
    if (!isProtocolReply(reply)) {
        // An answer of any other shape would read as an empty success or a failure without words.
        setLastError(QLatin1String(kInvalidResponseMessage));
        return errorResponse(QLatin1String(kInvalidResponseMessage), QString::fromUtf8(err.isEmpty() ? out : err));
    }
    if (!reply.value(QStringLiteral("ok")).toBool()) {
        const QString message
            = reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
        // A blank message would leave lastError empty, which reads as success.
        setLastError(message.trimmed().isEmpty() ? QLatin1String(kOperationFailedMessage) : message);
    }
    return reply;
}

QString SolvaneWalletBackend::findPythonInterpreter()
{
    const QString fromEnv = qEnvironmentVariable(kPythonEnv);
    if (!fromEnv.isEmpty() && isExecutableFile(fromEnv))
        return absoluteFile(fromEnv);

    const QString appDir = applicationDir();
    if (!appDir.isEmpty()) {
        const QString bundled = findInApplicationDir(appDir);
        if (!bundled.isEmpty())
            return bundled;
    }

    const QString root = findRepoRoot();
    if (!root.isEmpty()) {
        const QString venv = QDir(root).filePath(QLatin1String(kTreeVenvPython));
        if (isExecutableFile(venv))
            return absoluteFile(venv);
    }

    const QString python3 = findOnPath(QStringLiteral("python3"));
    if (!python3.isEmpty())
        return python3;
    return findOnPath(QStringLiteral("python"));
}

QString SolvaneWalletBackend::findRepoRoot()
{
    const QString fromEnv = qEnvironmentVariable(kRepoRootEnv);
    if (!fromEnv.isEmpty() && QFileInfo(fromEnv).isDir() && holdsSourceTree(fromEnv))
        return QDir(fromEnv).absolutePath();

    // Never from the current directory: whatever tree the wallet happens to be started in would otherwise
    // run as the bridge, with the key store's path in its hands.
    return searchUpwards(applicationDir());
}

QProcessEnvironment SolvaneWalletBackend::pythonEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList entries;
    const QString root = findRepoRoot();
    if (!root.isEmpty()) {
        const QDir tree(root);
        entries << tree.filePath(QStringLiteral("python")) << tree.filePath(QLatin1String(kSdkMarker));
    }
    // An empty or relative entry is looked up from the child's working directory, which may be anyone's.
    const QStringList inherited = env.value(QLatin1String(kPythonPathEnv)).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& entry : inherited) {
        if (QDir::isAbsolutePath(entry))
            entries << entry;
    }
    if (entries.isEmpty())
        env.remove(QLatin1String(kPythonPathEnv));
    else
        env.insert(QLatin1String(kPythonPathEnv), entries.join(QLatin1Char(':')));
    // The bridge is handed the path of the file that holds the keys, so a "solvane" package lying in the
    // user's current directory must never shadow it (nor the renderer that draws the payment QR).
    env.insert(QLatin1String(kSafePathEnv), QStringLiteral("1"));
    return env;
}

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

QJsonObject SolvaneWalletBackend::errorResponse(const QString& message, const QString& details)
{
    QJsonObject error { { QStringLiteral("message"), message } };
    if (!details.isEmpty())
        error.insert(QStringLiteral("details"), details);
    return QJsonObject { { QStringLiteral("ok"), false }, { QStringLiteral("error"), error } };
}
