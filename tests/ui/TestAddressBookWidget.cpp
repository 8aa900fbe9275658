/*
 * Tests the address book screen end to end. Each test opens a store through StoreFixture, puts a
 * WalletEngine on it and builds an AddressBookWidget on that engine. It then queues ModalDriver
 * steps that answer the dialogs and boxes the screen opens, and clicks a button. Results are
 * compared on four things: the driver's transcript of the modals shown, the contacts the engine
 * holds, the rows the table shows, and the bridge operations the fixture logged, read with
 * takeOps. Saves and imports check addresses on a pool thread, so those tests wait with
 * WAIT_FOR_SCREEN until the script is done and Add and Import are enabled again. takeOps is called
 * once after setup so that later comparisons count only the operations the action under test
 * caused.
 */
#include "ModalDriver.h"
#include "StoreFixture.h"
#include "TestRegistry.h"

#include "ui/AddressBookWidget.h"
#include "ui/WalletWidget.h"
#include "ui/transactions/RecipientCompleter.h"
#include "ui/transactions/SendWidget.h"
#include "wallet/AddressBook.h"
#include "wallet/WalletEngine.h"

#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <memory>

namespace {
// Addresses that the wallet bridge accepts.
const QString kAlice = QStringLiteral("slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3x");
// Four distinct accepted addresses let one test hold up to four contacts, since the engine refuses
// a second contact with an address already in the book.
const QString kBob = QStringLiteral("slvn1mljymqgqy2f225whvnjhx69zrx55hvxlfpmla9");
const QString kCarol = QStringLiteral("slvn1sj4ue033l5n5xsa552ejur868lwc4zvp3cke4l");
const QString kDave = QStringLiteral("slvn1jhlggedepap96t34ez9ea0kwv6lz09qurwm7nm");
// The checksum holds, but the bridge wants 20 bytes of account id and this one carries 16.
const QString kShortAccount = QStringLiteral("slvn1qqqsyqcyq5rqwzqfpg9scrgwpulw4l53");
// Alice's address with its last character changed: the checksum fails.
const QString kMistyped = QStringLiteral("slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3q");

// The order here matters: enabledButtons lists texts in this order, and
// tableAndButtonsFollowTheSelection compares the button texts in this same order.
const char* const kButtons[] = { "addContactButton", "editContactButton", "deleteContactButton", "copyAddressButton",
    "importContactsButton", "exportContactsButton" };

// The file dialog's own question, which may read its text as rich text.
const QString kOverwriteQuestion
    = QStringLiteral("(rich) Export Contacts: %1 already exists.\nDo you want to replace it?");
// As the transcript records a box, the part after " / " is the box's informative text;
// importChoiceOffersMergeReplaceAndCancel checks that text on its own.
const QString kImportQuestion
    = QStringLiteral("Import Contacts: Import the selected contacts file into the local address book. / Choose "
                     "Merge to keep existing contacts, or Replace to overwrite the local address book.");
// Transcript entries for the add and edit dialogs: both use the same fields, and only the title
// tells them apart.
const QString kAddDialog = QStringLiteral("[modal] Add Contact");
const QString kEditDialog = QStringLiteral("[modal] Edit Contact");

// Looks the view up by object name, and every helper below reads its model. Rows hidden by the
// search filter are therefore not counted, and the comparisons see what a person sees.
QTableView* table(const AddressBookWidget& widget)
{
    return widget.findChild<QTableView*>(QStringLiteral("contactsTable"));
}

int rowCount(const AddressBookWidget& widget)
{
    return table(widget)->model()->rowCount();
}

// The role picks what is read: Qt::UserRole on column 0 holds the full address, and
// Qt::ToolTipRole gives the hover text that cellsShowWholePlainText renders.
QVariant cellData(const AddressBookWidget& widget, int row, int column, int role)
{
    return table(widget)->model()->index(row, column).data(role);
}

QPushButton* button(const AddressBookWidget& widget, const char* name)
{
    return widget.findChild<QPushButton*>(QString::fromLatin1(name));
}

// An index past the model's end yields "<no item>" rather than an empty string, so a missing row
// shows up plainly in a failed comparison.
QString cell(const AddressBookWidget& widget, int row, int column)
{
    const QModelIndex index = table(widget)->model()->index(row, column);
    return index.isValid() ? index.data().toString() : QStringLiteral("<no item>");
}

// Each row as "label | shown address | type | shown note".
QStringList rows(const AddressBookWidget& widget)
{
    QStringList result;
    for (int row = 0; row < rowCount(widget); ++row) {
        QStringList cells;
        for (int column = 0; column < 4; ++column)
            cells << cell(widget, row, column);
        result << cells.join(QStringLiteral(" | "));
    }
    return result;
}

// No check of a save or an import is running: Add Contact and Import are back on.
bool idle(const AddressBookWidget& widget)
{
    return button(widget, "addContactButton")->isEnabled() && button(widget, "importContactsButton")->isEnabled();
}

// The screen's bridge checks run on the pool: an action is over once its boxes are answered and it is idle.
#define WAIT_FOR_SCREEN(widget, script)                                                                                \
    QTRY_VERIFY2_WITH_TIMEOUT(                                                                                         \
        (script).finished() && idle(widget), qPrintable((script).transcript().join(QStringLiteral(" / "))), 20000)

// With no row selected this gives "Add Contact,Import,Export"; a selection adds Edit, Delete and
// Copy Address in kButtons order.
QString enabledButtons(const AddressBookWidget& widget)
{
    QStringList enabled;
    for (const char* name : kButtons) {
        if (button(widget, name)->isEnabled())
            enabled << button(widget, name)->text();
    }
    return enabled.join(QLatin1Char(','));
}

// The book as the engine holds it, with the creation time to the second (what both file forms keep).
QStringList book(const WalletEngine& engine)
{
    // An empty filter passed to listContacts lists the whole book, in the engine's order. Times go
    // through toUTC first, so the same instant compares equal whichever zone the engine stored.
    QStringList result;
    for (const Contact& contact : engine.listContacts(QString())) {
        result << QStringList { contact.label, contact.address, contact.note,
            contact.createdAt.toUTC().toString(Qt::ISODate) }
                      .join(QLatin1Char('|'));
    }
    return result;
}

QString shortAddress(const QString& address)
{
    // Mirrors the table's address column: the first 12 characters, "..." and the last 8, so a
    // 43-character address shows as 23 characters.
    return address.left(12) + QStringLiteral("...") + address.right(8);
}

// The export dialog as the modal script notes it, with the file it proposes or was given.
QString exportDialog(const QString& path = QDir::homePath() + QStringLiteral("/solvane-address-book.json"))
{
    return QStringLiteral("[dialog] Export Contacts | %1 | JSON Files (*.json);;CSV Files (*.csv)").arg(path);
}

QString importDialog()
{
    // The import dialog opens in the home directory with a single filter that covers both file
    // forms.
    return QStringLiteral("[dialog] Import Contacts | %1 | Contacts (*.json *.csv)").arg(QDir::homePath());
}

// Fills the add/edit dialog as a person would and presses OK (or Cancel when `accept` is false).
ModalDriver::Step fillContact(const QString& label, const QString& address, const QString& note, bool accept = true)
{
    // Captures by value, so the step can run after the caller's locals are gone. If any expected
    // field is missing, the modal is closed rather than left open, so the script ends and the
    // transcript comparison reports the wrong box.
    return [=](QWidget* modal) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        auto* labelEdit = modal->findChild<QLineEdit*>(QStringLiteral("contactLabelEdit"));
        auto* addressEdit = modal->findChild<QLineEdit*>(QStringLiteral("contactAddressEdit"));
        auto* noteEdit = modal->findChild<QPlainTextEdit*>(QStringLiteral("contactNoteEdit"));
        auto* buttons = modal->findChild<QDialogButtonBox*>(QStringLiteral("contactDialogButtons"));
        if (!dialog || !labelEdit || !addressEdit || !noteEdit || !buttons) {
            modal->close();
            return;
        }
        // The label is cleared first so that typed text replaces what the edit dialog prefilled,
        // rather than appending to it.
        labelEdit->clear();
        QTest::keyClicks(labelEdit, label);
        // In the edit dialog the address is read-only. It is left uncleared, and the key clicks
        // below then change nothing, which editKeepsTheAddress relies on.
        if (!addressEdit->isReadOnly())
            addressEdit->clear();
        QTest::keyClicks(addressEdit, address);
        // The note is set directly rather than typed, so any newlines in it reach the field
        // unchanged.
        noteEdit->setPlainText(note);
        buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    };
}

// What the dialog shows beside its fields: "label: <reason>", "address: <reason>", or empty text.
QString dialogProblem(QWidget* modal)
{
    // Label is checked before address. When both are blank, as in the "both blank" row, the
    // label's reason is the one reported.
    const std::pair<const char*, const char*> fields[]
        = { { "contactLabelProblem", "label" }, { "contactAddressProblem", "address" } };
    for (const auto& field : fields) {
        auto* problem = modal->findChild<QLabel*>(QString::fromLatin1(field.first));
        if (problem && problem->isVisible() && !problem->text().isEmpty())
            return QString::fromLatin1(field.second) + QStringLiteral(": ") + problem->text();
    }
    return QString();
}

