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
const char kNoUserSiteEnv[] = "PYTHONNOUSERSITE";
// Inherited variables that make Python take code, or the folders it reads code from, from elsewhere than the
// interpreter's own installation and the source tree: none of them reaches a child.
const char* const kNotPassedEnv[] = { "PYTHONPATH", "PYTHONHOME", "PYTHONPLATLIBDIR", "PYTHONUSERBASE",
    "PYTHONPYCACHEPREFIX", "PYTHONSTARTUP", "PYTHONEXECUTABLE", "PYTHONBREAKPOINT" };
const char kArchLibSuffix[] = "-linux-gnu";
const char kArchLibPython[] = "solvane-wallet/node/venv/bin/python";
const char kTreeVenvPython[] = ".venv/bin/python";
const char kVenvConfig[] = "pyvenv.cfg";
// Beside an interpreter: a list of folders that replaces its whole module search path, and the mark of an
// interpreter run from its build folder (which then reads the standard library of that build).
const char kPathFileSuffix[] = "._pth";
const char kBuildDirFile[] = "pybuilddir.txt";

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

// A folder (or file) that Python reads code from: the way to it by its name and by what it really is, and,
// for a folder, everything in it.
bool codeFolderTrusted(const QString& path, QString* offender)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        // A link to nothing reads whatever someone puts at its target; and nothing there yet may be put
        // there later by whoever may write to the nearest folder that exists.
        if (info.isSymLink()) {
            *offender = path;
            return false;
        }
        QString above = info.absolutePath();
        while (!QFileInfo::exists(above) && QFileInfo(above).absolutePath() != above)
            above = QFileInfo(above).absolutePath();
        return chainIsTrusted(above, offender);
    }
    const QString real = info.canonicalFilePath();
    if (!chainIsTrusted(path, offender) || !chainIsTrusted(real, offender))
        return false;
    return QFileInfo(real).isDir() ? isOwnDoingThroughout(real, kMaxTreeDepth, offender) : isOwnDoing(real);
}

// The tree, every folder above it (a folder that another user may write to lets that user swap the tree
// between this check and the import), and everything that Python may import from it: what the bridge and
// the key programs run is in "python" and "sdk/python".
bool treeIsTrusted(const QString& root, QString* offender)
{
    const QString real = QFileInfo(root).canonicalFilePath();
    if (real.isEmpty()) {
        *offender = root;
        return false;
    }
    if (!chainIsTrusted(root, offender) || !chainIsTrusted(real, offender))
        return false;
    const QDir tree(real);
    if (!isOwnDoing(tree.filePath(QStringLiteral("sdk")))) {
        *offender = tree.filePath(QStringLiteral("sdk"));
        return false;
    }
    return isOwnDoingThroughout(tree.filePath(QStringLiteral("python")), kMaxTreeDepth, offender)
        && isOwnDoingThroughout(tree.filePath(QLatin1String(kSdkMarker)), kMaxTreeDepth, offender);
}

// Each refused candidate (an interpreter or a source tree) is named once per run of the wallet, not at every
// bridge request.
void warnRefusedOnce(const char* what, const QString& candidate, const QString& offender)
{
    static QMutex mutex;
    static QSet<QString> warned;
    {
        const QMutexLocker locker(&mutex);
        const QString key = QLatin1String(what) + QLatin1Char('\n') + candidate;
        if (warned.contains(key))
            return;
        warned.insert(key);
    }
    qCWarning(lcWallet).noquote() << "Not running" << what << candidate << "since" << offender
                                  << "is owned by another user or writable by others";
}

QString trustedTreeAt(const QString& dir)
{
    if (!holdsSourceTree(dir))
        return QString();
    const QString tree = QDir(dir).absolutePath();
    QString offender;
    if (!treeIsTrusted(tree, &offender)) {
        warnRefusedOnce("Python code from", tree, offender);
        return QString();
    }
    return tree;
}

