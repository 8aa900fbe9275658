/*
 * Fuzzes the wallet's readers of local files: the address book, contacts imports, wallets.json
 * imports, encrypted keystores and settings imports. Each test slot builds one well-formed fixture
 * and asks FuzzRun for case numbers. For each case it mutates the fixture with that number, writes
 * the result into a fresh folder under m_root, runs the reader, and compares DirSnapshot views
 * taken before and after. Problems are gathered as strings; empty ones are dropped, and the rest
 * go to run.fail. Each slot ends with run.finish and a QVERIFY2 on the failure count. The
 * anonymous-namespace helpers build the fixtures and decide whether a parsed address book was read
 * in full.
 */
#include "TestRegistry.h"

#include "support/DirSnapshot.h"
#include "support/FuzzRun.h"
#include "support/SecretNotes.h"
#include "support/UserText.h"

#include "core/PrivateFile.h"
#include "core/SecretWipe.h"
#include "ui/SettingsRules.h"
#include "wallet/AddressBook.h"
#include "wallet/EncryptedKeystore.h"
#include "wallet/WalletImporter.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Passed to every FuzzRun as the first of its two case counts; settingsImport passes three times
// this value.
const int kShortCases = 1000;
// Passed to every FuzzRun as its second case count.
const int kLongCases = 10000;
// The keystore fixture is encrypted under this password, and every case unlocks with it, so a
// mutated file that still unlocks must yield the original payload.
const QString kPassword = QStringLiteral("keystore fuzz pass 5f1e");
// A keystore of ours always derives with 200000 rounds; the reader takes the count from the file, and a
// file with fewer rounds reads the same way, only faster.
const int kFuzzIterations = 64;

// Four fixed addresses, indexed 0 to 3 by address(); the fixtures pick different subsets so merges
// and replacements can be told apart.
const char* const kAddresses[]
    = { "slvn1qqqsyqcyq5rqwzqfpg9scrgwpugpzysn3hjlhm", "slvn1dakv0vm8vjyge6srlpzzwqe280x3s7tsujz3xh",
          "slvn1jlgqhzf6vvsvt9n4v84qncw6hfs5ftu4upgwe4", "slvn1ee0gvxmlhkshx2qm9d4t2a9pxu4vyq0nle6sg2" };

// No bounds check: i must be 0 to 3.
QString address(int i)
{
    return QLatin1String(kAddresses[i]);
}

// Builds a version-2 book with one contact per index. For { 0, 1, 2 } that is three contacts
// labelled Contact 0 to Contact 2. Each note holds a comma and escaped quotes, so mutations land
// near tricky quoting.
QByteArray addressBookJson(const QList<int>& which)
{
    QJsonArray contacts;
    for (int i : which) {
        // The created_at text takes i + 1 as a single digit, so it stays well-formed only for the
        // indexes address() accepts.
        contacts.append(QJsonObject { { QStringLiteral("label"), QStringLiteral("Contact %1").arg(i) },
            { QStringLiteral("address"), address(i) }, { QStringLiteral("note"), QStringLiteral("rent, \"May\"") },
            { QStringLiteral("created_at"), QStringLiteral("2026-03-0%1T08:00:00Z").arg(i + 1) } });
    }
    return QJsonDocument(QJsonObject { { QStringLiteral("version"), 2 }, { QStringLiteral("contacts"), contacts } })
        .toJson(QJsonDocument::Indented);
}

// Holds addresses 2 and 3. The first row's note has a comma and doubled quotes inside a quoted
// field. The second row has empty note and created_at fields, so both quoting paths and empty
// values are present before mutation.
QByteArray contactsCsv()
{
    return "label,address,note,created_at\n"
           "\"Contact 2\",\""
        + address(2).toLatin1() + "\",\"rent, \"\"May\"\"\",\"2026-03-03T08:00:00Z\"\n\"Contact 3\",\""
        + address(3).toLatin1() + "\",\"\",\"\"\n";
}

