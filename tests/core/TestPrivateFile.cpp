/*
 * Tests PrivateFile: owner-only creation, refusal to write through a name already taken,
 * whole-file saves through a temporary that is renamed into place, and the naming, sweeping and
 * removal of those temporaries. Each test works in its own QTemporaryDir and reads results back
 * with engine_store's readFile and modeOf. entriesOf checks that no temporary is left beside the
 * target. Sync failures are forced through the static injectFault, which each test sets back to
 * None right after the call it targets.
 */
#include "FileSizeLimit.h"
#include "TestRegistry.h"
#include "engine_store.h"

#include "core/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using engine_store::modeOf;
using engine_store::readFile;
using engine_store::writeFile;

namespace {
// Hidden files are listed because temporaries start with a dot, and sorting by name keeps list
// comparisons stable.
QStringList entriesOf(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Sets the umask for the object's lifetime, so that modes do not depend on the caller's.
class Umask
{
public:
    // ::umask returns the previous mask, which is kept and put back by the destructor.
    explicit Umask(mode_t mask)
        : m_saved(::umask(mask))
    {
    }
    ~Umask() { ::umask(m_saved); }

private:
    mode_t m_saved;
};
} // namespace

class TestPrivateFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Even with a umask that takes nothing away, no moment exists in which others may read the file.
    void ownerOnlyFromTheFirstByte()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("key.json"));
        // Set by hand rather than through Umask so the old mask is back right after create(),
        // before any QVERIFY could return early with the mask still at 0.
        const mode_t saved = ::umask(0);
        {
            PrivateFile file(path);
            const bool created = file.create();
            ::umask(saved);
            QVERIFY2(created, qPrintable(file.errorString()));
            // With a mask of 0, a mode of 0600 can come only from the mode the file was created
            // with.
            QCOMPARE(modeOf(path), 0600);
            QVERIFY(file.write("secret") && file.sync() && file.close());
        }
        QVERIFY2(!QFile::exists(path), "a file neither kept nor renamed into place is removed");

        // Passing nullptr as the third argument is expected to succeed with the same owner-only
        // mode.
        QVERIFY(PrivateFile::writeNew(path, "secret", nullptr));
        QCOMPARE(readFile(path), QByteArray("secret"));
        QCOMPARE(modeOf(path), 0600);
    }

    // A name that is taken is never written through: not a file, not a link to one.
    void takenNamesAreLeftAlone_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<bool>("replacingStale");
        QTest::addColumn<bool>("created");
        // Only a plain leftover file given to createReplacingStale is replaced; a link is refused
        // whether or not it points anywhere.
        QTest::newRow("file, exclusive") << "file" << false << false;
        QTest::newRow("file of ours, stale") << "file" << true << true;
        QTest::newRow("link, exclusive") << "link" << false << false;
        QTest::newRow("link, stale") << "link" << true << false;
        QTest::newRow("dangling link, stale") << "dangling" << true << false;
    }

    void takenNamesAreLeftAlone()
    {
        QFETCH(QString, obstacle);
        QFETCH(bool, replacingStale);
        QFETCH(bool, created);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".store.tmp"));
        const QString victim = dir.filePath(QStringLiteral("victim"));
        QVERIFY(writeFile(victim, "victim"));
        if (obstacle == QLatin1String("file"))
            QVERIFY(writeFile(path, "leftover"));
        else if (obstacle == QLatin1String("link"))
            QVERIFY(QFile::link(victim, path));
        else
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("nothing")), path));

        PrivateFile file(path);
        QCOMPARE(replacingStale ? file.createReplacingStale() : file.create(), created);
        if (created) {
            QVERIFY(file.write("fresh"));
            QVERIFY(file.close());
            // keep() stops the destructor from removing the written file.
            file.keep();
            QCOMPARE(readFile(path), QByteArray("fresh"));
            QCOMPARE(modeOf(path), 0600);
        } else {
            QVERIFY(!file.errorString().isEmpty());
        }
        // The victim's unchanged bytes show no write went through a link, and the missing
        // "nothing" shows a dangling link made no new file.
        QCOMPARE(readFile(victim), QByteArray("victim"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("nothing"))));
    }

    void failedRenameLeavesTargetAndNoTemporary()
    {
        QTemporaryDir dir;
        const QString temp = dir.filePath(QStringLiteral(".target.tmp"));
        const QString target = dir.filePath(QStringLiteral("target"));
        // A folder with an entry at the target makes renaming a file over it fail, since rename
        // cannot put a file in place of a directory.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
        {
            PrivateFile file(temp);
            QVERIFY(file.create() && file.write("new"));
            QVERIFY(!file.renameOver(target));
        }
        // The temporary goes when the object leaves scope, even though the rename failed.
        QVERIFY(!QFile::exists(temp));
        QVERIFY(QFileInfo(target + QStringLiteral("/inside")).isDir());
    }

    void savedFileModes_data()
    {
        QTest::addColumn<bool>("ownerOnly");
        QTest::addColumn<int>("oldMode");
        QTest::addColumn<int>("expectedMode");
        // With umask 022 a new plain file gets 0666 & ~022 = 0644; owner only gives 0600; an
        // existing 0640 file keeps its mode; 0664 is narrowed to 0600.
        QTest::newRow("new, usual mode") << false << -1 << 0644;
        QTest::newRow("new, owner only") << true << -1 << 0600;
        QTest::newRow("existing keeps its mode") << false << 0640 << 0640;
        QTest::newRow("existing is narrowed to owner only") << true << 0664 << 0600;
    }

    void savedFileModes()
    {
        QFETCH(bool, ownerOnly);
        QFETCH(int, oldMode);
        QFETCH(int, expectedMode);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("book.json"));
        if (oldMode >= 0) {
            QVERIFY(writeFile(path, "old"));
            // chmod after writing so the starting mode does not depend on the umask.
            QVERIFY(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(oldMode)) == 0);
        }
        const Umask mask(022);
        const auto access = ownerOnly ? PrivateFile::Access::OwnerOnly : PrivateFile::Access::Default;
        // Starting at Create means the None compared below must have been written by saveWhole.
        PrivateFile::Step step = PrivateFile::Step::Create;
        QString error;
        QVERIFY2(PrivateFile::saveWhole(path, "new", access, &step, &error), qPrintable(error));
        QCOMPARE(step, PrivateFile::Step::None);
        QCOMPARE(readFile(path), QByteArray("new"));
        QCOMPARE(modeOf(path), expectedMode);
        QCOMPARE(entriesOf(dir.path()), QStringList { "book.json" });
    }

    // A full disk that cuts the write short leaves the old file whole, and says so.
    void shortWriteKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("book.json"));
        const QByteArray old(8192, 'o');
        QVERIFY(writeFile(path, old));
        PrivateFile::Step step = PrivateFile::Step::None;
        QString error;
        bool saved = true;
        {
            // The limit is scoped to the save alone, and isActive is checked so the test cannot
            // pass without it.
            const FileSizeLimit limit(100);
            QVERIFY(limit.isActive());
            saved = PrivateFile::saveWhole(path, QByteArray(4096, 'n'), PrivateFile::Access::Default, &step, &error);
        }
        QVERIFY(!saved);
        QCOMPARE(step, PrivateFile::Step::Write);
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(path), old);
        QCOMPARE(entriesOf(dir.path()), QStringList { "book.json" });
    }

    // A sync that fails is a failed save: the file's own sync leaves the old file and no temporary; the
    // folder's, after the rename, has the new file in place and says the folder could not be synced.
    void failedSyncsFailTheSave_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("step");
        QTest::addColumn<QByteArray>("left");
        QTest::addColumn<QString>("error");
        // Enums travel through the table as int and are cast back in the test function.
        QTest::newRow("the file's sync") << int(PrivateFile::Fault::FileSync) << int(PrivateFile::Step::Write)
                                         << QByteArray("old") << "Input/output error";
        QTest::newRow("the folder's sync")
            << int(PrivateFile::Fault::FolderSync) << int(PrivateFile::Step::Commit) << QByteArray("new")
            << "the folder could not be synced to disk: Input/output error";
    }

    void failedSyncsFailTheSave()
    {
        QFETCH(int, fault);
        QFETCH(int, step);
        QFETCH(QByteArray, left);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("book.json"));
        QVERIFY(writeFile(path, "old"));
        PrivateFile::Step failed = PrivateFile::Step::None;
        QString reason;
        PrivateFile::injectFault(PrivateFile::Fault(fault));
        const bool saved = PrivateFile::saveWhole(path, "new", PrivateFile::Access::OwnerOnly, &failed, &reason);
        // Reset before any QVERIFY, so a failing check cannot leave the fault on for later tests.
        PrivateFile::injectFault(PrivateFile::Fault::None);
        QVERIFY(!saved);
        QCOMPARE(int(failed), step);
        QCOMPARE(reason, error);
        QCOMPARE(readFile(path), left);
        QCOMPARE(entriesOf(dir.path()), QStringList { "book.json" });
    }

    // A second name that may not be on disk is not made: the link is taken back.
    void linkWhoseFolderCannotBeSyncedIsTakenBack()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("backup"));
        PrivateFile file(dir.filePath(QStringLiteral(".backup.tmp")));
        // The data is synced before linkAs, so only the folder sync can fail.
        QVERIFY(file.create() && file.write("keys") && file.sync());
        PrivateFile::injectFault(PrivateFile::Fault::FolderSync);
        const bool linked = file.linkAs(target);
        PrivateFile::injectFault(PrivateFile::Fault::None);
        QVERIFY(!linked);
        // The forced fault surfaces as EIO through errorNumber.
        QCOMPARE(file.errorNumber(), EIO);
        QVERIFY(!QFileInfo::exists(target));
    }

    void failedStepsLeaveNothingBehind_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<int>("step");
        QTest::newRow("missing folder") << "missing-folder" << int(PrivateFile::Step::Create);
        QTest::newRow("a folder at the name") << "folder" << int(PrivateFile::Step::Create);
    }

    void failedStepsLeaveNothingBehind()
    {
        QFETCH(QString, obstacle);
        QFETCH(int, step);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("target"));
        if (obstacle == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        else
            path = dir.filePath(QStringLiteral("absent/target"));
        PrivateFile::Step failed = PrivateFile::Step::None;
        QString error;
        QVERIFY(!PrivateFile::saveWhole(path, "data", PrivateFile::Access::OwnerOnly, &failed, &error));
        QCOMPARE(int(failed), step);
        QVERIFY(!error.isEmpty());
        const QStringList left = entriesOf(dir.path());
        // On failure the message lists whatever was left behind.
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(','))));
        if (obstacle == QLatin1String("folder"))
            QVERIFY(QFileInfo(path + QStringLiteral("/inside")).isDir());
    }

    // As with QSaveFile, a link at the name is written through: the link stays, its target gets the bytes.
    void linkIsWrittenThrough()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("real"))));
        const QString target = dir.filePath(QStringLiteral("real/book.json"));
        const QString link = dir.filePath(QStringLiteral("book.json"));
        QVERIFY(writeFile(target, "old"));
        QVERIFY(QFile::link(target, link));
        QVERIFY(PrivateFile::saveWhole(link, "new", PrivateFile::Access::OwnerOnly));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readFile(target), QByteArray("new"));
        // Only book.json remains in real, so the temporary made there was renamed or removed.
        QCOMPARE(entriesOf(dir.filePath(QStringLiteral("real"))), QStringList { "book.json" });
    }

    void privateDirectories()
    {
        QTemporaryDir dir;
        // With mask 0, the 0700 modes can come only from createPrivateDir; & 0777 keeps just the
        // permission bits.
        const Umask mask(0);
        const QString deep = dir.filePath(QStringLiteral("a/b/c"));
        QVERIFY(PrivateFile::createPrivateDir(deep));
        for (const QString& made : { QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c") })
            QCOMPARE(modeOf(dir.filePath(made)) & 0777, 0700);
        // What exists already is left as it is.
        QVERIFY(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("a"))).constData(), 0755) == 0);
        QVERIFY(PrivateFile::createPrivateDir(dir.filePath(QStringLiteral("a/d"))));
        QCOMPARE(modeOf(dir.filePath(QStringLiteral("a"))) & 0777, 0755);
        QCOMPARE(modeOf(dir.filePath(QStringLiteral("a/d"))) & 0777, 0700);
        // A file in the way is not a directory.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("plain")), "x"));
        QVERIFY(!PrivateFile::createPrivateDir(dir.filePath(QStringLiteral("plain/sub"))));
    }

    void restrictToOwnerLeavesLinksAlone()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("wallet.db"));
        const QString victim = dir.filePath(QStringLiteral("victim"));
        const QString link = dir.filePath(QStringLiteral("wallet.db-wal"));
        QVERIFY(writeFile(file, "x") && writeFile(victim, "y"));
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
        QVERIFY(::chmod(QFile::encodeName(victim).constData(), 0644) == 0);
        QVERIFY(QFile::link(victim, link));
        QVERIFY(PrivateFile::restrictToOwner(file));
        QCOMPARE(modeOf(file), 0600);
        // Given a link, restrictToOwner fails and leaves the file it points at at 0644; a missing
        // path fails too.
        QVERIFY(!PrivateFile::restrictToOwner(link));
        QCOMPARE(modeOf(victim), 0644);
        QVERIFY(!PrivateFile::restrictToOwner(dir.filePath(QStringLiteral("absent"))));
    }

    // Every temporary a write makes is known again by the sweeps, whatever the file's name holds.
    void temporaryNamesAreKnownAgain_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("the store") << "wallets.json";
        QTest::newRow("a backup of the store") << "wallets.json.bak.2026-01-01T00-00-00Z";
        QTest::newRow("a name without a dot") << "keystore";
        QTest::newRow("a name that starts with a dot") << ".hidden.json";
        QTest::newRow("a name that looks like a temporary") << ".a.0123456789ab.tmp";
        // A file the user names in an export dialog can hold anything.
        QTest::newRow("placeholders in the name") << "export%1%2.json";
        QTest::newRow("spaces and letters beyond ASCII") << "Schlüssel und Bücher.json";
    }

    void temporaryNamesAreKnownAgain()
    {
        QFETCH(QString, fileName);
        QTemporaryDir dir;
        const QString path = dir.filePath(fileName);
        const QString temporary = PrivateFile::temporaryPathFor(path);
        // The temporary sits in the target's own folder, so the final rename stays within one
        // folder.
        QCOMPARE(QFileInfo(temporary).absolutePath(), QFileInfo(path).absolutePath());
        QCOMPARE(PrivateFile::temporaryOwnerOf(QFileInfo(temporary).fileName()), fileName);
        // Two calls give two names, so writes to the same target never share a temporary.
        QVERIFY(temporary != PrivateFile::temporaryPathFor(path));
    }

    void namesThatAreNoTemporary_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("owner");
        // The accepted form is a dot, a non-empty owner, a dot, exactly twelve lower-case hex
        // digits and ".tmp"; the owner keeps its own dots, as "a.b.c" shows.
        QTest::newRow("the writer's form") << ".wallets.json.0123456789ab.tmp"
                                           << "wallets.json";
        QTest::newRow("an owner with dots") << ".a.b.c.ffffffffffff.tmp"
                                            << "a.b.c";
        QTest::newRow("no leading dot") << "wallets.json.0123456789ab.tmp" << QString();
        QTest::newRow("no owner") << "..0123456789ab.tmp" << QString();
        QTest::newRow("capital hex digits") << ".wallets.json.0123456789AB.tmp" << QString();
        QTest::newRow("eleven digits") << ".wallets.json.0123456789a.tmp" << QString();
        QTest::newRow("thirteen digits") << ".wallets.json.0123456789abc.tmp" << QString();
        QTest::newRow("something after the suffix") << ".wallets.json.0123456789ab.tmp~" << QString();
        QTest::newRow("another suffix") << ".wallets.json.0123456789ab.temp" << QString();
        QTest::newRow("letters beyond hex") << ".wallets.json.0123456789ag.tmp" << QString();
        QTest::newRow("the import's earlier fixed name") << ".wallets.json.tmp" << QString();
    }

    void namesThatAreNoTemporary()
    {
        QFETCH(QString, name);
        QFETCH(QString, owner);
        QCOMPARE(PrivateFile::temporaryOwnerOf(name), owner);
    }

    // Only a regular file of ours goes; whatever else stands at the name stays as it is.
    void removeIfOursTakesOnlyFilesOfOurs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        QTest::newRow("a file of ours") << "file" << true;
        QTest::newRow("a file of ours with a second name") << "hard link" << true;
        QTest::newRow("a link to a file") << "link" << false;
        QTest::newRow("a folder") << "folder" << false;
        QTest::newRow("another user's file") << "other user" << false;
        QTest::newRow("nothing") << "nothing" << false;
    }

    void removeIfOursTakesOnlyFilesOfOurs()
    {
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        // Giving a file to another owner with chown needs root, so without it this row is skipped.
        if (kind == QLatin1String("other user") && ::geteuid() != 0)
            QSKIP("planting a file of another user needs root");
        QTemporaryDir dir;
        // The name has the temporary form, so only its kind decides whether it is removed.
        const QString path = dir.filePath(QStringLiteral(".key.json.0123456789ab.tmp"));
        const QString victim = dir.filePath(QStringLiteral("victim"));
        QVERIFY(writeFile(victim, "victim"));
        if (kind == QLatin1String("file") || kind == QLatin1String("other user"))
            QVERIFY(writeFile(path, "leftover"));
        else if (kind == QLatin1String("hard link"))
            QVERIFY(::link(QFile::encodeName(victim).constData(), QFile::encodeName(path).constData()) == 0);
        else if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(victim, path));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
        if (kind == QLatin1String("other user"))
            QVERIFY(::chown(QFile::encodeName(path).constData(), 12345, 12345) == 0);

        QCOMPARE(PrivateFile::removeIfOurs(path), removed);
        const QFileInfo left(path);
        // QFileInfo::exists follows links, so isSymLink is what catches a link left in place.
        QCOMPARE(left.exists() || left.isSymLink(), !removed && kind != QLatin1String("nothing"));
        QCOMPARE(readFile(victim), QByteArray("victim"));
    }
};

// Registers the class under its own name for the area's runner.
SOLVANE_TEST(TestPrivateFile)
#include "TestPrivateFile.moc"
