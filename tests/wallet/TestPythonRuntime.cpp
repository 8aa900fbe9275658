#include "TestRegistry.h"
#include "engine_store.h"

#include "wallet/PythonRuntime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Somebody else: the test runs as its own user (often root), and a file it gives away is "planted".
const uid_t kOtherUser = 65534;

// A source tree with the bridge, a module beside it, the key modules and, unless `interpreter` is empty, a
// venv linking to it.
bool makeTree(const QString& root, const QString& interpreter)
{
    for (const char* file : { "python/solvane/__init__.py", "python/solvane/qt_wallet_bridge.py",
             "python/solvane/common.py", "python/solvane/__pycache__/common.cpython-311.pyc",
             "sdk/python/pq/__init__.py", "sdk/python/pq/py/keygen.py" }) {
        const QString path = root + QLatin1Char('/') + QLatin1String(file);
        if (!QDir().mkpath(QFileInfo(path).path()) || !engine_store::writeFile(path, "# module\n"))
            return false;
    }
    return interpreter.isEmpty()
        || (QDir().mkpath(root + QStringLiteral("/.venv/bin"))
            && QFile::link(interpreter, root + QStringLiteral("/.venv/bin/python")));
}

// Gives the path and everything below it to another user.
bool giveAway(const QString& path)
{
    if (::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser) != 0)
        return false;
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
        return true;
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    return std::all_of(entries.cbegin(), entries.cend(), [](const QFileInfo& entry) {
        return entry.isSymLink()
            ? ::lchown(QFile::encodeName(entry.filePath()).constData(), kOtherUser, kOtherUser) == 0
            : giveAway(entry.filePath());
    });
}

// Runs the interpreter the way the bridge runner does, on nothing: whatever runs is what it runs at start.
bool runs(const QString& interpreter)
{
    QProcess process;
    process.setProcessEnvironment(PythonRuntime::environment());
    process.start(interpreter, { QStringLiteral("-c"), QStringLiteral("pass") });
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

// Gives the path away to another user (`how` "owner"), or lets group or others write to it.
bool plant(const QString& path, const QString& how)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {
    };
    if (::stat(name.constData(), &st) != 0)
        return false;
    if (how == QLatin1String("owner"))
        return ::chown(name.constData(), kOtherUser, st.st_gid) == 0;
    return ::chmod(name.constData(), (st.st_mode & 07777) | (how == QLatin1String("group") ? S_IWGRP : S_IWOTH)) == 0;
}

// Gives the path away to another user and/or lets group or others write to it: `how` is a comma-separated
// list of "owner", "group" and "others".
bool plantAll(const QString& path, const QString& how)
{
    for (const QString& way : how.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!plant(path, way))
            return false;
    }
    return true;
}

// Copies the folder `from` with everything in it to `to`.
bool copyFolder(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    const QFileInfoList entries = QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    return std::all_of(entries.cbegin(), entries.cend(), [&to](const QFileInfo& entry) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        return entry.isDir() ? copyFolder(entry.filePath(), target) : QFile::copy(entry.filePath(), target);
    });
}

// The system's own interpreter, by its real name ("/usr/bin/python3.11"); empty when there is none.
QString systemInterpreter()
{
    const QString named = QStandardPaths::findExecutable(QStringLiteral("python3"), { QStringLiteral("/usr/bin") });
    return named.isEmpty() ? QString() : QFileInfo(named).canonicalFilePath();
}

// Python code that notes in `marker` that it ran.
QByteArray noteIn(const QString& marker)
{
    return "open('" + QFile::encodeName(marker) + "', 'a').write('ran\\n')\n";
}

// The smallest standard library the system's interpreter starts with, in `stdlib`: the landmark that makes
// Python take the folder as its own, and the codecs it cannot start without.
bool makeStandardLibrary(const QString& stdlib, const QString& systemStdlib)
{
    return QDir().mkpath(stdlib)
        && QFile::copy(systemStdlib + QStringLiteral("/os.py"), stdlib + QStringLiteral("/os.py"))
        && copyFolder(systemStdlib + QStringLiteral("/encodings"), stdlib + QStringLiteral("/encodings"));
}

// What the interpreter prints for `code`, run with the children's environment; empty when it fails.
QString answerOf(const QString& interpreter, const QString& code)
{
    QProcess process;
    process.setProcessEnvironment(PythonRuntime::environment());
    process.start(interpreter, { QStringLiteral("-c"), code });
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Collects the warnings logged while it lives.
class WarningLog
{
public:
    WarningLog()
    {
        lines().clear();
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg)
                lines() << text;
        });
    }
    ~WarningLog() { qInstallMessageHandler(m_previous); }
    WarningLog(const WarningLog&) = delete;
    WarningLog& operator=(const WarningLog&) = delete;

    static QStringList& lines()
    {
        static QStringList collected;
        return collected;
    }