// Folders whose Python start-up code (site-packages, the interpreter beside it) is the system's own.
bool isSystemPrefix(const QString& prefix)
{
    const QString real = QFileInfo(prefix).canonicalFilePath();
    return real == QLatin1String("/usr") || real == QLatin1String("/usr/local") || real == QLatin1String("/");
}

// All that an installation or venv under `prefix` gives Python to read: the standard library with
// lib-dynload and its zip, the site folders with every .pth and sitecustomize in them, and the shared
// library the interpreter may load from there. The system's own installation is the system's.
bool installationTrusted(const QString& prefix, QString* offender)
{
    if (isSystemPrefix(prefix))
        return true;
    if (!chainIsTrusted(prefix, offender))
        return false;
    QSet<QString> seen;
    // "local/lib": the site folder that Debian's interpreters read below their prefix.
    for (const char* lib : { "lib", "lib64", "local/lib" }) {
        const QDir libDir(QDir(prefix).filePath(QLatin1String(lib)));
        const QStringList entries = libDir.entryList({ QStringLiteral("python3*"), QStringLiteral("libpython3*") },
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : entries) {
            const QString path = libDir.filePath(name);
            const QString real = QFileInfo(path).canonicalFilePath();
            if (!real.isEmpty() && seen.contains(real))
                continue;
            seen.insert(real);
            if (!codeFolderTrusted(path, offender))
                return false;
        }
    }
    return true;
}

bool holdsAny(const QString& dir, const QStringList& landmarks)
{
    for (const char* lib : { "lib", "lib64" }) {
        const QDir libDir(QDir(dir).filePath(QLatin1String(lib)));
        for (const QString& version : libDir.entryList({ QStringLiteral("python3*") }, QDir::Dirs)) {
            for (const QString& landmark : landmarks) {
                if (QFileInfo::exists(libDir.filePath(version + QLatin1Char('/') + landmark)))
                    return true;
            }
        }
    }
    return false;
}

// The installations that an interpreter whose own folder (or venv home) is `start` takes its standard
// library and its lib-dynload from: as Python itself does, the first folder upwards that holds each. Python
// looks on up to the root while it has not found them, so, for a real interpreter (`looksOnTheWay`), each
// folder passed on the way must be one where nobody else could put them later; when it finds none, the
// interpreter falls back to where it was built for, which only it knows.
bool installationsAboveTrusted(const QString& start, bool looksOnTheWay, QString* offender)
{
    bool stdlibFound = false;
    bool dynloadFound = false;
    for (QString current = QDir::cleanPath(QFileInfo(start).absoluteFilePath());;) {
        const bool stdlibHere
            = !stdlibFound && holdsAny(current, { QStringLiteral("os.py"), QStringLiteral("os.pyc") });
        const bool dynloadHere = !dynloadFound && holdsAny(current, { QStringLiteral("lib-dynload") });
        if (stdlibHere || dynloadHere) {
            if (!installationTrusted(current, offender))
                return false;
        } else if (looksOnTheWay && !isOwnDoing(current)) {
            *offender = current;
            return false;
        }
        stdlibFound = stdlibFound || stdlibHere;
        dynloadFound = dynloadFound || dynloadHere;
        const QString parent = QFileInfo(current).absolutePath();
        if ((stdlibFound && dynloadFound) || parent == current)
            return true;
        current = parent;
    }
}

// Only a compiled program looks for a standard library of its own: a script names the program that runs it
// on its first line (what that one reads lies beyond this check), and a file that is neither never starts.
bool isCompiledProgram(const QString& path)
{
    static const QByteArray elfMagic("\177ELF");
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(elfMagic.size()) == elfMagic;
}

// A "._pth" beside the interpreter replaces its whole module search path with the folders it lists; each
// of those is read like the standard library.
bool pathFileTrusted(const QString& file, QString* offender)
{
    if (!QFileInfo::exists(file))
        return true;
    if (!isOwnDoing(file)) {
        *offender = file;
        return false;
    }
    QFile list(file);
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *offender = file;
        return false;
    }
    const QDir base(QFileInfo(file).absolutePath());
    while (!list.atEnd()) {
        const QString line = QString::fromUtf8(list.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("import ")))
            continue;
        if (!codeFolderTrusted(QDir::isAbsolutePath(line) ? line : base.filePath(line), offender))
            return false;
    }
    return true;
}

