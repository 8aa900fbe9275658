/*
 * Qt Test cases for WalletExporter::exportWallets, each run in a fresh temporary folder holding a
 * world-readable wallet store at data/wallets.json. init builds that folder before each test
 * function and data row, and cleanup deletes it, so no case sees files left by another. The cases
 * check four things: a successful export copies the store byte for byte to an owner-only file;
 * every way of naming the store as the destination is refused; failures leave the store, the old
 * destination and unrelated files untouched; and a symlinked destination stays a link with no
 * stray files beside it. Row values from the _data functions decide which files each case
 * prepares.
 */
#include "TestRegistry.h"
#include "engine_store.h"

#include "wallet/WalletExporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using engine_store::modeOf;
using engine_store::readFile;
using engine_store::writeFile;

namespace {
// Fixed store bytes that every comparison uses, so reading the store back after each export shows
// that it was not altered.
const QByteArray kStore = "{\n    \"version\": 2,\n    \"wallets\": [{\"address\": \"slvn1aaaa\", "
                          "\"public_key_hex\": \"ab\", \"secret_key_hex\": \"cd\"}]\n}\n";
const QByteArray kOldExport = "an older export";

// Mode 0644. It is set on the store and on older exports, so the later 0600 checks show that the
// exported mode comes from neither the source nor the file it replaces.
const QFileDevice::Permissions kWorldReadable
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
} // namespace

class TestWalletExporter : public QObject
{
    Q_OBJECT

private:
    // Owned raw pointer, created in init and deleted in cleanup. Deleting the QTemporaryDir
    // removes the folder and everything the tests wrote into it.
    QTemporaryDir* m_dir = nullptr;
    QString m_store;