private:
    QtMessageHandler m_previous = nullptr;
};
} // namespace

// Every Python child of the wallet is handed keys or the path of the file that holds them: a source tree or
// a tree's interpreter that someone else could have put in place never runs.
class TestPythonRuntime : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QString m_python; // an interpreter of our own, for the venvs to link to
    int m_case = 0;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_python = m_tmp.filePath(QStringLiteral("bin/python3"));
        QVERIFY(QDir().mkpath(QFileInfo(m_python).path()));
        QVERIFY(engine_store::writeFile(m_python, "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(m_python, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qunsetenv("SOLVANE_WALLET_PYTHON");
    }

    void cleanupTestCase() { qunsetenv("SOLVANE_REPO_ROOT"); }

    void plantedTreesNeverRun_data()
    {
        QTest::addColumn<QString>("planted"); // relative to the tree; empty: nothing
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("a tree of the user's") << ""
                                              << "" << true;
        for (const char* how : { "owner", "group", "others" }) {
            for (const char* where :
                { ".", "python", "python/solvane", "python/solvane/qt_wallet_bridge.py", "python/solvane/common.py",
                    "python/solvane/__pycache__", "python/solvane/__pycache__/common.cpython-311.pyc", "sdk",
                    "sdk/python", "sdk/python/pq/py/keygen.py" })
                QTest::addRow("%s, by %s", where, how) << where << how << false;
        }
    }

    void plantedTreesNeverRun()
    {
        QFETCH(QString, planted);
        QFETCH(QString, how);
        QFETCH(bool, trusted);
        const QString tree = m_tmp.filePath(QStringLiteral("tree-%1").arg(QTest::currentDataTag()));
        QVERIFY(makeTree(tree, m_python));
        if (!planted.isEmpty())
            QVERIFY(plant(tree + QLatin1Char('/') + planted, how));

        QCOMPARE(PythonRuntime::isTrustedTree(tree), trusted);
        qputenv("SOLVANE_REPO_ROOT", QFile::encodeName(tree));
        QCOMPARE(PythonRuntime::sourceTree() == tree, trusted);
        QCOMPARE(PythonRuntime::environment().value(QStringLiteral("PYTHONPATH")).contains(tree), trusted);
    }

    // The upward search from the program's folder never looks at or above a folder that others may write to.
    void upwardSearchStopsAtFoldersOthersMayWrite_data()
    {
        QTest::addColumn<int>("sharedMode"); // the mode of the folder holding the program's folder
        QTest::addColumn<bool>("treeInShared"); // the tree is that folder itself, else the one above it
        QTest::addColumn<bool>("found");
        QTest::newRow("the tree in a folder of the user's") << 0755 << true << true;
        QTest::newRow("above a folder of the user's") << 0755 << false << true;
        QTest::newRow("the tree in a world-writable folder") << 0777 << true << false;
        QTest::newRow("above a world-writable folder") << 0777 << false << false;
        QTest::newRow("above a temporary folder") << 01777 << false << false;
        QTest::newRow("above a group-writable folder") << 0775 << false << true;
    }

    void upwardSearchStopsAtFoldersOthersMayWrite()
    {
        QFETCH(int, sharedMode);
        QFETCH(bool, treeInShared);
        QFETCH(bool, found);
        const QString top = m_tmp.filePath(QStringLiteral("search-%1").arg(QTest::currentDataTag()));
        const QString shared = top + QStringLiteral("/shared");
        const QString program = shared + QStringLiteral("/build/bin");
        QVERIFY(QDir().mkpath(program));
        const QString tree = treeInShared ? shared : top;
        QVERIFY(makeTree(tree, m_python));
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), static_cast<mode_t>(sharedMode)) == 0);

        QCOMPARE(PythonRuntime::searchSourceTree(program), found ? tree : QString());
    }

    // The tree's venv runs only when its folders and the interpreter it links to are the user's or root's.
    void venvInterpreterOfOthersNeverRuns_data()
    {
        QTest::addColumn<QString>("planted"); // relative to the tree, or "target" for the linked interpreter
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("used");
        QTest::newRow("the user's venv") << ""
                                         << "" << true;
        QTest::newRow(".venv writable by others") << ".venv"
                                                  << "others" << false;
        QTest::newRow(".venv/bin writable by the group") << ".venv/bin"
                                                         << "group" << false;
        QTest::newRow(".venv owned by another user") << ".venv"
                                                     << "owner" << false;
        QTest::newRow("interpreter of another user") << "target"
                                                     << "owner" << false;
        QTest::newRow("interpreter in a folder others may write") << "target-folder"
                                                                  << "others" << false;
    }

    void venvInterpreterOfOthersNeverRuns()
    {
        QFETCH(QString, planted);
        QFETCH(QString, how);
        QFETCH(bool, used);
        const QString dir = m_tmp.filePath(QStringLiteral("venv-%1").arg(QTest::currentDataTag()));
        const QString target = dir + QStringLiteral("/bin/python3");
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/bin")));
        QVERIFY(QFile::copy(m_python, target));
        const QString tree = dir + QStringLiteral("/tree");
        QVERIFY(makeTree(tree, target));
        if (planted == QLatin1String("target"))
            QVERIFY(plant(target, how));
        else if (planted == QLatin1String("target-folder"))
            QVERIFY(plant(dir + QStringLiteral("/bin"), how));
        else if (!planted.isEmpty())
            QVERIFY(plant(tree + QLatin1Char('/') + planted, how));
        qputenv("SOLVANE_REPO_ROOT", QFile::encodeName(tree));

        QVERIFY(PythonRuntime::sourceTree() == tree);
        QCOMPARE(PythonRuntime::interpreter() == tree + QStringLiteral("/.venv/bin/python"), used);
    }

    // An interpreter bundled beside the program, in a folder others may write to: one that another user put
    // there never runs, nor does one of the user's that others could swap for their own (no sticky bit).
    void plantedBundledInterpreterNeverRuns_data()
    {
        QTest::addColumn<QString>("candidate"); // relative to the program's folder
        QTest::addColumn<int>("holderMode"); // of the folder the candidate's own folders are made in
        QTest::addColumn<bool>("planted"); // by another user, else the user's own
        QTest::addColumn<bool>("used");
        for (const char* candidate : { "node/venv/bin/python", "../solvane-node/venv/bin/python",
                 "../lib/x86_64-linux-gnu/solvane-wallet/node/venv/bin/python" }) {
            QTest::addRow("%s of another user, in a temporary folder", candidate)
                << candidate << 01777 << true << false;
            QTest::addRow("%s of another user, in a folder all may write", candidate)
                << candidate << 0777 << true << false;
            QTest::addRow("%s of the user's, in a temporary folder", candidate) << candidate << 01777 << false << true;
            QTest::addRow("%s of the user's, in a folder all may write", candidate)
                << candidate << 0777 << false << false;
            QTest::addRow("%s of the user's, in a folder of the user's", candidate)
                << candidate << 0755 << false << true;
        }
    }

    void plantedBundledInterpreterNeverRuns()
    {
        QFETCH(QString, candidate);
        QFETCH(int, holderMode);
        QFETCH(bool, planted);
        QFETCH(bool, used);
        if (planted && !isRoot())
            QSKIP("planting a file of another user needs root");
        qunsetenv("SOLVANE_REPO_ROOT");
        const QString top = m_tmp.filePath(QStringLiteral("bundled-%1").arg(++m_case));
        const QString program = top + QStringLiteral("/bin");
        const QString python = QDir::cleanPath(program + QLatin1Char('/') + candidate);
        const QString marker = m_tmp.filePath(QStringLiteral("ran-%1").arg(m_case));
        QVERIFY(QDir().mkpath(program) && QDir().mkpath(QFileInfo(python).path()));
        QVERIFY(engine_store::writeFile(python, "#!/bin/sh\necho ran > '" + QFile::encodeName(marker) + "'\n"));
        QVERIFY(
            QFile::setPermissions(python, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther));
        const QString holder = candidate.startsWith(QLatin1String("../")) ? top : program;
        const QString made
            = holder + QLatin1Char('/') + QDir(holder).relativeFilePath(python).section(QLatin1Char('/'), 0, 0);
        if (planted)
            QVERIFY(giveAway(made));
        QVERIFY(::chmod(QFile::encodeName(holder).constData(), static_cast<mode_t>(holderMode)) == 0);

        const QString chosen = PythonRuntime::findInterpreter(program);
        QCOMPARE(QFileInfo(chosen).canonicalFilePath() == python, used);
        QVERIFY(!chosen.isEmpty());
        QVERIFY(runs(chosen));
        QCOMPARE(QFileInfo::exists(marker), used);
    }

    // A refused interpreter is named once however often the wallet looks, and the next one is taken.
    void refusedInterpreterIsNamedOnce()
    {
        const QString shared = m_tmp.filePath(QStringLiteral("shared-bin"));
        const QString python = shared + QStringLiteral("/python3");
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(QFile::copy(m_python, python));
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0777) == 0);
        qputenv("SOLVANE_WALLET_PYTHON", QFile::encodeName(python));
        qunsetenv("SOLVANE_REPO_ROOT");
        const auto restore = qScopeGuard([] { qunsetenv("SOLVANE_WALLET_PYTHON"); });

        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
        QStringList chosen;
        for (int lookup = 0; lookup < 3; ++lookup)
            chosen << PythonRuntime::interpreter();
        qInstallMessageHandler(previous);

        QCOMPARE(warnings.filter(python).size(), 1);
        QVERIFY2(warnings.filter(python).first().contains(shared), qPrintable(warnings.join(QLatin1Char('\n'))));
        QVERIFY(!chosen.first().isEmpty());
        QVERIFY(!chosen.contains(python));
        QCOMPARE(chosen.count(chosen.first()), 3);
    }

    // A .pth file in a venv's site-packages runs whenever the interpreter starts; so does whatever the venv
    // names as its home. Neither may be anybody else's doing.
    void startUpCodeOfOthersNeverRuns_data()
    {
        QTest::addColumn<QString>("planted"); // what is given away or opened up, relative to site-packages
        QTest::addColumn<QString>("how"); // "owner", "group", "others", or "home" for pyvenv.cfg's home
        QTest::addColumn<bool>("used");
        QTest::newRow("the user's own venv") << ""
                                             << "" << true;
        QTest::newRow("site-packages writable by others") << "."
                                                          << "others" << false;
        QTest::newRow("site-packages writable by the group") << "."
                                                             << "group" << false;
        QTest::newRow("a .pth of another user") << "planted.pth"
                                                << "owner" << false;
        QTest::newRow("a .pth the group may write") << "planted.pth"
                                                    << "group" << false;
        QTest::newRow("a module of another user") << "sitecustomize.py"
                                                  << "owner" << false;
        QTest::newRow("a package folder others may write") << "package"
                                                           << "others" << false;
        QTest::newRow("pyvenv.cfg of another user") << "../../../pyvenv.cfg"
                                                    << "owner" << false;
        QTest::newRow("a home others may write") << ""
                                                 << "home" << false;
    }

    void startUpCodeOfOthersNeverRuns()
    {
        QFETCH(QString, planted);
        QFETCH(QString, how);
        QFETCH(bool, used);
        if (how == QLatin1String("owner") && !isRoot())
            QSKIP("planting a file of another user needs root");
        const QString system
            = QStandardPaths::findExecutable(QStringLiteral("python3"), { QStringLiteral("/usr/bin") });
        if (system.isEmpty())
            QSKIP("no system python3 to make a venv with");
        const QString tree = m_tmp.filePath(QStringLiteral("startup-%1").arg(++m_case));
        const QString marker = m_tmp.filePath(QStringLiteral("ran-%1").arg(m_case));
        QVERIFY(makeTree(tree, QString()));
        QProcess venv;
        venv.start(system,
            { QStringLiteral("-m"), QStringLiteral("venv"), QStringLiteral("--without-pip"),
                tree + QStringLiteral("/.venv") });
        QVERIFY(venv.waitForFinished(120000) && venv.exitCode() == 0);
        const QStringList versions
            = QDir(tree + QStringLiteral("/.venv/lib")).entryList({ QStringLiteral("python3*") }, QDir::Dirs);
        QCOMPARE(versions.size(), 1);
        const QString site = tree + QStringLiteral("/.venv/lib/") + versions.first() + QStringLiteral("/site-packages");
        QVERIFY(engine_store::writeFile(site + QStringLiteral("/planted.pth"),
            "import os; open('" + QFile::encodeName(marker) + "', 'w').write('ran')\n"));
        QVERIFY(engine_store::writeFile(site + QStringLiteral("/sitecustomize.py"), "\n"));
        QVERIFY(QDir().mkpath(site + QStringLiteral("/package")));
        if (how == QLatin1String("home")) {
            const QString home = tree + QStringLiteral("-home/bin");
            QVERIFY(QDir().mkpath(home));
            QVERIFY(::chmod(QFile::encodeName(home).constData(), 0777) == 0);
            QFile config(tree + QStringLiteral("/.venv/pyvenv.cfg"));
            QVERIFY(config.open(QIODevice::ReadOnly));
            QByteArray text = config.readAll();
            config.close();
            text.replace("home = ", "home = " + QFile::encodeName(home) + "\n#");
            QVERIFY(engine_store::writeFile(config.fileName(), text));
        } else if (!planted.isEmpty()) {
            QVERIFY(plant(QDir::cleanPath(site + QLatin1Char('/') + planted), how));
        }
        qputenv("SOLVANE_REPO_ROOT", QFile::encodeName(tree));

        QCOMPARE(PythonRuntime::sourceTree(), tree);
        const QString chosen = PythonRuntime::interpreter();
        QCOMPARE(chosen == tree + QStringLiteral("/.venv/bin/python"), used);
        QVERIFY(runs(chosen));
        QCOMPARE(QFileInfo::exists(marker), used);
    }

    // An interpreter copied with its standard library into a folder of the user's: all that it reads before
    // the first line of the program (its standard library, lib-dynload, the zip beside them, the site
    // folders with their .pth files, the ._pth or pybuilddir.txt beside it, or the same for the copy a venv
    // was made from) is read like the interpreter itself. One of those of another user's, or open to others,
    // makes the copy refused with one warning that names it; the next interpreter runs, and the planted code
    // never does.
    void copiedInstallationOfOthersNeverRuns_data()
    {
        QTest::addColumn<QString>("planted"); // relative to the copy's prefix; "@" stands for the version
        // see plantAll(); "names": a ._pth naming a folder given away; "missing": removed
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("throughVenv"); // the candidate is a venv made from the copy
        QTest::addColumn<bool>("used");
        QTest::newRow("the user's own copy") << ""
                                             << "" << false << true;
        QTest::newRow("a venv made from the user's own copy") << ""
                                                              << "" << true << true;
        QTest::newRow("sitecustomize of another user, writable by all") << "lib/@/sitecustomize.py"
                                                                        << "owner,others" << false << false;
        QTest::newRow("sitecustomize of another user") << "lib/@/sitecustomize.py"
                                                       << "owner" << false << false;
        QTest::newRow("sitecustomize the group may write") << "lib/@/sitecustomize.py"
                                                           << "group" << false << false;
        QTest::newRow("sitecustomize of another user, through a venv") << "lib/@/sitecustomize.py"
                                                                       << "owner" << true << false;
        QTest::newRow("the standard library of another user") << "lib/@"
                                                              << "owner" << false << false;
        QTest::newRow("a codec of another user") << "lib/@/encodings/utf_8.py"
                                                 << "owner" << false << false;
        QTest::newRow("lib-dynload of another user") << "lib/@/lib-dynload"
                                                     << "owner" << false << false;
        QTest::newRow("lib-dynload that others may write") << "lib/@/lib-dynload"
                                                           << "others" << false << false;
        QTest::newRow("the standard library zip of another user") << "lib/%zip"
                                                                  << "owner" << false << false;
        QTest::newRow("a .pth of another user in the local site folder") << "local/lib/@/dist-packages/planted.pth"
                                                                         << "owner" << false << false;
        QTest::newRow("a .pth the group may write in the shared site folder") << "lib/python3/dist-packages/planted.pth"
                                                                              << "group" << false << false;
        QTest::newRow("the lib folder of another user") << "lib"
                                                        << "owner" << false << false;
        QTest::newRow("the copy's folder writable by the group") << "."
                                                                 << "group" << false << false;
        QTest::newRow("a ._pth of another user beside the interpreter") << "bin/@._pth"
                                                                        << "owner" << false << false;
        QTest::newRow("a pybuilddir.txt of another user beside the interpreter") << "bin/pybuilddir.txt"
                                                                                 << "owner" << false << false;
        // Python looks for its library up to the root, and anybody may add one to a temporary folder.
        QTest::newRow("no library of its own, in a temporary folder") << "lib"
                                                                      << "missing" << false << false;
        QTest::newRow("a ._pth of the user's naming a folder of another user") << "bin/@._pth"
                                                                               << "names" << false << false;
    }

    void copiedInstallationOfOthersNeverRuns()
    {
        QFETCH(QString, planted);
        QFETCH(QString, how);
        QFETCH(bool, throughVenv);
        QFETCH(bool, used);
        if ((how.contains(QLatin1String("owner")) || how == QLatin1String("names")) && !isRoot())
            QSKIP("planting a file of another user needs root");
        const QString system = systemInterpreter();
        const QString version = QFileInfo(system).fileName();
        const QString systemStdlib = QStringLiteral("/usr/lib/") + version;
        if (system.isEmpty() || !QFileInfo::exists(systemStdlib + QStringLiteral("/os.py")))
            QSKIP("no system interpreter with its standard library in /usr/lib to copy");
        qunsetenv("SOLVANE_REPO_ROOT");

        const QString holder = m_tmp.filePath(QStringLiteral("copies-%1").arg(++m_case));
        const QString prefix = holder + QStringLiteral("/copy");
        const QString marker = m_tmp.filePath(QStringLiteral("ran-%1").arg(m_case));
        const QString stdlib = prefix + QStringLiteral("/lib/") + version;
        const QString python = prefix + QStringLiteral("/bin/") + version;
        QVERIFY(QDir().mkpath(prefix + QStringLiteral("/bin")));
        QVERIFY(QFile::copy(system, python));
        QVERIFY(makeStandardLibrary(stdlib, systemStdlib));
        QVERIFY(engine_store::writeFile(stdlib + QStringLiteral("/sitecustomize.py"), noteIn(marker)));
        QVERIFY(QDir().mkpath(stdlib + QStringLiteral("/lib-dynload")));
        const QString zip = QStringLiteral("python") + version.mid(6).remove(QLatin1Char('.')) + QStringLiteral(".zip");
        QVERIFY(engine_store::writeFile(prefix + QStringLiteral("/lib/") + zip, QByteArray()));
        for (const QString& site :
            { prefix + QStringLiteral("/local/lib/") + version + QStringLiteral("/dist-packages"),
                prefix + QStringLiteral("/lib/python3/dist-packages") })
            QVERIFY(
                QDir().mkpath(site) && engine_store::writeFile(site + QStringLiteral("/planted.pth"), "import os\n"));

        planted.replace(QLatin1String("%zip"), zip).replace(QLatin1Char('@'), version);
        const QString target = QDir::cleanPath(prefix + QLatin1Char('/') + planted);
        if (how == QLatin1String("missing")) {
            QVERIFY(QDir(target).removeRecursively());
            QVERIFY(::chmod(QFile::encodeName(holder).constData(), 01777) == 0);
        } else if (how == QLatin1String("names")) {
            const QString foreign = m_tmp.filePath(QStringLiteral("foreign-%1").arg(m_case));
            QVERIFY(QDir().mkpath(foreign));
            QVERIFY(giveAway(foreign));
            QVERIFY(engine_store::writeFile(
                target, "../lib/" + version.toUtf8() + "\n" + QFile::encodeName(foreign) + "\n"));
        } else if (!planted.isEmpty()) {
            if (planted.endsWith(QLatin1String("._pth")))
                QVERIFY(engine_store::writeFile(target, "../lib/" + version.toUtf8() + "\nimport site\n"));
            if (planted.endsWith(QLatin1String("pybuilddir.txt")))
                QVERIFY(engine_store::writeFile(target, "build\n"));
            QVERIFY(plantAll(target, how));
        }

        QString candidate = python;
        if (throughVenv) {
            const QString venv = prefix + QStringLiteral("-venv");
            candidate = venv + QStringLiteral("/bin/python");
            QVERIFY(QDir().mkpath(venv + QStringLiteral("/bin")));
            QVERIFY(QDir().mkpath(venv + QStringLiteral("/lib/") + version + QStringLiteral("/site-packages")));
            QVERIFY(QFile::link(python, candidate));
            QVERIFY(engine_store::writeFile(venv + QStringLiteral("/pyvenv.cfg"),
                "home = " + QFile::encodeName(prefix) + "/bin\ninclude-system-site-packages = false\n"));
        }
        qputenv("SOLVANE_WALLET_PYTHON", QFile::encodeName(candidate));
        const auto restore = qScopeGuard([] { qunsetenv("SOLVANE_WALLET_PYTHON"); });

        QString chosen;
        {
            const WarningLog log;
            chosen = PythonRuntime::interpreter();
            PythonRuntime::interpreter();
            QCOMPARE(WarningLog::lines().filter(candidate).size(), used ? 0 : 1);
        }
        QCOMPARE(chosen == candidate, used);
        if (chosen.isEmpty())
            QSKIP("no other interpreter to fall back to");
        QVERIFY(runs(chosen));
        QCOMPARE(QFileInfo::exists(marker), used);
    }

    // The children read no module from anywhere but the interpreter's installation and the tree: whatever the
    // wallet was started with (a PYTHONPATH, a Python home, a folder of compiled modules, a user base, or a
    // user site-packages under HOME) never brings code of its own into them.
    void inheritedPlacesNeverReachChildren_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("planted"); // relative to the folder the variable names; "@" is the version
        QTest::addColumn<bool>("givenAway");
        QTest::newRow("PYTHONPATH naming a folder of another user") << "PYTHONPATH"
                                                                    << "sitecustomize.py" << true;
        QTest::newRow("PYTHONPATH naming a folder of the user's") << "PYTHONPATH"
                                                                  << "sitecustomize.py" << false;
        QTest::newRow("PYTHONHOME of another user") << "PYTHONHOME"
                                                    << "lib/@/sitecustomize.py" << true;
        QTest::newRow("PYTHONPYCACHEPREFIX of another user") << "PYTHONPYCACHEPREFIX"
                                                             << "sitecustomize" << true;
        QTest::newRow("PYTHONUSERBASE of another user") << "PYTHONUSERBASE"
                                                        << "lib/@/site-packages/usercustomize.py" << true;
        QTest::newRow("usercustomize in the user site of HOME")
            << "HOME"
            << ".local/lib/@/site-packages/usercustomize.py" << false;
        QTest::newRow("a .pth in the user site of HOME") << "HOME"
                                                         << ".local/lib/@/site-packages/planted.pth" << false;
    }

    void inheritedPlacesNeverReachChildren()
    {
        QFETCH(QString, variable);
        QFETCH(QString, planted);
        QFETCH(bool, givenAway);
        if (givenAway && !isRoot())
            QSKIP("planting a file of another user needs root");
        qunsetenv("SOLVANE_REPO_ROOT");
        qunsetenv("SOLVANE_WALLET_PYTHON");
        const QString interpreter = PythonRuntime::interpreter();
        if (interpreter.isEmpty())
            QSKIP("no interpreter to run");
        const QString version
            = answerOf(interpreter, QStringLiteral("import sys; print('python%d.%d' % sys.version_info[:2])"));
        QVERIFY(!version.isEmpty());

        const QString place = m_tmp.filePath(QStringLiteral("inherited-%1").arg(++m_case));
        const QString marker = m_tmp.filePath(QStringLiteral("ran-%1").arg(m_case));
        const QByteArray note
            = planted.endsWith(QLatin1String(".pth")) ? "import os; " + noteIn(marker) : noteIn(marker);
        const QString file = place + QLatin1Char('/') + QString(planted).replace(QLatin1Char('@'), version);
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        if (variable == QLatin1String("PYTHONHOME")) {
            const QString systemStdlib
                = answerOf(interpreter, QStringLiteral("import os; print(os.path.dirname(os.__file__))"));
            QVERIFY(makeStandardLibrary(QFileInfo(file).path(), systemStdlib));
        }
        if (variable == QLatin1String("PYTHONPYCACHEPREFIX")) {
            // A compiled sitecustomize that Python takes without looking at its source, where the prefix
            // makes Python look for the compiled form of the real one.
            const QString source = m_tmp.filePath(QStringLiteral("planted-%1.py").arg(m_case));
            QVERIFY(engine_store::writeFile(source, note));
            QProcess compile;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(variable, place);
            compile.setProcessEnvironment(env);
            compile.start(interpreter,
                { QStringLiteral("-c"),
                    QStringLiteral(
                        "import importlib.util, py_compile, sys\n"
                        "spec = importlib.util.find_spec('sitecustomize')\n"
                        "if spec is None or not spec.origin: sys.exit(3)\n"
                        "py_compile.compile(sys.argv[1], cfile=importlib.util.cache_from_source(spec.origin),"
                        " invalidation_mode=py_compile.PycInvalidationMode.UNCHECKED_HASH)\n"),
                    source });
            QVERIFY(compile.waitForFinished(60000));
            if (compile.exitCode() == 3)
                QSKIP("the interpreter has no sitecustomize whose compiled form could be planted");
            QCOMPARE(compile.exitCode(), 0);
        } else {
            QVERIFY(engine_store::writeFile(file, note));
        }
        if (givenAway)
            QVERIFY(giveAway(place));

        const QByteArray saved = qgetenv(variable.toLatin1().constData());
        const bool wasSet = qEnvironmentVariableIsSet(variable.toLatin1().constData());
        qputenv(variable.toLatin1().constData(), QFile::encodeName(place));
        const auto restore = qScopeGuard([&] {
            if (wasSet)
                qputenv(variable.toLatin1().constData(), saved);
            else
                qunsetenv(variable.toLatin1().constData());
        });

        QVERIFY(runs(interpreter));
        QVERIFY2(!QFileInfo::exists(marker), qPrintable(variable));
    }

    // The tree and every folder above it are read like the interpreter's folders: one that another user
    // owns, or may write to without the sticky bit of the temporary folder, lets that user swap the tree
    // between the check and the import. Such a tree is named once however often the wallet looks, its code
    // never runs, and the next tree is taken.
    void treeUnderFoldersOfOthersNeverRuns_data()
    {
        QTest::addColumn<QString>("planted"); // the folder changed, relative to the one holding the tree
        QTest::addColumn<QString>("how"); // see plantAll(); "sticky" adds the sticky bit too
        QTest::addColumn<bool>("throughLink"); // the tree is named through a link lying in the changed folder
        QTest::addColumn<bool>("trusted");
        QTest::newRow("in a folder of the user's") << "."
                                                   << "" << false << true;
        QTest::newRow("in a temporary folder") << "."
                                               << "others,sticky" << false << true;
        QTest::newRow("in a folder the group may write") << "."
                                                         << "group" << false << false;
        QTest::newRow("in a folder all may write") << "."
                                                   << "others" << false << false;
        QTest::newRow("in a folder of another user") << "."
                                                     << "owner" << false << false;
        QTest::newRow("in a temporary folder of another user") << "."
                                                               << "owner,others,sticky" << false << false;
        QTest::newRow("two folders below one the group may write") << ".."
                                                                   << "group" << false << false;
        QTest::newRow("named through a link in a folder all may write") << "links"
                                                                        << "others" << true << false;
        QTest::newRow("named through a link in a folder of the user's") << "links"
                                                                        << "" << true << true;
    }

    void treeUnderFoldersOfOthersNeverRuns()
    {
        QFETCH(QString, planted);
        QFETCH(QString, how);
        QFETCH(bool, throughLink);
        QFETCH(bool, trusted);
        if (how.contains(QLatin1String("owner")) && !isRoot())
            QSKIP("giving a folder to another user needs root");
        const QString holder = m_tmp.filePath(QStringLiteral("held-%1/holder").arg(++m_case));
        const QString tree = holder + QStringLiteral("/tree");
        const QString marker = m_tmp.filePath(QStringLiteral("ran-%1").arg(m_case));
        QVERIFY(makeTree(tree, QString()));
        QVERIFY(engine_store::writeFile(tree + QStringLiteral("/sdk/python/sitecustomize.py"), noteIn(marker)));
        QVERIFY(QDir().mkpath(holder + QStringLiteral("/links")));
        const QString link = holder + QStringLiteral("/links/tree");
        QVERIFY(QFile::link(tree, link));
        const QString named = throughLink ? link : tree;
        const QString changed = QDir::cleanPath(holder + QLatin1Char('/') + planted);
        QVERIFY(plantAll(changed, QString(how).remove(QLatin1String("sticky"))));
        if (how.contains(QLatin1String("sticky"))) {
            struct stat st {
            };
            QVERIFY(::stat(QFile::encodeName(changed).constData(), &st) == 0);
            QVERIFY(::chmod(QFile::encodeName(changed).constData(), (st.st_mode & 07777) | S_ISVTX) == 0);
        }
        qputenv("SOLVANE_REPO_ROOT", QFile::encodeName(named));
        qunsetenv("SOLVANE_WALLET_PYTHON");

        QCOMPARE(PythonRuntime::isTrustedTree(named), trusted);
        QStringList found;
        {
            const WarningLog log;
            for (int lookup = 0; lookup < 3; ++lookup)
                found << PythonRuntime::sourceTree();
            QCOMPARE(WarningLog::lines().filter(named).size(), trusted ? 0 : 1);
        }
        QCOMPARE(found.count(found.first()), 3);
        QCOMPARE(found.first() == named, trusted);
        QCOMPARE(PythonRuntime::environment().value(QStringLiteral("PYTHONPATH")).contains(named), trusted);
        const QString interpreter = PythonRuntime::interpreter();
        if (interpreter.isEmpty())
            QSKIP("no interpreter to run");
        QVERIFY(runs(interpreter));
        QCOMPARE(QFileInfo::exists(marker), trusted);
    }
};

SOLVANE_TEST(TestPythonRuntime)
#include "TestPythonRuntime.moc"
