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
};

SOLVANE_TEST(TestPythonRuntime)
#include "TestPythonRuntime.moc"
