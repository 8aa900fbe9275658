/*
 * Checks the address-book rules without opening a window. ContactRow::fromContact turns a Contact,
 * plus the set of addresses the wallet owns, into the texts a row shows, its tooltips and its
 * type. ContactForm trims the label, address and note and checks them in a fixed order, and calls
 * the address checker it is given only once the label and the local address checks pass. Each slot
 * reads its rows from the matching _data table, and each row changes one field while the others
 * keep fixed values. rendered() turns tooltip HTML back into plain text, so the comparisons are
 * against what a user would read.
 */
#include "TestRegistry.h"

#include "ui/ContactForm.h"
#include "ui/ContactRow.h"

#include <QTest>
#include <QTextDocument>

namespace {
// The valid address that fills the address field whenever a row is testing some other field; the
// form tests also expect the bridge to be asked about exactly this text once it has been trimmed.
const QString kAddress = QStringLiteral("slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3x");
// A checksummed address that carries 16 bytes of account id where the bridge wants 20.
const QString kShortAccount = QStringLiteral("slvn1qqqsyqcyq5rqwzqfpg9scrgwpulw4l53");

// Parses the tooltip as HTML and returns its plain text, so a tooltip passes only if it escapes
// its input: "<b>Bob</b>" has to come back as those literal characters and not as "Bob".
QString rendered(const QString& toolTip)
{
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

// Gives the id and the address the same text, which is enough for ContactRow::ownAddresses; the
// rows below show that it matches on the address exactly.
WalletAccount account(const QString& address)
{
    WalletAccount result;
    result.accountId = address;
    result.address = address;
    return result;
}
} // namespace

// The address-book screen's rules, reached without a window: what a row shows and in which order the
// add/edit dialog refuses its input.
class TestContactRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Addresses up to 20 characters stay whole. Longer ones keep their first 12 and last 8 around
    // "...", so "slvn1abcdefghijklmnop" (21 characters) becomes "slvn1abcdefg" + "..." +
    // "ijklmnop". Notes up to 50 characters stay whole, and longer ones keep 47 characters plus
    // "...", so the result is again 50 long.
    void shortening_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("address of 20 stays whole") << "address"
                                                   << "slvn1abcdefghijklmno"
                                                   << "slvn1abcdefghijklmno";
        QTest::newRow("address of 21: 12, dots, last 8") << "address"
                                                         << "slvn1abcdefghijklmnop"
                                                         << "slvn1abcdefg...ijklmnop";
        QTest::newRow("full address") << "address" << kAddress << "slvn1hjvxpz5...srhetl3x";
        QTest::newRow("empty address") << "address" << QString() << QString();
        QTest::newRow("note of 50 stays whole")
            << "note" << QString(50, QLatin1Char('n')) << QString(50, QLatin1Char('n'));
        QTest::newRow("note of 51: 47 and dots") << "note" << QString(47, QLatin1Char('n')) + QStringLiteral("xyzw")
                                                 << QString(47, QLatin1Char('n')) + QStringLiteral("...");
        // One table line per row: the breaks become spaces and the count of characters stays.
        QTest::newRow("multi-line note on one line") << "note"
                                                     << "line one\nline two\r\nthree"
                                                     << "line one line two  three";
        // 20 a's, a newline and 30 b's make 51 characters. The newline becomes a space, and the
        // cut to 47 keeps 20 a's, the space and 26 b's, followed by the dots.
        QTest::newRow("multi-line note of 51")
            << "note" << QString(20, QLatin1Char('a')) + QLatin1Char('\n') + QString(30, QLatin1Char('b'))
            << QString(20, QLatin1Char('a')) + QLatin1Char(' ') + QString(26, QLatin1Char('b')) + QStringLiteral("...");
        // Labels lose their line breaks as notes do, but no row here shortens a label.
        QTest::newRow("label with a break") << "label"
                                            << "Alice\nBob"
                                            << "Alice Bob";
    }

    void shortening()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        Contact contact;
        // Only the field named by kind gets the row's text; the other fields get fixed values, so
        // the output of one field cannot move because of another.
        contact.label = kind == QLatin1String("label") ? text : QStringLiteral("x");
        contact.address = kind == QLatin1String("address") ? text : kAddress;
        contact.note = kind == QLatin1String("note") ? text : QString();
        const ContactRow row = ContactRow::fromContact(contact, {});
        const QString actual = kind == QLatin1String("address") ? row.shownAddress
            : kind == QLatin1String("note")                     ? row.note
                                                                : row.label;
        QCOMPARE(actual, shown);
        // The full address is kept whatever gets shortened, so shortening only affects what is
        // displayed.
        QCOMPARE(row.address, contact.address);
    }

    // A row counts as "Own Address" only when the address matches an account's address exactly.
    // Letter case and a trailing space each make it a plain Contact, and so does an empty account
    // list, as with a locked store.
    void typeFollowsTheAccounts_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("accounts");
        QTest::addColumn<QString>("type");
        const QString other = QStringLiteral("slvn1mljymqgqy2f225whvnjhx69zrx55hvxlfpmla9");
        QTest::newRow("an account's address") << kAddress << QStringList { other, kAddress } << "Own Address";
        QTest::newRow("no account has it") << kAddress << QStringList { other } << "Contact";
        QTest::newRow("no accounts (locked store)") << kAddress << QStringList() << "Contact";
        QTest::newRow("differs only in case") << kAddress.toUpper() << QStringList { kAddress } << "Contact";
        QTest::newRow("surrounding space") << kAddress + QLatin1Char(' ') << QStringList { kAddress } << "Contact";
        // An empty address is never taken as an own address, even next to an account whose address
        // is also empty.
        QTest::newRow("empty beside an account without address") << QString() << QStringList { QString() } << "Contact";
    }

    void typeFollowsTheAccounts()
    {
        QFETCH(QString, address);
        QFETCH(QStringList, accounts);
        QFETCH(QString, type);
        QList<WalletAccount> list;
        for (const QString& a : accounts)
            list << account(a);
        Contact contact;
        contact.address = address;
        // The set of own addresses is built from the accounts first and then handed to
        // fromContact, as the screen would do.
        QCOMPARE(ContactRow::fromContact(contact, ContactRow::ownAddresses(list)).type, type);
    }

    // Each text holds something HTML would read as markup or would swallow: tags, a link, an
    // entity, line breaks, runs of spaces. A tooltip passes only when it renders back to exactly
    // the input.
    void toolTipsShowTheTextAsItStands_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("markup") << "<b>Bob</b> & <i>Co</i>";
        QTest::newRow("a link") << "<a href=\"https://example.invalid\">pay here</a>";
        QTest::newRow("several lines") << "line one\nline two, with comma";
        // The entity has to show as the five characters "&amp;", so the tooltip escapes the
        // ampersand instead of passing the entity through.
        QTest::newRow("entity") << "Tom &amp; Jerry";
        QTest::newRow("runs of spaces, a blank line") << "a  b   c\n\nd";
        QTest::newRow("one long line") << QString(100, QLatin1Char('w')) + QStringLiteral(" <end>");
    }

    void toolTipsShowTheTextAsItStands()
    {
        QFETCH(QString, text);
        Contact contact;
        contact.label = text;
        contact.address = kAddress;
        contact.note = text;
        const ContactRow row = ContactRow::fromContact(contact, {});
        QCOMPARE(rendered(row.labelToolTip), text);
        QCOMPARE(rendered(row.noteToolTip), text);
        QCOMPARE(rendered(row.addressToolTip), kAddress);
        // The visible label is the one-line form of the text, while the tooltip keeps the text
        // whole.
        QCOMPARE(row.label, ContactRow::oneLine(text));
    }

    // An empty note gives no tooltip at all, not markup that renders to nothing.
    void emptyTextsHaveNoToolTip()
    {
        Contact contact;
        contact.label = QStringLiteral("Alice");
        contact.address = kAddress;
        QVERIFY(ContactRow::fromContact(contact, {}).noteToolTip.isEmpty());
    }

    void formRefusesInOrder_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid"); // the bridge's answer
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QStringList>("asked"); // addresses the bridge was asked about
        // The label is refused first even though the address is bad too, so the address checks
        // never run.
        QTest::newRow("label of spaces, address bad too")
            << "   "
            << "nonsense" << false << "Label cannot be empty" << QStringList();
        QTest::newRow("both blank") << QString() << "\t " << false << "Label cannot be empty" << QStringList();
        QTest::newRow("address of spaces") << "Alice"
                                           << "  \n " << true << "Address cannot be empty" << QStringList();
        // The local rule and checksum refuse without asking the bridge.
        QTest::newRow("address of the wrong form")
            << "Alice"
            << " slvn1nope " << true << "Invalid Solvane address." << QStringList();
        // Replacing the last character with 'q' leaves the prefix intact; the row expects a local
        // refusal with no bridge call.
        QTest::newRow("address whose checksum fails")
            << "Alice" << kAddress.left(kAddress.size() - 1) + QLatin1Char('q') << true << "Invalid Solvane address."
            << QStringList();
        // This address passes the local checks, so only the bridge's false answer refuses it, and
        // the address is the one recorded call.
        QTest::newRow("address the bridge refuses")
            << "Alice" << kShortAccount << false << "Invalid Solvane address." << QStringList { kShortAccount };
        // The label and the address are both trimmed: the bridge receives kAddress without its
        // spaces and newline, and a form with no problem gives an empty string.
        QTest::newRow("valid, trimmed before it is asked") << " Alice "
                                                           << "  " + kAddress + "\n"
                                                           << true << QString() << QStringList { kAddress };
    }

    void formRefusesInOrder()
    {
        QFETCH(QString, label);
        QFETCH(QString, address);
        QFETCH(bool, valid);
        QFETCH(QString, problem);
        QFETCH(QStringList, asked);
        QStringList calls;
        const ContactForm form(label, address, QStringLiteral("  a note\n"));
        // Stands in for the bridge: it records each address it is given and answers with the row's
        // "valid" value.
        QCOMPARE(form.problem([&](const QString& a) {
            calls << a;
            return valid;
        }),
            problem);
        QCOMPARE(calls, asked);
        QCOMPARE(form.label(), label.trimmed());
        // The note is trimmed whatever the checks decide: "  a note\n" becomes "a note".
        QCOMPARE(form.note(), QStringLiteral("a note"));
    }

    // The reason read after the call is shown only when it is not blank and differs from the one
    // read before; otherwise the fallback is shown. For example, "Wallet store is locked." before
    // and after is an earlier failure's text, so the fallback appears.
    void failureText_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("shown");
        QTest::newRow("the call set a reason") << QString() << "Failed to save address book: disk full"
                                               << "Failed to save address book: disk full";
        QTest::newRow("the call replaced an older reason") << "Wallet store is locked."
                                                           << "Unable to open book.json for writing."
                                                           << "Unable to open book.json for writing.";
        QTest::newRow("no reason") << QString() << QString() << "Failed to save contact";
        QTest::newRow("blank reason") << QString() << " \n"
                                      << "Failed to save contact";
        QTest::newRow("an earlier failure's text") << "Wallet store is locked."
                                                   << "Wallet store is locked."
                                                   << "Failed to save contact";
    }

    void failureText()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, shown);
        // "before" is the error text read before the save and "after" the one read after it; the
        // third argument is the fallback.
        QCOMPARE(ContactForm::failureText(before, after, QStringLiteral("Failed to save contact")), shown);
    }
};

SOLVANE_TEST(TestContactRules)
#include "TestContactRules.moc"
