/*
 * Tests the address book's import, export, bulk replacement and save rollback against real files
 * in temporary directories. Each import case fills a book saved to a fresh address_book.json and
 * writes a CSV or JSON file, then runs importFromFile. Its validator lambda records every address
 * asked about and rejects kRejected. The test compares counts, the asked list, the book's rows and
 * the change signals captured by the fixtures' recordSignals. Successes are proved by reloading
 * the book file; failures by comparing its bytes with those saved before. Two tests call
 * readImportRows and applyImportRows separately to put a contact saved meanwhile between checking
 * and applying.
 */
#include "TestRegistry.h"

#include "support/contacts_fixtures.h"
#include "wallet/AddressBook.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace contacts_fixtures;

namespace {
// Short texts that the book's own rule accepts; the tests stand in a validator, or none, for the
// bridge.
const QString kA = QStringLiteral("slvn1aaaaaaa");
const QString kP = QStringLiteral("slvn1ppppppp");
const QString kZ = QStringLiteral("slvn1zzzzzzz");
// Passes the book's own rule; the tests' validator rejects it, as the bridge would.
const QString kRejected = QStringLiteral("slvn1xxxxxxx");

// Joins label, address and note so contact lists compare as strings. createdAt is left out, so
// tests about times check it separately.
QStringList rowTexts(const QList<Contact>& contacts)
{
    QStringList rows;
    for (const Contact& c : contacts)
        rows.append(c.label + QLatin1Char('|') + c.address + QLatin1Char('|') + c.note);
    return rows;
}

// A fixed creation time keeps rows built here equal, and lets a test shift it to make a time-only
// change.
Contact contact(const QString& label, const QString& address, const QString& note = QString())
{
    Contact c;
    c.label = label;
    c.address = address;
    c.note = note;
    c.createdAt = QDateTime(QDate(2024, 1, 1), QTime(9, 0, 0), Qt::UTC);
    return c;
}
} // namespace

class TestContactsImportExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void import_data()
    {
        QTest::addColumn<QStringList>("initial"); // "label|address" rows already in the book
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content"); // null: no file at all
        QTest::addColumn<bool>("replace");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("imported");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<QString>("errorStart");
        // Every address handed to the validator, in order. Empty addresses and repeats do not
        // appear.
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("rows");
        // Change signals as recordSignals writes them, such as "added:<address>:<label>", in
        // emission order.
        QTest::addColumn<QStringList>("events");

        // Rows are built as bytes, so each address is converted once.
        const QByteArray a = kA.toLatin1(), p = kP.toLatin1(), z = kZ.toLatin1(), x = kRejected.toLatin1();
        const QString csv = QStringLiteral("in.csv");
        const QString json = QStringLiteral("in.json");

        // The header line is not counted as a row. The empty-label row is skipped without asking
        // the validator, and the rejected row is skipped after being asked, giving 2 skipped.
        QTest::newRow("merge: empty label, rejected address, valid row")
            << QStringList() << csv << "label,address,note\n,A" + a + ",n\nBad," + x + ",\nGood," + p + ",hi\n"
            << false << true << 1 << 2 << QString() << QStringList { kRejected, kP }
            << QStringList { "Good|" + kP + "|hi" } << QStringList { "added:" + kP + ":Good" };
        // A blank address counts as empty: it is skipped unasked. A row with no note column gets
        // an empty note.
        QTest::newRow("merge: empty address never reaches the validator")
            << QStringList() << csv << QByteArray("Nobody,  \nGood," + p + "\n") << false << true << 1 << 1 << QString()
            << QStringList { kP } << QStringList { "Good|" + kP + "|" } << QStringList { "added:" + kP + ":Good" };
        // The second row with the same address is skipped without asking again, and the first
        // label wins.
        QTest::newRow("same address twice asks once")
            << QStringList() << csv << "One," + p + "\nTwo," + p + "\n"
            << false << true << 1 << 1 << QString() << QStringList { kP } << QStringList { "One|" + kP + "|" }
            << QStringList { "added:" + kP + ":One" };
        // A rejection is remembered per address too: both rows are skipped on one question.
        QTest::newRow("rejected address twice is asked once")
            << QStringList() << csv << "One," + x + "\nTwo," + x + "\n"
            << false << true << 0 << 2 << QString() << QStringList { kRejected } << QStringList() << QStringList();
        // The validator is asked, but an address the book already holds is skipped and keeps its
        // old label and note.
        QTest::newRow("merge never changes a contact the book holds")
            << QStringList { "Old|" + kA } << csv << "New," + a + ",other\n"
            << false << true << 0 << 1 << QString() << QStringList { kA } << QStringList { "Old|" + kA + "|" }
            << QStringList();
        // JSON label, address and note are trimmed, and the new contact follows the existing one.
        QTest::newRow("merge appends after the book's contacts")
            << QStringList { "Old|" + kZ } << json
            << "{\"contacts\":[{\"label\":\"  Spaced  \",\"address\":\" " + a + " \",\"note\":\" n \"}]}" << false
            << true << 1 << 0 << QString() << QStringList { kA }
            << QStringList { "Old|" + kZ + "|", "Spaced|" + kA + "|n" } << QStringList { "added:" + kA + ":Spaced" };
        // Alpha is dropped, and the rows end in file order. Signals list removals first, then
        // changes sorted by address: kP before kZ, even though Zed comes first in the file. Pat's
        // update counts as imported.
        QTest::newRow("replace: removals first, then changes in address order")
            << QStringList { "Alpha|" + kA, "Pat|" + kP } << csv << "Zed," + z + "\nPat," + p + ",new note\n"
            << true << true << 2 << 0 << QString() << QStringList { kZ, kP }
            << QStringList { "Zed|" + kZ + "|", "Pat|" + kP + "|new note" }
            << QStringList { "removed:" + kA, "updated:" + kP + ":Pat", "added:" + kZ + ":Zed" };
        // An identical contact counts as imported yet emits no signal.
        QTest::newRow("replace: an unchanged contact emits nothing")
            << QStringList { "Pat|" + kP } << csv << "Pat," + p + "\n"
            << true << true << 1 << 0 << QString() << QStringList { kP } << QStringList { "Pat|" + kP + "|" }
            << QStringList();
        // A merge with nothing to read still succeeds with zero counts.
        QTest::newRow("merge of a missing file changes nothing")
            << QStringList { "Alpha|" + kA } << json << QByteArray() << false << true << 0 << 0 << QString()
            << QStringList() << QStringList { "Alpha|" + kA + "|" } << QStringList();

        // A replacement that would leave the book empty fails instead, so the book is never wiped
        // by a bad file.
        const QString untouched = QStringLiteral("No contact in the file could be imported");
        QTest::newRow("replace with a missing file keeps the book")
            << QStringList { "Alpha|" + kA } << json << QByteArray() << true << false << 0 << 0 << untouched
            << QStringList() << QStringList { "Alpha|" + kA + "|" } << QStringList();
        QTest::newRow("replace with a header alone keeps the book")
            << QStringList { "Alpha|" + kA } << csv << QByteArray("label,address,note,created_at\n") << true << false
            << 0 << 0 << untouched << QStringList() << QStringList { "Alpha|" + kA + "|" } << QStringList();
        QTest::newRow("replace with every row rejected keeps the book")
            << QStringList { "Alpha|" + kA } << csv << "Bad," + x + "\n,\n"
            << true << false << 0 << 2 << untouched << QStringList { kRejected } << QStringList { "Alpha|" + kA + "|" }
            << QStringList();
        // Only the prefix of the JSON error is fixed; the parser's detail follows it.
        QTest::newRow("unreadable file") << QStringList { "Alpha|" + kA } << json << QByteArray("{\"contacts\": [")
                                         << true << false << 0 << 0 << QStringLiteral("Invalid JSON: ") << QStringList()
                                         << QStringList { "Alpha|" + kA + "|" } << QStringList();
    }

    void import()
    {
        QFETCH(QStringList, initial);
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(bool, replace);
        QFETCH(bool, success);
        QFETCH(int, imported);
        QFETCH(int, skipped);
        QFETCH(QString, errorStart);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, events);

        QTemporaryDir dir;
        const QString bookFile = dir.filePath(QStringLiteral("address_book.json"));
        AddressBook book;
        // Loading a path with no file succeeds with an empty book and makes it the file later
        // saves go to.
        QVERIFY(book.load(bookFile));
        for (const QString& row : initial) {
            const QStringList parts = row.split(QLatin1Char('|'));
            QVERIFY(book.addContact(parts.at(0), parts.at(1), QString()));
        }
        // Snapshot after the initial adds, so a failed import can be checked to leave the file
        // byte for byte.
        const QByteArray bookBytes = readFile(bookFile);

        const QString importFile = dir.filePath(fileName);
        // A null content stands for no file at all; the header-only row uses a non-null array.
        if (!content.isNull())
            QVERIFY(writeFile(importFile, content));

        QStringList seen;
        QStringList recorded;
        // Recording starts after the initial contacts, so only the import's signals are captured.
        recordSignals(&book, &recorded);
        const ContactImportResult result = book.importFromFile(importFile, replace, [&seen](const QString& address) {
            seen.append(address);
            return address != kRejected;
        });

        QCOMPARE(result.success, success);
        QCOMPARE(result.imported, imported);
        QCOMPARE(result.skipped, skipped);
        QVERIFY2(result.error.startsWith(errorStart), qPrintable(result.error));
        // Needed because startsWith with an empty prefix is always true.
        QCOMPARE(result.error.isEmpty(), errorStart.isEmpty());
        QCOMPARE(seen, asked);
        QCOMPARE(rowTexts(book.listContacts(QString())), rows);
        QCOMPARE(recorded, events);

        if (success) {
            AddressBook reloaded;
            QVERIFY(reloaded.load(bookFile));
            QCOMPARE(rowTexts(reloaded.listContacts(QString())), rows);
        } else {
            QCOMPARE(readFile(bookFile), bookBytes);
        }
    }

    // The validator may wait on the bridge, and the user may save a contact meanwhile: that one was not in the
    // book when the import began, so a replacement keeps it as a merge does, in the book and in its file.
    void contactAddedWhileCheckingSurvives_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QStringList>("rows");
        // Old was in the book at the start and not in the file, so it goes; Meanwhile, added
        // during checking, is kept after the imported rows.
        QTest::newRow("replace") << true << QStringList { "Zed|" + kZ + "|", "Meanwhile|" + kA + "|" };
        // Meanwhile sits between Old and Zed because it was appended before the merge added Zed.
        QTest::newRow("merge") << false
                               << QStringList { "Old|" + kP + "|", "Meanwhile|" + kA + "|", "Zed|" + kZ + "|" };
    }

    void contactAddedWhileCheckingSurvives()
    {
        QFETCH(bool, replace);
        QFETCH(QStringList, rows);
        QTemporaryDir dir;
        const QString bookFile = dir.filePath(QStringLiteral("address_book.json"));
        const QString importFile = dir.filePath(QStringLiteral("in.csv"));
        QVERIFY(writeFile(importFile, "Zed," + kZ.toLatin1() + "\n"));
        AddressBook book;
        QVERIFY(book.load(bookFile));
        QVERIFY(book.addContact(QStringLiteral("Old"), kP, QString()));

        int asked = 0;
        // The first validator call saves a contact, as a user could while the bridge answers, and
        // every address is accepted.
        const ContactImportResult result = book.importFromFile(importFile, replace, [&](const QString&) {
            if (++asked == 1)
                book.addContact(QStringLiteral("Meanwhile"), kA, QString());
            return true;
        });
        QVERIFY2(result.success, qPrintable(result.error));
        // The contact saved meanwhile is not counted as imported.
        QCOMPARE(result.imported, 1);
        QCOMPARE(rowTexts(book.listContacts(QString())), rows);
        AddressBook reloaded;
        QVERIFY(reloaded.load(bookFile));
        QCOMPARE(rowTexts(reloaded.listContacts(QString())), rows);
    }

    void emptyValidatorFallsBackToTheBookRule()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("in.csv"));
        QVERIFY(writeFile(file, "Upper,slvn1QQQQQQQQ\nShort,slvn1qq\nGood," + kP.toLatin1() + "\n"));
        AddressBook book;
        // A default-constructed validator is empty, so the import falls back to the book's rule.
        // That rule skips the upper-case and short texts and keeps kP.
        const ContactImportResult result = book.importFromFile(file, false, AddressBook::AddressValidator());
        QVERIFY(result.success);
        QCOMPARE(result.imported, 1);
        QCOMPARE(result.skipped, 2);
        QCOMPARE(labels(book.listContacts(QString())), QStringList { "Good" });
    }

    // A contact saved while an import's rows were being checked survives its merge or replacement, also when
    // the file holds the same address, and a replacement says how many it kept.
    void importMeetsChangesMadeMeanwhile_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("imported");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<int>("kept");
        // Pat, saved meanwhile, keeps its label and the file's Pat row is skipped. Zed is
        // appended, and a merge reports no kept contacts.
        QTest::newRow("merge") << false << QStringList { "Old|" + kA, "Pat|" + kP, "Zed|" + kZ } << 1 << 1 << 0;
        // Old was in the start snapshot and is removed, and Pat survives after Zed. Kept counts 1
        // for that survivor.
        QTest::newRow("replace") << true << QStringList { "Zed|" + kZ, "Pat|" + kP } << 1 << 1 << 1;
    }

    void importMeetsChangesMadeMeanwhile()
    {
        QFETCH(bool, replace);
        QFETCH(QStringList, rows);
        QFETCH(int, imported);
        QFETCH(int, skipped);
        QFETCH(int, kept);
        QTemporaryDir dir;
        const QString bookFile = dir.filePath(QStringLiteral("address_book.json"));
        const QString file = dir.filePath(QStringLiteral("in.csv"));
        QVERIFY(writeFile(file, "Pat file," + kP.toLatin1() + "\nZed," + kZ.toLatin1() + "\n"));
        AddressBook book;
        QVERIFY(book.load(bookFile));
        QVERIFY(book.addContact(QStringLiteral("Old"), kA, QString()));
        // The snapshot tells applyImportRows which contacts existed before checking began;
        // anything else in the book then is treated as saved meanwhile.
        const QList<Contact> atStart = book.listContacts(QString());

        // Reading and checking are separated from applying so the book can change in between.
        const ContactImportRows checked = AddressBook::readImportRows(file, {});
        // Saved while the rows were out being checked: Pat, whom the file holds too.
        QVERIFY(book.addContact(QStringLiteral("Pat"), kP, QString()));
        const ContactImportResult result = book.applyImportRows(checked, replace, atStart);

        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(result.imported, imported);
        QCOMPARE(result.skipped, skipped);
        QCOMPARE(result.kept, kept);
        QStringList stored;
        for (const Contact& c : book.listContacts(QString()))
            stored << c.label + QLatin1Char('|') + c.address;
        QCOMPARE(stored, rows);
        AddressBook reloaded;
        QVERIFY(reloaded.load(bookFile));
        // The reloaded file holds as many contacts as the book, so the survivors were saved too.
        QCOMPARE(reloaded.listContacts(QString()).size(), rows.size());
    }

    void importKeepsCreationTimesOfTheFile()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("in.json"));
        QVERIFY(writeFile(file,
            QStringLiteral("[{\"label\":\"Old\",\"address\":\"%1\",\"created_at\":\"2020-05-01T08:00:00+05:00\"},"
                           "{\"label\":\"Undated\",\"address\":\"%2\"}]")
                .arg(kA, kP)
                .toUtf8()));
        AddressBook book;
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        QVERIFY(book.importFromFile(file, false, {}).success);
        const Contact old = book.getContact(kA);
        // The file's +05:00 offset is kept in memory, not converted.
        QCOMPARE(old.createdAt.offsetFromUtc(), 5 * 3600);
        // 08:00 at +05:00 is 03:00 UTC, the same instant.
        QCOMPARE(old.createdAt.toUTC(), QDateTime(QDate(2020, 5, 1), QTime(3, 0, 0), Qt::UTC));
        const Contact undated = book.getContact(kP);
        // A row without created_at is stamped with the current time in UTC.
        QCOMPARE(undated.createdAt.timeSpec(), Qt::UTC);
        QVERIFY(undated.createdAt >= before);
    }

    void replaceAllReportsEachAddressOnce()
    {
        AddressBook book;
        QVERIFY(book.replaceAllContacts({ contact(QStringLiteral("Same"), kZ), contact(QStringLiteral("Old"), kP) }));
        QStringList recorded;
        recordSignals(&book, &recorded);

        Contact retimed = contact(QStringLiteral("Same"), kZ);
        retimed.createdAt = retimed.createdAt.addDays(3);
        // kA appears twice and the Same row differs from the stored one only in time.
        const QList<Contact> next { contact(QStringLiteral("First"), kA), retimed,
            contact(QStringLiteral("Second"), kA), contact(QStringLiteral("Old"), kP, QStringLiteral("note")) };
        QVERIFY(book.replaceAllContacts(next));
        // The book stores all four rows as given, both kA rows included; only the signals collapse
        // them.
        QCOMPARE(rowTexts(book.listContacts(QString())), rowTexts(next));
        // A changed time alone is no update; the later of two rows with one address is the one reported.
        QCOMPARE(recorded, QStringList({ "added:" + kA + ":Second", "updated:" + kP + ":Old" }));
    }

    void failedSaveRollsBack()
    {
        QTemporaryDir dir;
        // A plain file where a directory is needed makes every save under it fail.
        const QString blocker = dir.filePath(QStringLiteral("not-a-directory"));
        QVERIFY(writeFile(blocker, "x"));
        AddressBook book;
        // Loading still succeeds because no book file exists at that path.
        QVERIFY(book.load(blocker + QStringLiteral("/address_book.json")));

        QStringList recorded;
        recordSignals(&book, &recorded);
        // A mutation whose save fails is undone and announced to nobody, like a replacement.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to save address book: Unable")));
        QVERIFY(!book.addContact(QStringLiteral("Alpha"), kA, QString()));
        QVERIFY(recorded.isEmpty());
        QVERIFY(book.listContacts(QString()).isEmpty());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to save address book: ")));
        QVERIFY(!book.replaceAllContacts({ contact(QStringLiteral("Pat"), kP) }));
        QVERIFY(book.listContacts(QString()).isEmpty());

        const QString file = dir.filePath(QStringLiteral("in.csv"));
        QVERIFY(writeFile(file, "Pat," + kP.toLatin1() + "\n,\n"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to save address book: ")));
        // The file has one good row and one empty row, yet the failed save reports zero for both
        // counts.
        const ContactImportResult result = book.importFromFile(file, false, {});
        QVERIFY(!result.success);
        QCOMPARE(result.imported, 0);
        QCOMPARE(result.skipped, 0);
        QCOMPARE(result.error, QStringLiteral("Failed to persist imported contacts."));
        QVERIFY(book.listContacts(QString()).isEmpty());
        QVERIFY(recorded.isEmpty());
    }

    void exportWritesTheWholeBook()
    {
        QTemporaryDir dir;
        AddressBook book;

        // An empty book still writes the CSV header, created_at included.
        ContactExportResult result = book.exportToFile(dir.filePath(QStringLiteral("empty.csv")));
        QVERIFY(result.success);
        QCOMPARE(result.exported, 0);
        QVERIFY(result.error.isEmpty());
        QCOMPARE(readFile(dir.filePath(QStringLiteral("empty.csv"))), QByteArray("label,address,note,created_at\n"));

        QVERIFY(book.replaceAllContacts({ contact(QStringLiteral("Zed"), kZ), contact(QStringLiteral("Alpha"), kA) }));
        // The missing nested directory is created for the export.
        const QString json = dir.filePath(QStringLiteral("nested/out.json"));
        result = book.exportToFile(json);
        QVERIFY(result.success);
        QCOMPARE(result.exported, 2);
        QList<Contact> back;
        QVERIFY(AddressBook::readContactsFile(json, &back, nullptr));
        // Export keeps the book's order, Zed before Alpha, without sorting.
        QCOMPARE(labels(back), QStringList({ "Zed", "Alpha" }));

        const QString blocker = dir.filePath(QStringLiteral("plain"));
        QVERIFY(writeFile(blocker, "x"));
        // The blocking file stops the directory from being made, and the error names that path.
        result = book.exportToFile(blocker + QStringLiteral("/out.csv"));
        QVERIFY(!result.success);
        QCOMPARE(result.exported, 0);
        QCOMPARE(result.error, QStringLiteral("Unable to create %1.").arg(blocker));
    }

    void csvExportSurvivesImport()
    {
        QTemporaryDir dir;
        // Quotes, commas and a line break in label and note must survive CSV quoting on the way
        // out and back.
        Contact tricky = contact(QStringLiteral("Eve \"the, one\""), kA, QStringLiteral("two\nlines, \"quoted\""));
        // 18:00 at -04:00 is 22:00 UTC. The CSV round trip keeps that instant but comes back in
        // UTC, unlike the JSON import above.
        tricky.createdAt = QDateTime(QDate(2024, 6, 1), QTime(18, 0, 0), QTimeZone(-4 * 3600));
        const QList<Contact> original { tricky, contact(QStringLiteral("Plain"), kP) };

        AddressBook source;
        QVERIFY(source.replaceAllContacts(original));
        const QString file = dir.filePath(QStringLiteral("contacts.csv"));
        QVERIFY(source.exportToFile(file).success);

        AddressBook target;
        // A replacing import into an empty target book.
        const ContactImportResult result = target.importFromFile(file, true, {});
        QVERIFY(result.success);
        QCOMPARE(result.imported, 2);
        const QList<Contact> back = target.listContacts(QString());
        QCOMPARE(rowTexts(back), rowTexts(original));
        QCOMPARE(back.at(0).createdAt, tricky.createdAt);
        QCOMPARE(back.at(0).createdAt.timeSpec(), Qt::UTC);
    }
};

SOLVANE_TEST(TestContactsImportExport)
#include "TestContactsImportExport.moc"