// One wallets.json entry: the address and ids follow the index, and the secret is the caller's
// hex. The public key is the same fixed 64 hex characters for every entry.
QJsonObject walletEntry(int i, const QString& secretHex)
{
    return { { QStringLiteral("address"), address(i) },
        { QStringLiteral("label"), QStringLiteral("Account %1").arg(i) },
        { QStringLiteral("public_key_hex"), QStringLiteral("a1b2c3d4").repeated(8) },
        { QStringLiteral("secret_key_hex"), secretHex },
        { QStringLiteral("wallet_id"), QStringLiteral("w-%1").arg(i) } };
}

// Wraps the entries in the store's top-level object, with a null default, as the fixture the
// importer reads.
QByteArray storeWith(const QJsonArray& wallets)
{
    return QJsonDocument(
        QJsonObject { { QStringLiteral("format"), QStringLiteral("solvane.wallets") }, { QStringLiteral("version"), 2 },
            { QStringLiteral("default"), QJsonValue(QJsonValue::Null) }, { QStringLiteral("wallets"), wallets } })
        .toJson(QJsonDocument::Indented);
}

// Member names the text gives in objects at most `deepest` containers down, counted on the text itself.
int memberNamesInText(const QByteArray& text, int deepest)
{
    // Counts quoted strings followed by a colon, that is member names, while depth is at most
    // deepest.
    int names = 0;
    int depth = 0;
    // Depth rises on each opening bracket and falls on each closing one, so it is the number of
    // containers enclosing the current character.
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        // Brackets inside strings never reach this test, because the string branch below skips to
        // the closing quote.
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == '"') {
            int end = i + 1;
            // A backslash skips the next character too, so an escaped quote does not end the
            // string.
            while (end < text.size() && text.at(end) != '"')
                end += text.at(end) == '\\' ? 2 : 1;
            int next = end + 1;
            // Whitespace between a name and its colon is allowed in JSON, so it is passed over
            // before looking for ':'.
            while (next < text.size() && QByteArray(" \t\r\n").contains(text.at(next)))
                ++next;
            // Example with deepest 1: in {"a":{"b":1}}, "a" sits at depth 1 and counts, while "b"
            // sits at depth 2 and does not, giving 1.
            if (next < text.size() && text.at(next) == ':' && depth <= deepest)
                ++names;
            // Resumes after the closing quote; the loop's ++i then moves past it.
            i = end;
        }
    }
    return names;
}

// The same count on what the parser kept, which holds one member per name.
int memberNamesInTree(const QJsonValue& value, int depth, int deepest)
{
    // An object at depth d holds names at text depth d + 1, matching memberNamesInText's count.
    // For {"a":{"b":1}} with deepest 1 this gives 1, the same as the text count, while
    // {"a":1,"a":2} gives 1 here and 2 in the text.
    int names = 0;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // Only the object's own names are gated by depth; its children are still walked, since
        // they may hold nothing deep enough to count.
        if (depth + 1 <= deepest)
            names += object.size();
        for (auto it = object.begin(); it != object.end(); ++it)
            names += memberNamesInTree(it.value(), depth + 1, deepest);
    } else if (value.isArray()) {
        // Arrays add a level but hold no names themselves.
        for (const QJsonValue& element : value.toArray())
            names += memberNamesInTree(element, depth + 1, deepest);
    }
    return names;
}

