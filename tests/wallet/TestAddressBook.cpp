/*
 * Checks AddressBook's address rule, its static JSON and CSV readers and writers, and how a loaded
 * book edits, saves, signals and backs up its file. Each foo_data slot supplies Qt Test rows that
 * the matching foo slot fetches. Most tests write scratch files into the class-wide temporary
 * folder and compare contacts through rowText, which leaves out creation times, so times are
 * checked on their own. Tests that count the files in a folder, or that depend on a file name the
 * book chooses, make their own QTemporaryDir so that files from earlier tests cannot disturb them.
 * File modes are compared through modeBits, usually against owner-only read and write.
 */
#include "FileSizeLimit.h"
#include "TestRegistry.h"

#include "support/contacts_fixtures.h"
#include "wallet/AddressBook.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>

using namespace contacts_fixtures;

namespace {
// Owner read and write only, mode 0600, which every file the book writes is expected to carry.
const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Two hours in seconds, 7200. It serves as a fixed UTC offset for a sample time and as the offset
// expected after reading "+02:00".
const int kTwoHours = 2 * 3600;

// Flattens a contact to "label|address|note" and leaves out createdAt, so comparisons built on it
// never depend on the clock. A contact with only label "A" and address x reads "A|x|".
QString rowText(const Contact& contact)
{
    return contact.label + QLatin1Char('|') + contact.address + QLatin1Char('|') + contact.note;
}

// Maps rowText over the list in order, so a comparison also checks the order in which contacts
// come back.
QStringList rowTexts(const QList<Contact>& contacts)
{
    QStringList rows;
    for (const Contact& contact : contacts)
        rows.append(rowText(contact));
    return rows;
}

// Keeps only the nine owner, group and other rwx bits and drops Qt's separate user bits, so the
// result can be compared with an exact rwx set.
QFileDevice::Permissions modeBits(const QString& path)
{
    return QFileInfo(path).permissions()
        & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
            | QFileDevice::ExeOther);
}

// Three contacts that together exercise quoting, a line break, a non-UTC zone, milliseconds and a missing time.
QList<Contact> sampleContacts()
{
    Contact alice;
    alice.label = QStringLiteral("Alice \"Al\"");
    alice.address = address(12, QLatin1Char('a'));
    alice.note = QStringLiteral("first");
    // The 456 milliseconds are absent from both written forms, so round trips check this contact's
    // time zone and other contacts' instants rather than this instant.
    alice.createdAt = QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0, 456), Qt::UTC);

    Contact bob;
    bob.label = QStringLiteral("Bob");
    bob.address = address(12, QLatin1Char('p'));
    bob.note = QStringLiteral("line one\nline two");
    // A fixed +2 hour offset rather than UTC. JSON keeps it as "+02:00", while CSV writes the same
    // instant as 12:30 UTC.
    bob.createdAt = QDateTime(QDate(2024, 3, 1), QTime(14, 30, 0), QTimeZone(kTwoHours));

    Contact carol;
    carol.label = QStringLiteral("Carol");
    carol.address = address(12, QLatin1Char('z'));
    // Carol's createdAt is the default, invalid QDateTime, which both writers emit as an empty
    // string.
    return { alice, bob, carol };
}
} // namespace

class TestAddressBook : public QObject
{
    Q_OBJECT

private:
    // One temporary folder for the whole test object, removed when the object is destroyed. Rows
    // and slots that use the same file name overwrite each other here.
    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    // A valid address is 10 to 128 characters once surrounding whitespace is trimmed. It starts
    // with the lowercase prefix "slvn1" and after that uses only the characters in the "whole
    // alphabet" row.
    void addressRule_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");

        // Both length bounds are inclusive: 9 and 129 characters fail, 10 and 128 pass.
        QTest::newRow("9 characters") << address(9) << false;
        QTest::newRow("10 characters") << address(10) << true;
        QTest::newRow("128 characters") << address(128) << true;
        QTest::newRow("129 characters") << address(129) << false;
        // After the prefix this holds 32 characters, each allowed character once, so narrowing the
        // allowed set makes this row fail.
        QTest::newRow("whole alphabet") << QStringLiteral("slvn1qpzry9x8gf2tvdw0s3jn54khce6mua7l") << true;
        QTest::newRow("capital after prefix") << QStringLiteral("slvn1Qqqqqqqqq") << false;
        QTest::newRow("prefix in capitals") << QStringLiteral("SLVN1qqqqqqqqq") << false;
        QTest::newRow("b is outside the alphabet") << QStringLiteral("slvn1qqqqbqqqq") << false;
        QTest::newRow("1 is outside the alphabet") << QStringLiteral("slvn11qqqqqqqq") << false;
        QTest::newRow("inner space") << QStringLiteral("slvn1qqqq qqqq") << false;
        // Leading and trailing spaces, tabs and line breaks are trimmed before the check, while an
        // inner space, as in the row above, is rejected.
        QTest::newRow("surrounding blanks") << QStringLiteral("  \t") + address(40) + QStringLiteral(" \n") << true;
        // 3 + 128 + 3 = 134 characters still pass, so the length limit applies to the trimmed
        // text.
        QTest::newRow("blanks do not count in the length")
            << QStringLiteral("   ") + address(128) + QStringLiteral("   ") << true;
        QTest::newRow("prefix alone") << QStringLiteral("slvn1") << false;
        QTest::newRow("other prefix") << QStringLiteral("slvm1qqqqqqqqq") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void addressRule()
    {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        // A fresh book with nothing loaded is used, so the rule cannot depend on any contacts.
        QCOMPARE(AddressBook().validateAddress(address), valid);
    }

    // Each row gives the file bytes, the expected result, the expected contacts as rowText strings
    // and the fixed start of the error text, which is empty when no error is expected.
    void jsonReader_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("errorStart");

        const QByteArray a = address(12, QLatin1Char('a')).toLatin1();
        const QByteArray p = address(12, QLatin1Char('p')).toLatin1();
        // Two contacts, the second without a note, written once and reused under each wrapper the
        // reader accepts.
        const QByteArray objects = "[{\"label\":\"A\",\"address\":\"" + a
            + "\",\"note\":\"n\"},{\"label\":\"P\",\"address\":\"" + p + "\"}]";
        const QStringList both { "A|" + a + "|n", "P|" + p + "|" };