// Fills the dialog and presses OK; a dialog that stays open refused a field: what it says is noted and the
// dialog cancelled.
ModalDriver::Step fillExpectingRefusal(
    const QString& label, const QString& address, const QString& note, QString* refusal)
{
    // A dialog that closed after OK accepted the entry locally, and the refusal text stays as the
    // caller left it. One still open refused a field: its reason is stored through the pointer,
    // which must outlive the step, and the dialog is cancelled.
    return [=](QWidget* modal) {
        fillContact(label, address, note)(modal);
        if (!modal->isVisible())
            return;
        *refusal = dialogProblem(modal);
        modal->findChild<QDialogButtonBox*>(QStringLiteral("contactDialogButtons"))
            ->button(QDialogButtonBox::Cancel)
            ->click();
    };
}

// Notes what the dialog shows before it is filled: "label | address | note | address read-only".
ModalDriver::Step noteDialog(QString* seen, ModalDriver::Step next)
{
    // The fields are read before `next` fills them, so `seen` shows what the dialog was opened
    // with. `next` runs even when a field is missing, so the script still moves on.
    return [seen, next](QWidget* modal) {
        auto* labelEdit = modal->findChild<QLineEdit*>(QStringLiteral("contactLabelEdit"));
        auto* addressEdit = modal->findChild<QLineEdit*>(QStringLiteral("contactAddressEdit"));
        auto* noteEdit = modal->findChild<QPlainTextEdit*>(QStringLiteral("contactNoteEdit"));
        if (labelEdit && addressEdit && noteEdit) {
            *seen = QStringList { labelEdit->text(), addressEdit->text(), noteEdit->toPlainText(),
                addressEdit->isReadOnly() ? QStringLiteral("read-only") : QStringLiteral("editable") }
                        .join(QStringLiteral(" | "));
        }
        next(modal);
    };
}

// Succeeds only when the file opens for writing and every byte is written; a short write counts as
// failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file gives an empty array, which then fails any comparison against expected
    // content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Tooltips may be rich text. Rendering through QTextDocument yields the text a person sees, so a
