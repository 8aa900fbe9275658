/*
 * Tests WalletStoreFile, which creates, backs up, replaces and sets aside the wallet key store and
 * sweeps stale temporaries beside it. Each case builds files, folders, pipes or links in a fresh
 * QTemporaryDir, calls one WalletStoreFile method and then reads the disk back. The store must
 * keep or change its bytes as each row expects, new files must be owner read/write only, and
 * leftovers() must find no extra names. FileSizeLimit makes a write fail as a full disk would, and
 * a held WalletStoreLock shows that the sweep waits for writers and readers.
 */
#include "FileSizeLimit.h"
#include "TestRegistry.h"

#include "wallet/WalletStoreFile.h"
#include "wallet/WalletStoreLock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <sys/types.h>

namespace {
const QByteArray kKeys = QByteArrayLiteral("{\"wallets\": [{\"secret_key_hex\": \"00ff\"}]}\n");

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // The write counts only if the file opened and every byte went out.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, which never compares equal to kKeys.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isEmptyStore(const QByteArray& text)
{
    const QJsonObject store = QJsonDocument::fromJson(text).object();
    // Both layout and content are checked: the text must end with the wallets array closed and a
    // final newline, format must be "solvane.wallets", version 2, wallets an empty array, and
    // default an explicit JSON null, since a missing key is undefined rather than null. Text that
    // is not JSON parses to an empty object and fails.
    return text.endsWith("]\n}\n")
        && store.value(QStringLiteral("format")).toString() == QLatin1String("solvane.wallets")
        && store.value(QStringLiteral("version")).toInt() == 2 && store.value(QStringLiteral("wallets")).isArray()
        && store.value(QStringLiteral("wallets")).toArray().isEmpty()
        && store.value(QStringLiteral("default")).isNull();
}

bool isOwnerOnly(const QString& path)
{
    // For a file this process owns, the User flags mirror the Owner flags, so exact equality
    // demands owner read and write with nothing for group or others.
    return QFile::permissions(path)
        == (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

// Names in the folder other than the ones a case put there: a temporary left behind holds keys.
QStringList leftovers(const QDir& folder, const QStringList& expected)
{
    // Hidden entries are listed because temporaries beside the store are dot-prefixed, like the
    // one in sweepWaitsForTheStoresLock.
    QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : expected)
        names.removeAll(name);
    return names;
}
} // namespace

class TestWalletStoreFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nonRegularKind_data()
    {
        QTest::addColumn<QString>("setUp");
        QTest::addColumn<QString>("kind");

        // An empty kind means the path is usable as a store: a regular file, nothing yet, or a
        // link to a regular file or to nothing, so links are followed to their target.
        QTest::newRow("regular file") << "file"
                                      << "";
        QTest::newRow("nothing there yet") << "none"
                                           << "";
        QTest::newRow("folder") << "folder"
                                << "a folder";
        QTest::newRow("named pipe") << "fifo"
                                    << "a named pipe";
        QTest::newRow("link to a regular file") << "link-file"
                                                << "";
        QTest::newRow("link to a folder") << "link-folder"
                                          << "a folder";
        QTest::newRow("link to nothing") << "link-none"
                                         << "";
    }