        // The reader accepts an object holding "contacts", a bare top-level array, or an object
        // holding "entries". Extra keys such as "version" are ignored.
        QTest::newRow("written form") << "{\"version\":2,\"contacts\":" + objects + "}" << true << both << QString();
        QTest::newRow("bare array") << objects << true << both << QString();
        QTest::newRow("entries") << "{\"entries\":" + objects + "}" << true << both << QString();
        // A "contacts" value that is not an array is passed over and "entries" is tried instead.
        QTest::newRow("contacts not an array falls back to entries")
            << "{\"contacts\":{},\"entries\":" + objects + "}" << true << both << QString();
        // When neither key is usable, the reader still reports success with no contacts. The
        // book's own load treats this shape as a left-out entry instead (see
        // halfReadBookIsKeptBeforeRewrite).
        QTest::newRow("contacts not an array, no entries")
            << QByteArray("{\"contacts\":\"x\"}") << true << QStringList() << QString();
        QTest::newRow("unknown keys only")
            << QByteArray("{\"version\":7,\"people\":[]}") << true << QStringList() << QString();
        // Only object elements become contacts. Numbers, strings, null and nested arrays are
        // dropped without an error.
        QTest::newRow("elements that are not objects are skipped")
            << "[1,\"x\",null,[],{\"label\":\"A\",\"address\":\"" + a + "\"}]" << true << QStringList { "A|" + a + "|" }
            << QString();
        // "notes" is read only when "note" is missing or not a string. When both are strings,
        // "note" wins.
        QTest::newRow("notes when note is missing") << "[{\"label\":\"A\",\"address\":\"" + a + "\",\"notes\":\"old\"}]"
                                                    << true << QStringList { "A|" + a + "|old" } << QString();
        QTest::newRow("notes when note is not a string")
            << "[{\"label\":\"A\",\"address\":\"" + a + "\",\"note\":5,\"notes\":\"old\"}]" << true
            << QStringList { "A|" + a + "|old" } << QString();
        QTest::newRow("note wins over notes")
            << "[{\"label\":\"A\",\"address\":\"" + a + "\",\"note\":\"new\",\"notes\":\"old\"}]" << true
            << QStringList { "A|" + a + "|new" } << QString();
        // This reader does not apply the address rule: non-string fields become empty strings and
        // the contact is still kept, giving "||".
        QTest::newRow("non-string label and address read empty")
            << QByteArray("[{\"label\":1,\"address\":true}]") << true << QStringList { "||" } << QString();
        // Empty input is a parse failure, not an empty book.
        QTest::newRow("empty file") << QByteArray() << false << QStringList() << QStringLiteral("Invalid JSON: ");
        QTest::newRow("broken JSON") << QByteArray("{\"contacts\": [") << false << QStringList()
                                     << QStringLiteral("Invalid JSON: ");
        // Qt's parser refuses a scalar at the top level itself.
        QTest::newRow("top level scalar")
            << QByteArray("42") << false << QStringList() << QStringLiteral("Invalid JSON: ");
    }

    void jsonReader()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, ok);
        QFETCH(QStringList, rows);
        QFETCH(QString, errorStart);

        const QString file = path(QStringLiteral("reader.json"));
        QVERIFY(writeFile(file, content));
        // Seeded with one placeholder contact. Failing rows then expect no rows at all, which
        // proves the output list is replaced and not appended to, even on failure.
        QList<Contact> contacts { Contact() };
        QString error;
        QCOMPARE(AddressBook::readContactsFile(file, &contacts, &error), ok);
        QCOMPARE(rowTexts(contacts), rows);
        if (errorStart.isEmpty())
            QVERIFY(error.isEmpty());
        QVERIFY2(error.startsWith(errorStart), qPrintable(error));
        // The parser's own description follows the fixed words.
        if (errorStart.endsWith(QLatin1String(": ")))
            QVERIFY(error.size() > errorStart.size());
    }

    // Creation times keep the offset they state. An unparsable or missing created_at is replaced
    // by the current UTC time.
    void jsonReaderCreationTimes()
    {
        const QString file = path(QStringLiteral("times.json"));
        const QString a = address(12);
        QVERIFY(writeFile(file,
            QStringLiteral("[{\"label\":\"kept\",\"address\":\"%1\",\"created_at\":\"2024-03-01T14:30:00+02:00\"},"
                           "{\"label\":\"bad\",\"address\":\"%1\",\"created_at\":\"yesterday\"},"
                           "{\"label\":\"missing\",\"address\":\"%1\"}]")
                .arg(a)
                .toUtf8()));
        // One second of slack on either side gives a window for the "now" stamped on the second
        // and third contacts, so a clock tick during the read cannot fail the test.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        QList<Contact> contacts;
        QVERIFY(AddressBook::readContactsFile(file, &contacts, nullptr));
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
        QCOMPARE(contacts.size(), 3);

        // "+02:00" gives an offset of 7200 seconds, and 14:30 at that offset is 12:30 UTC.
        QCOMPARE(contacts.at(0).createdAt.offsetFromUtc(), kTwoHours);
        QCOMPARE(contacts.at(0).createdAt.toUTC(), QDateTime(QDate(2024, 3, 1), QTime(12, 30, 0), Qt::UTC));
        for (int i = 1; i < 3; ++i) {
            const QDateTime t = contacts.at(i).createdAt;
            QCOMPARE(t.timeSpec(), Qt::UTC);
            QVERIFY(t >= before && t <= after);
        }
    }

    // A missing file reads as an empty book: success, no error. A path that exists but is a folder
    // fails, clears the list and names the path in the error.
    void readerOfMissingAndUnopenableFiles()
    {
        QList<Contact> contacts { Contact() };
        QString error;
        // The list seeded with one contact comes back empty even on this success path.
        QVERIFY(AddressBook::readContactsFile(path(QStringLiteral("absent.json")), &contacts, &error));
        QVERIFY(contacts.isEmpty());
        QVERIFY(error.isEmpty());

        const QString directory = path(QStringLiteral("a-directory.json"));
        QVERIFY(QDir().mkpath(directory));
        contacts = { Contact() };
        QVERIFY(!AddressBook::readContactsFile(directory, &contacts, &error));
        QVERIFY(contacts.isEmpty());
        QCOMPARE(error, QStringLiteral("%1 is a folder, not a regular file, so it was not read.").arg(directory));
        // A null error pointer is accepted, and the call still reports failure.
        QVERIFY(!AddressBook::readContactsFile(directory, &contacts, nullptr));
    }

    // parseCsvRow splits one logical row on commas that are outside quotes. It keeps surrounding
    // spaces and treats a quote character as an on/off switch wherever it appears.
    void csvRowParser_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("fields");

        // An empty line yields one empty field, not zero fields.
        QTest::newRow("empty line") << QString() << QStringList { "" };
        QTest::newRow("trailing comma") << QStringLiteral("a,b,") << QStringList { "a", "b", "" };
        QTest::newRow("fields are not trimmed") << QStringLiteral(" a , b ") << QStringList { " a ", " b " };
        QTest::newRow("doubled quote inside quotes") << QStringLiteral("\"a\"\"b\"") << QStringList { "a\"b" };
        // Quotes need not wrap a whole field: a"b"c reads as abc, with the quote characters
        // dropped.
        QTest::newRow("quotes open and close anywhere") << QStringLiteral("a\"b\"c") << QStringList { "abc" };
        QTest::newRow("comma inside quotes") << QStringLiteral("\"a,b\",c") << QStringList { "a,b", "c" };
        // An unclosed quote keeps the rest of the line, commas included, in the last field.
        QTest::newRow("unclosed quote runs to the end") << QStringLiteral("a,\"b,c") << QStringList { "a", "b,c" };
        // A line break inside quotes stays in the field, which is how multi-line notes survive in
        // CSV files.
        QTest::newRow("line break inside quotes") << QStringLiteral("\"a\nb\",c") << QStringList { "a\nb", "c" };
    }

    void csvRowParser()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, fields);
        QCOMPARE(AddressBook::parseCsvRow(line), fields);
    }

    // csvField always wraps its text in quotes and doubles each inner quote, so a"b becomes
    // "a""b". An empty text becomes a pair of quote characters. The loop checks that parseCsvRow
    // reads each result back as the original single field.
    void csvFieldWriter()
    {
        QCOMPARE(AddressBook::csvField(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
        QCOMPARE(AddressBook::csvField(QString()), QStringLiteral("\"\""));
        for (const QString& text :
            { QStringLiteral("a\"b"), QStringLiteral("\"\""), QStringLiteral("x,y"), QStringLiteral(" spaced ") })
            QCOMPARE(AddressBook::parseCsvRow(AddressBook::csvField(text)), QStringList { text });
    }

    // Reading a whole CSV file differs from parseCsvRow: fields are trimmed, blank and one-field
    // lines are dropped, only the first non-blank line can be a header, and quoted fields may span
    // lines.
    void csvReader_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("rows");

        const QByteArray a = address(12, QLatin1Char('a')).toLatin1();
        const QByteArray p = address(12, QLatin1Char('p')).toLatin1();
        const QString sa = QString::fromLatin1(a);
        const QString sp = QString::fromLatin1(p);

        // A first line of label, address, note in any letter case, optionally followed by
        // created_at, is taken as a header and skipped.
        QTest::newRow("header in any case is skipped") << "Label,ADDRESS,Note\nA," + a + ",n\n"
                                                       << QStringList { "A|" + sa + "|n" };
        QTest::newRow("header after blank lines is still the first line") << "\n   \nlabel,address,note,created_at\nA,"
                + a + "\n" << QStringList { "A|" + sa + "|" };
        // "label,address" alone is not taken as a header, so it becomes a contact labelled
        // "label".
        QTest::newRow("two-field first line is a contact") << "label,address\nA," + a + "\n"
                                                           << QStringList { "label|address|", "A|" + sa + "|" };
        // The header words on any later line are just another contact.
        QTest::newRow("header after the first line is a contact") << "A," + a
                + "\nlabel,address,note\n" << QStringList { "A|" + sa + "|", "label|address|note" };
        // A line with one field, or with only whitespace, yields no contact and no error.
        QTest::newRow("one-field and blank lines add nothing") << "A," + a + "\nlonely\n \t \n\nP," + p + "\n"
                                                               << QStringList { "A|" + sa + "|", "P|" + sp + "|" };
        // The fourth field is the creation time, and anything beyond it is ignored.
        QTest::newRow("fifth field ignored") << "A," + a + ",n,2024-03-01T12:00:00Z,extra\n"
                                             << QStringList { "A|" + sa + "|n" };
        // Unlike parseCsvRow, the file reader trims each field, so "  A " becomes "A".
        QTest::newRow("fields trimmed") << "  A , " + a + " ,  n  \n" << QStringList { "A|" + sa + "|n" };
        QTest::newRow("doubled quotes inside a field") << "\"a\"\"b\"," + a + "\n"
                                                       << QStringList { "a\"b|" + sa + "|" };
        // The three UTF-8 byte-order-mark bytes before the header are dropped, so the header is
        // still recognised.
        QTest::newRow("byte-order mark before the header") << "\xEF\xBB\xBFlabel,address,note\nA," + a + "\n"
                                                           << QStringList { "A|" + sa + "|" };
        // No carriage return is left on the last field, since the result matches the bare address.
        // The two-field first line is again read as a contact.
        QTest::newRow("carriage return and line feed") << "label,address\r\nA," + a + ",n\r\n"
                                                       << QStringList { "label|address|", "A|" + sa + "|n" };
        // A quoted note holding a line feed stays one field, and the line after it starts a new
        // contact.
        QTest::newRow("quoted note across lines")
            << "\"A\",\"" + a + "\",\"line one\nline two\",\"2024-03-01T12:00:00Z\"\nP," + p + "\n"
            << QStringList { "A|" + sa + "|line one\nline two", "P|" + sp + "|" };
        // A quote that is never closed swallows the rest of the file into the note. The final line
        // feed is trimmed off, leaving "open\nP," followed by the address.
        QTest::newRow("quote open at the end of the file closes there") << "A," + a + ",\"open\nP," + p + "\n"
                                                                        << QStringList { "A|" + sa + "|open\nP," + sp };
        // The last line is read even without a closing line feed.
        QTest::newRow("no final line feed") << "A," + a << QStringList { "A|" + sa + "|" };
        QTest::newRow("empty file") << QByteArray() << QStringList();
    }

    void csvReader()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, rows);

        const QString file = path(QStringLiteral("reader.csv"));
        QVERIFY(writeFile(file, content));
        QList<Contact> contacts;
        QString error;
        // Every CSV row expects success and an empty error, so the reader's leniency shows only in
        // the contacts it returns.
        QVERIFY(AddressBook::readContactsFile(file, &contacts, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(rowTexts(contacts), rows);
    }

    // Same rules as the JSON reader: the stated offset is honoured, so 14:30 at +02:00 is 12:30
    // UTC. "soon" or a missing fourth field becomes the current UTC time.
    void csvReaderCreationTimes()
    {
        const QString file = path(QStringLiteral("times.csv"));
        const QString a = address(12);
        QVERIFY(writeFile(
            file, QStringLiteral("kept,%1,,2024-03-01T14:30:00+02:00\nbad,%1,,soon\nmissing,%1\n").arg(a).toUtf8()));
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        QList<Contact> contacts;
        QVERIFY(AddressBook::readContactsFile(file, &contacts, nullptr));
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
        QCOMPARE(contacts.size(), 3);
        QCOMPARE(contacts.at(0).createdAt.toUTC(), QDateTime(QDate(2024, 3, 1), QTime(12, 30, 0), Qt::UTC));
        for (int i = 1; i < 3; ++i) {
            QCOMPARE(contacts.at(i).createdAt.timeSpec(), Qt::UTC);
            QVERIFY(contacts.at(i).createdAt >= before && contacts.at(i).createdAt <= after);
        }
    }

    // The JSON writer pretty-prints with a four-space indent and alphabetical keys, with
    // "version": 2 beside the list. Times are written in ISO form with their own offset and no
    // milliseconds, and an invalid time becomes an empty string.
    void writtenJsonBytes()
    {
        const QList<Contact> contacts = sampleContacts();
        const QString file = path(QStringLiteral("written.json"));
        QString error;
        QVERIFY(AddressBook::writeContactsFile(file, contacts, &error));
        QVERIFY(error.isEmpty());

        // address(12, 'a') appears here as the prefix followed by seven a's. Carol's missing note
        // and time are written as empty strings.
        const QByteArray expected = "{\n"
                                    "    \"contacts\": [\n"
                                    "        {\n"
                                    "            \"address\": \"slvn1aaaaaaa\",\n"
                                    "            \"created_at\": \"2024-03-01T12:00:00Z\",\n"
                                    "            \"label\": \"Alice \\\"Al\\\"\",\n"
                                    "            \"note\": \"first\"\n"
                                    "        },\n"
                                    "        {\n"
                                    "            \"address\": \"slvn1ppppppp\",\n"
                                    "            \"created_at\": \"2024-03-01T14:30:00+02:00\",\n"
                                    "            \"label\": \"Bob\",\n"
                                    "            \"note\": \"line one\\nline two\"\n"
                                    "        },\n"
                                    "        {\n"
                                    "            \"address\": \"slvn1zzzzzzz\",\n"
                                    "            \"created_at\": \"\",\n"
                                    "            \"label\": \"Carol\",\n"
                                    "            \"note\": \"\"\n"
                                    "        }\n"
                                    "    ],\n"
                                    "    \"version\": 2\n"
                                    "}\n";
        QCOMPARE(readFile(file), expected);

        // The zone survives a round trip through the JSON form; the note keeps its line break.
        QList<Contact> back;
        QVERIFY(AddressBook::readContactsFile(file, &back, nullptr));
        QCOMPARE(rowTexts(back), rowTexts(contacts));
        // Alice's "Z" reads back as UTC, and Bob's "+02:00" reads back as a 7200-second offset at
        // the same instant.
        QCOMPARE(back.at(0).createdAt.timeSpec(), Qt::UTC);
        QCOMPARE(back.at(1).createdAt.offsetFromUtc(), kTwoHours);
        QCOMPARE(back.at(1).createdAt, contacts.at(1).createdAt);
    }

    // The CSV writer quotes every field and writes a header that includes created_at. It converts
    // times to UTC, so Bob's 14:30 at +02:00 becomes 12:30Z, drops milliseconds and writes an
    // invalid time as an empty quoted field.
    void writtenCsvBytes()
    {
        const QList<Contact> contacts = sampleContacts();
        const QString file = path(QStringLiteral("written.csv"));
        QVERIFY(AddressBook::writeContactsFile(file, contacts, nullptr));

        const QByteArray expected = "label,address,note,created_at\n"
                                    "\"Alice \"\"Al\"\"\",\"slvn1aaaaaaa\",\"first\",\"2024-03-01T12:00:00Z\"\n"
                                    "\"Bob\",\"slvn1ppppppp\",\"line one\nline two\",\"2024-03-01T12:30:00Z\"\n"
                                    "\"Carol\",\"slvn1zzzzzzz\",\"\",\"\"\n";
        QCOMPARE(readFile(file), expected);

        // Read back: quotes and the line break survive, the zone has become UTC.
        QList<Contact> back;
        QVERIFY(AddressBook::readContactsFile(file, &back, nullptr));
        QCOMPARE(rowTexts(back), rowTexts(contacts));
        QCOMPARE(back.at(1).createdAt.timeSpec(), Qt::UTC);
        // QDateTime equality compares instants, so 12:30 UTC equals the original 14:30 at +02:00
        // even though the zone has changed.
        QCOMPARE(back.at(1).createdAt, contacts.at(1).createdAt);
        // Carol's empty time cell reads back as the current time, so it is now valid where the
        // original was not.
        QVERIFY(back.at(2).createdAt.isValid());
    }

    // The format follows the last suffix only, compared in any letter case: ".csv" and ".CSV" give
    // CSV, and everything else, including ".csv.bak", gives JSON.
    void formatFollowsSuffix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("csv");

        QTest::newRow("csv") << QStringLiteral("suffix.csv") << true;
        QTest::newRow("CSV in capitals") << QStringLiteral("suffix.CSV") << true;
        QTest::newRow("json") << QStringLiteral("suffix.json") << false;
        QTest::newRow("txt") << QStringLiteral("suffix.txt") << false;
        QTest::newRow("no dot") << QStringLiteral("suffix") << false;
        QTest::newRow("csv only inside the name") << QStringLiteral("suffix.csv.bak") << false;
    }

    void formatFollowsSuffix()
    {
        QFETCH(QString, name);
        QFETCH(bool, csv);

        const QString file = path(name);
        QVERIFY(AddressBook::writeContactsFile(file, sampleContacts(), nullptr));
        // A CSV file starts with its header line, and JSON output never does.
        QCOMPARE(readFile(file).startsWith("label,address,note,created_at\n"), csv);
        QList<Contact> back;
        QVERIFY(AddressBook::readContactsFile(file, &back, nullptr));
        // Reading uses the same suffix rule as writing, so each file round-trips in the format it
        // was written in.
        QCOMPARE(rowTexts(back), rowTexts(sampleContacts()));
    }

    // A parent path that runs through a plain file cannot be created, and the error names the
    // target's immediate folder. A target that is itself a folder cannot be opened, and it is left
    // as a folder.
    void writerFailures()
    {
        const QString blocker = path(QStringLiteral("plain-file"));
        QVERIFY(writeFile(blocker, "x"));
        QString error;
        QVERIFY(!AddressBook::writeContactsFile(blocker + QStringLiteral("/sub/book.json"), {}, &error));
        QCOMPARE(error, QStringLiteral("Unable to create %1.").arg(blocker + QStringLiteral("/sub")));

        const QString directory = path(QStringLiteral("taken-by-directory.json"));
        QVERIFY(QDir().mkpath(directory));
        QVERIFY(!AddressBook::writeContactsFile(directory, {}, &error));
        QCOMPARE(error, QStringLiteral("Unable to open %1 for writing.").arg(directory));
        QVERIFY(QFileInfo(directory).isDir());
    }

    // Covers new files of both formats and an existing file with a wider mode. Each write must
    // leave the file at exactly 0600.
    void writtenFilesAreOwnerOnly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("existsWithWideMode");

        QTest::newRow("new JSON file") << QStringLiteral("mode-new.json") << false;
        QTest::newRow("new CSV file") << QStringLiteral("mode-new.csv") << false;
        QTest::newRow("existing readable file") << QStringLiteral("mode-old.json") << true;
    }

    void writtenFilesAreOwnerOnly()
    {
        QFETCH(QString, name);
        QFETCH(bool, existsWithWideMode);

        const QString file = path(name);
        if (existsWithWideMode) {
            QVERIFY(writeFile(file, "[]"));
            // 0600 plus group read, other read and other write, so keeping the existing mode would
            // fail the comparison below.
            QVERIFY(QFile::setPermissions(
                file, kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther));
        }
        QVERIFY(AddressBook::writeContactsFile(file, sampleContacts(), nullptr));
        QCOMPARE(modeBits(file), kOwnerOnly);
    }

    // A full disk that cuts a write short leaves the file as it was: the book's own file and exports alike.
    void shortWriteKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("address book") << "book";
        QTest::newRow("JSON export") << "export.json";
        QTest::newRow("CSV export") << "export.csv";
    }

    void shortWriteKeepsTheOldFile()
    {
        QFETCH(QString, target);
        // This test has its own folder because the final check counts every file in it, hidden
        // ones included.
        QTemporaryDir dir;
        const QString bookPath = dir.filePath(QStringLiteral("address_book.json"));
        AddressBook book;
        // Loading a path that does not exist yet succeeds with an empty book, and later adds save
        // to that path.
        QVERIFY(book.load(bookPath));
        // Large enough that the new file cannot fit under the limit, small enough to sit in a write buffer.
        for (int i = 0; i < 20; ++i)
            QVERIFY(book.addContact(QStringLiteral("Contact %1").arg(i), address(40 + i), QStringLiteral("note")));
        // The target is either the book's own file, which exists after the adds, or an export file
        // seeded with known text.
        const QString path = target == QLatin1String("book") ? bookPath : dir.filePath(target);
        if (path != bookPath)
            QVERIFY(writeFile(path, "the previous export"));
        // Snapshot compared after the failed write, to show the target is unchanged byte for byte.
        const QByteArray before = readFile(path);

        bool written = true;
        ContactExportResult exported;
        {
            // The limit lives only inside this block, so the reads and checks after it are not
            // restricted.
            const FileSizeLimit limit(256);
            QVERIFY(limit.isActive());
            if (path == bookPath) {
                // The failed save logs a warning with this start. ignoreMessage stops it from
                // counting as unexpected output.
                QTest::ignoreMessage(
                    QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to save address book: Failed to write ")));
                written = book.addContact(QStringLiteral("One more"), address(100), QString());
            } else {
                exported = book.exportToFile(path);
                written = exported.success;
            }
        }
        QVERIFY(!written);
        QCOMPARE(readFile(path), before);
        if (path == bookPath) {
            // The book case also shows that a failed save is undone: the in-memory list stays at
            // twenty contacts.
            QCOMPARE(book.listContacts(QString()).size(), 20);
        } else {
            // A failed export names the path and reports zero contacts exported.
            QCOMPARE(exported.error, QStringLiteral("Failed to write %1.").arg(path));
            QCOMPARE(exported.exported, 0);
        }
        const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        // Only the book's file, or the book's file and the export, remain: no partial or temporary
        // file is left behind, hidden ones included.
        QCOMPARE(left.size(), path == bookPath ? 1 : 2);
    }

    // Folders the book makes for its file or an export hold contacts: owner-only, whatever the umask.
    void missingFoldersAreMadeOwnerOnly()
    {
        QTemporaryDir dir;
        const QString top = dir.filePath(QStringLiteral("new"));
        // With umask 022 a plainly created folder would get 0755, so the expected 0700 shows the
        // book sets the mode itself. The old umask is restored before any check, because a failing
        // QVERIFY returns early and would otherwise leave the umask changed for later tests.
        const mode_t saved = ::umask(022);
        // Both "new" and "new/deeper" are missing, so every folder made along the way is checked,
        // not only the last one.
        const bool written = AddressBook::writeContactsFile(top + QStringLiteral("/deeper/book.csv"), {}, nullptr);
        ::umask(saved);
        QVERIFY(written);
        QCOMPARE(modeBits(top), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(modeBits(top + QStringLiteral("/deeper")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void editingAndSignals()
    {
        // The "edit" folder does not exist yet, and loading must not create the file before any
        // change is saved.
        const QString file = path(QStringLiteral("edit/address_book.json"));
        AddressBook book;
        QStringList events;
        // recordSignals appends one string per signal to events, in forms such as "added:" address
        // ":" label, as checked below.
        recordSignals(&book, &events);

        QVERIFY(book.load(file));
        QVERIFY(book.listContacts(QString()).isEmpty());
        QVERIFY(!QFileInfo::exists(file));

        const QString a = address(20, QLatin1Char('a'));
        // The prefix plus 15 capital A's is 20 characters, a valid length, but the capitals break
        // the rule.
        const QString upper = QStringLiteral("slvn1") + QString(15, QLatin1Char('A'));
        // Receivers hear of a change once the file holds it, and see the new list then.
        bool seenAfterSave = false;
        // The lambda runs while contactAdded is being emitted. Seeing the contact through
        // getContact, and the file on disk, shows the signal comes after the save.
        auto probe = connect(&book, &AddressBook::contactAdded, this, [&](const Contact& c) {
            seenAfterSave = book.getContact(c.address).label == c.label && QFileInfo::exists(file);
        });
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        QVERIFY(book.addContact(QStringLiteral("Alice"), a, QStringLiteral("n")));
        // Disconnected so that later adds cannot overwrite seenAfterSave.
        disconnect(probe);
        QVERIFY(seenAfterSave);
        QCOMPARE(modeBits(file), kOwnerOnly);
        const Contact stored = book.getContact(a);
        // New contacts are stamped with the current time in UTC.
        QCOMPARE(stored.createdAt.timeSpec(), Qt::UTC);
        QVERIFY(stored.createdAt >= before);

        // Every refusal says why in its own words, never with the text of an earlier one.
        QTest::ignoreMessage(QtWarningMsg, qPrintable("Contact already exists: " + a));
        QVERIFY(!book.addContact(QStringLiteral("Again"), a, QString()));
        QCOMPARE(book.lastError(), QStringLiteral("Contact already exists."));
        QTest::ignoreMessage(QtWarningMsg, qPrintable("Invalid address: " + upper));
        QVERIFY(!book.addContact(QStringLiteral("Bad"), upper, QString()));
        QCOMPARE(book.lastError(), QStringLiteral("Invalid Solvane address."));
        const QString other = address(20, QLatin1Char('p'));
        QVERIFY(book.addContact(QStringLiteral("Other"), other, QString()));
        // A success resets lastError to empty, so the message from the previous failure does not
        // linger.
        QCOMPARE(book.lastError(), QString());
        QVERIFY(!book.updateContact(QStringLiteral("slvn1nobody"), QStringLiteral("x"), QString()));
        QCOMPARE(book.lastError(), QStringLiteral("No contact has this address."));
        // Address lookup is exact: the stored address written in capitals is not found.
        QVERIFY(!book.updateContact(a.toUpper(), QStringLiteral("x"), QString()));
        QVERIFY(!book.removeContact(QStringLiteral("slvn1nobody")));
        QCOMPARE(book.lastError(), QStringLiteral("No contact has this address."));
        // Only the two successful adds emitted signals; every refused change emitted nothing.
        QCOMPARE(events, QStringList({ "added:" + a + ":Alice", "added:" + other + ":Other" }));
        events.clear();

        QVERIFY(book.updateContact(a, QStringLiteral("Alicia"), QStringLiteral("new note")));
        const Contact updated = book.getContact(a);
        QCOMPARE(updated.note, QStringLiteral("new note"));
        // An update changes the label and note but keeps the original creation time.
        QCOMPARE(updated.createdAt, stored.createdAt);
        QVERIFY(book.removeContact(other));
        QCOMPARE(events, QStringList({ "updated:" + a + ":Alicia", "removed:" + other }));

        AddressBook reloaded;
        QVERIFY(reloaded.load(file));
        QCOMPARE(rowTexts(reloaded.listContacts(QString())), QStringList { "Alicia|" + a + "|new note" });
        // The saved file holds whole seconds, so the reloaded time equals the stored one minus its
        // milliseconds. For example, 10:00:00.789 reloads as 10:00:00.
        QCOMPARE(reloaded.getContact(a).createdAt, stored.createdAt.addMSecs(-stored.createdAt.time().msec()));
        // getContact on an unknown address returns a default contact with an empty address and an
        // invalid time.
        QVERIFY(reloaded.getContact(QStringLiteral("slvn1nobody")).address.isEmpty());
        QVERIFY(!reloaded.getContact(QStringLiteral("slvn1nobody")).createdAt.isValid());
    }

    // listContacts matches the filter as a case-insensitive substring of the label, the address or
    // the note, without trimming the filter.
    void filter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("labels");

        QTest::newRow("empty returns everything") << QString() << QStringList { "alice", "Bob Smith", "carol" };
        QTest::newRow("ignores case") << QStringLiteral("ALICE") << QStringList { "alice" };
        // A single space matches "Bob Smith" through his label and carol through her note "has
        // space"; alice has neither.
        QTest::newRow("one space is not trimmed") << QStringLiteral(" ") << QStringList { "Bob Smith", "carol" };
        // Capital Z's match carol's lowercase address, so letter case is ignored for addresses
        // too.
        QTest::newRow("address") << QStringLiteral("ZZZZ") << QStringList { "carol" };
        QTest::newRow("nothing") << QStringLiteral("nobody") << QStringList();
    }

    void filter()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, labels);

        // No load is called, and adds still succeed on a book with no file.
        AddressBook book;
        QVERIFY(book.addContact(QStringLiteral("alice"), address(12, QLatin1Char('a')), QString()));
        QVERIFY(book.addContact(QStringLiteral("Bob Smith"), address(12, QLatin1Char('p')), QString()));
        QVERIFY(book.addContact(QStringLiteral("carol"), address(12, QLatin1Char('z')), QStringLiteral("has space")));
        QCOMPARE(contacts_fixtures::labels(book.listContacts(filter)), labels);
    }

    void unreadableBookIsMovedAside()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("address_book.json"));
        const QByteArray damaged = "{ not json";
        QVERIFY(writeFile(file, damaged));
        QJsonParseError parseError;
        // Parsing the same bytes here gives Qt's own error text, which the expected notice must
        // quote exactly.
        QJsonDocument::fromJson(damaged, &parseError);

        AddressBook book;
        // This contact, added before the failed load, stays in memory: a failed load does not
        // clear the book.
        QVERIFY(book.addContact(QStringLiteral("Kept"), address(12, QLatin1Char('k')), QString()));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to load address book: Invalid JSON: ")));
        QVERIFY(!book.load(file));
        QCOMPARE(labels(book.listContacts(QString())), QStringList { "Kept" });
        // The load itself leaves the damaged file untouched.
        QCOMPARE(readFile(file), damaged);
        // Said at once: where the book is, that nothing was read and why, and where it will go.
        QCOMPARE(book.loadNotice(),
            QStringLiteral("The address book could not be read, so no contacts were loaded from it:\n%1\n\nInvalid "
                           "JSON: %2\n\nThe file is kept as it is. Before the address book is next saved, the file "
                           "will be moved aside in the same folder, as address_book.json.corrupt.<UTC date and "
                           "time>.bak.")
                .arg(file, parseError.errorString()));

        // The first save after the failed load moves the damaged file aside, then writes a new
        // file holding both Kept and New.
        QVERIFY(book.addContact(QStringLiteral("New"), address(12, QLatin1Char('n')), QString()));
        const QStringList backups
            = QDir(dir.path()).entryList({ QStringLiteral("address_book.json.corrupt.*") }, QDir::Files);
        QCOMPARE(backups.size(), 1);
        // And once the change is saved, which copy holds it.
        QCOMPARE(book.warning(),
            QStringLiteral("The address book that could not be read was moved aside before this change was saved. "
                           "Whatever it held is in:\n")
                + dir.filePath(backups.first()));
        // The backup name is the original name, ".corrupt.", a UTC stamp of eight digits, T, six
        // digits and Z, then ".bak".
        QVERIFY2(QRegularExpression(QStringLiteral("^address_book\\.json\\.corrupt\\.\\d{8}T\\d{6}Z\\.bak$"))
                     .match(backups.first())
                     .hasMatch(),
            qPrintable(backups.first()));
        QCOMPARE(readFile(dir.filePath(backups.first())), damaged);
        // The moved-aside copy is owner-only as well.
        QCOMPARE(modeBits(dir.filePath(backups.first())), kOwnerOnly);

        AddressBook reloaded;
        QVERIFY(reloaded.load(file));
        QCOMPARE(labels(reloaded.listContacts(QString())), QStringList({ "Kept", "New" }));

        // The mark is gone once the file is replaced: later saves move nothing aside and say nothing.
        QVERIFY(book.removeContact(address(12, QLatin1Char('k'))));
        // Still exactly one backup after this further save.
        QCOMPARE(QDir(dir.path()).entryList({ QStringLiteral("*.bak") }, QDir::Files).size(), 1);
        QVERIFY(book.warning().isEmpty());
        // A fresh book that loads the rewritten file has nothing to report.
        QVERIFY(reloaded.loadNotice().isEmpty());
    }

    // A change the file cannot take is undone in memory, announced to nobody and reported by false.
    void unsavedChangeIsUndone_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("add") << "add";
        QTest::newRow("update") << "update";
        QTest::newRow("remove") << "remove";
    }

    void unsavedChangeIsUndone()
    {
        QFETCH(QString, change);
        QTemporaryDir dir;
        // The book file sits in a "data" subfolder, so replacing that folder with a plain file
        // later makes every save fail.
        const QString folder = dir.filePath(QStringLiteral("data"));
        const QString file = folder + QStringLiteral("/address_book.json");
        const QString kept = address(12, QLatin1Char('k'));
        AddressBook book;
        QVERIFY(book.load(file));
        QVERIFY(book.addContact(QStringLiteral("Kept"), kept, QStringLiteral("note")));
        // Bytes of the last good save, compared at the end with the copy in the renamed folder.
        const QByteArray saved = readFile(file);
        // The folder turns into a plain file: no save can succeed, not even as root.
        QVERIFY(QDir(dir.path()).rename(QStringLiteral("data"), QStringLiteral("moved")));
        QVERIFY(writeFile(folder, "not a folder"));

        QStringList events;
        // Signals are recorded only from here on, so the earlier add does not appear.
        recordSignals(&book, &events);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to save address book: ")));
        bool changed = true;
        if (change == QLatin1String("add"))
            changed = book.addContact(QStringLiteral("New"), address(12, QLatin1Char('n')), QString());
        else if (change == QLatin1String("update"))
            changed = book.updateContact(kept, QStringLiteral("Renamed"), QStringLiteral("other"));
        else
            changed = book.removeContact(kept);
        QVERIFY(!changed);
        // Whichever change was tried, the list is back to the one contact with its original label
        // and note.
        QCOMPARE(rowTexts(book.listContacts(QString())), QStringList { "Kept|" + kept + "|note" });
        QCOMPARE(events, QStringList());
        // lastError carries the saver's reason: the "data" folder cannot be created because a
        // plain file has its name.
        QVERIFY2(book.lastError().startsWith(QStringLiteral("Failed to save address book: Unable to create")),
            qPrintable(book.lastError()));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("moved/address_book.json"))), saved);
    }

    // A file that parses but holds entries the book cannot take (no list it knows, entries that are not
    // objects, addresses that break the rule) loads what it can; before the first rewrite would lose the
    // rest, the file as read is kept beside it and the book says how many entries and where.
    void halfReadBookIsKeptBeforeRewrite_data()
    {
        // A contact that passes the address rule, included in the rows where some entries must
        // load.
        const QString good = QStringLiteral("{\"label\": \"Good\", \"address\": \"%1\"}").arg(address(12, 'g'));
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("loaded");
        QTest::addColumn<int>("leftOut");

        // A "contacts" object instead of a list counts as one left-out entry, and so does a list
        // under a key the book does not know.
        QTest::newRow("contacts is no list")
            << QByteArray(R"({"version": 2, "contacts": {"Alice": "slvn1qqqqqqqqqq"}})") << QStringList() << 1;
        QTest::newRow("list under an unknown name")
            << QByteArray(R"({"people": [{"label": "Alice", "address": "slvn1qqqqqqqqqq"}]})") << QStringList() << 1;
        // The number and the string are two left-out entries, while the object loads.
        QTest::newRow("entries that are not objects")
            << QStringLiteral("{\"version\": 2, \"contacts\": [%1, 7, \"slvn1pppppppp\"]}").arg(good).toUtf8()
            << QStringList { "Good" } << 2;
        // A capitalised address and a numeric address both count as left out, so the book's load
        // applies the address rule that readContactsFile does not.
        QTest::newRow("addresses that break the rule")
            << QStringLiteral("[%1, {\"label\": \"Typo\", \"address\": \"slvn1QQQQQQQQ\"}, {\"label\": \"Number\", "
                              "\"address\": 42}]")
                   .arg(good)
                   .toUtf8()
            << QStringList { "Good" } << 2;
        // A file with nothing left out serves as the control: no copy is made and no warning is
        // given.
        QTest::newRow("file the book wrote")
            << QStringLiteral("{\"version\": 2, \"contacts\": [%1]}").arg(good).toUtf8() << QStringList { "Good" } << 0;
    }

    void halfReadBookIsKeptBeforeRewrite()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, loaded);
        QFETCH(int, leftOut);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("address_book.json"));
        QVERIFY(writeFile(file, content));
        AddressBook book;
        // The load logs a warning that starts with the count of left-out entries.
        if (leftOut > 0)
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("^Address book entries that could not be read: %1 ").arg(leftOut)));
        // Unlike an unreadable file, a half-read file still counts as a successful load.
        QVERIFY(book.load(file));
        QCOMPARE(labels(book.listContacts(QString())), loaded);
        // Loading alone neither rewrites nor copies the file.
        QCOMPARE(readFile(file), content);

        // The first save makes the copy, before the file is replaced.
        QVERIFY(book.addContact(QStringLiteral("New"), address(12, QLatin1Char('n')), QString()));
        const QStringList copies = QDir(dir.path()).entryList({ QStringLiteral("*.bak") }, QDir::Files);
        AddressBook reloaded;
        QVERIFY(reloaded.load(file));
        // The rewritten file holds what was loaded plus the new contact; the left-out entries
        // survive only in the copy.
        QCOMPARE(labels(reloaded.listContacts(QString())), loaded + QStringList { "New" });
        if (leftOut == 0) {
            QVERIFY(copies.isEmpty());
            QCOMPARE(book.warning(), QString());
            return;
        }
        QCOMPARE(copies.size(), 1);
        const QString copy = dir.filePath(copies.first());
        QCOMPARE(readFile(copy), content);
        QCOMPARE(modeBits(copy), kOwnerOnly);
        QCOMPARE(book.warning(),
            QStringLiteral("Entries of the address book that could not be read: %1. They are not in the list; the "
                           "file as it was read is kept at %2.")
                .arg(leftOut)
                .arg(copy));

        // Kept once: the next change neither copies again nor repeats the word.
        QVERIFY(book.removeContact(address(12, QLatin1Char('n'))));
        QCOMPARE(QDir(dir.path()).entryList({ QStringLiteral("*.bak") }, QDir::Files), copies);
        QCOMPARE(book.warning(), QString());
    }

    // The copies are named by the clock: a taken name moves to the second form, and with both taken nothing
    // is written and the file stays as it was. An earlier copy is never overwritten.
    void takenBackupNames_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("secondFormTaken");
        const QByteArray unreadable = "[ broken";
        const QByteArray halfRead = R"({"version": 2, "contacts": [7]})";
        QTest::newRow("unreadable, first name taken") << unreadable << false;
        QTest::newRow("unreadable, both names taken") << unreadable << true;
        QTest::newRow("half read, first name taken") << halfRead << false;
        QTest::newRow("half read, both names taken") << halfRead << true;
    }

    void takenBackupNames()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, secondFormTaken);
        // Unreadable rows start with '[' and half-read rows with '{', so the first byte tells the
        // two cases apart.
        const bool unreadable = !content.startsWith('{');

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("address_book.json"));
        QVERIFY(writeFile(file, content));

        // A fixed clock. The first-form name stamps time to the second, and the second form
        // appends a hyphen and the milliseconds in three digits, so 42 ms gives "-042".
        const QDateTime now(QDate(2026, 12, 14), QTime(13, 53, 1, 42), Qt::UTC);
        QStringList occupied { QStringLiteral("address_book.json.corrupt.20261214T135301Z.bak") };
        if (secondFormTaken)
            occupied.append(QStringLiteral("address_book.json.corrupt.20261214T135301Z-042.bak"));
        // Files holding "older" already occupy the names the book would pick.
        for (const QString& name : qAsConst(occupied))
            QVERIFY(writeFile(dir.filePath(name), "older"));

        AddressBook book;
        // setClock replaces the book's time source, which makes the backup names predictable.
        book.setClock([now] { return now; });
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(unreadable ? QStringLiteral("^Failed to load address book: ")
                                          : QStringLiteral("^Address book entries that could not be read: ")));
        // An unreadable file fails to load, while a half-read one loads.
        QCOMPARE(book.load(file), !unreadable);
        if (secondFormTaken)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to save address book: ")));
        // With both names taken, the save fails and the add is undone; otherwise the add succeeds.
        QCOMPARE(book.addContact(QStringLiteral("New"), address(12), QString()), !secondFormTaken);

        // In neither case may an earlier copy be overwritten.
        for (const QString& name : qAsConst(occupied))
            QCOMPARE(readFile(dir.filePath(name)), QByteArray("older"));
        QStringList created = QDir(dir.path()).entryList({ QStringLiteral("*.bak") }, QDir::Files);
        for (const QString& name : qAsConst(occupied))
            created.removeOne(name);
        if (secondFormTaken) {
            QVERIFY(created.isEmpty());
            QCOMPARE(readFile(file), content);
            QVERIFY(book.listContacts(QString()).isEmpty());
            // An unreadable file is moved aside and a half-read one is copied, so the error names
            // whichever step failed.
            QVERIFY2(book.lastError().startsWith(unreadable
                             ? QStringLiteral("Failed to save address book: Unable to move")
                             : QStringLiteral("Failed to save address book: Unable to keep a copy")),
                qPrintable(book.lastError()));
        } else {
            // Only the second-form name is new, and it holds the original bytes.
            QCOMPARE(created, QStringList { QStringLiteral("address_book.json.corrupt.20261214T135301Z-042.bak") });
            QCOMPARE(readFile(dir.filePath(created.first())), content);
            AddressBook reloaded;
            QVERIFY(reloaded.load(file));
            // The rewritten book holds only "New": the unreadable file gave nothing, and the
            // half-read file's entry 7 was left out.
            QCOMPARE(labels(reloaded.listContacts(QString())), QStringList { "New" });
        }
    }
};

SOLVANE_TEST(TestAddressBook)
#include "TestAddressBook.moc"
