/*
 * Tests PrivateFile, which creates a file at a path with mode 0600, writes and syncs it, and then
 * keeps it, renames it over a target, or removes it when the object goes out of scope. The cases
 * check that the mode holds under a fully open umask, that no existing name or link is ever
 * written through, and that a failed renameOver() leaves the target as it was and removes the
 * temporary.
 */
#include "TestRegistry.h"
#include "engine_store.h"

#include "wallet/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using engine_store::modeOf;
using engine_store::readFile;
using engine_store::writeFile;

class TestPrivateFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Even with a umask that takes nothing away, no moment exists in which others may read the file.
    void ownerOnlyFromTheFirstByte()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("key.json"));
        const mode_t saved = ::umask(0);
        {
            PrivateFile file(path);
            const bool created = file.create();
            ::umask(saved);
            QVERIFY2(created, qPrintable(file.errorString()));
            QCOMPARE(modeOf(path), 0600);
            QVERIFY(file.write("secret") && file.sync() && file.close());
        }
        QVERIFY2(!QFile::exists(path), "a file neither kept nor renamed into place is removed");

        // writeNew creates, writes and keeps the file in one call, on the name that the block
        // above left free.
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
        QTest::newRow("file, exclusive") << "file" << false << false;
        QTest::newRow("file of ours, stale") << "file" << true << true;
        QTest::newRow("link, exclusive") << "link" << false << false;
        // createReplacingStale() replaces only a plain leftover file; a link, whether it points to
        // a file or to nothing, makes it fail just as create() does.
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
        // Of the five rows, only a plain file passed to createReplacingStale() expects true.
        QCOMPARE(replacingStale ? file.createReplacingStale() : file.create(), created);
        if (created) {
            QVERIFY(file.write("fresh"));
            QVERIFY(file.close());
            file.keep();
            QCOMPARE(readFile(path), QByteArray("fresh"));
            QCOMPARE(modeOf(path), 0600);
        } else {
            QVERIFY(!file.errorString().isEmpty());
        }
        // The victim keeps its content and the dangling link's target is never made, so neither
        // call followed a link.
        QCOMPARE(readFile(victim), QByteArray("victim"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("nothing"))));
    }

    void failedRenameLeavesTargetAndNoTemporary()
    {
        QTemporaryDir dir;
        const QString temp = dir.filePath(QStringLiteral(".target.tmp"));
        const QString target = dir.filePath(QStringLiteral("target"));
        // The target is a non-empty folder, so the rename over it fails.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
        {
            PrivateFile file(temp);
            QVERIFY(file.create() && file.write("new"));
            QVERIFY(!file.renameOver(target));
        }
        // The temporary was never kept, so it is gone once the object has left its scope.
        QVERIFY(!QFile::exists(temp));
        QVERIFY(QFileInfo(target + QStringLiteral("/inside")).isDir());
    }
};

SOLVANE_TEST(TestPrivateFile)
#include "TestPrivateFile.moc"