// The contacts list of an address-book file the way the book reads it, when it reads every entry: a
// recognised array whose elements are all objects with an address that passes the book's rule, and no
// member name given twice where the book reads (the parser keeps one of the two). Such a file loses nothing
// when it is rewritten; any other file that parses loses what the book skipped.
bool understoodWhole(const QByteArray& bytes, const AddressBook& book)
{
    // Anything that does not parse counts as not understood, so the caller requires the original
    // bytes to survive somewhere.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    // The top level, an entry of a top-level list, an entry of the "contacts" list.
    const int deepest = 3;
    // Wraps the root so the tree walk starts at depth 0 whether the file is an array or an object.
    const QJsonValue root = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    // A mismatch means a name was given twice at a level the book reads, and the parser kept only
    // one of the pair.
    if (memberNamesInText(bytes, deepest) != memberNamesInTree(root, 0, deepest))
        return false;
    QJsonArray list;
    // A bare top-level array is read as the contact list itself.
    if (document.isArray()) {
        list = document.array();
    } else {
        const QJsonObject root = document.object();
        // The "contacts" list is preferred; "entries" is read only when no "contacts" array is
        // present.
        if (root.value(QStringLiteral("contacts")).isArray())
            list = root.value(QStringLiteral("contacts")).toArray();
        else if (root.value(QStringLiteral("entries")).isArray())
            list = root.value(QStringLiteral("entries")).toArray();
        else // A book with no list and nothing but its version holds nothing a rewrite could lose.
            return root.keys() == QStringList { QStringLiteral("version") } || root.isEmpty();
    }
    // One non-object entry or one address the book rejects means an entry was skipped, so a
    // rewrite would lose it.
    for (const QJsonValue& entry : list) {
        if (!entry.isObject() || !book.validateAddress(entry.toObject().value(QStringLiteral("address")).toString()))
            return false;
    }
    // An empty list also reaches here and counts as understood whole.
    return true;
}

// True when any file in the folder, under any name, holds exactly these bytes. That is how a book
// set aside under another name still counts as kept.
bool holdsBytes(const DirSnapshot& snapshot, const QByteArray& bytes)
{
    for (const QString& name : snapshot.names()) {
        if (snapshot.bytes(name) == bytes)
            return true;
    }
    return false;
}

// Lower-cases each address so a rewrite that changes letter case still matches. Damaged bytes that
// fail to parse give an empty set.
QSet<QString> storeAddresses(const QByteArray& bytes)
{
    QSet<QString> addresses;
    for (const QJsonValue& wallet : QJsonDocument::fromJson(bytes).object().value(QStringLiteral("wallets")).toArray())
        addresses.insert(wallet.toObject().value(QStringLiteral("address")).toString().toLower());
    return addresses;
}

// Returns an empty string when UserText finds nothing. Callers append the result unconditionally
// and later drop empty entries with removeAll(QString()).
QString textProblem(const QString& text)
{
    const QString problem = UserText::problem(text);
    return problem.isEmpty() ? QString() : QStringLiteral("the message holds %1").arg(problem);
}
} // namespace

// The readers of files the user hands the wallet, or edits by hand: the address book, a contacts import
// (JSON and CSV), a wallets.json import, an encrypted keystore and a settings file. Each case writes one
// mutated file into a folder of its own and compares every byte of that folder before and after.
class TestLocalFileFuzz : public QObject
{
    Q_OBJECT

private:
    // Holds every case folder and the offered wallets files; one temporary directory serves the
    // whole test class.
    QTemporaryDir m_root;

    // The name joins the parser tag and the case number, so "book" and case 17 give book-17.
    QString caseDir(const char* parser, quint64 caseNumber)
    {
        const QString dir = m_root.filePath(QStringLiteral("%1-%2").arg(QLatin1String(parser)).arg(caseNumber));
        // Removes leftovers first, so the before snapshot sees only what this case writes.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        return dir;
    }

private Q_SLOTS:
    // Every case path is built under m_root, so the test stops here if the temporary directory
    // could not be made.
    void initTestCase() { QVERIFY(m_root.isValid()); }

