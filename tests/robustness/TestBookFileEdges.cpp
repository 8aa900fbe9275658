#include "TestRegistry.h"

#include "support/DirSnapshot.h"

#include "wallet/AddressBook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Addresses that pass the book's rule.
QString address(int i)
{
    return QStringLiteral("slvn1") + QString(38, QLatin1Char("qpzry9x8gf2tvdw0s3jn54khce6mua7l"[i % 32]));
}

QByteArray contactJson(int i)
{
    return QStringLiteral("{\"label\": \"Contact %1\", \"address\": \"%2\", \"note\": \"\", \"created_at\": "
                          "\"2026-03-01T08:00:00Z\"}")
        .arg(i)
        .arg(address(i))
        .toUtf8();
}

QByteArray contactList(int from, int count)
{
    QByteArrayList items;
    for (int i = from; i < from + count; ++i)
        items << contactJson(i);
    return '[' + items.join(", ") + ']';
}

// Every address that the file's text names, found without a JSON parser: what the book held, whatever a
// parser keeps of it.
QSet<QString> addressesNamedIn(const QByteArray& bytes)
{
    QSet<QString> found;
    static const QRegularExpression pattern(QStringLiteral("slvn1[qpzry9x8gf2tvdw0s3jn54khce6mua7l]{38}"));
    auto it = pattern.globalMatch(QString::fromUtf8(bytes));
    while (it.hasNext())
        found.insert(it.next().captured(0));
    return found;
}

QSet<QString> addressesOf(const QList<Contact>& contacts)
{
    QSet<QString> found;
    for (const Contact& contact : contacts)
        found.insert(contact.address);
    return found;
}

// Only for a read that neither ends nor opens the pipe: a wait that runs out fails the test.
const int kReadWaitMs = 120000;

// Runs the read on a thread of its own and says what it did: empty when it ended without opening the pipe.
// A reader that opens a pipe nobody writes is held there, or in its first read, for as long as nobody does;
// opening the pipe is the event seen, without waiting to see whether it comes back. Write-only and
// non-blocking, the pipe opens only once a reader has it open, and the "[]" written then lets that reader go.
template<typename Read> QString howTheReadWent(const QString& pipe, Read read)
{
    QFuture<void> done = QtConcurrent::run(read);
    int writer = -1;
    const bool happened = QTest::qWaitFor(
        [&] {
            if (!pipe.isEmpty() && writer < 0)
                writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer >= 0 || done.isFinished();
        },
        kReadWaitMs);
    if (!happened) {
        done.waitForFinished(); // the read holds references into the caller's frame
        return QStringLiteral("the read neither ended nor opened the pipe within %1 ms").arg(kReadWaitMs);
    }
    if (writer < 0)
        return QString();
    const char text[] = "[]";
    const bool unblocked = ::write(writer, text, 2) == 2;
    ::close(writer);
    if (!unblocked)
        qWarning("could not unblock the reader");
    done.waitForFinished();
    return QStringLiteral("the read opened the pipe, where it waits for a writer");
}
} // namespace