    // Resolves a name inside the temporary folder, so it is only usable between init and cleanup.
    QString path(const QString& name) const { return m_dir->filePath(name); }

private Q_SLOTS:
    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkdir(path(QStringLiteral("data"))));
        m_store = path(QStringLiteral("data/wallets.json"));
        QVERIFY(writeFile(m_store, kStore));
        QVERIFY(QFile::setPermissions(m_store, kWorldReadable));
    }

    void cleanup()
    {
        delete m_dir;
        m_dir = nullptr;
    }

    void copiesTheStoreOwnerOnly_data()
    {
        QTest::addColumn<bool>("destinationExists");
        QTest::newRow("new file") << false;
        QTest::newRow("over an older export") << true;
    }

    void copiesTheStoreOwnerOnly()
    {
        QFETCH(bool, destinationExists);
        const QString destination = path(QStringLiteral("backup/wallets.json"));
        QVERIFY(QDir().mkdir(path(QStringLiteral("backup"))));
        if (destinationExists) {
            QVERIFY(writeFile(destination, kOldExport));
            QVERIFY(QFile::setPermissions(destination, kWorldReadable));
        }

        // The third argument is overwrite. It is true here so that the "over an older export" row
        // replaces the existing file.
        const WalletExportResult result = WalletExporter().exportWallets(m_store, destination, true);
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(result.exportedPath, destination);
        QCOMPARE(readFile(destination), kStore);
        QCOMPARE(modeOf(destination), 0600);
        // Hidden files are listed too, so a temporary file left beside the destination would make
        // this comparison fail.
        QCOMPARE(QDir(path(QStringLiteral("backup"))).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList(QStringLiteral("wallets.json")));
        QCOMPARE(readFile(m_store), kStore);
    }

    // However the destination names the store, exporting onto it is refused and the store keeps its bytes.
    void exportOntoTheStoreItselfIsRefused_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("same path") << "same";
        QTest::newRow("path with a detour") << "detour";
        QTest::newRow("symbolic link to the store") << "symlink";
        QTest::newRow("hard link to the store") << "hardlink";
        QTest::newRow("the store's lock file") << "lock";
    }

    // Each row names the same file in a different way. The "detour" row goes through .. and ., the
    // symlink and hard link rows point at the store's own data, and the lock row is the store path
    // plus ".lock", created empty.
    void exportOntoTheStoreItselfIsRefused()
    {
        QFETCH(QString, form);
        QString destination = m_store;
        if (form == QLatin1String("detour")) {
            destination = path(QStringLiteral("data/../data/./wallets.json"));
        } else if (form == QLatin1String("symlink")) {
            destination = path(QStringLiteral("link.json"));
            QVERIFY(QFile::link(m_store, destination));
        } else if (form == QLatin1String("hardlink")) {
            destination = path(QStringLiteral("hard.json"));
            // QFile has no hard-link call, so POSIX link() from unistd.h is used, and it returns 0
            // on success.
            QCOMPARE(::link(QFile::encodeName(m_store).constData(), QFile::encodeName(destination).constData()), 0);
        } else if (form == QLatin1String("lock")) {
            destination = m_store + QStringLiteral(".lock");
            QVERIFY(writeFile(destination, QByteArray()));
        }

        const WalletExportResult result = WalletExporter().exportWallets(m_store, destination, true);
        QVERIFY(!result.success);
        QCOMPARE(result.error,
            QStringLiteral("Cannot export the wallet store onto itself; choose another destination file."));
        QCOMPARE(readFile(m_store), kStore);
        // A refused export reports no exported path.
        QVERIFY(result.exportedPath.isEmpty());
    }

    // Every refusal and failure leaves both the store and the old destination as they were.
    void failuresKeepTheOldDestination_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<QString>("error");

        QTest::newRow("missing source") << "no-source" << true << "Source wallet file does not exist";
        // A trailing '*' marks a prefix. The rest of this message varies, so only its start is
        // checked.
        QTest::newRow("unreadable source") << "folder-source" << true << "Source wallet file is not readable: *";
        QTest::newRow("no overwrite") << "" << false
                                      << "Destination file already exists (use overwrite=true to replace)";
        QTest::newRow("destination is a folder")
            << "folder-destination" << true << "Cannot remove existing destination file";
        QTest::newRow("a link to a folder") << "link-to-folder" << true << "Cannot remove existing destination file";
    }

    void failuresKeepTheOldDestination()
    {
        QFETCH(QString, setup);
        QFETCH(bool, overwrite);
        QFETCH(QString, error);
        QString source = m_store;
        QString destination = path(QStringLiteral("export.json"));
        QVERIFY(writeFile(destination, kOldExport));
        // A file outside both paths. Reading it back afterwards shows that no failure path wrote
        // anywhere else.
        const QString victim = path(QStringLiteral("victim"));
        QVERIFY(writeFile(victim, "not to be overwritten"));
        // The "no overwrite" row has an empty setup, so both paths keep their defaults and the
        // existing destination meets overwrite=false.
        if (setup == QLatin1String("no-source")) {
            source = path(QStringLiteral("data/missing.json"));
        } else if (setup == QLatin1String("folder-source")) {
            source = path(QStringLiteral("data"));
        } else if (setup == QLatin1String("folder-destination")) {
            destination = path(QStringLiteral("folder"));
            QVERIFY(QDir().mkdir(destination));
        } else if (setup == QLatin1String("link-to-folder")) {
            destination = path(QStringLiteral("folder-link.json"));
            QVERIFY(QDir().mkdir(path(QStringLiteral("folder"))));
            QVERIFY(QFile::link(path(QStringLiteral("folder")), destination));
        }

        const WalletExportResult result = WalletExporter().exportWallets(source, destination, overwrite);
        QVERIFY(!result.success);
        // chopped(1) drops the '*'. Because the pattern's size counts the star, the real message
        // must carry at least two characters after the prefix.
        if (error.endsWith(QLatin1Char('*')))
            QVERIFY2(result.error.startsWith(error.chopped(1)) && result.error.size() > error.size(),
                qPrintable(result.error));
        else
            QCOMPARE(result.error, error);
        QCOMPARE(readFile(m_store), kStore);
        // Folder destinations can't be read as files, so they are checked to still be folders.
        if (setup == QLatin1String("folder-destination") || setup == QLatin1String("link-to-folder"))
            QVERIFY(QFileInfo(destination).isDir());
        else
            QCOMPARE(readFile(destination), kOldExport);
        QCOMPARE(readFile(victim), QByteArray("not to be overwritten"));
    }

    // A destination that is a link stays one: the copy lands in the file it points to, beside which its
    // temporary file was written, and nothing is left in either folder.
    void linkedDestinationStaysALink_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("a link to an older export") << true;
        QTest::newRow("a link to a file not made yet") << false;
    }

    void linkedDestinationStaysALink()
    {
        QFETCH(bool, targetExists);
        QVERIFY(QDir().mkdir(path(QStringLiteral("chosen"))) && QDir().mkdir(path(QStringLiteral("private"))));
        const QString destination = path(QStringLiteral("chosen/wallets.json"));
        const QString target = path(QStringLiteral("private/copy.json"));
        if (targetExists) {
            QVERIFY(writeFile(target, kOldExport));
            QVERIFY(QFile::setPermissions(target, kWorldReadable));
        }
        // Makes destination a symbolic link to target. In the "not made yet" row the link dangles
        // until the export writes the target.
        QVERIFY(QFile::link(target, destination));

        const WalletExportResult result = WalletExporter().exportWallets(m_store, destination, true);
        QVERIFY2(result.success, qPrintable(result.error));
        // The export must write through the link rather than replace it with a regular file.
        QVERIFY(QFileInfo(destination).isSymLink());
        QCOMPARE(QFileInfo(destination).symLinkTarget(), target);
        QCOMPARE(readFile(target), kStore);
        QCOMPARE(modeOf(target), 0600);
        // AllEntries rather than Files, so a stray folder or link left in either directory also
        // fails the check.
        QCOMPARE(QDir(path(QStringLiteral("chosen"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList(QStringLiteral("wallets.json")));
        QCOMPARE(
            QDir(path(QStringLiteral("private"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList(QStringLiteral("copy.json")));
    }

    // The destination's parent folder does not exist, and the exporter reports this as a plain
    // copy failure.
    void missingDestinationFolderFails()
    {
        const WalletExportResult result
            = WalletExporter().exportWallets(m_store, path(QStringLiteral("nowhere/wallets.json")), true);
        QVERIFY(!result.success);
        QCOMPARE(result.error, QStringLiteral("Failed to copy wallet file"));
    }
};

SOLVANE_TEST(TestWalletExporter)
#include "TestWalletExporter.moc"