    // A damaged address book loads or is refused, and the next change never loses it: it is rewritten
    // only when every entry was read, and set aside whole otherwise.
    void addressBookLoadAndChange()
    {
        // Mutates a three-contact book and then adds a contact, which makes the book write its
        // file.
        FuzzRun run(QStringLiteral("address book"), kShortCases, kLongCases);
        const QByteArray base = addressBookJson({ 0, 1, 2 });
        // Losses are counted apart from other failures and checked after the run, with the first
        // one described.
        qint64 lost = 0;
        QString firstLost;
        for (const quint64 caseNumber : run.cases()) {
            run.begin(caseNumber);
            const QByteArray input = run.mutator().mutate(base, Mutator::Kind::Json, caseNumber);
            const QString dir = caseDir("book", caseNumber);
            const QString path = dir + QStringLiteral("/address_book.json");
            DirSnapshot::write(path, input);
            AddressBook book;
            const bool loaded = book.load(path);
            QStringList problems;
            // Loading alone must leave the file byte for byte as written.
            if (DirSnapshot::take(dir).bytes(QStringLiteral("address_book.json")) != input)
                problems << QStringLiteral("loading changed the file");
            // Adds address 3, which is not in the base book, so the add has something to write.
            const bool added = book.addContact(QStringLiteral("Fuzz"), address(3), QString());
            const DirSnapshot after = DirSnapshot::take(dir);
            // Only a non-empty error is checked for wording; a refusal with no error text is not
            // flagged here.
            if (!added && !book.lastError().isEmpty())
                problems << textProblem(book.lastError());
            QList<Contact> stored;
            if (added && !AddressBook::readContactsFile(path, &stored, nullptr))
                problems << QStringLiteral("the saved book does not read back");
            // The file counts as lost unless its exact bytes are still in the folder, kept in
            // place or set aside. The exception is a book that loaded and was understood whole,
            // since rewriting it drops nothing.
            if (!holdsBytes(after, input) && !(loaded && understoodWhole(input, book))) {
                ++lost;
                if (firstLost.isEmpty())
                    firstLost = QStringLiteral("case %1, which held %2")
                                    .arg(caseNumber)
                                    .arg(QString::fromUtf8(input.left(300).simplified()));
            }
            // textProblem gives an empty string when the message is fine; those entries are
            // removed here.
            problems.removeAll(QString());
            if (!problems.isEmpty())
                run.fail(caseNumber, problems.join(QStringLiteral("; ")));
            // Each case deletes its folder, so m_root grows only by the case being run.
            QDir(dir).removeRecursively();
        }
        run.count(QStringLiteral("files_lost"), lost);
        run.finish();
        QVERIFY2(run.failureCount() == 0, qPrintable(run.failureReport()));
        // Fails even when no case failed, since a loss is not listed among a case's problems.
        QVERIFY2(lost == 0, qPrintable(QStringLiteral("%1 address books lost, first %2").arg(lost).arg(firstLost)));
    }

