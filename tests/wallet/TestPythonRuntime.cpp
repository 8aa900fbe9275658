#include "TestRegistry.h"
#include "engine_store.h"

#include "wallet/PythonRuntime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Somebody else: the test runs as its own user (often root), and a file it gives away is "planted".
const uid_t kOtherUser = 65534;

// A source tree with the bridge, a module beside it, the key modules and a venv linking to `interpreter`.
bool makeTree(const QString& root, const QString& interpreter)
{
    for (const char* file : { "python/solvane/__init__.py", "python/solvane/qt_wallet_bridge.py",
             "python/solvane/common.py", "python/solvane/__pycache__/common.cpython-311.pyc",
             "sdk/python/pq/__init__.py", "sdk/python/pq/py/keygen.py" }) {
        const QString path = root + QLatin1Char('/') + QLatin1String(file);
        if (!QDir().mkpath(QFileInfo(path).path()) || !engine_store::writeFile(path, "# module\n"))
            return false;
    }
    return QDir().mkpath(root + QStringLiteral("/.venv/bin"))
        && QFile::link(interpreter, root + QStringLiteral("/.venv/bin/python"));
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
};

SOLVANE_TEST(TestPythonRuntime)
#include "TestPythonRuntime.moc"
