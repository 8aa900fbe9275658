#include "wallet/PythonRuntime.h"

#include "wallet/WalletLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The start directory and up to seven of its ancestors.
constexpr int kMaxSearchDirs = 8;
// Deeper than any package of the tree; a deeper folder is not looked into, and so not trusted.
constexpr int kMaxTreeDepth = 12;

const char kBridgeMarker[] = "python/solvane/qt_wallet_bridge.py";
const char kSdkMarker[] = "sdk/python";
const char kPythonEnv[] = "SOLVANE_WALLET_PYTHON";
const char kRepoRootEnv[] = "SOLVANE_REPO_ROOT";
const char kPythonPathEnv[] = "PYTHONPATH";
const char kSafePathEnv[] = "PYTHONSAFEPATH";
const char kArchLibSuffix[] = "-linux-gnu";
const char kArchLibPython[] = "solvane-wallet/node/venv/bin/python";
const char kTreeVenv[] = ".venv";
const char kTreeVenvPython[] = ".venv/bin/python";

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

// Owned by the user or root and writable by neither group nor others; a link counts by what it points to.
bool isOwnDoing(const QString& path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isWritableByOthers(const QString& path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) != 0 || (st.st_mode & S_IWOTH) != 0;
}

// The folder (or file) and everything below it; `*offender` names the first entry that fails.
bool isOwnDoingThroughout(const QString& path, int depthLeft, QString* offender)
{
    if (!isOwnDoing(path) || depthLeft <= 0) {
        *offender = path;
        return false;
    }
    const QFileInfoList entries
        = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // A linked folder is judged by its target, and not walked, so that no link can make the walk endless.
        const bool walk = entry.isDir() && !entry.isSymLink();
        if (walk ? !isOwnDoingThroughout(entry.filePath(), depthLeft - 1, offender) : !isOwnDoing(entry.filePath())) {
            if (!walk)
                *offender = entry.filePath();
            return false;
        }
    }
    return true;
}

// The tree's own folders, and everything that Python may import from it: what the bridge and the key
// programs run is in "python" and "sdk/python".
bool treeIsTrusted(const QString& root, QString* offender)
{
    const QDir tree(QFileInfo(root).canonicalFilePath());
    for (const QString& folder : { tree.path(), tree.filePath(QStringLiteral("sdk")) }) {
        if (!isOwnDoing(folder)) {
            *offender = folder;
            return false;
        }
    }
    return isOwnDoingThroughout(tree.filePath(QStringLiteral("python")), kMaxTreeDepth, offender)
        && isOwnDoingThroughout(tree.filePath(QLatin1String(kSdkMarker)), kMaxTreeDepth, offender);
}

QString trustedTreeAt(const QString& dir)
{
    if (!holdsSourceTree(dir))
        return QString();
    QString offender;
    if (!treeIsTrusted(dir, &offender)) {
        qCWarning(lcWallet).noquote() << "Not running Python code from" << QDir(dir).absolutePath() << "since"
                                      << offender << "is owned by another user or writable by others";
        return QString();
    }
    return QDir(dir).absolutePath();
}

// The tree's .venv, its bin folder, the interpreter it links to and the folder that one is in.
bool isTrustedVenvInterpreter(const QString& root, const QString& interpreter)
{
    const QDir tree(root);
    const QString target = QFileInfo(interpreter).canonicalFilePath();
    return !target.isEmpty() && isOwnDoing(tree.filePath(QLatin1String(kTreeVenv)))
        && isOwnDoing(tree.filePath(QStringLiteral(".venv/bin"))) && isOwnDoing(target)
        && isOwnDoing(QFileInfo(target).absolutePath());
}
} // namespace

QString PythonRuntime::interpreter()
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

    const QString root = sourceTree();
    if (!root.isEmpty()) {
        const QString venv = QDir(root).filePath(QLatin1String(kTreeVenvPython));
        if (isExecutableFile(venv)) {
            if (isTrustedVenvInterpreter(root, venv))
                return absoluteFile(venv);
            qCWarning(lcWallet).noquote()
                << "Not running" << venv << "since it or its folders are owned by another user or writable by others";
        }
    }

    const QString python3 = findOnPath(QStringLiteral("python3"));
    if (!python3.isEmpty())
        return python3;
    return findOnPath(QStringLiteral("python"));
}

QString PythonRuntime::sourceTree()
{
    const QString fromEnv = qEnvironmentVariable(kRepoRootEnv);
    if (!fromEnv.isEmpty() && QFileInfo(fromEnv).isDir()) {
        const QString tree = trustedTreeAt(fromEnv);
        if (!tree.isEmpty())
            return tree;
    }
    // Never from the current directory: whatever tree the wallet happens to be started in would otherwise
    // run as the bridge, with the key store's path in its hands.
    return searchSourceTree(applicationDir());
}

QString PythonRuntime::searchSourceTree(const QString& start)
{
    if (start.isEmpty())
        return QString();
    QDir dir(QDir(start).absolutePath());
    for (int examined = 0; examined < kMaxSearchDirs; ++examined) {
        if (isWritableByOthers(dir.path()))
            break;
        const QString tree = trustedTreeAt(dir.path());
        if (!tree.isEmpty())
            return tree;
        if (dir.isRoot() || !dir.cdUp())
            break;
    }
    return QString();
}

bool PythonRuntime::isTrustedTree(const QString& root)
{
    QString offender;
    return holdsSourceTree(root) && treeIsTrusted(root, &offender);
}

QProcessEnvironment PythonRuntime::environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList entries;
    const QString root = sourceTree();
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
    // Every child is handed keys or the path of the file that holds them, so a package lying in the user's
    // current directory ("solvane", or "pq" for the key programs) must never shadow the real one.
    env.insert(QLatin1String(kSafePathEnv), QStringLiteral("1"));
    return env;
}