    // A damaged contacts file merges or replaces only what it holds well; the book's file changes only when
    // the import says it succeeded, never loses a contact on a merge, and is never emptied by an import
    // that brought nothing.
    void contactsImport()
    {
        FuzzRun run(QStringLiteral("contacts import"), kShortCases, kLongCases);
        // The book starts with addresses 0 and 1. The JSON import holds 1, 2 and 3, and the CSV
        // import holds 2 and 3.
        const QByteArray bookBytes = addressBookJson({ 0, 1 });
        const QByteArray jsonBase = addressBookJson({ 1, 2, 3 });
        const QByteArray csvBase = contactsCsv();
        qint64 lost = 0;
        for (const quint64 caseNumber : run.cases()) {
            run.begin(caseNumber);
            // The case number picks the mode. Odd numbers import CSV and even ones JSON, and
            // remainders 2 and 3 modulo 4 replace: case 6 is a JSON replace, case 5 a CSV merge.
            const bool csv = caseNumber % 2 == 1;
            const bool replace = caseNumber % 4 >= 2;
            const QByteArray input = run.mutator().mutate(
                csv ? csvBase : jsonBase, csv ? Mutator::Kind::Csv : Mutator::Kind::Json, caseNumber);
            const QString dir = caseDir("contacts", caseNumber);
            const QString bookPath = dir + QStringLiteral("/address_book.json");
            const QString importName = csv ? QStringLiteral("import.csv") : QStringLiteral("import.json");
            DirSnapshot::write(bookPath, bookBytes);
            DirSnapshot::write(dir + QLatin1Char('/') + importName, input);
            AddressBook book;
            // A fixture book that fails to load stops the whole slot, not just this case.
            QVERIFY(book.load(bookPath));
            const DirSnapshot before = DirSnapshot::take(dir);
            const ContactImportResult result
                = book.importFromFile(dir + QLatin1Char('/') + importName, replace, AddressBook::AddressValidator());
            const DirSnapshot after = DirSnapshot::take(dir);

            QStringList problems;
            if (after.bytes(importName) != input)
                problems << QStringLiteral("the import changed the file it read");
            // The import may rewrite the book but must not create or delete any file, a backup
            // included.
            if (!after.addedSince(before).isEmpty() || !after.removedSince(before).isEmpty())
                problems << QStringLiteral("files added or removed: %1")
                                .arg((after.addedSince(before) + after.removedSince(before)).join(QLatin1Char(' ')));
            const bool bookChanged = after.bytes(QStringLiteral("address_book.json")) != bookBytes;
            // A failed import must leave the book's file untouched and explain itself in readable
            // text.
            if (!result.success) {
                if (bookChanged)
                    problems << QStringLiteral("the import failed, yet the book's file changed");
                if (result.error.trimmed().isEmpty())
                    problems << QStringLiteral("failed without a word");
                problems << textProblem(result.error);
            } else {
                QList<Contact> stored;
                // After a success, the file on disk must parse and hold as many contacts as the
                // book lists in memory.
                if (!AddressBook::readContactsFile(bookPath, &stored, nullptr))
                    problems << QStringLiteral("the book's file does not read back");
                QSet<QString> addresses;
                for (const Contact& contact : stored)
                    addresses.insert(contact.address);
                // Addresses 0 and 1 are the book's original contacts.
                const bool keptAll = addresses.contains(address(0)) && addresses.contains(address(1));
                // A merge must keep both original contacts. A replace that imported zero rows must
                // not have changed the file.
                if ((!replace && !keptAll) || (replace && result.imported == 0 && bookChanged)) {
                    ++lost;
                    problems << QStringLiteral("contacts lost by an import of %1 rows").arg(result.imported);
                }
                // An empty filter is passed so listContacts returns every contact.
                if (stored.size() != book.listContacts(QString()).size())
                    problems << QStringLiteral("the file holds %1 contacts, the book %2")
                                    .arg(stored.size())
                                    .arg(book.listContacts(QString()).size());
            }
            problems.removeAll(QString());
            if (!problems.isEmpty())
                run.fail(caseNumber,
                    QStringLiteral("%1 %2: %3")
                        .arg(replace ? QStringLiteral("replace") : QStringLiteral("merge"), importName,
                            problems.join(QStringLiteral("; "))));
            // Losses also add a problem, so they fail the run through failureCount and are tallied
            // separately below.
            QDir(dir).removeRecursively();
        }
        run.count(QStringLiteral("files_lost"), lost);
        run.finish();
        QVERIFY2(run.failureCount() == 0, qPrintable(run.failureReport()));
    }

