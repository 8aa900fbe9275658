#include "wallet/PythonRuntime.h"

#include "wallet/WalletLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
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
const char kTreeVenvPython[] = ".venv/bin/python";
const char kVenvConfig[] = "pyvenv.cfg";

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

// Where a program bundled with the wallet may keep its interpreter, relative to the program's folder, in the
// order they are tried.
QStringList bundledCandidates(const QString& appDir)
{
    const QDir dir(appDir);
    QStringList candidates;
    for (const char* fixed : { "node/venv/bin/python", "../solvane-node/venv/bin/python",
             "../lib/solvane-wallet/node/venv/bin/python", "../lib/node/venv/bin/python" })
        candidates << dir.filePath(QLatin1String(fixed));

    const QDir libDir(dir.filePath(QStringLiteral("../lib")));
    QStringList archDirs = libDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(archDirs.begin(), archDirs.end());
    for (const QString& name : archDirs) {
        if (name.endsWith(QLatin1String(kArchLibSuffix), Qt::CaseSensitive))
            candidates << libDir.filePath(name + QLatin1Char('/') + QLatin1String(kArchLibPython));
    }
    return candidates;
}

// Every executable "name" in the absolute PATH entries, in order. Relative entries are skipped so that a
// "python3" in whatever the current directory happens to be can never be picked to run the bridge.
QStringList onPath(const QString& name)
{
    QStringList found;
    const QStringList dirs = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& dir : dirs) {
        if (QDir::isRelativePath(dir))
            continue;
        const QString path = QDir(dir).filePath(name);
        if (isExecutableFile(path))
            found << QDir::cleanPath(path);
    }
    return found;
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

// Who can change what stands at a name: the owner of the entry, and whoever may write to a folder above it.
// All of them must be the user or root, from the entry up to the root of the file system; a folder with the
// sticky bit (the temporary folder) may let others add entries, since they cannot replace ours.
bool chainIsTrusted(const QString& path, QString* offender)
{
    // Not cleaned: "bin/.." is the folder above wherever bin leads.
    QString current = QFileInfo(path).absoluteFilePath();
    for (bool above = false;; above = true) {
        struct stat st {
        };
        const bool sticky = above && ::stat(QFile::encodeName(current).constData(), &st) == 0 && S_ISDIR(st.st_mode)
            && (st.st_mode & S_ISVTX) && (st.st_uid == ::geteuid() || st.st_uid == 0);
        if (!sticky && !isOwnDoing(current)) {
            *offender = current;
            return false;
        }
        const QString parent = QFileInfo(current).absolutePath();
        if (parent == current)
            return true;
        current = parent;
    }
}

// Folders whose Python start-up code (site-packages, the interpreter beside it) is the system's own.
bool isSystemPrefix(const QString& prefix)
{
    const QString real = QFileInfo(prefix).canonicalFilePath();
    return real == QLatin1String("/usr") || real == QLatin1String("/usr/local") || real == QLatin1String("/");
}

// The site-packages folders of an installation or venv: every .pth file in them runs at start-up, and the
// bridge imports from them.
bool sitePackagesTrusted(const QString& prefix, QString* offender)
{
    if (isSystemPrefix(prefix))
        return true;
    QSet<QString> seen;
    for (const char* lib : { "lib", "lib64" }) {
        const QDir libDir(QDir(prefix).filePath(QLatin1String(lib)));
        for (const QString& version : libDir.entryList({ QStringLiteral("python3*") }, QDir::Dirs)) {
            const QString site = libDir.filePath(version + QStringLiteral("/site-packages"));
            const QString real = QFileInfo(site).canonicalFilePath();
            if (real.isEmpty() || seen.contains(real))
                continue;
            seen.insert(real);
            if (!chainIsTrusted(site, offender) || !chainIsTrusted(real, offender)
                || !isOwnDoingThroughout(real, kMaxTreeDepth, offender))
                return false;
        }
    }
    return true;
}

