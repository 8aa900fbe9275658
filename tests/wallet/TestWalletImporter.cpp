/*
 * Exercises WalletImporter's file validation and its merge and replace imports inside throwaway
 * folders. Each test checks the returned result (success flag, error text, counts, backup path)
 * and also what is left on disk: the store's entries, file modes, backups, stray temporaries and
 * the lock file. Small helpers build store JSON, read it back and list unexpected names in a
 * folder. Most tests are data-driven, with each row fed in by the matching _data slot.
 * PrivateFile's fault injection is process-wide state, so it is switched on for exactly one import
 * and reset to None straight after. The last test pauses a Python bridge process while it holds
 * the store's lock, then checks that an import on another thread waits for it.
 */
#include "TestRegistry.h"
#include "engine_store.h"

#include "core/PrivateFile.h"
#include "wallet/WalletImporter.h"
#include "wallet/WalletStoreLock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <unistd.h>

using engine_store::modeOf;
using engine_store::readFile;
using engine_store::writeFile;

namespace {
// Derives both keys from the address's last four characters, so "slvn1aaaa" gets public "abaaaa"
// and secret "cdaaaa". Every test address therefore carries distinct, non-empty key fields that
// pass validation.
QJsonObject wallet(const QString& address, const QString& label = QString())
{
    return QJsonObject { { QStringLiteral("address"), address }, { QStringLiteral("label"), label },
        { QStringLiteral("public_key_hex"), QStringLiteral("ab") + address.right(4) },
        { QStringLiteral("secret_key_hex"), QStringLiteral("cd") + address.right(4) } };
}

// Gives a full store header around the entries, with the accepted format and version 2.
// "kept_member" is an extra top-level member that merge tests use to prove the target's header
// survives untouched. "default" is fixed whatever entries are passed.
QJsonObject store(const QJsonArray& wallets)
{
    return QJsonObject { { QStringLiteral("created_at"), QStringLiteral("2026-01-02T03:04:05Z") },
        { QStringLiteral("default"), QStringLiteral("slvn1aaaa") },
        { QStringLiteral("format"), QStringLiteral("solvane.wallets") }, { QStringLiteral("version"), 2 },
        { QStringLiteral("wallets"), wallets }, { QStringLiteral("kept_member"), QStringLiteral("carried through") } };
}

// Indented output is still one JSON value, so it can be spliced between hand-written brackets and
// commas below.
QByteArray json(const QJsonObject& root)
{
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// A missing file or a non-object root yields an empty object, so later comparisons fail cleanly
// instead of throwing.
QJsonObject readJson(const QString& path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

// A missing "wallets" member or non-object entries give an empty list or empty strings rather than
// an error, and the file's order is kept, so tests can compare whole lists.
QStringList addressesOf(const QJsonObject& root)
{
    QStringList addresses;
    for (const QJsonValue& entry : root.value(QStringLiteral("wallets")).toArray())
        addresses << entry.toObject().value(QStringLiteral("address")).toString();
    return addresses;
}

// What a link says, as written.
QString linkText(const QString& link)
{
    // readlink writes no terminator, so only the returned length is used. A link text longer than
    // the buffer would be cut, but the paths these tests create stay well inside it.
    char buffer[4096];
    const ssize_t length = ::readlink(QFile::encodeName(link).constData(), buffer, sizeof buffer);
    // A negative length means the path is not a link or could not be read; the empty result then
    // makes the caller's comparison fail.
    return length < 0 ? QString() : QFile::decodeName(QByteArray(buffer, int(length)));
}

// The temporary files in the folder: what a write left behind.
QStringList temporariesIn(const QString& dir)
{
    // Hidden is needed because temporaries start with a dot, and Dirs also catches a folder
    // sitting under a temporary's name.
    return QDir(dir).entryList({ QStringLiteral(".*.tmp") }, QDir::Files | QDir::Dirs | QDir::Hidden);
}

// Everything in the folder besides the named files: backups, temporaries, lock files.
QStringList othersIn(const QString& dir, const QStringList& known)
{
    // NoDotAndDotDot keeps "." and ".." out, so an empty result really means the folder holds
    // nothing beyond the known names.
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : known)
        names.removeAll(name);
    return names;
}

// Takes the backup names of this second and the next two, so that an import running across a second
// boundary still finds its name taken.
QStringList takeBackupNames(const QString& target)
{
    QStringList taken;
    // UTC, matching the trailing "Z" in the backup names built below.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int offset = 0; offset < 3; ++offset) {
        // Colons become dashes, so a time of 12:34:56 gives a name ending in
        // ".bak.<day>T12-34-56Z".
        QString stamp = now.addSecs(offset).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
        stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
        const QString name = target + QStringLiteral(".bak.") + stamp + QLatin1Char('Z');
        // This content is checked after the import, to prove no backup was written over a taken
        // name.
        writeFile(name, "someone else's backup");
        taken << name;
    }
    return taken;
}

// A bridge process creating a wallet with the bridge's own code, paused between reading the store and
// writing it back until a line comes on its input (or the input closes): the window in which an unlocked
// writer would lose the update.
const char kSlowBridgeWriter[] = R"(
import json, sys
sys.path[:0] = [sys.argv[1] + "/python", sys.argv[1] + "/sdk/python"]
from solvane import storefile, wallets
real_load = storefile.load
def paused_load(path):
    doc = real_load(path)
    print("read", flush=True)
    sys.stdin.readline()
    return doc
storefile.load = paused_load
print(json.dumps(wallets.create_wallet({"wallet_file": sys.argv[2], "label": "From the bridge"})), flush=True)
)";
} // namespace