    // A damaged wallets.json offered to the File menu import, or a damaged store imported into: the store
    // changes only when the import says it succeeded, the file read never changes, and what the store held
    // survives in it or in the backup.
    void walletsImport()
    {
        FuzzRun run(QStringLiteral("wallets.json import"), kShortCases, kLongCases);
        // Three fixed secrets, noted with SecretNotes before any case runs. Wallet 1 appears in
        // both store and source, so each import meets one conflict.
        const QString secretA = QStringLiteral("5ec0a11ce0ffee").repeated(4);
        const QString secretB = QStringLiteral("5ec0b0b0decade").repeated(4);
        const QString secretC = QStringLiteral("5ec0c0ffeebabe").repeated(4);
        for (const QString& secret : { secretA, secretB, secretC })
            SecretNotes::noteKeyHex(secret);
        const QByteArray target = storeWith({ walletEntry(0, secretA), walletEntry(1, secretB) });
        const QByteArray source = storeWith({ walletEntry(1, secretB), walletEntry(2, secretC) });
        qint64 lost = 0;
        for (const quint64 caseNumber : run.cases()) {
            run.begin(caseNumber);
            // Every third case damages the store instead of the offered file. For case 5, 5 % 3 is
            // 2, so the store is damaged, and (5 / 3) % 3 is 1, which the failure message calls
            // merge.
            const bool damagedTarget = caseNumber % 3 == 2;
            const auto resolution = static_cast<WalletImporter::ConflictResolution>((caseNumber / 3) % 3);
            const QByteArray targetBytes
                = damagedTarget ? run.mutator().mutate(target, Mutator::Kind::Json, caseNumber) : target;
            const QByteArray sourceBytes
                = damagedTarget ? source : run.mutator().mutate(source, Mutator::Kind::Json, caseNumber);
            const QString dir = caseDir("import", caseNumber);
            const QString store = dir + QStringLiteral("/wallets.json");
            // The offered file lives outside the case folder, so the folder snapshots see only the
            // store and what the import writes beside it.
            const QString offered = m_root.filePath(QStringLiteral("offered-%1.json").arg(caseNumber));
            DirSnapshot::write(store, targetBytes);
            DirSnapshot::write(offered, sourceBytes);
            // Taken after both files exist, so anything added later comes from the importer.
            const DirSnapshot before = DirSnapshot::take(dir);

            WalletImporter importer(nullptr);
            importer.validateWalletFile(offered);
            const WalletImportResult result = importer.importWallets(offered, store, resolution);
            const DirSnapshot after = DirSnapshot::take(dir);

            QStringList problems;
            // Read straight from disk because the offered file is not in the snapshot.
            if (DirSnapshot::read(offered) != sourceBytes)
                problems << QStringLiteral("the import changed the file it read");
            const bool storeChanged = after.bytes(QStringLiteral("wallets.json")) != targetBytes;
            // Every file the import added must be accounted for: the lock, a backup on success, or
            // a name in the error on failure.
            QStringList added = after.addedSince(before);
            // The lock that keeps the bridge off the store while it is written.
            added.removeAll(QStringLiteral("wallets.json.lock"));
            if (!result.success) {
                if (storeChanged)
                    problems << QStringLiteral("the import failed, yet the store changed");
                // Files a failed import leaves behind are allowed only when the error message
                // names them.
                for (const QString& name : added) {
                    if (!result.error.contains(name))
                        problems << QStringLiteral("the failure left %1 behind without naming it").arg(name);
                }
                if (result.error.trimmed().isEmpty())
                    problems << QStringLiteral("failed without a word");
                problems << textProblem(result.error);
            } else {
                QJsonParseError error;
                const QJsonDocument written
                    = QJsonDocument::fromJson(after.bytes(QStringLiteral("wallets.json")), &error);
                if (error.error != QJsonParseError::NoError
                    || !written.object().value(QStringLiteral("wallets")).isArray())
                    problems << QStringLiteral("the store written is not a store");
                // The backup counts only if it holds the exact bytes the store had before.
                const bool backedUp
                    = !result.backupPath.isEmpty() && DirSnapshot::read(result.backupPath) == targetBytes;
                // QSet::contains with a set tests for a subset, so every old address must still be
                // in the new store. An unparsable old store gives an empty set, which every store
                // contains.
                const bool keptAll
                    = storeAddresses(after.bytes(QStringLiteral("wallets.json"))).contains(storeAddresses(targetBytes));
                // Only a merge may go without a backup, and only when it kept every old address;
                // replace and cancel need the backup.
                if (!backedUp && !(resolution == WalletImporter::Merge && keptAll)) {
                    ++lost;
                    problems << QStringLiteral("the old store is neither kept in the new one nor backed up");
                }
                // The backup is the one added file a successful import may leave.
                added.removeAll(QFileInfo(result.backupPath).fileName());
                if (!added.isEmpty())
                    problems << QStringLiteral("files left behind: %1").arg(added.join(QLatin1Char(' ')));
            }
            problems.removeAll(QString());
            if (!problems.isEmpty())
                run.fail(caseNumber,
                    QStringLiteral("%1 into a %2 store: %3")
                        .arg(
                            QStringList { QStringLiteral("replace"), QStringLiteral("merge"), QStringLiteral("cancel") }
                                .at(resolution),
                            damagedTarget ? QStringLiteral("damaged") : QStringLiteral("sound"),
                            problems.join(QStringLiteral("; "))));
            QDir(dir).removeRecursively();
            // The offered file sits outside the case folder, so it is removed on its own.
            QFile::remove(offered);
        }
        run.count(QStringLiteral("files_lost"), lost);
        run.finish();
        QVERIFY2(run.failureCount() == 0, qPrintable(run.failureReport()));
    }