// Address books and contacts files at the edges of what the reader understands: a member name given twice,
// which the JSON parser resolves by keeping the last, and a path that is no regular file once its links are
// resolved. Neither may cost a contact, nor block the reader.
class TestBookFileEdges : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    int m_case = 0;

    QString caseDir()
    {
        const QString dir = m_root.filePath(QStringLiteral("case-%1").arg(++m_case));
        QDir().mkpath(dir);
        return dir;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_root.isValid()); }

    void repeatedNamesKeepTheFileAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("shown"); // contacts the book lists after loading
        QTest::addColumn<bool>("keptAside"); // the first change keeps a copy of the file as read

        const QByteArray ten = contactList(0, 10);
        QTest::newRow("two contacts lists, the second empty")
            << "{\"version\": 2, \"contacts\": " + ten + ", \"contacts\": []}" << 0 << true;
        QTest::newRow("two contacts lists, the first empty")
            << "{\"version\": 2, \"contacts\": [], \"contacts\": " + contactList(10, 3) + "}" << 3 << true;
        QTest::newRow("two entries lists")
            << "{\"entries\": " + ten + ", \"entries\": " + contactList(10, 1) + "}" << 1 << true;
        QTest::newRow("the second name written with an escape")
            << "{\"contacts\": " + ten + ", \"cont\\u0061cts\": []}" << 0 << true;
        QTest::newRow("a contact with two addresses") << "{\"contacts\": [{\"label\": \"Twice\", \"address\": \""
                + address(20).toUtf8() + "\", \"address\": \"" + address(21).toUtf8()
                + "\"}]}" << 1 << true;
        QTest::newRow("a contact with two labels, in a top-level list")
            << "[{\"label\": \"First\", \"label\": \"Second\", \"address\": \"" + address(22).toUtf8() + "\"}]" << 1
            << true;
        QTest::newRow("two versions") << "{\"version\": 2, \"version\": 3, \"contacts\": " + ten + "}" << 10 << true;
        QTest::newRow("two versions, after a byte-order mark")
            << "\xEF\xBB\xBF{\"version\": 2, \"version\": 3, \"contacts\": " + ten + "}" << 10 << true;
        QTest::newRow("two contacts lists, after a byte-order mark and a line break")
            << "\xEF\xBB\xBF\n{\"contacts\": " + ten + ", \"contacts\": []}" << 0 << true;
        // Deeper than the reader looks, a member is dropped by a rewrite in any case, repeated or not.
        QTest::newRow("a name repeated below a contact") << "{\"contacts\": [{\"label\": \"Deep\", \"address\": \""
                + address(23).toUtf8() + "\", \"extra\": {\"a\": 1, \"a\": 2}}]}"
                                                         << 1 << false;
        QTest::newRow("no name repeated") << "{\"version\": 2, \"contacts\": " + ten + "}" << 10 << false;
        QTest::newRow("the same name in two contacts") << "{\"contacts\": " + contactList(0, 2) + "}" << 2 << false;
    }

    void repeatedNamesKeepTheFileAside()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, shown);
        QFETCH(bool, keptAside);

        const QString dir = caseDir();
        const QString path = dir + QStringLiteral("/address_book.json");
        QVERIFY(DirSnapshot::write(path, content));
        AddressBook book;
        if (keptAside)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Address book entries that could ")));
        QVERIFY(book.load(path));
        QCOMPARE(book.listContacts(QString()).size(), shown);
        QVERIFY(book.loadNotice().isEmpty());

        QVERIFY(book.addContact(QStringLiteral("Added"), address(31), QString()));
        const DirSnapshot after = DirSnapshot::take(dir);
        const QStringList copies = after.matching(QStringLiteral("address_book.json.corrupt.*.bak"));
        QCOMPARE(copies.size(), keptAside ? 1 : 0);
        if (keptAside) {
            QCOMPARE(after.bytes(copies.first()), content);
            QVERIFY2(book.warning().contains(QDir::toNativeSeparators(dir + QLatin1Char('/') + copies.first())),
                qPrintable(book.warning()));
        } else {
            QVERIFY2(book.warning().isEmpty(), qPrintable(book.warning()));
        }

        // Not one contact lost: each address the file named is in the book's new file or in the copy.
        QList<Contact> stored;
        QVERIFY(AddressBook::readContactsFile(path, &stored, nullptr));
        QSet<QString> kept = addressesOf(stored);
        for (const QString& copy : copies)
            kept += addressesNamedIn(after.bytes(copy));
        const QSet<QString> lost = addressesNamedIn(content) - kept;
        QVERIFY2(lost.isEmpty(), qPrintable(QStringList(lost.cbegin(), lost.cend()).join(QLatin1Char(' '))));
    }

    // The copy kept aside is the file byte for byte, carriage returns included, whatever the reader makes of
    // them.
    void keptCopyIsTheFileAsItStands_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("line ends of another system, an entry that is no contact")
            << "{\r\n  \"version\": 2,\r\n  \"contacts\": [" + contactJson(0) + ", 7]\r\n}\r\n";
        QTest::newRow("a carriage return inside an address") << "{\"contacts\": [" + contactJson(1)
                + ", {\"label\": \"Torn\", \"address\": \"slvn1dak\r0vm8vjyge6srlpzzwqe280x3"
                  "s7tsujz3xh\"}]}";
    }

    void keptCopyIsTheFileAsItStands()
    {
        QFETCH(QByteArray, content);
        const QString dir = caseDir();
        const QString path = dir + QStringLiteral("/address_book.json");
        QVERIFY(DirSnapshot::write(path, content));
        AddressBook book;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Address book entries that could ")));
        QVERIFY(book.load(path));
        QCOMPARE(book.listContacts(QString()).size(), 1);
        QVERIFY(book.addContact(QStringLiteral("Added"), address(31), QString()));
        const DirSnapshot after = DirSnapshot::take(dir);
        const QStringList copies = after.matching(QStringLiteral("address_book.json.corrupt.*.bak"));
        QCOMPARE(copies.size(), 1);
        QCOMPARE(after.bytes(copies.first()), content);
    }

    void notRegularFilesAreRefused_data()
    {
        QTest::addColumn<QString>("kind"); // what stands at the path
        QTest::addColumn<QString>("word"); // what the refusal calls it
        QTest::newRow("named pipe") << "fifo"
                                    << "a named pipe";
        QTest::newRow("link to a named pipe") << "link-fifo"
                                              << "a named pipe";
        QTest::newRow("folder") << "folder"
                                << "a folder";
        QTest::newRow("link to a folder") << "link-folder"
                                          << "a folder";
        QTest::newRow("link to a device") << "link-device"
                                          << "a device";
    }

    // A book or a contacts file to import that is no regular file is refused at once, with a sentence that
    // says what it is. The book's first change moves it aside whole (a link as the link) and writes a
    // regular book in its place.
    void notRegularFilesAreRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, word);
        const QString dir = caseDir();
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/targets")));
        // Puts what the row names at `path`; returns what a link there points to.
        int made = 0;
        const auto make = [&](const QString& path) {
            const QString own = dir + QStringLiteral("/targets/%1").arg(++made);
            const bool pipe = kind.endsWith(QLatin1String("fifo"));
            if (kind == QLatin1String("link-device"))
                return QFile::link(QStringLiteral("/dev/null"), path) ? QStringLiteral("/dev/null") : QString();
            if (pipe ? ::mkfifo(QFile::encodeName(own).constData(), 0600) != 0 : !QDir().mkpath(own))
                return QString();
            if (kind.startsWith(QLatin1String("link")))
                return QFile::link(own, path) ? own : QString();
            return QFile::rename(own, path) ? path : QString();
        };
        const QString path = dir + QStringLiteral("/address_book.json");
        const QString offered = dir + QStringLiteral("/contacts.json");
        const QString target = make(path);
        QVERIFY(!target.isEmpty());
        QVERIFY(!make(offered).isEmpty());
        const bool pipes = kind.endsWith(QLatin1String("fifo"));
        const auto refusal = [&word](const QString& at) {
            return QStringLiteral("%1 is %2, not a regular file, so it was not read.").arg(at, word);
        };

        AddressBook book;
        bool loaded = true;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to load address book: ")));
        const QString loading = howTheReadWent(pipes ? path : QString(), [&] { loaded = book.load(path); });
        QVERIFY2(loading.isEmpty(), qPrintable(QStringLiteral("the book: ") + loading));
        QVERIFY(!loaded);
        QVERIFY2(book.loadNotice().contains(refusal(path)), qPrintable(book.loadNotice()));

        QVERIFY(book.addContact(QStringLiteral("Mine"), address(1), QString()));
        const QFileInfo written(path);
        QVERIFY(written.isFile() && !written.isSymLink());
        QList<Contact> stored;
        QVERIFY(AddressBook::readContactsFile(path, &stored, nullptr));
        QCOMPARE(stored.size(), 1);
        const QStringList aside = QDir(dir).entryList(
            { QStringLiteral("address_book.json.corrupt.*.bak") }, QDir::AllEntries | QDir::System);
        QCOMPARE(aside.size(), 1);
        const QFileInfo moved(dir + QLatin1Char('/') + aside.first());
        QCOMPARE(moved.isSymLink(), kind.startsWith(QLatin1String("link")));
        if (moved.isSymLink())
            QCOMPARE(moved.symLinkTarget(), target);

        // An import of such a file changes nothing.
        const QByteArray before = DirSnapshot::read(path);
        ContactImportResult imported;
        const QString importing = howTheReadWent(pipes ? offered : QString(),
            [&] { imported = book.importFromFile(offered, true, AddressBook::AddressValidator()); });
        QVERIFY2(importing.isEmpty(), qPrintable(QStringLiteral("the import: ") + importing));
        QVERIFY(!imported.success);
        QCOMPARE(imported.error, refusal(offered));
        QCOMPARE(DirSnapshot::read(path), before);
        QCOMPARE(book.listContacts(QString()).size(), 1);
    }
};

SOLVANE_TEST(TestBookFileEdges)
#include "TestBookFileEdges.moc"