// label such as "<b>Smith</b>" compares equal only if the tooltip escaped its markup.
QString rendered(const QString& toolTip)
{
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

// Addresses the bridge accepts, as many as asked for, from its own encoder.
QStringList validAddresses(int count)
{
    // Runs the SDK's Python encoder with PYTHONPATH pointing at sdk/python. Entry i encodes the 4
    // big-endian bytes of i repeated five times, which is 20 bytes. Each address is therefore
    // distinct, and 20 bytes is the account-id length the bridge accepts, per kShortAccount.
    QProcess python;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONPATH"), QStringLiteral(SOLVANE_SOURCE_DIR "/sdk/python"));
    python.setProcessEnvironment(env);
    python.start(QStringLiteral(SOLVANE_PYTHON),
        { QStringLiteral("-c"),
            QStringLiteral("from pq import address, bech32\n"
                           "for i in range(%1):\n"
                           "    print(bech32.encode(address.HRP, i.to_bytes(4, 'big') * 5))")
                .arg(count) });
    // On a 30 second timeout or a non-zero exit the list is empty, so the caller's size check
    // fails, not a later step.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {};
    // The trailing newline would leave an empty last entry; SkipEmptyParts drops it.
    return QString::fromLatin1(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A data directory with an opened store and the screen on the engine, filled by its first refresh.
struct Screen {
    // Declared first, so the fixture is built before the engine and destroyed after both the
    // widget and the engine.
    StoreFixture fixture;
    WalletEngine engine { nullptr };
    // Held by pointer so a test can destroy the screen while the engine lives on, as
    // saveConfirmedBeforeTheScreenClosesIsKept does.
    std::unique_ptr<AddressBookWidget> widget;

    // Returns false when the fixture has no usable directory or the store fails to open; no widget
    // is built then.
    bool open()
    {
        if (!fixture.isValid() || !fixture.open(engine))
            return false;
        widget = std::make_unique<AddressBookWidget>(&engine);
        // The constructor leaves the table empty, as tableAndButtonsFollowTheSelection shows, so
        // this first refresh fills it.
        widget->refreshContacts();
        return true;
    }

    // Adds straight through the engine, with no dialog, bridge wait or ModalDriver. The tests show
    // the shown table picks such contacts up without a refresh.
    bool add(const QString& label, const QString& address, const QString& note = QString())
    {
        return engine.addContact(label, address, note);
    }
};
} // namespace

class TestAddressBookWidget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A default-constructed QSettings takes its scope from these two names, so they must be set
    // before any test touches settings.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
    }

    // Runs before every test function and every data row, so settings saved by one case cannot
    // steer the next.
    void init() { QSettings().clear(); }

    void tableAndButtonsFollowTheSelection()
    {
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));
        QVERIFY(engine.addContact(QStringLiteral("Alice"), kAlice, QString()));

        AddressBookWidget widget(&engine);
        // Only label texts are checked here; the filtering itself is tested in
        // searchFiltersUntilTheNextRebuild.
        QCOMPARE(widget.findChild<QLineEdit*>(QStringLiteral("contactSearchEdit"))->placeholderText(),
            QStringLiteral("Filter by label or address..."));
        QCOMPARE(widget.findChild<QLabel*>(QStringLiteral("contactSearchLabel"))->text(), QStringLiteral("Search:"));
        QTableView* contacts = table(widget);
        QStringList headers;
        for (int c = 0; c < contacts->model()->columnCount(); ++c)
            headers << contacts->model()->headerData(c, Qt::Horizontal).toString();
        // Four columns; the rows helper and the resize checks index them 0 to 3 in this order.
        QCOMPARE(headers, QStringList({ "Label", "Address", "Type", "Note" }));
        // Row selection, one row at a time and no in-place editing: edits go only through the
        // dialog.
        QCOMPARE(contacts->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(contacts->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(contacts->editTriggers(), QAbstractItemView::NoEditTriggers);
        QStringList texts;
        for (const char* name : kButtons)
            texts << button(widget, name)->text();
        QCOMPARE(texts, QStringList({ "Add Contact", "Edit", "Delete", "Copy Address", "Import", "Export" }));

        // The constructor leaves the table to the main widget's first refresh.
        QCOMPARE(rowCount(widget), 0);
        widget.refreshContacts();
        // Empty note, so the row ends in " | ".
        QCOMPARE(rows(widget), QStringList { "Alice | " + shortAddress(kAlice) + " | Contact | " });
        QCOMPARE(enabledButtons(widget), QStringLiteral("Add Contact,Import,Export"));

        // The spy is attached before selecting, so it counts only the selection below.
        QSignalSpy selected(&widget, &AddressBookWidget::contactSelected);
        contacts->selectRow(0);
        QCOMPARE(enabledButtons(widget), QStringLiteral("Add Contact,Edit,Delete,Copy Address,Import,Export"));
        QCOMPARE(selected.count(), 1);
        // The signal's first argument is the full address, not the shortened text the table shows.
        QCOMPARE(selected.first().first().toString(), kAlice);

        // The clipboard is emptied first, so the comparison below proves the button wrote the
        // address.
        QApplication::clipboard()->clear();
        button(widget, "copyAddressButton")->click();
        QCOMPARE(QApplication::clipboard()->text(), kAlice);

        // A rebuild drops the selection, which turns the row actions off again. It does not emit
        // contactSelected, as the count still being 1 shows.
        widget.refreshContacts();
        QCOMPARE(enabledButtons(widget), QStringLiteral("Add Contact,Import,Export"));
        QCOMPARE(selected.count(), 1);
    }

    void cellsShowWholePlainText()
    {
        Screen screen;
        QVERIFY(screen.open());
        // Markup, quotes and an ampersand in the label check that cells show text literally.
        const QString label = QStringLiteral("<b>Smith</b>, \"Jr.\" & Co");
        const QString note = QStringLiteral("Pays rent on the first.\nAsk for the invoice <i>before</i> sending.");
        QVERIFY(screen.add(label, kAlice, note));
        AddressBookWidget& widget = *screen.widget;
        QTableView* contacts = table(widget);
        // In the shown note the newline becomes a space, tags stay as text, and it is cut after 47
        // characters with "..." appended: "Pays rent on the first. Ask for the invoice <i>".
        QCOMPARE(rows(widget),
            QStringList { label + " | " + shortAddress(kAlice) + " | Contact | "
                + "Pays rent on the first. Ask for the invoice <i>..." });
        // The address is kept in column 0 under UserRole, so a row's contact can be found without
        // decoding the shortened text.
        QCOMPARE(cellData(widget, 0, 0, Qt::UserRole).toString(), kAlice);
        // Each tooltip renders back to the full stored text; the Type column has no tooltip.
        QCOMPARE(rendered(cellData(widget, 0, 0, Qt::ToolTipRole).toString()), label);
        QCOMPARE(rendered(cellData(widget, 0, 1, Qt::ToolTipRole).toString()), kAlice);
        QVERIFY(cellData(widget, 0, 2, Qt::ToolTipRole).toString().isEmpty());
        QCOMPARE(rendered(cellData(widget, 0, 3, Qt::ToolTipRole).toString()), note);

        // Label, address and type are as wide as their texts; the note takes what is left.
        widget.resize(900, 400);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QHeaderView* header = contacts->horizontalHeader();
        for (int column = 0; column < 3; ++column) {
            const QString text = cell(widget, 0, column);
            // Each sized column must be strictly wider than its text in the table's font, so no
            // text is cut.
            QVERIFY2(contacts->columnWidth(column) > contacts->fontMetrics().horizontalAdvance(text), qPrintable(text));
            QCOMPARE(header->sectionResizeMode(column), QHeaderView::ResizeToContents);
        }
        QCOMPARE(header->sectionResizeMode(3), QHeaderView::Stretch);
        // The note column ends exactly at the viewport's right edge: there is no gap and no
        // horizontal overflow.
        QCOMPARE(header->sectionPosition(3) + header->sectionSize(3), contacts->viewport()->width());
        QVERIFY(!contacts->wordWrap());

        // A longer label saved while the table shows widens its column.
        const QString longer = QStringLiteral("Smith & Sons, plumbers since 1921");
        // Added after the table is shown, so it shows that column widths follow rows arriving from
        // the engine.
        QVERIFY(screen.add(longer, kBob));
        // QTRY retries while events run, because the column may widen only after the layout is
        // processed.
        QTRY_VERIFY2(contacts->columnWidth(0) > contacts->fontMetrics().horizontalAdvance(longer),
            qPrintable(QString::number(contacts->columnWidth(0))));
    }

    void ownAddressFollowsTheAccounts()
    {
        Screen screen;
        QVERIFY(screen.open());
        // Two accounts in this store; their addresses are added as contacts below and should show
        // as "Own Address".
        const QStringList addresses = screen.fixture.createAccounts(screen.engine, { "Main", "Savings" });
        QCOMPARE(addresses.size(), 2);

        // An account that only another store holds, so far.
        const QString otherStore = screen.fixture.filePath(QStringLiteral("other/wallets.json"));
        QVERIFY(QDir().mkpath(QFileInfo(otherStore).path()));
        QString later;
        {
            WalletEngine other(nullptr);
            QVERIFY(other.openWallet(otherStore));
            const QStringList created = screen.fixture.createAccounts(other, { "Later" });
            QCOMPARE(created.size(), 1);
            later = created.first();
        }

        QVERIFY(screen.add(QStringLiteral("Me"), addresses[0]));
        QVERIFY(screen.add(QStringLiteral("Savings"), addresses[1]));
        // Later's account exists only in the other store so far, so this contact is first marked
        // as a plain Contact.
        QVERIFY(screen.add(QStringLiteral("Later"), later));
        QVERIFY(screen.add(QStringLiteral("Bob"), kBob));
        AddressBookWidget& widget = *screen.widget;
        const auto types = [&widget] {
            QStringList result;
            for (int row = 0; row < rowCount(widget); ++row)
                result << cell(widget, row, 0) + QLatin1Char('=') + cell(widget, row, 2);
            return result;
        };
        QCOMPARE(types(), QStringList({ "Me=Own Address", "Savings=Own Address", "Later=Contact", "Bob=Contact" }));

        // Importing the other store's accounts changes Later's mark with no refresh call, so the
        // screen follows account changes by itself.
        QVERIFY(screen.engine.importWalletsFile(otherStore, true));
        QCOMPARE(types(), QStringList({ "Me=Own Address", "Savings=Own Address", "Later=Own Address", "Bob=Contact" }));

        // Index 1 is Savings, because listAccounts is expected to keep the order the accounts were
        // created in.
        const QString savingsId = screen.engine.listAccounts().at(1).accountId;
        QVERIFY(screen.engine.removeAccount(savingsId));
        QCOMPARE(types(), QStringList({ "Me=Own Address", "Savings=Contact", "Later=Own Address", "Bob=Contact" }));

        // Locking empties the account list without a rebuild: the marks stay until the next one.
        screen.engine.lockWallet();
        QCOMPARE(types(), QStringList({ "Me=Own Address", "Savings=Contact", "Later=Own Address", "Bob=Contact" }));
        widget.refreshContacts();
        QCOMPARE(types(), QStringList({ "Me=Contact", "Savings=Contact", "Later=Contact", "Bob=Contact" }));
    }

    // One row per way an add can end. `ops` is the bridge operations expected: none when the
    // dialog refuses locally, and one validate_address when the text reaches the bridge.
    void addRefusesBeforeAnyBridgeCall_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("refusal"); // shown in the dialog, which stays open, if any
        QTest::addColumn<QString>("reopened"); // the dialog again after the bridge's verdict, if any
        QTest::addColumn<QString>("message"); // the warning after the dialog, if any
        QTest::addColumn<QStringList>("ops");
        QTest::addColumn<QStringList>("labels"); // the book afterwards (Alice is there from the start)
        const QStringList none;
        // `once` means exactly one bridge check, which only an address that passes the local rule
        // and checksum costs.
        const QStringList once { "validate_address" };
        const QStringList alice { "Alice" };
        const QString note = QStringLiteral("met at the market");
        QTest::newRow("label of spaces") << "   " << kBob << true << "label: Label cannot be empty" << QString()
                                         << QString() << none << alice;
        QTest::newRow("address of spaces")
            << "Bob"
            << "    " << true << "address: Address cannot be empty" << QString() << QString() << none << alice;
        QTest::newRow("both blank") << " "
                                    << " " << true << "label: Label cannot be empty" << QString() << QString() << none
                                    << alice;
        // The local rule and checksum refuse at once; only a text that passes them costs a process.
        QTest::newRow("address of the wrong form") << "Bob"
                                                   << "slvn1notanaddress" << true << "address: Invalid Solvane address."
                                                   << QString() << QString() << none << alice;
        QTest::newRow("address whose checksum fails")
            << "Bob" << kMistyped << true << "address: Invalid Solvane address." << QString() << QString() << none
            << alice;
        // Refused once the dialog has closed: it comes back with everything typed and the reason.
        QTest::newRow("address the bridge refuses")
            << "Bob" << kShortAccount << true << QString()
            << "Bob | " + kShortAccount + " | " + note + " | editable | address: Invalid Solvane address." << QString()
            << once << alice;
        // The bridge accepts this address, but the engine refuses it as a duplicate after the
        // dialog has closed, so a warning box shows the engine's error.
        QTest::newRow("address already in the book") << "Alice again" << kAlice << true << QString() << QString()
                                                     << "Error: Contact already exists." << once << alice;
        // Cancel leaves the book as it was and makes no bridge call.
        QTest::newRow("cancelled") << "Bob" << kBob << false << QString() << QString() << QString() << none << alice;
        // Spaces around the label and the address are trimmed before saving; the saved row is
        // checked at the end of the test.
        QTest::newRow("saved, trimmed") << "  Bob  "
                                        << "  " + kBob + "  " << true << QString() << QString() << QString() << once
                                        << QStringList { "Alice", "Bob" };
    }

    void addRefusesBeforeAnyBridgeCall()
    {
        QFETCH(QString, label);
        QFETCH(QString, address);
        QFETCH(bool, accept);
        QFETCH(QString, refusal);
        QFETCH(QString, reopened);
        QFETCH(QString, message);
        QFETCH(QStringList, ops);
        QFETCH(QStringList, labels);

        Screen screen;
        QVERIFY(screen.open());
        QVERIFY(screen.add(QStringLiteral("Alice"), kAlice));
        // Drops the operations from setup and Alice's add, so the comparison below counts only
        // this add.
        screen.fixture.takeOps();

        QString refused;
        QString seenAgain;
        ModalDriver script;
        if (accept)
            script.then(fillExpectingRefusal(label, address, QStringLiteral("  met at the market \n"), &refused));
        else
            script.then(fillContact(label, address, QString(), false));
        QStringList expected { kAddDialog };
        if (!reopened.isEmpty()) {
            // Runs only when the bridge refuses: it records the reopened dialog's fields and
            // reason, then rejects it so the script ends.
            script.then([&seenAgain](QWidget* modal) {
                noteDialog(&seenAgain, [](QWidget*) {})(modal);
                seenAgain += QStringLiteral(" | ") + dialogProblem(modal);
                qobject_cast<QDialog*>(modal)->reject();
            });
            expected << kAddDialog;
        }
        if (!message.isEmpty()) {
            // Dismisses the engine's warning box; the transcript must then list it after the
            // dialog.
            script.press(QMessageBox::Ok);
            expected << message;
        }
        button(*screen.widget, "addContactButton")->click();
        // Waits until every queued step has run and the bridge check has finished and re-enabled
        // Add and Import.
        WAIT_FOR_SCREEN(*screen.widget, script);
        QCOMPARE(script.transcript(), expected);
        QCOMPARE(refused, refusal);
        QCOMPARE(seenAgain, reopened);
        QCOMPARE(screen.fixture.takeOps(), ops);

        QStringList stored;
        for (const Contact& contact : screen.engine.listContacts(QString()))
            stored << contact.label;
        QCOMPARE(stored, labels);
        // The table must hold exactly the stored contacts, so a refused or cancelled add leaves no
        // stray row.
        QCOMPARE(rowCount(*screen.widget), labels.size());
        if (labels.size() == 2) {
            QCOMPARE(rows(*screen.widget).last(), "Bob | " + shortAddress(kBob) + " | Contact | met at the market");
        }
    }

    // The dialog that came back after the bridge's refusal saves what was typed once the address is put
    // right; Tab in the note goes on to the buttons instead of typing a tab.
    void refusedAddressIsPutRightInTheSameEntries()
    {
        Screen screen;
        QVERIFY(screen.open());
        screen.fixture.takeOps();

        QString tabbed;
        ModalDriver script;
        // First dialog: types into the note, presses Tab, and then fills in an address the bridge
        // refuses, so the dialog comes back.
        script.then([&tabbed](QWidget* modal) {
            auto* note = modal->findChild<QPlainTextEdit*>(QStringLiteral("contactNoteEdit"));
            // The window is activated and the note focused so that the keys reach the note and Tab
            // can move focus.
            modal->activateWindow();
            note->setFocus();
            QTest::keyClicks(note, QStringLiteral("rent"));
            QTest::keyClick(note, Qt::Key_Tab);
            tabbed = note->toPlainText() + QStringLiteral(" | ")
                + (modal->focusWidget() == note ? QStringLiteral("still in the note") : QStringLiteral("moved on"));
            // kShortAccount passes the checksum, so the dialog closes and the bridge's refusal
            // later reopens it.
            fillContact(QStringLiteral("Bob"), kShortAccount, QStringLiteral("rent for May"))(modal);
        });
        // Second dialog: it must still hold the label and note typed before. If it does not, it is
        // closed, so the transcript and book checks fail.
        script.then([](QWidget* modal) {
            auto* address = modal->findChild<QLineEdit*>(QStringLiteral("contactAddressEdit"));
            auto* label = modal->findChild<QLineEdit*>(QStringLiteral("contactLabelEdit"));
            auto* note = modal->findChild<QPlainTextEdit*>(QStringLiteral("contactNoteEdit"));
            if (!address || !label || !note || label->text() != QLatin1String("Bob")
                || note->toPlainText() != QLatin1String("rent for May")) {
                modal->close();
                return;
            }
            // setText replaces the refused address in one call; the label and note stay as they
            // came back.
            address->setText(kBob);
            modal->findChild<QDialogButtonBox*>(QStringLiteral("contactDialogButtons"))
                ->button(QDialogButtonBox::Ok)
                ->click();
        });
        button(*screen.widget, "addContactButton")->click();
        WAIT_FOR_SCREEN(*screen.widget, script);
        QCOMPARE(script.transcript(), QStringList({ kAddDialog, kAddDialog }));
        QCOMPARE(tabbed, QStringLiteral("rent | moved on"));
        // Two checks: one for the refused address and one for the address put right.
        QCOMPARE(screen.fixture.takeOps(), QStringList(2, QStringLiteral("validate_address")));
        QCOMPARE(book(screen.engine).size(), 1);
        QCOMPARE(book(screen.engine).first().section(QLatin1Char('|'), 0, 2), "Bob|" + kBob + "|rent for May");
    }

    // A book file the wallet half understands: the first change keeps the file as read aside and the
    // screen says so in plain text, once; the file's own texts never become markup.
    void halfReadBookWarnsOnTheFirstChange()
    {
        Screen screen;
        QVERIFY(screen.fixture.isValid());
        const QString file = screen.fixture.dataDir() + QStringLiteral("/address_book.json");
        // Version 2 with one readable contact and one entry that is a bare string rather than an
        // object; that string is the one entry counted as unreadable.
        const QByteArray content = QStringLiteral("{\"version\": 2, \"contacts\": [{\"label\": \"<b>Alice</b>\", "
                                                  "\"address\": \"%1\"}, \"<i>7</i>\"]}")
                                       .arg(kAlice)
                                       .toUtf8();
        QVERIFY(writeFile(file, content));
        // The warning must be logged while the store opens; the pattern matches only its start.
        // QTest consumes it rather than printing it, and reports it if it never comes.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Address book entries that could not be read: 1 ")));
        QVERIFY(screen.open());
        // The label keeps its tags as literal text in the table.
        QCOMPARE(rows(*screen.widget), QStringList { "<b>Alice</b> | " + shortAddress(kAlice) + " | Contact | " });

        QString format;
        ModalDriver script;
        script.then(fillContact(QStringLiteral("Bob"), kBob, QString()));
        // Second step, the warning box: it records whether the box uses plain text, so the file's
        // contents cannot render as markup.
        script.then([&format](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            format = box->textFormat() == Qt::PlainText ? QStringLiteral("plain") : QStringLiteral("rich");
            box->button(QMessageBox::Ok)->click();
        });
        button(*screen.widget, "addContactButton")->click();
        WAIT_FOR_SCREEN(*screen.widget, script);
        // The first change must leave exactly one .bak copy beside the book.
        const QStringList copies = QDir(screen.fixture.dataDir()).entryList({ QStringLiteral("*.bak") }, QDir::Files);
        QCOMPARE(copies.size(), 1);
        const QString copy = screen.fixture.dataDir() + QLatin1Char('/') + copies.first();
        // The copy is byte for byte the file as it was read, including the unreadable entry.
        QCOMPARE(readFile(copy), content);
        QCOMPARE(script.transcript(),
            QStringList({ kAddDialog,
                "Address Book: Entries of the address book that could not be read: 1. They are not in the list; the "
                "file as it was read is kept at "
                    + copy + "." }));
        QCOMPARE(format, QStringLiteral("plain"));

        // Said once: the next change is silent.
        ModalDriver again;
        again.then(fillContact(QStringLiteral("Carol"), kCarol, QString()));
        // The warning box is not queued again; if it appeared, the driver would not answer it and
        // the transcript would not match.
        button(*screen.widget, "addContactButton")->click();
        WAIT_FOR_SCREEN(*screen.widget, again);
        QCOMPARE(again.transcript(), QStringList { kAddDialog });
        QCOMPARE(rows(*screen.widget).size(), 3);
    }

    void editKeepsTheAddress_data()
    {
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("Edit button") << false;
        QTest::newRow("double-click") << true;
    }

    void editKeepsTheAddress()
    {
        QFETCH(bool, doubleClick);
        Screen screen;
        QVERIFY(screen.open());
        QVERIFY(screen.add(QStringLiteral("Alice"), kAlice, QStringLiteral("first note")));
        QVERIFY(screen.add(QStringLiteral("Bob"), kBob));
        AddressBookWidget& widget = *screen.widget;
        QTableView* contacts = table(widget);
        screen.fixture.takeOps();

        QString seen;
        ModalDriver script;
        // Typing into the address field changes nothing: it is read-only.
        script.then(noteDialog(&seen,
            fillContact(QStringLiteral(" Alice Smith "), QStringLiteral("xyz"), QStringLiteral("second\nnote"))));
        if (doubleClick) {
            // The cell is in the Note column, so a double-click anywhere on a row opens the edit,
            // not only on the label.
            const QRect rect = contacts->visualRect(contacts->model()->index(0, 3));
            widget.show();
            QVERIFY(QTest::qWaitForWindowExposed(&widget));
            // A single click selects the row first, as a person would, before the double-click.
            QTest::mouseClick(contacts->viewport(), Qt::LeftButton, {}, rect.center());
            QTest::mouseDClick(contacts->viewport(), Qt::LeftButton, {}, rect.center());
        } else {
            contacts->selectRow(0);
            button(widget, "editContactButton")->click();
        }
        WAIT_FOR_SCREEN(widget, script);
        QCOMPARE(script.transcript(), QStringList { kEditDialog });
        QCOMPARE(seen, "Alice | " + kAlice + " | first note | read-only");
        // One bridge check even though the address cannot change: an edit is validated like an
        // add.
        QCOMPARE(screen.fixture.takeOps(), QStringList { "validate_address" });

        const QList<Contact> stored = screen.engine.listContacts(QString());
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.first().address, kAlice);
        QCOMPARE(stored.first().label, QStringLiteral("Alice Smith"));
        QCOMPARE(stored.first().note, QStringLiteral("second\nnote"));
        // The new note's newline is shown as a space in the table.
        QCOMPARE(rows(widget).first(), "Alice Smith | " + shortAddress(kAlice) + " | Contact | second note");
    }

    void deleteAsksFirst_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("bookChangedUnderneath"); // another store's book was opened behind the screen
        QTest::addColumn<QStringList>("transcript");
        QTest::addColumn<QStringList>("labels");
        const QString question = QStringLiteral("Delete Contact: Delete this contact?");
        QTest::newRow("No keeps it") << int(QMessageBox::No) << false << QStringList { question }
                                     << QStringList { "Alice", "Bob" };
        QTest::newRow("Yes deletes it") << int(QMessageBox::Yes) << false << QStringList { question }
                                        << QStringList { "Bob" };
        // The engine still holds the text of an earlier, unrelated failure: it is not given as the reason.
        QTest::newRow("deletion fails") << int(QMessageBox::Yes) << true
                                        << QStringList { question, "Error: No contact has this address." }
                                        << QStringList();
    }

    void deleteAsksFirst()
    {
        QFETCH(int, answer);
        QFETCH(bool, bookChangedUnderneath);
        QFETCH(QStringList, transcript);
        QFETCH(QStringList, labels);

        Screen screen;
        QVERIFY(screen.open());
        QVERIFY(screen.add(QStringLiteral("Alice"), kAlice));
        QVERIFY(screen.add(QStringLiteral("Bob"), kBob));
        AddressBookWidget& widget = *screen.widget;
        if (bookChangedUnderneath) {
            const QString otherStore = screen.fixture.filePath(QStringLiteral("other/wallets.json"));
            QVERIFY(QDir().mkpath(QFileInfo(otherStore).path()));
            QVERIFY(screen.engine.openWallet(otherStore));
            QVERIFY(!screen.engine.removeAccount(QStringLiteral("no-such-account")));
            QVERIFY(!screen.engine.lastError().isEmpty());
        }
        screen.fixture.takeOps();

        // Row 0 is Alice, the first contact added.
        table(widget)->selectRow(0);
        QString defaultButton;
        ModalDriver script;
        // Records which button Return would press, then answers with the button chosen for this
        // row.
        script.then([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            box->button(static_cast<QMessageBox::StandardButton>(answer))->click();
        });
        // A failed deletion shows an error box after the question, which needs an OK.
        if (transcript.size() > 1)
            script.press(QMessageBox::Ok);
        button(widget, "deleteContactButton")->click();
        // No wait is needed: a deletion makes no bridge call, so it is finished when the click
        // returns.
        QVERIFY2(script.finished(), qPrintable(script.transcript().join(QStringLiteral(" / "))));
        QCOMPARE(script.transcript(), transcript);
        QCOMPARE(defaultButton, QStringLiteral("&No")); // Return alone never deletes
        // Deleting never consults the bridge.
        QCOMPARE(screen.fixture.takeOps(), QStringList());

        QStringList stored;
        for (const Contact& contact : screen.engine.listContacts(QString()))
            stored << contact.label;
        QCOMPARE(stored, labels);
        // After a failure the table shows the book as it stands, not the rows it held before.
        QCOMPARE(rowCount(widget), labels.size());
        // The first row's label matches the first stored contact, so the table is in the book's
        // order.
        if (!labels.isEmpty())
            QCOMPARE(cell(widget, 0, 0), labels.first());
    }

    void searchFiltersUntilTheNextRebuild()
    {
        Screen screen;
        QVERIFY(screen.open());
        QVERIFY(screen.add(QStringLiteral("Alice"), kAlice, QStringLiteral("landlord")));
        QVERIFY(screen.add(QStringLiteral("Bob"), kBob, QStringLiteral("plumber")));
        AddressBookWidget& widget = *screen.widget;
        const auto labels = [&widget] {
            QStringList result;
            for (int row = 0; row < rowCount(widget); ++row)
                result << cell(widget, row, 0);
            return result;
        };
        auto* search = widget.findChild<QLineEdit*>(QStringLiteral("contactSearchEdit"));
        // The search filters the rows it has: a selected contact that still matches stays selected.
        table(widget)->selectRow(0);
        // Matching ignores case: "ALI" finds Alice.
        QTest::keyClicks(search, QStringLiteral("ALI"));
        QCOMPARE(labels(), QStringList { "Alice" });
        // Alice was selected before filtering and still matches, so the row actions stay on.
        QCOMPARE(enabledButtons(widget), QStringLiteral("Add Contact,Edit,Delete,Copy Address,Import,Export"));
        search->setText(QStringLiteral("PLUMB"));
        // "PLUMB" matches Bob's note, not Alice, so the selection goes and the row actions turn
        // off.
        QCOMPARE(enabledButtons(widget), QStringLiteral("Add Contact,Import,Export"));
        QCOMPARE(labels(), QStringList { "Bob" });
        // Characters 20 to 25 lie in the part of the address that the shortened cell hides (it
        // shows only the first 12 and last 8), so the filter matches the full address.
        search->setText(kAlice.mid(20, 6));
        QCOMPARE(labels(), QStringList { "Alice" });

        // A contact added meanwhile shows whatever the filter, until the table is rebuilt.
        QVERIFY(screen.add(QStringLiteral("Carol"), kCarol));
        QCOMPARE(labels(), QStringList({ "Alice", "Carol" }));
        widget.refreshContacts();
        // The rebuild applies the address filter still in the box, which drops Carol because her
        // address does not contain that text.
        QCOMPARE(labels(), QStringList { "Alice" });
        search->clear();
        QCOMPARE(labels(), QStringList({ "Alice", "Bob", "Carol" }));
    }

    // Covers both file forms and both import choices. Replace runs after the book has been
    // changed, Merge after it has been emptied.
    void exportThenImportGivesTheSameBook_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("choice");
        QTest::newRow("JSON, Replace after changes") << "book.json"
                                                     << "Replace";
        QTest::newRow("CSV, Replace after changes") << "book.csv"
                                                    << "Replace";
        QTest::newRow("JSON, Merge into an emptied book") << "book.json"
                                                          << "Merge";
        QTest::newRow("CSV, Merge into an emptied book") << "book.csv"
                                                         << "Merge";
    }

    void exportThenImportGivesTheSameBook()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, choice);

        Screen screen;
        QVERIFY(screen.open());
        // Quotes, a comma, an ampersand and a multi-line note exercise CSV quoting and escaping.
        QVERIFY(screen.add(QStringLiteral("Smith, \"Jr.\" & Co"), kAlice,
            QStringLiteral("line one\nline two, with \"comma\", and more")));
        // A 60-character note is longer than the table shows, so the export must write the stored
        // note, not the shown one.
        QVERIFY(screen.add(QStringLiteral("<b>Bob</b>"), kBob, QString(60, QLatin1Char('n'))));
        QVERIFY(screen.add(QStringLiteral("Carol"), kCarol));
        const QStringList original = book(screen.engine);
        AddressBookWidget& widget = *screen.widget;
        const QStringList shown = rows(widget);
        const QString path = screen.fixture.filePath(fileName);

        QString dialogSetUp;
        {
            ModalDriver exporting;
            exporting
                .then([&](QWidget* modal) {
                    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                        dialogSetUp = QStringList { QDir(dialog->directory()).absolutePath(),
                            dialog->nameFilters().join(QStringLiteral(";;")), dialog->defaultSuffix() }
                                          .join(QStringLiteral(" | "));
                        dialog->selectFile(path);
                        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
                    }
                })
                .press(QMessageBox::Ok);
            button(widget, "exportContactsButton")->click();
            QVERIFY2(exporting.finished(), qPrintable(exporting.transcript().join(QStringLiteral(" / "))));
            QCOMPARE(
                exporting.transcript(), QStringList({ exportDialog(), "Contacts Exported: Exported 3 contact(s)." }));
            // The export dialog opens in the home directory with both filters, and json as the
            // default suffix.
            QCOMPARE(
                dialogSetUp, QDir::homePath() + QStringLiteral(" | JSON Files (*.json);;CSV Files (*.csv) | json"));
        }
        const QByteArray bytes = readFile(path);
        // CSV starts with its header line, and JSON with an object.
        QVERIFY2(fileName.endsWith(QLatin1String(".csv")) ? bytes.startsWith("label,address,note,created_at\n")
                                                          : bytes.startsWith("{"),
            bytes.constData());

        // Replace follows a removal, an edit and an addition. The import must undo all three, so
        // Robert and Dave vanish and Carol returns.
        if (choice == QLatin1String("Replace")) {
            QVERIFY(screen.engine.removeContact(kCarol));
            QVERIFY(screen.engine.updateContact(kBob, QStringLiteral("Robert"), QStringLiteral("changed")));
            QVERIFY(screen.add(QStringLiteral("Dave"), kDave));
        } else {
            // Merge into an empty book must bring back all three contacts, with their original
            // creation times.
            for (const QString& address : { kAlice, kBob, kCarol })
                QVERIFY(screen.engine.removeContact(address));
        }
        QVERIFY(book(screen.engine) != original);

        {
            ModalDriver importing;
            // Picks the file, answers the Merge or Replace question by button text, and then
            // closes the result box.
            importing.chooseFile(path).pressText(choice).press(QMessageBox::Ok);
            button(widget, "importContactsButton")->click();
            WAIT_FOR_SCREEN(widget, importing);
            QCOMPARE(importing.transcript(),
                QStringList(
                    { importDialog(), kImportQuestion, "Contacts Imported: Imported 3 contact(s); skipped 0." }));
        }
        // The book is equal down to creation times to the second, so both file forms carry those
        // times through.
        QCOMPARE(book(screen.engine), original);
        QCOMPARE(rows(widget), shown);
    }

    // The file name typed decides both the name and the form written. The name filter chosen does
    // not decide the form, as the CSV-filter row shows.
    void exportSuffixComesFromTheDialog_data()
    {
        QTest::addColumn<QString>("typed"); // file name typed into the dialog; empty cancels it
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("existing"); // a file already in the directory
        QTest::addColumn<int>("overwrite"); // the answer to the dialog's overwrite question
        QTest::addColumn<QStringList>("transcript");
        QTest::addColumn<QString>("written"); // the file holding the export, "json" or "csv" form
        const QString exported = QStringLiteral("Contacts Exported: Exported 1 contact(s).");
        const QString dialog = exportDialog();
        // No suffix gets the dialog's default "json" suffix and is written in JSON form.
        QTest::newRow("no suffix") << "contacts" << QString() << QString() << 0 << QStringList { dialog, exported }
                                   << "contacts.json=json";
        // Choosing the CSV filter still adds .json, and writes JSON.
        QTest::newRow("no suffix with the CSV filter")
            << "contacts"
            << "CSV Files (*.csv)" << QString() << 0 << QStringList { dialog, exported } << "contacts.json=json";
        // The dialog itself asks before overwriting the .json file, naming it as it exists after
        // the suffix is added.
        QTest::newRow("no suffix, the .json file exists, replace")
            << "contacts" << QString() << "contacts.json" << int(QMessageBox::Yes)
            << QStringList { dialog, kOverwriteQuestion.arg("contacts.json"), exported } << "contacts.json=json";
        // Answering No leaves the dialog open again with the chosen file. The transcript's "%E" is
        // replaced below by this case's directory, and the existing file stays untouched.
        QTest::newRow("no suffix, the .json file exists, keep it")
            << "contacts" << QString() << "contacts.json" << int(QMessageBox::No)
            << QStringList { dialog, kOverwriteQuestion.arg("contacts.json"), exportDialog("%E/contacts.json") }
            << QString();
        QTest::newRow("csv suffix") << "contacts.csv" << QString() << QString() << 0 << QStringList { dialog, exported }
                                    << "contacts.csv=csv";
        // The suffix is matched without regard to case, so .CSV is written in CSV form.
        QTest::newRow("CSV suffix in capitals")
            << "contacts.CSV" << QString() << QString() << 0 << QStringList { dialog, exported } << "contacts.CSV=csv";
        // Cancelling the dialog ends the export with no box and no file.
        QTest::newRow("cancelled") << QString() << QString() << QString() << 0 << QStringList { dialog } << QString();
    }

    void exportSuffixComesFromTheDialog()
    {
        QFETCH(QString, typed);
        QFETCH(QString, filter);
        QFETCH(QString, existing);
        QFETCH(int, overwrite);
        QFETCH(QStringList, transcript);
        QFETCH(QString, written);

        Screen screen;
        QVERIFY(screen.open());
        QVERIFY(screen.add(QStringLiteral("Alice"), kAlice));
        const QString dir = screen.fixture.filePath(QStringLiteral("exports"));
        QVERIFY(QDir().mkpath(dir));
        const QByteArray before = "left alone";
        if (!existing.isEmpty())
            QVERIFY(writeFile(dir + QLatin1Char('/') + existing, before));

        ModalDriver script;
        script.then([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            // An empty `typed` cancels by closing the dialog, as the "cancelled" row needs.
            if (!dialog || typed.isEmpty()) {
                modal->close();
                return;
            }
            if (!filter.isEmpty())
                dialog->selectNameFilter(filter);
            dialog->selectFile(dir + QLatin1Char('/') + typed);
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        });
        if (overwrite != 0)
            script.press(static_cast<QMessageBox::StandardButton>(overwrite));
        if (overwrite == QMessageBox::No)
            script.chooseFile(QString()); // the dialog is still open: cancel it
        if (!written.isEmpty())
            script.press(QMessageBox::Ok);
        button(*screen.widget, "exportContactsButton")->click();
        QVERIFY2(script.finished(), qPrintable(script.transcript().join(QStringLiteral(" / "))));
        // The directory exists only once this case has made it, so the expected text is completed
        // here.
        transcript.replaceInStrings(QStringLiteral("%E"), dir); // the export directory, made by this case
        QCOMPARE(script.transcript(), transcript);

        QStringList files = QDir(dir).entryList(QDir::Files);
        if (written.isEmpty()) {
            // With nothing written, the directory holds only the file that was there before, and
            // its bytes are unchanged.
            QCOMPARE(files, existing.isEmpty() ? QStringList() : QStringList { existing });
            if (!existing.isEmpty())
                QCOMPARE(readFile(dir + QLatin1Char('/') + existing), before);
            return;
        }
        const QString name = written.section(QLatin1Char('='), 0, 0);
        QCOMPARE(files, QStringList { name });
        const QByteArray bytes = readFile(dir + QLatin1Char('/') + name);
        if (written.endsWith(QLatin1String("=csv")))
            QVERIFY2(bytes.startsWith("label,address,note,created_at\n\"Alice\","), bytes.constData());
        else
            QVERIFY2(bytes.startsWith("{") && bytes.contains("\"version\": 2"), bytes.constData());
    }

    void exportFailureIsReported()
    {
        Screen screen;
        QVERIFY(screen.open());
        QVERIFY(screen.add(QStringLiteral("Alice"), kAlice));
        // A regular file stands where the directory should be, so no directory can be made there, even by root.
        const QString blocker = screen.fixture.filePath(QStringLiteral("not-a-directory"));
        QVERIFY(writeFile(blocker, "x"));
        // The parent of this path is a regular file, so the export must fail when it creates the
        // directory.
        const QString path = blocker + QStringLiteral("/contacts.json");
        ModalDriver script;
        script.chooseFile(path).press(QMessageBox::Ok);
        button(*screen.widget, "exportContactsButton")->click();
        QVERIFY2(script.finished(), qPrintable(script.transcript().join(QStringLiteral(" / "))));
        QCOMPARE(
            script.transcript(), QStringList({ exportDialog(), "Export Failed: Unable to create " + blocker + "." }));
    }

    void importCountsAndRefusals_data()
    {
        QTest::addColumn<QString>("fileName"); // empty: the file dialog is cancelled
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("choice"); // "Merge", "Replace", "Cancel" or empty (box closed)
        QTest::addColumn<QString>("outcome"); // the last box, if any
        QTest::addColumn<int>("validations");
        QTest::addColumn<QStringList>("labels");

        // A new contact, one the book holds under another label, the new one again, a row without label, an
        // address refused by its form alone (no process) and one that only the bridge refuses.
        const QByteArray rows = "label,address,note,created_at\n"
                                "\"Dave\",\""
            + kDave.toLatin1()
            + "\",\"new\",\"2024-05-01T10:00:00Z\"\n"
              "\"Alicia\",\""
            + kAlice.toLatin1()
            + "\",\"\",\"\"\n"
              "\"Dave twice\",\""
            + kDave.toLatin1()
            + "\",\"\",\"\"\n"
              "\"  \",\""
            + kCarol.toLatin1()
            + "\",\"no label\",\"\"\n"
              "\"Mallory\",\"slvn1forged\",\"\",\"\"\n"
              "\"Eve\",\""
            + kShortAccount.toLatin1() + "\",\"\",\"\"\n";
        const QStringList before { "Alice", "Bob" };
        // Merge imports only Dave and skips 5: Alicia's address is already held, Dave twice
        // repeats an address, one row has a blank label, Mallory fails the local form check, and
        // Eve is refused by the bridge. All rows take one bridge check.
        QTest::newRow("merge") << "rows.csv" << rows << "Merge"
                               << "Contacts Imported: Imported 1 contact(s); skipped 5." << 1
                               << QStringList { "Alice", "Bob", "Dave" };
        // Replace drops Alice first, so Alicia's address is free: 2 are imported and 4 skipped, in
        // file order Dave then Alicia.
        QTest::newRow("replace") << "rows.csv" << rows << "Replace"
                                 << "Contacts Imported: Imported 2 contact(s); skipped 4." << 1
                                 << QStringList { "Dave", "Alicia" };
        // Cancel, or closing the choice box, imports nothing and never reaches the bridge.
        QTest::newRow("choice cancelled") << "rows.csv" << rows << "Cancel" << QString() << 0 << before;
        QTest::newRow("choice box closed") << "rows.csv" << rows << QString() << QString() << 0 << before;
        QTest::newRow("file dialog cancelled") << QString() << QByteArray() << QString() << QString() << 0 << before;
        // A broken JSON file fails before any row is checked, so there is no bridge call and the
        // book is unchanged.
        QTest::newRow("unreadable JSON") << "broken.json" << QByteArray("{\"contacts\": [") << "Merge"
                                         << "Import Failed: Invalid JSON: unterminated array" << 0 << before;
    }

    void importCountsAndRefusals()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, choice);
        QFETCH(QString, outcome);
        QFETCH(int, validations);
        QFETCH(QStringList, labels);

        Screen screen;
        QVERIFY(screen.open());
        QVERIFY(screen.add(QStringLiteral("Alice"), kAlice));
        QVERIFY(screen.add(QStringLiteral("Bob"), kBob));
        // An empty path makes chooseFile cancel the file dialog, so no choice box follows.
        const QString path = fileName.isEmpty() ? QString() : screen.fixture.filePath(fileName);
        if (!path.isEmpty())
            QVERIFY(writeFile(path, content));
        screen.fixture.takeOps();

        ModalDriver script;
        QStringList expected { importDialog() };
        script.chooseFile(path);
        if (!path.isEmpty()) {
            script.pressText(choice);
            expected << kImportQuestion;
        }
        if (!outcome.isEmpty()) {
            script.press(QMessageBox::Ok);
            expected << outcome;
        }
        button(*screen.widget, "importContactsButton")->click();
        WAIT_FOR_SCREEN(*screen.widget, script);
        QCOMPARE(script.transcript(), expected);
        // `validations` counts bridge checks for the whole import: one process for all rows, or
        // none.
        QCOMPARE(screen.fixture.takeOps(), QStringList(validations, QStringLiteral("validate_address")));

        QStringList stored;
        for (const Contact& contact : screen.engine.listContacts(QString()))
            stored << contact.label;
        QCOMPARE(stored, labels);
        QStringList shown;
        for (int row = 0; row < rowCount(*screen.widget); ++row)
            shown << cell(*screen.widget, row, 0);
        // The table must show the book as it stands after the import, in the book's order.
        QCOMPARE(shown, labels);
    }

    void importChoiceOffersMergeReplaceAndCancel()
    {
        Screen screen;
        QVERIFY(screen.open());
        const QString path = screen.fixture.filePath(QStringLiteral("empty.json"));
        // An empty list is enough, because the test cancels at the choice box before anything is
        // read.
        QVERIFY(writeFile(path, "[]"));
        QString informative;
        QStringList buttons;
        QString dialogSetUp;
        ModalDriver script;
        script
            .then([&](QWidget* modal) {
                if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                    dialogSetUp = QDir(dialog->directory()).absolutePath() + QStringLiteral(" | ")
                        + dialog->nameFilters().join(QStringLiteral(";;"));
                    dialog->selectFile(path);
                    QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
                }
            })
            .then([&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box);
                informative = box->informativeText();
                for (QAbstractButton* b : box->buttons())
                    buttons << QStringLiteral("%1=%2").arg(b->text()).arg(box->buttonRole(b));
                buttons.sort();
                box->button(QMessageBox::Cancel)->click();
            });
        button(*screen.widget, "importContactsButton")->click();
        QVERIFY2(script.finished(), qPrintable(script.transcript().join(QStringLiteral(" / "))));
        QCOMPARE(dialogSetUp, QDir::homePath() + QStringLiteral(" | Contacts (*.json *.csv)"));
        QCOMPARE(informative,
            QStringLiteral("Choose Merge to keep existing contacts, or Replace to overwrite the local address book."));
        // Replace carries DestructiveRole and Cancel RejectRole, so the box's Escape maps to
        // Cancel.
        QCOMPARE(buttons,
            QStringList({ QStringLiteral("Cancel=%1").arg(QMessageBox::RejectRole),
                QStringLiteral("Merge=%1").arg(QMessageBox::AcceptRole),
                QStringLiteral("Replace=%1").arg(QMessageBox::DestructiveRole) }));
    }

    // The bridge is slow: the dialog's OK returns at once, the window goes on answering (a heartbeat timer
    // beats, the search filters the table) while Add and Edit wait for the verdict, and the verdict lands
    // on the text that was saved, whatever the table shows meanwhile.
    void saveWaitsForTheBridgeOffTheGuiThread_data()
    {
        QTest::addColumn<bool>("editing"); // edit Alice rather than add
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("refused"); // the dialog comes back after the verdict
        QTest::addColumn<QStringList>("book");
        // Alice has an empty note, so her entry ends with the separator.
        const QString alice = QStringLiteral("Alice|") + kAlice + QStringLiteral("|");
        QTest::newRow("added") << false << kBob << false
                               << QStringList { alice, "Bob (typed)|" + kBob + "|met at the market" };
        QTest::newRow("refused by the bridge") << false << kShortAccount << true << QStringList { alice };
        // Editing Alice keeps her address, because the field is read-only, but takes the typed
        // label and note.
        QTest::newRow("edited") << true << kAlice << false
                                << QStringList { "Bob (typed)|" + kAlice + "|met at the market" };
    }

    void saveWaitsForTheBridgeOffTheGuiThread()
    {
        QFETCH(bool, editing);
        QFETCH(QString, address);
        QFETCH(bool, refused);
        QFETCH(QStringList, book);

        Screen screen;
        QVERIFY(screen.open());
        QVERIFY(screen.add(QStringLiteral("Alice"), kAlice));
        // Delays the bridge's check of exactly the address this row saves by 600 ms, so the wait
        // can be observed.
        QVERIFY(screen.fixture.setValidateDelays({ { address, 600 } }));
        AddressBookWidget& widget = *screen.widget;
        screen.fixture.takeOps();

        int beats = 0;
        int beatsAtVerdict = -1;
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, this, [&beats] { ++beats; });
        // Records the beat count only at the first verdict: a signal for an add or update, or the
        // reopened dialog when refused.
        const auto verdict = [&beats, &beatsAtVerdict] {
            if (beatsAtVerdict < 0)
                beatsAtVerdict = beats;
        };
        connect(&screen.engine, &WalletEngine::contactAdded, this, verdict);
        connect(&screen.engine, &WalletEngine::contactUpdated, this, verdict);

        ModalDriver script;
        script.then(fillContact(QStringLiteral("Bob (typed)"), address, QStringLiteral("met at the market")));
        if (refused) {
            script.then([&](QWidget* modal) {
                verdict();
                qobject_cast<QDialog*>(modal)->reject();
            });
        }
        // A 10 ms timer counts how often the event loop runs while the check is pending.
        heartbeat.start(10);
        if (editing) {
            table(widget)->selectRow(0);
            button(widget, "editContactButton")->click();
        } else {
            button(widget, "addContactButton")->click();
        }
        // The click returns once the dialog has closed, while the check is still running: Add and
        // Import are off, and so is Edit.
        QVERIFY(!idle(widget));
        QVERIFY(!button(widget, "editContactButton")->isEnabled());
        auto* search = widget.findChild<QLineEdit*>(QStringLiteral("contactSearchEdit"));
        // The search still filters during the wait, which shows the table answers input.
        QTest::keyClicks(search, QStringLiteral("zzz"));
        QCOMPARE(rowCount(widget), 0);
        search->clear();
        QCOMPARE(rowCount(widget), 1);
        QVERIFY(!idle(widget));

        WAIT_FOR_SCREEN(widget, script);
        heartbeat.stop();
        const QStringList expected
            = refused ? QStringList { kAddDialog, kAddDialog } : QStringList { editing ? kEditDialog : kAddDialog };
        QCOMPARE(script.transcript(), expected);
        // More than 10 beats means the event loop ran for over about 100 ms before the verdict, so
        // the 600 ms check did not block it.
        QVERIFY2(beatsAtVerdict > 10, qPrintable(QString::number(beatsAtVerdict)));
        QCOMPARE(screen.fixture.takeOps(), QStringList { "validate_address" });
        QStringList stored;
        for (const Contact& contact : screen.engine.listContacts(QString()))
            stored << QStringList { contact.label, contact.address, contact.note }.join(QLatin1Char('|'));
        QCOMPARE(stored, book);
        QCOMPARE(rowCount(widget), book.size());
        // The last row's label matches the last stored contact, so the verdict updated the saved
        // text, not whatever the filter showed.
        QCOMPARE(cell(widget, book.size() - 1, 0), book.last().section(QLatin1Char('|'), 0, 0));
    }

    // A save the user confirmed is kept when the screen goes before the bridge has answered.
    void saveConfirmedBeforeTheScreenClosesIsKept()
    {
        Screen screen;
        QVERIFY(screen.open());
        QVERIFY(screen.fixture.setValidateDelays({ { kBob, 600 } }));
        ModalDriver script;
        script.then(fillContact(QStringLiteral("Bob"), kBob, QString()));
        button(*screen.widget, "addContactButton")->click();
        // Right after OK, the check is still pending and the book is empty.
        QVERIFY(!idle(*screen.widget));
        QVERIFY(screen.engine.listContacts(QString()).isEmpty());
        // Destroying the screen while the check runs must still complete the save. The book holds
        // Bob as soon as reset returns, with no events processed.
        screen.widget.reset();
        QCOMPARE(book(screen.engine).size(), 1);
        QCOMPARE(screen.engine.listContacts(QString()).first().label, QStringLiteral("Bob"));
    }

    void importChecksRowsOffTheGuiThread_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("expected");
        const QString alice = "Alice|" + kAlice + "|";
        const QString bob = "Bob|" + kBob + "|";
        const QString carol = "Carol|" + kCarol + "|from the file";
        const QString dave = "Dave|" + kDave + "|second row";
        // Merge adds Carol and Dave. It skips Eve, refused by the bridge, and Alicia, whose
        // address Alice holds. Bob, saved during the import, stays.
        QTest::newRow("merge") << "Merge"
                               << "Contacts Imported: Imported 2 contact(s); skipped 2."
                               << QStringList { alice, bob, carol, dave };
        // Replacing drops what the book held when the import began, never what was added since.
        QTest::newRow("replace")
            << "Replace"
            << "Contacts Imported: Imported 3 contact(s); skipped 1. Kept 1 contact(s) added while the import was "
               "running."
            << QStringList { carol, dave, "Alicia|" + kAlice + "|held already", bob };
    }

    // An import whose every row takes the bridge a while: the window answers meanwhile, Import waits, a
    // contact saved in between stays, and each row's verdict lands on that row's own label and note. The
    // rows are checked in one bridge process.
    void importChecksRowsOffTheGuiThread()
    {
        QFETCH(QString, choice);
        QFETCH(QString, outcome);
        QFETCH(QStringList, expected);
        Screen screen;
        QVERIFY(screen.open());
        QVERIFY(screen.add(QStringLiteral("Alice"), kAlice));
        // The file has no created_at column, and rows without it are still imported.
        const QByteArray rows = "label,address,note\n\"Carol\",\"" + kCarol.toLatin1() + "\",\"from the file\"\n"
            + "\"Eve\",\"" + kShortAccount.toLatin1() + "\",\"refused\"\n" + "\"Dave\",\"" + kDave.toLatin1()
            + "\",\"second row\"\n" + "\"Alicia\",\"" + kAlice.toLatin1() + "\",\"held already\"\n";
        const QString path = screen.fixture.filePath(QStringLiteral("slow.csv"));
        QVERIFY(writeFile(path, rows));
        // Each of these three addresses takes 300 ms to check; kAlice has no delay.
        QVERIFY(screen.fixture.setValidateDelays({ { kCarol, 300 }, { kShortAccount, 300 }, { kDave, 300 } }));
        AddressBookWidget& widget = *screen.widget;
        screen.fixture.takeOps();

        int beats = 0;
        int beatsAtFirstRow = -1;
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, this, [&beats] { ++beats; });
        // Records beats at the first added contact other than Bob's, which is the first row the
        // import saves.
        connect(&screen.engine, &WalletEngine::contactAdded, this, [&](const Contact& contact) {
            if (contact.address != kBob && beatsAtFirstRow < 0)
                beatsAtFirstRow = beats;
        });

        ModalDriver script;
        script.chooseFile(path).pressText(choice);
        heartbeat.start(10);
        button(widget, "importContactsButton")->click();
        // Import turns itself off at once, and nothing has been added yet.
        QVERIFY(!button(widget, "importContactsButton")->isEnabled());
        QVERIFY(book(screen.engine).size() == 1);

        // Saved while the import's rows are still being checked.
        script.then(fillContact(QStringLiteral("Bob"), kBob, QString())).press(QMessageBox::Ok);
        button(widget, "addContactButton")->click();
        // Waits until Bob's save has landed while Import is still off, so the save really happened
        // during the import.
        QTRY_COMPARE_WITH_TIMEOUT(screen.engine.listContacts(QString()).size(), 2, 20000);
        QVERIFY(!button(widget, "importContactsButton")->isEnabled());

        WAIT_FOR_SCREEN(widget, script);
        heartbeat.stop();
        QCOMPARE(script.transcript(), QStringList({ importDialog(), kImportQuestion, kAddDialog, outcome }));
        QVERIFY2(beatsAtFirstRow > 10, qPrintable(QString::number(beatsAtFirstRow)));
        QStringList stored;
        for (const Contact& contact : screen.engine.listContacts(QString()))
            stored << QStringList { contact.label, contact.address, contact.note }.join(QLatin1Char('|'));
        QCOMPARE(stored, expected);
        QCOMPARE(rowCount(widget), expected.size());
        QStringList saved;
        // The book is read back from disk, so the file holds the same contacts in the same order
        // as the engine.
        AddressBook reread;
        QVERIFY(reread.load(screen.fixture.dataDir() + QStringLiteral("/address_book.json")));
        for (const Contact& contact : reread.listContacts(QString()))
            saved << QStringList { contact.label, contact.address, contact.note }.join(QLatin1Char('|'));
        QCOMPARE(saved, expected);
        // The save's check, then one for every row of the import.
        QCOMPARE(screen.fixture.takeOps(), QStringList(2, QStringLiteral("validate_address")));
    }

    // An import announces every contact it adds, one signal each; the send screen's completer takes them in
    // with one rebuild, not one per contact.
    void importReachesTheSendCompleterAtOnce()
    {
        // 300 distinct addresses with no existing contact, to count signals and completer
        // rebuilds.
        const QStringList addresses = validAddresses(300);
        QCOMPARE(addresses.size(), 300);
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));
        WalletWidget wallet(&engine, nullptr, nullptr, nullptr);
        auto* send = wallet.findChild<SendWidget*>();
        QVERIFY(send);
        auto* completer = send->findChild<QCompleter*>(QStringLiteral("recipientCompleter"));
        QVERIFY(completer);
        // Lets the wallet widget's first builds run before the spies attach, so they count only
        // the import.
        QCoreApplication::processEvents();
        QSignalSpy resets(completer->model(), &QAbstractItemModel::modelReset);
        QSignalSpy added(&engine, &WalletEngine::contactAdded);

        QByteArray rows = "label,address\n";
        for (int i = 0; i < addresses.size(); ++i)
            rows += "Contact " + QByteArray::number(i) + "," + addresses.at(i).toLatin1() + "\n";
        const QString path = fixture.filePath(QStringLiteral("many.csv"));
        QVERIFY(writeFile(path, rows));
        fixture.takeOps();
        // The import is called on the engine directly, without the screen's dialogs.
        const ContactImportResult result = engine.importContactsFile(path, false);
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(result.imported, 300);
        QCOMPARE(added.count(), 300);
        // Whatever else the wallet asks the bridge meanwhile, the rows take a single check.
        QCOMPARE(fixture.takeOps().count(QStringLiteral("validate_address")), 1);
        QCoreApplication::processEvents();
        // At most one model reset for 300 added contacts, so the completer batches the signals.
        QVERIFY2(resets.count() <= 1, qPrintable(QString::number(resets.count())));

        auto* recipients = qobject_cast<RecipientCompleter*>(completer);
        QVERIFY(recipients);
        // Two entries per contact, "label <address>" and the bare address, so 300 contacts give
        // 600.
        QCOMPARE(recipients->entries().size(), 600);
        QCOMPARE(recipients->offeredFor(addresses.last()),
            QStringList({ "Contact 299 <" + addresses.last() + ">", addresses.last() }));
    }

    void contactAddedHereReachesTheSendCompleter()
    {
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));
        WalletWidget wallet(&engine, nullptr, nullptr, nullptr);
        // The address book screen that the wallet widget builds is the one driven here, so its add
        // reaches the send screen through the same engine.
        auto* screen = wallet.findChild<AddressBookWidget*>();
        auto* send = wallet.findChild<SendWidget*>();
        QVERIFY(screen && send);

        ModalDriver script;
        script.then(fillContact(QStringLiteral("Alice"), kAlice, QString()));
        button(*screen, "addContactButton")->click();
        WAIT_FOR_SCREEN(*screen, script);
        QCOMPARE(script.transcript(), QStringList { kAddDialog });
        QCOMPARE(rowCount(*screen), 1);

        auto* completer = send->findChild<RecipientCompleter*>(QStringLiteral("recipientCompleter"));
        QVERIFY(completer);
        // The contact is offered both with its label and as the bare address.
        QCOMPARE(completer->entries(), QStringList({ "Alice <" + kAlice + ">", kAlice }));
    }
};

SOLVANE_TEST(TestAddressBookWidget)
#include "TestAddressBookWidget.moc"