    // A damaged keystore never opens to anything but the payload it was made with, and a failed unlock or
    // password change leaves the file as it was.
    void keystoreFiles()
    {
        // A small payload shaped like a keystore's accounts list, noted with SecretNotes together
        // with the password.
        const QByteArray payload
            = QByteArray("{\"accounts\":[{\"secret_key\":\"") + QByteArray("5ec2e7").repeated(12) + "\"}]}";
        SecretNotes::noteKey(payload);
        SecretNotes::notePassword(kPassword);
        // Fresh random salt and nonce each run, so the fixture's bytes differ between runs while
        // the case mutations stay tied to case numbers.
        const QByteArray salt = EncryptedKeystore::randomBytes(16);
        const QByteArray nonce = EncryptedKeystore::randomBytes(12);
        QByteArray ciphertext;
        QByteArray tag;
        // The key is derived with kFuzzIterations, the same count the fixture writes into its kdf
        // params.
        QVERIFY(EncryptedKeystore::encryptAES256GCM(
            payload, EncryptedKeystore::deriveKey(kPassword, salt, kFuzzIterations), nonce, ciphertext, tag));
        const QJsonObject document { { QStringLiteral("schema_version"), 1 },
            { QStringLiteral("kdf"),
                QJsonObject { { QStringLiteral("algorithm"), QStringLiteral("pbkdf2-sha3-256") },
                    { QStringLiteral("params"),
                        QJsonObject { { QStringLiteral("iterations"), kFuzzIterations },
                            { QStringLiteral("salt"), QString::fromLatin1(salt.toBase64()) } } } } },
            { QStringLiteral("encryption"),
                QJsonObject { { QStringLiteral("algorithm"), QStringLiteral("aes-256-gcm") },
                    { QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64()) },
                    { QStringLiteral("tag"), QString::fromLatin1(tag.toBase64()) } } },
            { QStringLiteral("public_accounts"), QJsonArray() },
            { QStringLiteral("encrypted_payload"), QString::fromLatin1(ciphertext.toBase64()) },
            { QStringLiteral("created_at"), QStringLiteral("2026-01-01T09:00:00Z") },
            { QStringLiteral("updated_at"), QStringLiteral("2026-01-01T09:00:00Z") } };
        // Base64 fields and the nested kdf and encryption objects give the JSON mutator many
        // values to damage.
        const QByteArray base = QJsonDocument(document).toJson(QJsonDocument::Indented);
        {
            // The fixture must open, or every case below would pass by failing.
            const QString path = m_root.filePath(QStringLiteral("base-keystore.json"));
            DirSnapshot::write(path, base);
            EncryptedKeystore keystore;
            QByteArray opened;
            QVERIFY(keystore.load(path));
            QVERIFY(keystore.unlock(kPassword, opened));
            QCOMPARE(opened, payload);
        }