// An interpreter run from its build folder reads the build's modules (the folder pybuilddir.txt names) and
// the standard library of the source tree it was built from ("Lib" in a folder above it).
bool buildFolderTrusted(const QString& folder, QString* offender)
{
    const QString marker = QDir(folder).filePath(QLatin1String(kBuildDirFile));
    if (!QFileInfo::exists(marker))
        return true;
    QFile file(marker);
    if (!isOwnDoing(marker) || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *offender = marker;
        return false;
    }
    const QString named = QString::fromUtf8(file.readAll()).trimmed();
    if (!named.isEmpty() && !codeFolderTrusted(QDir(folder).filePath(named), offender))
        return false;
    for (QString current = QDir::cleanPath(folder);; current = QFileInfo(current).absolutePath()) {
        const QString lib = QDir(current).filePath(QStringLiteral("Lib"));
        if (QFileInfo::exists(QDir(lib).filePath(QStringLiteral("os.py"))))
            return codeFolderTrusted(lib, offender);
        if (QFileInfo(current).absolutePath() == current)
            return true;
    }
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

// The interpreter, the folders it lies in, the file its name links to and that file's folders; then all
// that the interpreter reads before the first line of the program it runs: the files beside it that steer
// it, its venv's pyvenv.cfg and site-packages, the venv's home, and the installation it takes its standard
// library from.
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

    const QString realBinFolder = QFileInfo(real).absolutePath();
    if (!pathFileTrusted(named.filePath() + QLatin1String(kPathFileSuffix), offender)
        || !pathFileTrusted(real + QLatin1String(kPathFileSuffix), offender)
        || !buildFolderTrusted(realBinFolder, offender))
        return false;

    QStringList starts { realBinFolder };
    const QDir bin(named.absolutePath());
    for (const QString& config : { bin.filePath(QLatin1String(kVenvConfig)),
             QDir(QFileInfo(bin.path()).absolutePath()).filePath(QLatin1String(kVenvConfig)) }) {
        if (!QFileInfo::exists(config))
            continue;
        if (!isOwnDoing(config)) {
            *offender = config;
            return false;
        }
        if (!installationTrusted(QFileInfo(config).absolutePath(), offender))
            return false;
        const QString home = venvHome(config);
        if (!home.isEmpty() && QDir::isAbsolutePath(home)) {
            const QString homePrefix = QFileInfo(QDir::cleanPath(home)).absolutePath();
            if (!isSystemPrefix(homePrefix)
                && (!chainIsTrusted(home, offender) || !isOwnDoingThroughout(home, kMaxTreeDepth, offender)))
                return false;
            starts << home;
        }
        break;
    }
    const bool looksOnTheWay = isCompiledProgram(real);
    for (const QString& start : starts) {
        if (!installationsAboveTrusted(start, looksOnTheWay, offender))
            return false;
    }
    return true;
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
        warnRefusedOnce("the Python interpreter", candidate, offender);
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
    // Whatever the wallet was started with, the children read modules only from the interpreter's own
    // installation and the tree: an inherited PYTHONPATH would come before the standard library.
    for (const char* name : kNotPassedEnv)
        env.remove(QLatin1String(name));
    const QString root = sourceTree();
    if (!root.isEmpty()) {
        const QDir tree(root);
        env.insert(QLatin1String(kPythonPathEnv),
            tree.filePath(QStringLiteral("python")) + QLatin1Char(':') + tree.filePath(QLatin1String(kSdkMarker)));
    }
    // Every child is handed keys or the path of the file that holds them, so a package lying in the user's
    // current directory ("solvane", or "pq" for the key programs) must never shadow the real one; nor may
    // the user site-packages, which the interpreter check does not look into, add code of its own.
    env.insert(QLatin1String(kSafePathEnv), QStringLiteral("1"));
    env.insert(QLatin1String(kNoUserSiteEnv), QStringLiteral("1"));
    return env;
}