// The "home" a venv's pyvenv.cfg names: the folder of the interpreter it was made from.
QString venvHome(const QString& config)
{
    QFile file(config);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && line.left(equals).trimmed() == QLatin1String("home"))
            return line.mid(equals + 1).trimmed();
    }
    return QString();
}

// The interpreter, the folders it lies in, the file its name links to and that file's folders; then what the
// interpreter reads at start: its venv's pyvenv.cfg and site-packages, and the installation the venv was made
// from, unless that is the system's.
bool isTrustedInterpreter(const QString& path, QString* offender)
{
    const QFileInfo named(QFileInfo(path).absoluteFilePath());
    const QString real = named.canonicalFilePath();
    const QString realFolder = QFileInfo(named.absolutePath()).canonicalFilePath();
    if (real.isEmpty() || realFolder.isEmpty()) {
        *offender = named.filePath();
        return false;
    }
    if (!chainIsTrusted(named.filePath(), offender) || !chainIsTrusted(realFolder, offender)
        || !chainIsTrusted(real, offender))
        return false;

    const QDir bin(named.absolutePath());
    for (const QString& config : { bin.filePath(QLatin1String(kVenvConfig)),
             QDir(QFileInfo(bin.path()).absolutePath()).filePath(QLatin1String(kVenvConfig)) }) {
        if (!QFileInfo::exists(config))
            continue;
        if (!isOwnDoing(config)) {
            *offender = config;
            return false;
        }
        if (!sitePackagesTrusted(QFileInfo(config).absolutePath(), offender))
            return false;
        const QString home = venvHome(config);
        if (home.isEmpty() || !QDir::isAbsolutePath(home))
            return true;
        const QString homePrefix = QFileInfo(QDir::cleanPath(home)).absolutePath();
        if (isSystemPrefix(homePrefix))
            return true;
        return chainIsTrusted(home, offender) && isOwnDoingThroughout(home, kMaxTreeDepth, offender)
            && sitePackagesTrusted(homePrefix, offender);
    }
    // No venv: the installation the interpreter belongs to.
    return sitePackagesTrusted(QFileInfo(QFileInfo(real).absolutePath()).absolutePath(), offender);
}

// Each refused interpreter is named once per run of the wallet, not at every bridge request.
void warnRefusedOnce(const QString& candidate, const QString& offender)
{
    static QMutex mutex;
    static QSet<QString> warned;
    {
        const QMutexLocker locker(&mutex);
        if (warned.contains(candidate))
            return;
        warned.insert(candidate);
    }
    qCWarning(lcWallet).noquote() << "Not running the Python interpreter" << candidate << "since" << offender
                                  << "is owned by another user or writable by others";
}

// The first candidate that exists, may run and that nobody else could have put in place.
QString firstTrusted(const QStringList& candidates)
{
    for (const QString& candidate : candidates) {
        if (!isExecutableFile(candidate))
            continue;
        QString offender;
        if (isTrustedInterpreter(candidate, &offender))
            return candidate;
        warnRefusedOnce(candidate, offender);
    }
    return QString();
}
} // namespace

QString PythonRuntime::interpreter()
{
    return findInterpreter(applicationDir());
}

QString PythonRuntime::findInterpreter(const QString& applicationDir)
{
    const QString fromEnv = qEnvironmentVariable(kPythonEnv);
    QString found = fromEnv.isEmpty() ? QString() : firstTrusted({ absoluteFile(fromEnv) });
    if (found.isEmpty() && !applicationDir.isEmpty()) {
        QStringList bundled = bundledCandidates(applicationDir);
        for (QString& candidate : bundled)
            candidate = absoluteFile(candidate);
        found = firstTrusted(bundled);
    }
    if (found.isEmpty()) {
        const QString root = sourceTree();
        if (!root.isEmpty())
            found = firstTrusted({ QDir(root).filePath(QLatin1String(kTreeVenvPython)) });
    }
    if (found.isEmpty())
        found = firstTrusted(onPath(QStringLiteral("python3")) + onPath(QStringLiteral("python")));
    return found;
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