        FuzzRun run(QStringLiteral("keystore files"), kShortCases, kLongCases);
        qint64 unlocked = 0;
        for (const quint64 caseNumber : run.cases()) {
            run.begin(caseNumber);
            const QByteArray input = run.mutator().mutate(
                base, caseNumber % 4 == 3 ? Mutator::Kind::Bytes : Mutator::Kind::Json, caseNumber);
            const QString dir = caseDir("keystore", caseNumber);
            const QString path = dir + QStringLiteral("/keystore.json");
            DirSnapshot::write(path, input);
            const DirSnapshot before = DirSnapshot::take(dir);
            EncryptedKeystore keystore;
            QStringList problems;
            // Only a file that loads is unlocked; a refusal to load is an accepted outcome.
            if (keystore.load(path)) {
                // readInfo's result is not inspected; the call only has to run on the loaded file.
                keystore.readInfo();
                QByteArray opened;
                // A mutated file may still unlock, for example when only unused fields changed. It
                // must then give back the exact original payload.
                if (keystore.unlock(kPassword, opened)) {
                    ++unlocked;
                    if (opened != payload)
                        problems << QStringLiteral("unlocked to another payload");
                } else if (keystore.changePassword(kPassword, kPassword + QStringLiteral(" new"))) {
                    problems << QStringLiteral("the password changed on a file that does not unlock");
                }
                // Clears the decrypted bytes whether or not the unlock succeeded.
                SecretWipe::wipe(opened);
            }
            const DirSnapshot after = DirSnapshot::take(dir);
            // No case here writes successfully, so the keystore must keep its bytes and no file
            // may appear beside it.
            if (after.bytes(QStringLiteral("keystore.json")) != input || !after.addedSince(before).isEmpty())
                problems << QStringLiteral("the folder changed without a successful write");
            if (!problems.isEmpty())
                run.fail(caseNumber, problems.join(QStringLiteral("; ")));
            QDir(dir).removeRecursively();
        }
        // Records how many damaged files still unlocked, which shows how often the mutator left
        // the cipher fields intact.
        run.count(QStringLiteral("unlocked"), unlocked);
        run.finish();
        QVERIFY2(run.failureCount() == 0, qPrintable(run.failureReport()));
    }

    // A damaged settings file fills the form with values of the form's own ranges, or is refused with a
    // plain sentence and leaves the form as it was.
    void settingsImport()
    {
        // Values set here are written into the base text; the rest keep SettingsValues defaults.
        SettingsValues defaults;
        defaults.explorerUrl = QStringLiteral("https://explorer.example/solvane");
        defaults.pollIntervalMs = 15000;
        defaults.timeoutMs = 20000;
        defaults.requireTransferPassword = true;
        // Builds the settings text the app would export for these values, with fixed wallet and
        // home paths.
        const QByteArray base = SettingsRules::effectiveConfigText(
            defaults, QStringLiteral("/home/user/wallets.json"), QStringLiteral("/home/user"))
                                    .toUtf8();
        SettingsValues readBack;
        QString error;
        // The unmutated text must parse back, or every case would test only refusals.
        QVERIFY2(SettingsRules::parseImport(base, &readBack, &error), qPrintable(error));
        QCOMPARE(readBack.pollIntervalMs, 15000);

        // Gets three times the usual count of short cases.
        FuzzRun run(QStringLiteral("settings import"), kShortCases * 3, kLongCases);
        qint64 accepted = 0;
        for (const quint64 caseNumber : run.cases()) {
            run.begin(caseNumber);
            const QByteArray input = run.mutator().mutate(base, Mutator::Kind::Json, caseNumber);
            SettingsValues form;
            // Sentinel values in the form reveal whether a refused file wrote anything into it.
            form.explorerUrl = QStringLiteral("untouched");
            form.pollIntervalMs = 7000;
            QString message;
            QStringList problems;
            if (SettingsRules::parseImport(input, &form, &message)) {
                ++accepted;
                // An accepted file must produce values inside the form's own bounds, whatever
                // numbers it held.
                if (form.pollIntervalMs < SettingsValues::kMinPollIntervalMs
                    || form.pollIntervalMs > SettingsValues::kMaxPollIntervalMs
                    || form.timeoutMs < SettingsValues::kMinTimeoutMs || form.timeoutMs > SettingsValues::kMaxTimeoutMs)
                    problems << QStringLiteral("values outside the form's ranges (%1, %2)")
                                    .arg(form.pollIntervalMs)
                                    .arg(form.timeoutMs);
            } else {
                // Only the two sentinel fields are checked for change after a refusal.
                if (form.explorerUrl != QLatin1String("untouched") || form.pollIntervalMs != 7000)
                    problems << QStringLiteral("a refused file changed the form");
                if (message.trimmed().isEmpty())
                    problems << QStringLiteral("refused without a word");
                // Appended unconditionally; an empty result is removed just below.
                problems << textProblem(message);
            }
            problems.removeAll(QString());
            if (!problems.isEmpty())
                run.fail(caseNumber, problems.join(QStringLiteral("; ")));
        }
        // Records how many damaged files were still accepted.
        run.count(QStringLiteral("accepted"), accepted);
        run.finish();
        QVERIFY2(run.failureCount() == 0, qPrintable(run.failureReport()));
    }
};

SOLVANE_TEST(TestLocalFileFuzz)
#include "TestLocalFileFuzz.moc"