// Every slot makes its own QTemporaryDir, so tests share no files. The only state carried between
// them is PrivateFile's fault setting, which failedSyncsFailTheImport resets itself.
class TestWalletImporter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives file bytes, expected validity, expected error and count. The content
    // "<missing>" means no file is written. An error ending in "*" is matched as a prefix and must
    // be followed by more text.
    void validation_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("count");

        // A bare wallet entry rather than a store, spliced into hand-written "wallets" arrays.
        const QByteArray good = json(wallet(QStringLiteral("slvn1aaaa")));
        QTest::newRow("missing file") << QByteArray("<missing>") << false << "File does not exist" << 0;
        QTest::newRow("parse error") << QByteArray("{\"version\": 2,") << false << "JSON parse error: *" << 0;
        QTest::newRow("root an array") << QByteArray("[]") << false << "Root element must be a JSON object" << 0;
        // An empty root object is rejected with no message at all; the merge refusal row further
        // down expects the same empty detail after its prefix.
        QTest::newRow("empty object, empty error") << QByteArray("{}") << false << "" << 0;
        QTest::newRow("missing version") << QByteArray("{\"wallets\": []}") << false << "Missing 'version' field" << 0;
        QTest::newRow("missing wallets") << QByteArray("{\"version\": 2}") << false << "Missing 'wallets' array" << 0;
        QTest::newRow("wallets an object")
            << QByteArray("{\"version\": 2, \"wallets\": {}}") << false << "'wallets' must be an array" << 0;
        QTest::newRow("entry not an object")
            << "{\"version\": 2, \"wallets\": [" + good + ", 5]}" << false << "Wallet at index 1 is not an object" << 0;
        QTest::newRow("missing key field")
            << QByteArray("{\"version\": 2, \"wallets\": [{\"address\": \"slvn1a\", \"secret_key_hex\": \"01\"}]}")
            << false << "Wallet at index 0 missing required field: public_key_hex" << 0;
        QTest::newRow("empty secret") << QByteArray("{\"version\": 2, \"wallets\": [{\"address\": \"slvn1a\", "
                                                    "\"public_key_hex\": \"01\", \"secret_key_hex\": \"\"}]}")
                                      << false << "Wallet at index 0 has invalid secret_key_hex" << 0;
        // The entry also lacks secret_key_hex, yet the error names the address, so the address
        // type is checked before the required key fields.
        QTest::newRow("address not text, checked first")
            << QByteArray("{\"version\": 2, \"wallets\": [{\"address\": 7, \"public_key_hex\": \"01\"}]}") << false
            << "Wallet at index 0 has invalid address" << 0;
        // Half of a surrogate pair reads from a JSON escape, but no store holding it could be written again.
        QTest::newRow("label with half a surrogate pair")
            << QByteArray("{\"version\": 2, \"wallets\": [{\"address\": \"slvn1a\", \"public_key_hex\": \"01\", "
                          "\"secret_key_hex\": \"02\", \"label\": \"Main \\ud800\"}]}")
            << false << "Wallet at index 0 has invalid label" << 0;
        // A lone surrogate nested two levels down is still found. The error names the entry's
        // top-level member "note", not the full path to it.
        QTest::newRow("other member with half a surrogate pair, deep inside")
            << QByteArray("{\"version\": 2, \"wallets\": [{\"address\": \"slvn1a\", \"public_key_hex\": \"01\", "
                          "\"secret_key_hex\": \"02\", \"note\": {\"lines\": [\"ok\", \"\\udfff\"]}}]}")
            << false << "Wallet at index 0 has invalid note" << 0;
        QTest::newRow("a whole surrogate pair is text")
            << QByteArray("{\"version\": 2, \"wallets\": [{\"address\": \"slvn1a\", \"public_key_hex\": \"01\", "
                          "\"secret_key_hex\": \"02\", \"label\": \"key \\ud83d\\udd11\"}]}")
            << true << "" << 1;
        // Exactly the headers the wallet bridge opens: anything else written over the store leaves the wallet
        // without one.
        const QByteArray entries = "\"wallets\": [" + good + "]}";
        // A null or numeric format is quoted in the message as written, but a text format is
        // always replaced by a fixed phrase.
        QTest::newRow("format null") << "{\"format\": null, \"version\": 2, " + entries << false
                                     << "Unsupported wallets.json format: null." << 0;
        QTest::newRow("format of another store")
            << "{\"format\": \"other.wallets\", \"version\": 2, " + entries << false
            << "Unsupported wallets.json format: a text other than \"solvane.wallets\"." << 0;
        QTest::newRow("format a number") << "{\"format\": 7, \"version\": 2, " + entries << false
                                         << "Unsupported wallets.json format: 7." << 0;
        const QString newer = QStringLiteral("This wallets.json was written by a newer wallet (store version %1); "
                                             "this wallet reads store versions up to 2. Update the wallet to open it.");
        QTest::newRow("version 3") << "{\"format\": \"solvane.wallets\", \"version\": 3, " + entries << false
                                   << newer.arg(3) << 0;
        // No format member is present here, and the version is still refused, so a missing format
        // does not skip the version check.
        QTest::newRow("version 10") << "{\"version\": 10, " + entries << false << newer.arg(10) << 0;
        // The number is reported with its digits as written, so the message cannot depend on it
        // fitting a 64-bit integer or a double.
        QTest::newRow("version beyond 64 bits")
            << "{\"version\": 99999999999999999999, " + entries << false << newer.arg("99999999999999999999") << 0;
        // The bridge reads a fraction or an exponent as a number of another kind, and opens the store.
        QTest::newRow("version 3.0") << "{\"version\": 3.0, " + entries << true << "" << 1;
        QTest::newRow("version 3e0") << "{\"version\": 3e0, " + entries << true << "" << 1;
        QTest::newRow("version -4") << "{\"version\": -4, " + entries << true << "" << 1;
        QTest::newRow("version as text") << "{\"version\": \"3\", " + entries << true << "" << 1;
        QTest::newRow("version 2 with the store's format")
            << "{\"format\": \"solvane.wallets\", \"version\": 2, " + entries << true << "" << 1;
        // A text of the file's own is never quoted.
        QTest::newRow("format holding a traceback")
            << "{\"format\": \"Traceback (most recent call last):\", \"version\": 2, " + entries << false
            << "Unsupported wallets.json format: a text other than \"solvane.wallets\"." << 0;
        // Qt's reader keeps one of two members of one name, and the import would write only that one.
        const QString twice = QStringLiteral("The member \"%1\" appears twice %2. Reading the file would lose one of "
                                             "the two, so it was not read.");
        // Both members are named "wallets", and this row expects the file to be refused rather
        // than read.
        QTest::newRow("two wallets lists") << "{\"version\": 2, \"wallets\": [" + good + "], \"wallets\": []}" << false
                                           << twice.arg("wallets", "at the top level of the file") << 0;
        QTest::newRow("the same name, escaped")
            << "{\"version\": 2, \"wallets\": [" + good + "], \"\\u0077allets\": []}" << false
            << twice.arg("wallets", "at the top level of the file") << 0;
        // The place is given as "in wallets[1]", counting entries from zero.
        QTest::newRow("two secrets in one entry") << "{\"version\": 2, \"wallets\": [" + good
                + ", {\"address\": \"slvn1b\", \"public_key_hex\": \"01\", \"secret_key_hex\": \"02\", "
                  "\"secret_key_hex\": \"03\"}]}" << false
                                                  << twice.arg("secret_key_hex", "in wallets[1]") << 0;
        // Deeply nested places are written as a dotted path with indexes, for example
        // "wallets[0].note.lines[0]".
        QTest::newRow("deep inside an entry")
            << QByteArray("{\"version\": 2, \"wallets\": [{\"address\": \"slvn1a\", \"public_key_hex\": \"01\", "
                          "\"secret_key_hex\": \"02\", \"note\": {\"lines\": [{\"a\": 1, \"a\": 2}]}}]}")
            << false << twice.arg("a", "in wallets[0].note.lines[0]") << 0;
        // Like a text format, a duplicated name that the message does not quote is left out, and
        // the sentence uses "A member" instead.
        QTest::newRow("a name that is not quoted")
            << QByteArray("{\"version\": 2, \"wallets\": [], \"Traceback (most recent call last):\": 1, "
                          "\"Traceback (most recent call last):\": 2}")
            << false
            << "A member appears twice at the top level of the file. Reading the file would lose one of the two, so it "
               "was not read."
            << 0;
        // "wallets" inside "meta" does not clash with the top-level list, so the file passes with
        // two entries.
        QTest::newRow("one name in two objects is no duplicate") << "{\"version\": 2, \"wallets\": [" + good + ", "
                + json(wallet(QStringLiteral("slvn1bbbb")))
                + "], \"meta\": {\"wallets\": 1}}" << true << "" << 2;
        // Two identical entries count as two, so validation itself does no de-duplication. A null
        // version is accepted.
        QTest::newRow("version null is valid")
            << "{\"version\": null, \"wallets\": [" + good + ", " + good + "]}" << true << "" << 2;
        // A non-numeric version with an empty list is valid and counts zero wallets.
        QTest::newRow("no wallets is valid") << QByteArray("{\"version\": \"x\", \"wallets\": []}") << true << "" << 0;
    }

    void validation()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, valid);
        QFETCH(QString, error);
        QFETCH(int, count);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("wallets.json"));
        // The "<missing>" marker is the only content that is never written.
        if (content != "<missing>")
            QVERIFY(writeFile(path, content));

        const WalletFileValidation result = WalletImporter().validateWalletFile(path);
        QCOMPARE(result.valid, valid);
        // For "JSON parse error: *" (19 characters), the error must start with the 18-character
        // prefix and be at least 20 characters long, so at least two characters of detail follow.
        if (error.endsWith(QLatin1Char('*')))
            QVERIFY2(result.error.startsWith(error.chopped(1)) && result.error.size() > error.size(),
                qPrintable(result.error));
        else
            QCOMPARE(result.error, error);
        QCOMPARE(result.walletCount, count);
    }

    // Passing a folder where a file is expected makes loading fail with an empty object.
    void unreadableFolderIsReportedByTheLoad()
    {
        QTemporaryDir dir;
        QString error;
        const QJsonObject root = WalletImporter().loadWalletFile(dir.path(), error);
        QVERIFY(root.isEmpty());
        // The prefix "Cannot open file: " is 18 characters, so the length check requires a reason
        // after it.
        QVERIFY2(error.startsWith(QStringLiteral("Cannot open file: ")) && error.size() > 18, qPrintable(error));
    }

    // The target holds aaaa plus bbbb twice. The source brings SLVN1AAAA, cccc and slvn1CCCC. The
    // expected counts (1 imported, 2 skipped) show that addresses match regardless of case, both
    // against the target and against entries added earlier in the same import.
    void mergeSkipsCaseFoldedDuplicates()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("wallets.json"));
        const QString source = dir.filePath(QStringLiteral("incoming.json"));
        const QByteArray before = json(store({ wallet(QStringLiteral("slvn1aaaa"), QStringLiteral("Main")),
            wallet(QStringLiteral("slvn1bbbb")), wallet(QStringLiteral("slvn1bbbb")) }));
        QVERIFY(writeFile(target, before));
        // The target starts world-readable (0644); the checks below expect both the rewritten
        // store and its backup to end at 0600.
        QVERIFY(QFile::setPermissions(target,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        // A null version is valid (see the validation rows) and must not leak into the merged
        // header.
        QJsonObject incoming { { QStringLiteral("version"), QJsonValue() } };
        incoming.insert(QStringLiteral("wallets"),
            QJsonArray { wallet(QStringLiteral("SLVN1AAAA"), QStringLiteral("Main again")),
                wallet(QStringLiteral("slvn1cccc"), QStringLiteral("New")), wallet(QStringLiteral("slvn1CCCC")) });
        QVERIFY(writeFile(source, json(incoming)));

        const WalletImportResult result = WalletImporter().importWallets(source, target, WalletImporter::Merge);
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(result.importedCount, 1);
        QCOMPARE(result.duplicatesSkipped, 2);

        const QJsonObject after = readJson(target);
        // Existing entries stay as they were, duplicates among them included; the header is the target's.
        QCOMPARE(addressesOf(after),
            QStringList({ QStringLiteral("slvn1aaaa"), QStringLiteral("slvn1bbbb"), QStringLiteral("slvn1bbbb"),
                QStringLiteral("slvn1cccc") }));
        // The first entry keeps its own label "Main", not the incoming "Main again": a skipped
        // duplicate changes nothing.
        QCOMPARE(after.value(QStringLiteral("wallets")).toArray().at(0).toObject().value(QStringLiteral("label")),
            QJsonValue(QStringLiteral("Main")));
        // Everything but "wallets" must equal the target's original header, including kept_member,
        // so nothing from the source header is merged in.
        QJsonObject header = after;
        header.remove(QStringLiteral("wallets"));
        QJsonObject expectedHeader = store({});
        expectedHeader.remove(QStringLiteral("wallets"));
        QCOMPARE(header, expectedHeader);

        // A merge over an existing store must always leave a backup, named "<target>.bak."
        // followed by the stamp, holding the old bytes exactly.
        QVERIFY(!result.backupPath.isEmpty());
        QVERIFY(result.backupPath.startsWith(target + QStringLiteral(".bak.")));
        QCOMPARE(readFile(result.backupPath), before);
        QCOMPARE(modeOf(result.backupPath), 0600);
        QCOMPARE(modeOf(target), 0600);
        // Apart from the two inputs, only the backup and the lock file may remain; a leftover
        // temporary would show up here.
        QCOMPARE(othersIn(dir.path(),
                     { QStringLiteral("wallets.json"), QStringLiteral("incoming.json"),
                         QStringLiteral("wallets.json.lock"), QFileInfo(result.backupPath).fileName() }),
            QStringList());
    }

    // The source has version 1, an extra member and two addresses differing only in case. Replace
    // writes it byte-for-byte as JSON, counting both entries and skipping none.
    void replaceWritesTheSourceAfterABackup()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("wallets.json"));
        const QString source = dir.filePath(QStringLiteral("incoming.json"));
        const QByteArray before = json(store({ wallet(QStringLiteral("slvn1aaaa")) }));
        QVERIFY(writeFile(target, before));
        const QJsonObject incoming { { QStringLiteral("version"), 1 }, { QStringLiteral("other"), true },
            { QStringLiteral("wallets"),
                QJsonArray { wallet(QStringLiteral("slvn1dddd")), wallet(QStringLiteral("slvn1DDDD")) } } };
        QVERIFY(writeFile(source, json(incoming)));

        const WalletImportResult result = WalletImporter().importWallets(source, target, WalletImporter::Replace);
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(result.importedCount, 2);
        QCOMPARE(result.duplicatesSkipped, 0);
        QCOMPARE(readJson(target), incoming);
        QCOMPARE(readFile(result.backupPath), before);
        QCOMPARE(modeOf(result.backupPath), 0600);
        QCOMPARE(modeOf(target), 0600);
        // The backup and the lock are not temporaries, so an empty list here means the write left
        // nothing half-done.
        QCOMPARE(temporariesIn(dir.path()), QStringList());
    }

    // Rows are stored as int and cast back, because QTest columns need a registered type and a
    // plain int avoids registering the enum.
    void resolutionIsNotConsultedWithoutATarget_data()
    {
        QTest::addColumn<int>("resolution");
        QTest::newRow("cancel") << int(WalletImporter::Cancel);
        QTest::newRow("merge") << int(WalletImporter::Merge);
    }

    // No target file exists, so there is nothing to conflict with. Even Cancel imports, and no
    // backup is made.
    void resolutionIsNotConsultedWithoutATarget()
    {
        QFETCH(int, resolution);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("wallets.json"));
        const QString source = dir.filePath(QStringLiteral("incoming.json"));
        const QJsonObject incoming = store({ wallet(QStringLiteral("slvn1eeee")) });
        QVERIFY(writeFile(source, json(incoming)));

        const WalletImportResult result
            = WalletImporter().importWallets(source, target, WalletImporter::ConflictResolution(resolution));
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(result.importedCount, 1);
        QVERIFY(result.backupPath.isEmpty());
        QCOMPARE(readJson(target), incoming);
        // A freshly created store gets mode 0600 as well.
        QCOMPARE(modeOf(target), 0600);
    }

    // Nothing is written, no backup is made and the store keeps its bytes, whatever stops the import.
    void refusalsLeaveTheStoreAsItWas_data()
    {
        // Source rows with empty content leave the source file unwritten; see the guard in the
        // test.
        QTest::addColumn<QByteArray>("targetContent");
        QTest::addColumn<QByteArray>("sourceContent");
        QTest::addColumn<int>("resolution");
        QTest::addColumn<QString>("error");

        const QByteArray good = json(store({ wallet(QStringLiteral("slvn1ffff")) }));
        // Source and target are identical, so Cancel is the only reason this import stops.
        QTest::newRow("cancel") << good << good << int(WalletImporter::Cancel) << "Import cancelled by user";
        QTest::newRow("invalid source") << good << QByteArray("{\"wallets\": []}") << int(WalletImporter::Replace)
                                        << "Source file validation failed: Missing 'version' field";
        QTest::newRow("missing source") << good << QByteArray() << int(WalletImporter::Merge)
                                        << "Source file validation failed: File does not exist";
        QTest::newRow("unreadable target for merge")
            << QByteArray("{\"wallets\": [") << good << int(WalletImporter::Merge)
            << "Failed to load existing file for merge: JSON parse error: *";
        // The empty detail after the prefix matches the empty error from validating "{}".
        QTest::newRow("empty object target for merge")
            << QByteArray("{}") << good << int(WalletImporter::Merge) << "Failed to load existing file for merge: ";
        // Three accounts in each list: read back through Qt, the merge would write the store without the first.
        const QByteArray threeAndThree = "{\"version\": 2, \"wallets\": [" + json(wallet(QStringLiteral("slvn1a001")))
            + "," + json(wallet(QStringLiteral("slvn1a002"))) + "," + json(wallet(QStringLiteral("slvn1a003")))
            + "], \"wallets\": [" + json(wallet(QStringLiteral("slvn1b001"))) + ","
            + json(wallet(QStringLiteral("slvn1b002"))) + "," + json(wallet(QStringLiteral("slvn1b003"))) + "]}";
        QTest::newRow("target naming its wallets twice, merge")
            << threeAndThree << good << int(WalletImporter::Merge)
            << "Failed to load existing file for merge: The member \"wallets\" appears twice at the top level of the "
               "file. Reading the file would lose one of the two, so it was not read.";
        QTest::newRow("source naming its wallets twice")
            << good << threeAndThree << int(WalletImporter::Replace)
            << "Source file validation failed: The member \"wallets\" appears twice at the top level of the file. "
               "Reading the file would lose one of the two, so it was not read.";
    }

    // The error may end in "*" for a prefix match; unlike in validation, no minimum length is
    // required here.
    void refusalsLeaveTheStoreAsItWas()
    {
        QFETCH(QByteArray, targetContent);
        QFETCH(QByteArray, sourceContent);
        QFETCH(int, resolution);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("wallets.json"));
        const QString source = dir.filePath(QStringLiteral("incoming.json"));
        QVERIFY(writeFile(target, targetContent));
        // An empty sourceContent stands for the "missing source" row, so no file is created.
        if (!sourceContent.isEmpty())
            QVERIFY(writeFile(source, sourceContent));

        const WalletImportResult result
            = WalletImporter().importWallets(source, target, WalletImporter::ConflictResolution(resolution));
        QVERIFY(!result.success);
        if (error.endsWith(QLatin1Char('*')))
            QVERIFY2(result.error.startsWith(error.chopped(1)), qPrintable(result.error));
        else
            QCOMPARE(result.error, error);
        QVERIFY(result.backupPath.isEmpty());
        QCOMPARE(readFile(target), targetContent);
        // Even a refused import may leave "wallets.json.lock" behind, but no backup or temporary.
        QCOMPARE(othersIn(dir.path(),
                     { QStringLiteral("wallets.json"), QStringLiteral("incoming.json"),
                         QStringLiteral("wallets.json.lock") }),
            QStringList());
    }

    // Two imports within one second find the backup name taken: a replace and a merge alike stop, since both
    // rewrite the whole store and go on only once a copy of the old one is on disk.
    void backupNameTaken_data()
    {
        QTest::addColumn<int>("resolution");
        QTest::addColumn<bool>("walletsIsList");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("success");

        QTest::newRow("replace, name taken") << int(WalletImporter::Replace) << true << true << false;
        QTest::newRow("merge, name taken") << int(WalletImporter::Merge) << true << true << false;
        // Even when the target has no list to merge into, the whole store is rewritten, so a taken
        // backup name still stops the import.
        QTest::newRow("merge into no list, name taken") << int(WalletImporter::Merge) << false << true << false;
        // With a free name, the merge succeeds. The expected list further down shows the object
        // "wallets" is replaced by a list holding only the incoming entry.
        QTest::newRow("merge into no list, backup made") << int(WalletImporter::Merge) << false << false << true;
    }

    void backupNameTaken()
    {
        QFETCH(int, resolution);
        QFETCH(bool, walletsIsList);
        QFETCH(bool, taken);
        QFETCH(bool, success);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("wallets.json"));
        const QString source = dir.filePath(QStringLiteral("incoming.json"));
        QJsonObject existing = store({ wallet(QStringLiteral("slvn1aaaa")) });
        if (!walletsIsList)
            existing.insert(QStringLiteral("wallets"), QJsonObject { { QStringLiteral("odd"), 1 } });
        const QByteArray before = json(existing);
        QVERIFY(writeFile(target, before));
        QVERIFY(writeFile(source, json(store({ wallet(QStringLiteral("slvn1gggg")) }))));
        // Names are taken just before the import, so the import's own clock reading lands within
        // the three seconds covered.
        const QStringList takenNames = taken ? takeBackupNames(target) : QStringList();

        const WalletImportResult result
            = WalletImporter().importWallets(source, target, WalletImporter::ConflictResolution(resolution));
        QCOMPARE(result.success, success);
        // Proves the import never overwrote a backup name it found taken.
        for (const QString& name : takenNames)
            QCOMPARE(readFile(name), QByteArray("someone else's backup"));
        if (!success) {
            QVERIFY(!result.error.isEmpty());
            QCOMPARE(readFile(target), before);
            QCOMPARE(temporariesIn(dir.path()), QStringList());
            return;
        }
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        // In every success row taken is false, so this requires a non-empty backup path whose
        // content is checked next.
        QCOMPARE(result.backupPath.isEmpty(), taken);
        if (!taken)
            QCOMPARE(readFile(result.backupPath), before);
        QStringList expected;
        if (walletsIsList)
            expected << QStringLiteral("slvn1aaaa");
        expected << QStringLiteral("slvn1gggg");
        QCOMPARE(addressesOf(readJson(target)), expected);
        QCOMPARE(result.importedCount, 1);
    }

    // The name the import's temporary file once had, beside the store: a leftover of ours is cleared away;
    // a folder or a link under that name is somebody else's and stays, and the import writes as ever.
    void oldTemporaryNameInTheWay_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<int>("resolution");
        QTest::addColumn<bool>("removed");
        for (const int resolution : { int(WalletImporter::Merge), int(WalletImporter::Replace) }) {
            const char* mode = resolution == WalletImporter::Merge ? "merge" : "replace";
            // The stale file is made 0644 so that clearing it does not depend on it already being
            // private.
            QTest::addRow("%s, stale file of ours", mode) << "file" << resolution << true;
            QTest::addRow("%s, folder", mode) << "folder" << resolution << false;
            QTest::addRow("%s, link to another file", mode) << "link" << resolution << false;
        }
    }

    // Whatever sits under the old temporary name, the import must succeed, produce exactly one
    // backup and write the store at 0600.
    void oldTemporaryNameInTheWay()
    {
        QFETCH(QString, obstacle);
        QFETCH(int, resolution);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("wallets.json"));
        const QString source = dir.filePath(QStringLiteral("incoming.json"));
        const QString temp = dir.filePath(QStringLiteral(".wallets.json.tmp"));
        const QString victim = dir.filePath(QStringLiteral("victim"));
        const QByteArray before = json(store({ wallet(QStringLiteral("slvn1aaaa")) }));
        QVERIFY(writeFile(target, before));
        QVERIFY(writeFile(source, json(store({ wallet(QStringLiteral("slvn1hhhh")) }))));
        QVERIFY(writeFile(victim, "not to be overwritten"));
        if (obstacle == QLatin1String("file")) {
            QVERIFY(writeFile(temp, "half a store from an interrupted import"));
            QVERIFY(QFile::setPermissions(temp,
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        } else if (obstacle == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(temp));
        } else {
            // A link to victim: if the import wrote through this name, victim's content would
            // change, which the check after the import catches.
            QVERIFY(QFile::link(victim, temp));
        }

        const WalletImportResult result
            = WalletImporter().importWallets(source, target, WalletImporter::ConflictResolution(resolution));
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(readFile(victim), QByteArray("not to be overwritten"));
        const QStringList backups = QDir(dir.path()).entryList({ QStringLiteral("wallets.json.bak.*") }, QDir::Files);
        QCOMPARE(backups.size(), 1);
        QStringList expected { QStringLiteral("slvn1hhhh") };
        if (resolution == WalletImporter::Merge)
            expected.prepend(QStringLiteral("slvn1aaaa"));
        QCOMPARE(addressesOf(readJson(target)), expected);
        QCOMPARE(modeOf(target), 0600);
        const QFileInfo left(temp);
        // exists() follows links, so isSymLink() is needed to see a link whose target has gone.
        // Either one counts as the obstacle still being there.
        QCOMPARE(left.exists() || left.isSymLink(), !removed);
        QStringList others = temporariesIn(dir.path());
        // The old name is allowed to remain as the obstacle, but no other temporary may be left.
        others.removeAll(QStringLiteral(".wallets.json.tmp"));
        QCOMPARE(others, QStringList());
    }

    // A store that is a link (to a private volume, say) stays one: the import reads, backs up, writes and
    // syncs beside the file it points to, under the lock the bridge takes by the link's name.
    void linkedStoreStaysALink_data()
    {
        QTest::addColumn<int>("resolution");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<bool>("chained");
        for (const int resolution : { int(WalletImporter::Merge), int(WalletImporter::Replace) }) {
            const char* mode = resolution == WalletImporter::Merge ? "merge" : "replace";
            QTest::addRow("%s", mode) << resolution << false << false;
            QTest::addRow("%s, a relative link", mode) << resolution << true << false;
            QTest::addRow("%s, a link to a link", mode) << resolution << false << true;
        }
    }

    // The store is reached as data/wallets.json, which links into a separate "private" folder
    // where the real file is store.json.
    void linkedStoreStaysALink()
    {
        QFETCH(int, resolution);
        QFETCH(bool, relative);
        QFETCH(bool, chained);
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString volume = dir.filePath(QStringLiteral("private"));
        QVERIFY(QDir().mkpath(data) && QDir().mkpath(volume));
        const QString link = data + QStringLiteral("/wallets.json");
        const QString real = volume + QStringLiteral("/store.json");
        const QString source = dir.filePath(QStringLiteral("incoming.json"));
        const QByteArray before = json(store({ wallet(QStringLiteral("slvn1aaaa")) }));
        QVERIFY(writeFile(real, before));
        // The relative form is resolved from the link's folder: data/../private/store.json.
        QString pointsTo = relative ? QStringLiteral("../private/store.json") : real;
        if (chained) {
            // Chained: the link points to current.json, which in turn points to store.json, so two
            // links are followed.
            pointsTo = volume + QStringLiteral("/current.json");
            QVERIFY(QFile::link(real, pointsTo));
        }
        QVERIFY(QFile::link(pointsTo, link));
        QVERIFY(writeFile(source, json(store({ wallet(QStringLiteral("slvn1kkkk")) }))));
        // Left beside the link by an earlier import killed half-way, under the name it wrote its store to.
        QVERIFY(writeFile(data + QStringLiteral("/.wallets.json.tmp"), before));

        const WalletImportResult result
            = WalletImporter().importWallets(source, link, WalletImporter::ConflictResolution(resolution));
        QVERIFY2(result.success, qPrintable(result.error));

        QVERIFY(QFileInfo(link).isSymLink());
        // The link's own text is unchanged, so the import replaced the file behind it, not the
        // link.
        QCOMPARE(linkText(link), pointsTo);
        QStringList expected { QStringLiteral("slvn1kkkk") };
        if (resolution == WalletImporter::Merge)
            expected.prepend(QStringLiteral("slvn1aaaa"));
        QCOMPARE(addressesOf(readJson(real)), expected);
        QCOMPARE(modeOf(real), 0600);
        // The backup sits beside the real file and is named after it ("store.json.bak."), not
        // after the link.
        QCOMPARE(QFileInfo(result.backupPath).absolutePath(), volume);
        QVERIFY2(QFileInfo(result.backupPath).fileName().startsWith(QStringLiteral("store.json.bak.")),
            qPrintable(result.backupPath));
        QCOMPARE(readFile(result.backupPath), before);
        QCOMPARE(modeOf(result.backupPath), 0600);
        // Nothing of the store's lands beside the link but the bridge's lock.
        QCOMPARE(
            othersIn(data, { QStringLiteral("wallets.json") }), QStringList { QStringLiteral("wallets.json.lock") });
        QCOMPARE(temporariesIn(volume), QStringList());
    }

    // A store write that may not be on disk is a failed import: the box says which step failed, a store that
    // was not replaced is left whole with no temporary beside it, and one that was keeps its backup.
    void failedSyncsFailTheImport_data()
    {
        QTest::addColumn<int>("resolution");
        QTest::addColumn<bool>("storeExists");
        QTest::addColumn<int>("fault");
        // passing counts how many syncs of the chosen kind succeed before the injected one fails.
        QTest::addColumn<int>("passing"); // syncs of that kind that still succeed first
        QTest::addColumn<QString>("error"); // %1: the backup's path
        QTest::addColumn<bool>("replaced");

        const int fileSync = int(PrivateFile::Fault::FileSync);
        const int folderSync = int(PrivateFile::Fault::FolderSync);
        const QString noBackup = QStringLiteral("Could not back up the existing wallets.json, so *");
        const QString tempSync
            = QStringLiteral("Failed to write wallet file: Failed to write all data to temp file: Input/output error");
        const QString folder = QStringLiteral("Failed to write wallet file: The new wallets.json is in place, but the "
                                              "folder could not be synced to disk: Input/output error, so it may not "
                                              "survive a crash");
        const QString kept = QStringLiteral("\nThe previous wallets.json is kept at:\n%1");
        for (const int resolution : { int(WalletImporter::Replace), int(WalletImporter::Merge) }) {
            const char* mode = resolution == WalletImporter::Merge ? "merge" : "replace";
            // With 0 passing, the first file sync to fail is the backup's, so the store is never
            // touched.
            QTest::addRow("%s, the backup's sync", mode) << resolution << true << fileSync << 0 << noBackup << false;
            QTest::addRow("%s, the backup's folder sync", mode)
                << resolution << true << folderSync << 0 << noBackup << false;
            // With 1 passing, the backup's file sync succeeds and the temporary store's sync
            // fails, before anything is renamed.
            QTest::addRow("%s, the store's sync", mode) << resolution << true << fileSync << 1 << tempSync << false;
            // Here the backup's folder sync passes and the one after the rename fails. The new
            // store is then in place, and the message appends where the old one is kept.
            QTest::addRow("%s, the folder's sync after the rename", mode)
                << resolution << true << folderSync << 1 << folder + kept << true;
        }
        // With no existing store there is no backup, so the first file sync is the store's own.
        QTest::newRow("first store, its sync")
            << int(WalletImporter::Replace) << false << fileSync << 0 << tempSync << false;
        // The folder sync after the rename fails with the store already written, and no "kept at"
        // line is added, since there is no backup.
        QTest::newRow("first store, the folder's sync")
            << int(WalletImporter::Replace) << false << folderSync << 0 << folder << true;
    }

    void failedSyncsFailTheImport()
    {
        QFETCH(int, resolution);
        QFETCH(bool, storeExists);
        QFETCH(int, fault);
        QFETCH(int, passing);
        QFETCH(QString, error);
        QFETCH(bool, replaced);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("wallets.json"));
        const QString source = dir.filePath(QStringLiteral("incoming.json"));
        const QByteArray before = json(store({ wallet(QStringLiteral("slvn1aaaa")) }));
        if (storeExists)
            QVERIFY(writeFile(target, before));
        QVERIFY(writeFile(source, json(store({ wallet(QStringLiteral("slvn1jjjj")) }))));

        // Nothing between setting and clearing the fault can return early, so the reset always
        // runs, and later tests see no fault.
        PrivateFile::injectFault(PrivateFile::Fault(fault), passing);
        const WalletImportResult result
            = WalletImporter().importWallets(source, target, WalletImporter::ConflictResolution(resolution));
        PrivateFile::injectFault(PrivateFile::Fault::None);

        QVERIFY(!result.success);
        const QStringList backups = QDir(dir.path()).entryList({ QStringLiteral("wallets.json.bak.*") }, QDir::Files);
        // The backup's path is found by listing the folder, because on failure the result may
        // carry no backup path.
        const QString backup = backups.isEmpty() ? QString() : dir.filePath(backups.first());
        if (error.endsWith(QLatin1Char('*')))
            QVERIFY2(result.error.startsWith(error.chopped(1)), qPrintable(result.error));
        else
            QCOMPARE(result.error, error.contains(QLatin1String("%1")) ? error.arg(backup) : error);
        // Even when the new store was put in place, the import reports zero wallets imported.
        QCOMPARE(result.importedCount, 0);
        QStringList expectedOthers;
        // A replaced store must report the backup it made, and that backup is then the only
        // expected stray besides the lock.
        if (replaced && storeExists) {
            QCOMPARE(result.backupPath, backup);
            QCOMPARE(readFile(backup), before);
            expectedOthers << backups.first();
        }
        expectedOthers << QStringLiteral("wallets.json.lock");
        QStringList known { QStringLiteral("incoming.json") };
        // wallets.json is a known name whenever it exists, either because it existed before or
        // because the failed import still put it in place.
        if (storeExists || replaced)
            known << QStringLiteral("wallets.json");
        QCOMPARE(othersIn(dir.path(), known), expectedOthers);
        if (replaced)
            QVERIFY(addressesOf(readJson(target)).contains(QStringLiteral("slvn1jjjj")));
        else if (storeExists)
            QCOMPARE(readFile(target), before);
        else
            QVERIFY(!QFileInfo::exists(target));
    }

    // The bridge's own code creates a wallet in the same store, so this checks that the importer
    // and the bridge honour one lock.
    void importWaitsForABridgeWriter()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("wallets.json"));
        const QString source = dir.filePath(QStringLiteral("incoming.json"));
        QVERIFY(writeFile(target, json(store({ wallet(QStringLiteral("slvn1aaaa")) }))));
        QVERIFY(writeFile(source, json(store({ wallet(QStringLiteral("slvn1iiii"), QStringLiteral("Imported")) }))));

        QProcess bridge;
        // The Python interpreter and source folder come from macros set at build time; the
        // script's two arguments are the source folder and the store.
        bridge.start(QStringLiteral(SOLVANE_PYTHON),
            { QStringLiteral("-c"), QString::fromLatin1(kSlowBridgeWriter), QStringLiteral(SOLVANE_SOURCE_DIR),
                target });
        // "read" means the bridge has loaded the store and is now blocked on its input while
        // holding the lock.
        QVERIFY(bridge.waitForReadyRead(20000));
        QCOMPARE(bridge.readLine().trimmed(), QByteArray("read"));

        // The bridge has read the store and holds its lock until it has written it back. The import runs on a
        // thread of its own, so that the test can see it wait for the lock before the bridge goes on.
        const QByteArray before = readFile(target);
        WalletImportResult result;
        // result is captured by reference, so the thread must be joined before result goes out of
        // scope; the guard below makes sure of that.
        const std::unique_ptr<QThread> importing(
            QThread::create([&] { result = WalletImporter().importWallets(source, target, WalletImporter::Merge); }));
        importing->start();
        // On any early return from a failed check, closing the bridge's input ends its readline,
        // so the bridge finishes and releases the lock. The import thread is then joined before
        // result and the thread object are destroyed.
        const auto letGo = qScopeGuard([&] {
            bridge.closeWriteChannel();
            importing->wait();
        });
        // Also stops waiting if the import finished; the next checks then report it as having gone
        // on without the lock.
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return engine_store::isOpenHere(target + QStringLiteral(".lock")) || importing->isFinished(); },
                60000),
            "the import never came to the lock");
        // Still the bytes the bridge read: neither writer has touched the store yet.
        QCOMPARE(readFile(target), before);
        QVERIFY2(importing->isRunning(), "the import went on while the bridge held the lock");
        // Releases the paused bridge, which writes its wallet and drops the lock, letting the
        // import proceed.
        bridge.write("go\n");
        QVERIFY(QTest::qWaitFor([&] { return importing->isFinished(); }, 60000));
        QVERIFY2(result.success, qPrintable(result.error));
        // It may have ended while the event loop ran above, and waitForFinished() is false for one that has.
        QVERIFY(QTest::qWaitFor([&] { return bridge.state() == QProcess::NotRunning; }, 20000));
        const QJsonObject reply = QJsonDocument::fromJson(bridge.readAllStandardOutput()).object();
        const QString created
            = reply.value(QStringLiteral("wallet")).toObject().value(QStringLiteral("address")).toString();
        // On failure, the bridge's error output is shown to explain why no wallet came back.
        QVERIFY2(!created.isEmpty(), bridge.readAllStandardError().constData());

        const QStringList addresses = addressesOf(readJson(target));
        // The order proves the import read the store only after the bridge wrote it: the bridge's
        // new wallet sits between the original one and the imported one instead of being lost.
        QCOMPARE(addresses, QStringList({ QStringLiteral("slvn1aaaa"), created, QStringLiteral("slvn1iiii") }));
    }
};

// Q_OBJECT in a class defined in this .cpp needs moc's output, which the include on the next line
// brings in.
SOLVANE_TEST(TestWalletImporter)
#include "TestWalletImporter.moc"