    void nonRegularKind()
    {
        QFETCH(QString, setUp);
        QFETCH(QString, kind);

        QTemporaryDir dir;
        const QString store = dir.filePath(QStringLiteral("wallets.json"));
        const QString other = dir.filePath(QStringLiteral("other"));
        // For the link rows the real file or folder is made at "other" and the store path becomes
        // a link to it; "link-none" creates no target, leaving the link dangling.
        if (setUp == QLatin1String("file") || setUp == QLatin1String("link-file"))
            QVERIFY(writeFile(setUp == QLatin1String("file") ? store : other, kKeys));
        if (setUp == QLatin1String("folder") || setUp == QLatin1String("link-folder"))
            QVERIFY(QDir().mkdir(setUp == QLatin1String("folder") ? store : other));
        if (setUp == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(store).constData(), 0600), 0);
        if (setUp.startsWith(QLatin1String("link")))
            QVERIFY(QFile::link(other, store));
        QCOMPARE(WalletStoreFile(store).nonRegularKind(), kind);
    }

    void createEmpty_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<bool>("replaced");

        QTest::newRow("no store yet") << false << false << true;
        QTest::newRow("no store yet, overwrite") << false << true << true;
        // createEmpty still reports success when it leaves an existing store untouched without
        // overwrite.
        QTest::newRow("a store is never rewritten unasked") << true << false << false;
        QTest::newRow("overwrite replaces the store") << true << true << true;
    }

    void createEmpty()
    {
        QFETCH(bool, existing);
        QFETCH(bool, overwrite);
        QFETCH(bool, replaced);

        QTemporaryDir dir;
        // The store sits under two folders that do not exist yet, so createEmpty must create the
        // parent path itself.
        const QString store = dir.filePath(QStringLiteral("missing/parents/wallets.json"));
        if (existing) {
            QVERIFY(QDir().mkpath(QFileInfo(store).absolutePath()));
            QVERIFY(writeFile(store, kKeys));
        }
        QString error;
        QVERIFY2(WalletStoreFile(store).createEmpty(overwrite, error), qPrintable(error));
        QVERIFY(error.isEmpty());
        const QByteArray text = readFile(store);
        if (!replaced) {
            QCOMPARE(text, kKeys);
            return;
        }
        QVERIFY2(isEmptyStore(text), text.constData());
        QVERIFY(isOwnerOnly(store));
        // After a replacing write, only the store itself may remain in its folder.
        QCOMPARE(leftovers(QDir(QFileInfo(store).absolutePath()), { QStringLiteral("wallets.json") }), QStringList());
    }

    void createEmptyWhereNoFolderCanBe()
    {
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("data"));
        // A regular file stands where the parent folder must go, so creating that folder fails.
        QVERIFY(writeFile(blocker, QByteArrayLiteral("a file where the folder should be")));
        QString error;
        QVERIFY(!WalletStoreFile(blocker + QStringLiteral("/wallets.json")).createEmpty(false, error));
        // The error names the folder that could not be created, not the store file.
        QCOMPARE(error, QStringLiteral("Failed to create wallet data directory: %1").arg(blocker));
    }

    void backUpTo_data()
    {
        QTest::addColumn<QString>("taken"); // what already stands at the backup's name
        QTest::addColumn<bool>("made");

        QTest::newRow("free name") << "" << true;
        QTest::newRow("name taken by a file") << "file" << false;
        // The link points at "planted", which never exists, so following it would create a file
        // there.
        QTest::newRow("name taken by a link to nothing") << "link" << false;
    }

    void backUpTo()
    {
        QFETCH(QString, taken);
        QFETCH(bool, made);

        QTemporaryDir dir;
        const QDir folder(dir.path());
        const QString store = folder.filePath(QStringLiteral("wallets.json"));
        const QString backup = folder.filePath(QStringLiteral("wallets.json.bak"));
        const QString planted = folder.filePath(QStringLiteral("planted"));
        QVERIFY(writeFile(store, kKeys));
        QStringList expected { QStringLiteral("wallets.json"), QStringLiteral("wallets.json.bak") };
        if (taken == QLatin1String("file"))
            QVERIFY(writeFile(backup, QByteArrayLiteral("older backup")));
        if (taken == QLatin1String("link"))
            QVERIFY(QFile::link(planted, backup));

        // The store's bytes must stay the same whether or not the backup is made.
        QCOMPARE(WalletStoreFile(store).backUpTo(backup), made);
        QCOMPARE(readFile(store), kKeys);
        if (made) {
            QCOMPARE(readFile(backup), kKeys);
            QVERIFY(isOwnerOnly(backup));
        } else if (taken == QLatin1String("file")) {
            QCOMPARE(readFile(backup), QByteArrayLiteral("older backup"));
        } else {
            // A refused backup leaves the dangling link in place and never writes through it to
            // its target.
            QVERIFY(QFileInfo(backup).isSymLink());
            QVERIFY(!QFileInfo::exists(planted));
        }
        QCOMPARE(leftovers(folder, expected), QStringList());
    }

    void replaceWith_data()
    {
        QTest::addColumn<bool>("diskFull");

        QTest::newRow("written") << false;
        QTest::newRow("disk full, the old store stays") << true;
    }

    void replaceWith()
    {
        QFETCH(bool, diskFull);

        QTemporaryDir dir;
        const QDir folder(dir.path());
        const QString store = folder.filePath(QStringLiteral("wallets.json"));
        QVERIFY(writeFile(store, kKeys));
        const QByteArray next = QByteArrayLiteral("{\"wallets\": []}\n");
        QString error;
        // replaced is passed by pointer; on a full disk the old store must be reported as not
        // replaced.
        bool replaced = !diskFull;
        bool written = false;
        {
            // A limit of 1 makes writing the new text fail, and RLIM_INFINITY lifts the limit; the
            // inner block ends the limit before the files are read back.
            FileSizeLimit limit(diskFull ? 1 : RLIM_INFINITY);
            QVERIFY(limit.isActive());
            written = WalletStoreFile(store).replaceWith(next, error, &replaced);
        }
        QCOMPARE(written, !diskFull);
        QCOMPARE(replaced, !diskFull);
        // On failure the old store keeps its exact bytes and no temporary stays behind.
        QCOMPARE(readFile(store), diskFull ? kKeys : next);
        QCOMPARE(error.isEmpty(), !diskFull);
        QCOMPARE(leftovers(folder, { QStringLiteral("wallets.json") }), QStringList());
    }

    void setAsideUnreadable_data()
    {
        QTest::addColumn<bool>("throughLink");

        QTest::newRow("plain store") << false;
        QTest::newRow("store that is a link") << true;
    }

    void setAsideUnreadable()
    {
        QFETCH(bool, throughLink);

        QTemporaryDir dir;
        const QDir folder(dir.path());
        QVERIFY(folder.mkdir(QStringLiteral("real")));
        const QString store = folder.filePath(QStringLiteral("wallets.json"));
        // Through a link, the real file sits in the "real" folder, and the backup must land beside
        // that file rather than beside the link.
        const QString target = throughLink ? folder.filePath(QStringLiteral("real/wallets.json")) : store;
        QVERIFY(writeFile(target, QByteArrayLiteral("not json, but keys: 00ff")));
        if (throughLink)
            QVERIFY(QFile::link(target, store));

        QString backup;
        QString error;
        QVERIFY2(WalletStoreFile(store).setAsideUnreadable(backup, error), qPrintable(error));
        QCOMPARE(QFileInfo(backup).absolutePath(), QFileInfo(target).absolutePath());
        // Backup names carry a UTC stamp of eight digits, T, six digits and Z, optionally followed
        // by a dash and three digits, then .bak.
        QVERIFY2(QFileInfo(backup).fileName().contains(
                     QRegularExpression(QStringLiteral("^wallets\\.json\\.corrupt\\.\\d{8}T\\d{6}Z(-\\d{3})?\\.bak$"))),
            qPrintable(backup));
        QCOMPARE(readFile(backup), QByteArrayLiteral("not json, but keys: 00ff"));
        QVERIFY(isOwnerOnly(backup));
        // The unreadable content is moved to the backup, and the real file now holds an empty
        // store.
        QVERIFY(isEmptyStore(readFile(target)));
        // The store path stays a link when it was one, so the link itself is not replaced.
        QCOMPARE(QFileInfo(store).isSymLink(), throughLink);
    }

    // A temporary beside the store is a leftover only while no writer holds the store's lock: a writer at work
    // holds it, shared or exclusive, for as long as its temporary exists.
    void sweepWaitsForTheStoresLock_data()
    {
        QTest::addColumn<int>("holder"); // -1: nobody
        QTest::addColumn<bool>("swept");
        QTest::newRow("nobody holds the lock") << -1 << true;
        QTest::newRow("a writer holds it") << int(WalletStoreLock::Mode::Exclusive) << false;
        QTest::newRow("a reader holds it") << int(WalletStoreLock::Mode::Shared) << false;
    }

    void sweepWaitsForTheStoresLock()
    {
        QFETCH(int, holder);
        QFETCH(bool, swept);
        QTemporaryDir dir;
        const QString store = dir.filePath(QStringLiteral("wallets.json"));
        // The temporary's name has the dotted, hex-tagged form a writer gives its temporary beside
        // the store.
        const QString temporary = dir.filePath(QStringLiteral(".wallets.json.0123456789ab.tmp"));
        QVERIFY(writeFile(store, kKeys) && writeFile(temporary, kKeys));
        std::unique_ptr<WalletStoreLock> held;
        if (holder >= 0) {
            held = std::make_unique<WalletStoreLock>(store, WalletStoreLock::Mode(holder));
            QVERIFY(held->isLocked());
        }
        // While any lock is held the sweep reports false and keeps the temporary; with none it
        // removes it.
        QCOMPARE(WalletStoreFile(store).sweepStaleTemporaries(0), swept);
        QCOMPARE(QFile::exists(temporary), !swept);
        // Dropping the lock lets a second sweep succeed, and the store's own bytes are never
        // touched by sweeping.
        held.reset();
        QVERIFY(WalletStoreFile(store).sweepStaleTemporaries(0));
        QVERIFY(!QFile::exists(temporary));
        QCOMPARE(readFile(store), kKeys);
    }

    void setAsideNamesTheSecondFormWhenTheFirstIsTaken()
    {
        QTemporaryDir dir;
        const QString store = dir.filePath(QStringLiteral("wallets.json"));
        // The first name carries the second of the clock: taken for this second and the next, so that a tick
        // between the two readings cannot hide the second form.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const QDateTime& when : { now, now.addSecs(1) }) {
            const QString stamp = when.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
            QVERIFY(writeFile(dir.filePath(QStringLiteral("wallets.json.corrupt.%1.bak").arg(stamp)), "older"));
        }
        // With both plain stamped names taken, setAsidePathFor must fall back to the
        // dash-and-three-digits form.
        const QString name = QFileInfo(WalletStoreFile::setAsidePathFor(store)).fileName();
        QVERIFY2(name.contains(
                     QRegularExpression(QStringLiteral("^wallets\\.json\\.corrupt\\.\\d{8}T\\d{6}Z-\\d{3}\\.bak$"))),
            qPrintable(name));
    }
};

SOLVANE_TEST(TestWalletStoreFile)
#include "TestWalletStoreFile.moc"
