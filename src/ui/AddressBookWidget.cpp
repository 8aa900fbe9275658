/*
 * Shows the wallet's contacts in a table seen through a filter model driven by the search box,
 * with buttons to add, edit, delete, copy, import and export them. The table model is rebuilt from
 * the engine on account changes and after failures, and patched row by row from the engine's
 * contact signals otherwise. Checking a saved address and reading an import file each run on the
 * global thread pool behind a QFutureWatcher, whose finished signal reaches handleSaveChecked or
 * handleImportRead; these call finishSave or finishImport to apply the result on the GUI thread.
 * m_savePending and m_importPending mark a result still owed, so the destructor can apply it once
 * after waiting, and m_applyingImport mutes the per-contact signals while an import is merged.
 */
#include "ui/AddressBookWidget.h"

#include "ui/ContactDialog.h"
#include "ui/ContactFilterModel.h"
#include "ui/ContactForm.h"
#include "ui/ContactRow.h"
#include "ui/ContactTableModel.h"
#include "ui/common/PlainMessageBox.h"
#include "wallet/WalletEngine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {
// Gives the button an object name besides its text; the name is read as Latin-1 bytes.
QPushButton* namedButton(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}
} // namespace

// The models and watchers are children of this widget; the table shows m_filter, which sits over
// m_contacts.
AddressBookWidget::AddressBookWidget(WalletEngine* engine, QWidget* parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_contacts(new ContactTableModel(this))
    , m_filter(new ContactFilterModel(m_contacts, this))
    , m_saveWatcher(new QFutureWatcher<bool>(this))
    , m_importWatcher(new QFutureWatcher<ContactImportRows>(this))
{
    // setupUi ends in updateButtonState, which reads both watchers, so they must already exist
    // from the initializer list.
    setupUi();
    connect(m_saveWatcher, &QFutureWatcher<bool>::finished, this, &AddressBookWidget::handleSaveChecked);
    connect(m_importWatcher, &QFutureWatcher<ContactImportRows>::finished, this, &AddressBookWidget::handleImportRead);
    connect(m_engine, &WalletEngine::contactAdded, this, &AddressBookWidget::handleContactAdded);
    connect(m_engine, &WalletEngine::contactUpdated, this, &AddressBookWidget::handleContactUpdated);
    connect(m_engine, &WalletEngine::contactRemoved, this, &AddressBookWidget::handleContactRemoved);
    // Rows are built with ownAddresses(), taken from the account list, so any account change
    // rebuilds the whole book.
    connect(m_engine, &WalletEngine::accountAdded, this, &AddressBookWidget::refreshContacts);
    connect(m_engine, &WalletEngine::accountUpdated, this, &AddressBookWidget::refreshContacts);
    connect(m_engine, &WalletEngine::accountRemoved, this, &AddressBookWidget::refreshContacts);
}

AddressBookWidget::~AddressBookWidget()
{
    // Disconnecting first keeps a finished signal from reaching handleSaveChecked or
    // handleImportRead, and their message boxes, on a widget being destroyed.
    disconnect(m_saveWatcher, nullptr, this, nullptr);
    disconnect(m_importWatcher, nullptr, this, nullptr);
    // Blocks until both pool tasks end, so finishSave and finishImport find their futures
    // complete.
    m_saveWatcher->waitForFinished();
    m_importWatcher->waitForFinished();
    // What the user confirmed is kept even when the window closes before its check has ended.
    finishSave();
    // finishImport has no pending check of its own, unlike finishSave, so the check is made here.
    if (m_importPending)
        finishImport();
}

void AddressBookWidget::setupUi()
{
    auto* layout = new QVBoxLayout(this);

    auto* searchRow = new QHBoxLayout;
    auto* searchLabel = new QLabel(tr("Search:"), this);
    searchLabel->setObjectName(QStringLiteral("contactSearchLabel"));
    m_searchEdit = new QLineEdit(this);
    m_searchEdit->setObjectName(QStringLiteral("contactSearchEdit"));
    m_searchEdit->setPlaceholderText(tr("Filter by label or address..."));
    searchLabel->setBuddy(m_searchEdit);
    connect(m_searchEdit, &QLineEdit::textChanged, this, &AddressBookWidget::onSearchTextChanged);
    searchRow->addWidget(searchLabel);
    searchRow->addWidget(m_searchEdit);
    layout->addLayout(searchRow);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("contactsTable"));
    m_table->setModel(m_filter);
    // Every column but the note fits its contents, so a label and a shortened address show whole; the note
    // takes what is left. Only the rows in view are measured: measuring ten thousand on every change would
    // cost more than the change itself (a hidden table has no rows in view, hence setColumnsFitRows).
    QHeaderView* header = m_table->horizontalHeader();
    header->setResizeContentsPrecision(0);
    setColumnsFitRows(false);
    header->setSectionResizeMode(ContactTableModel::NoteColumn, QHeaderView::Stretch);
    header->setStretchLastSection(true);
    // Fixed row heights spare the vertical header from measuring rows as they come.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->setWordWrap(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Any cell opens the editor for the selected row; the index is passed on but ignored.
    connect(m_table, &QTableView::doubleClicked, this,
        [this](const QModelIndex& index) { onTableDoubleClicked(index.row(), index.column()); });
    // The selection model belongs to the model set above, so this connection must follow setModel;
    // another setModel would replace it.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &AddressBookWidget::onTableSelectionChanged);
    layout->addWidget(m_table);

    auto* buttons = new QHBoxLayout;
    m_addButton = namedButton(tr("Add Contact"), "addContactButton", this);
    m_editButton = namedButton(tr("Edit"), "editContactButton", this);
    m_deleteButton = namedButton(tr("Delete"), "deleteContactButton", this);
    m_copyButton = namedButton(tr("Copy Address"), "copyAddressButton", this);
    m_importButton = namedButton(tr("Import"), "importContactsButton", this);
    m_exportButton = namedButton(tr("Export"), "exportContactsButton", this);
    for (QPushButton* button :
        { m_addButton, m_editButton, m_deleteButton, m_copyButton, m_importButton, m_exportButton })
        buttons->addWidget(button);
    buttons->addStretch();
    connect(m_addButton, &QPushButton::clicked, this, &AddressBookWidget::onAddClicked);
    connect(m_editButton, &QPushButton::clicked, this, &AddressBookWidget::onEditClicked);
    connect(m_deleteButton, &QPushButton::clicked, this, &AddressBookWidget::onDeleteClicked);
    connect(m_copyButton, &QPushButton::clicked, this, &AddressBookWidget::onCopyAddressClicked);
    connect(m_importButton, &QPushButton::clicked, this, &AddressBookWidget::onImportClicked);
    connect(m_exportButton, &QPushButton::clicked, this, &AddressBookWidget::onExportClicked);
    layout->addLayout(buttons);

    // Nothing is selected yet, so Edit, Delete and Copy start disabled.
    updateButtonState();
}

// ResizeToContents measures the rows in view as soon as it is set; Interactive leaves the widths
// as they stand and lets the user drag them. The note column is not touched and keeps Stretch.
void AddressBookWidget::setColumnsFitRows(bool fit)
{
    const QHeaderView::ResizeMode mode = fit ? QHeaderView::ResizeToContents : QHeaderView::Interactive;
    QHeaderView* header = m_table->horizontalHeader();
    for (const int column :
        { ContactTableModel::LabelColumn, ContactTableModel::AddressColumn, ContactTableModel::TypeColumn })
        header->setSectionResizeMode(column, mode);
}

void AddressBookWidget::refitColumns()
{
    // The header measures its columns again when their mode is set, not when a row comes or changes.
    if (isVisible())
        setColumnsFitRows(true);
}

void AddressBookWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    setColumnsFitRows(true);
}

void AddressBookWidget::hideEvent(QHideEvent* event)
{
    // Switched off before hiding, so changes made while hidden leave the widths as last measured.
    setColumnsFitRows(false);
    QWidget::hideEvent(event);
}

void AddressBookWidget::refreshContacts()
{
    // The addresses given to showRegardless since the last rebuild are dropped before the rows are
    // replaced.
    m_filter->clearShownRegardless();
    m_contacts->setContacts(m_engine->listContacts(QString()), ownAddresses());
    // A reset does not report the selection it took away.
    updateButtonState();
}

QSet<QString> AddressBookWidget::ownAddresses() const
{
    return ContactRow::ownAddresses(m_engine->listAccounts());
}

QString AddressBookWidget::selectedContactAddress() const
{
    // Single selection means at most one row; the address is read through the filter index, and an
    // empty result means no contact is selected.
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return QString();
    return selected.first().data(ContactTableModel::AddressRole).toString();
}

// Add and Edit wait while a save check runs, since only one pending save is held; Delete and Copy
// do not touch it, Import waits only on its own read, and Export is never disabled.
void AddressBookWidget::updateButtonState()
{
    const bool selected = m_table->selectionModel()->hasSelection();
    const bool saving = m_saveWatcher->isRunning();
    m_addButton->setEnabled(!saving);
    m_editButton->setEnabled(selected && !saving);
    m_deleteButton->setEnabled(selected);
    m_copyButton->setEnabled(selected);
    m_importButton->setEnabled(!m_importWatcher->isRunning());
}

void AddressBookWidget::handleContactAdded(Contact contact)
{
    // finishImport sets m_applyingImport around the merge; handleImportRead rebuilds the table
    // afterwards instead.
    if (m_applyingImport)
        return;
    // The address is registered with the filter before the row is appended, so the filter already
    // has it when the row arrives.
    m_filter->showRegardless(contact.address);
    m_contacts->appendContact(contact, ownAddresses());
    refitColumns();
}

void AddressBookWidget::handleContactUpdated(Contact contact)
{
    // updateContact reports whether a row changed; only then are the columns measured again.
    if (!m_applyingImport && m_contacts->updateContact(contact, ownAddresses()))
        refitColumns();
}

void AddressBookWidget::handleContactRemoved(QString address)
{
    // A false result means no row held that address, and nothing else needs doing.
    if (m_applyingImport || !m_contacts->removeContact(address))
        return;
    updateButtonState();
}

void AddressBookWidget::onSearchTextChanged(QString text)
{
    m_filter->setSearchText(text);
    updateButtonState();
}

void AddressBookWidget::onTableSelectionChanged()
{
    // The search may have hidden the selected row, so the buttons follow the filter's selection.
    updateButtonState();
    const QString address = selectedContactAddress();
    // Clearing the selection emits nothing.
    if (!address.isEmpty())
        Q_EMIT contactSelected(address);
}

void AddressBookWidget::onTableDoubleClicked(int row, int column)
{
    Q_UNUSED(row);
    Q_UNUSED(column);
    // A double-click arrives even while Edit is disabled, which is why onEditClicked checks again.
    onEditClicked();
}

void AddressBookWidget::onAddClicked()
{
    if (!m_saveWatcher->isRunning())
        showAddEditDialog(QString());
}

void AddressBookWidget::onEditClicked()
{
    const QString address = selectedContactAddress();
    if (!address.isEmpty() && !m_saveWatcher->isRunning())
        showAddEditDialog(address);
}

void AddressBookWidget::onDeleteClicked()
{
    const QString address = selectedContactAddress();
    if (address.isEmpty())
        return;
    if (PlainMessageBox::ask(
            this, QMessageBox::Question, tr("Delete Contact"), tr("Delete this contact?"), QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // Taken before the call so failureText can tell whether removeContact left a new error.
    const QString errorBefore = m_engine->lastError();
    if (!m_engine->removeContact(address)) {
        const QString reason
            = ContactForm::failureText(errorBefore, m_engine->lastError(), tr("Failed to delete contact"));
        // The rows may no longer match the book after a failed delete, so it is rebuilt before the
        // warning.
        refreshContacts();
        PlainMessageBox::warning(this, tr("Error"), reason);
        return;
    }
    // A delete that succeeded can still leave a book warning to show.
    showBookWarning();
}

void AddressBookWidget::showBookWarning()
{
    const QString warning = m_engine->addressBookWarning();
    if (!warning.isEmpty())
        PlainMessageBox::warning(this, tr("Address Book"), warning);
}

void AddressBookWidget::onCopyAddressClicked()
{
    const QString address = selectedContactAddress();
    if (!address.isEmpty())
        QApplication::clipboard()->setText(address);
}

// Opens blank for an add, filled from the book for an edit, or refilled with what was typed plus
// the bridge's refusal. An edit whose address is no longer in the book opens empty.
void AddressBookWidget::showAddEditDialog(const QString& address, const PendingSave* typed, const QString& refusal)
{
    const bool editing = !address.isEmpty();
    // On the heap and watched: the screen, and the dialog with it, may go while the dialog is open.
    QPointer<ContactDialog> dialog = new ContactDialog(editing, this);
    if (typed) {
        dialog->setEntries(typed->label, typed->address, typed->note);
        dialog->showAddressProblem(refusal);
    } else if (editing) {
        for (const Contact& contact : m_engine->listContacts(QString())) {
            if (contact.address == address) {
                dialog->setEntries(contact.label, contact.address, contact.note);
                break;
            }
        }
    }

    const int answer = dialog->exec();
    // A null pointer means the dialog was destroyed during exec along with this widget, its
    // parent; nothing of this may be touched then.
    if (!dialog)
        return;
    // Read before the dialog is deleted.
    const ContactForm entry = dialog->form();
    delete dialog;
    // Only one save check runs at a time; an accepted dialog met by a running check is dropped.
    if (answer != QDialog::Accepted || m_saveWatcher->isRunning())
        return;

    // The dialog has checked what needs no bridge; the bridge's verdict comes from the pool.
    m_pendingSave = PendingSave { editing, address, entry.label(), entry.address(), entry.note() };
    m_savePending = true;
    // The task captures the engine pointer and an address copy, never this, and calls the const
    // validateAddress from a pool thread.
    const WalletEngine* engine = m_engine;
    const QString checked = entry.address();
    m_saveWatcher->setFuture(QtConcurrent::run(
        QThreadPool::globalInstance(), [engine, checked] { return engine->validateAddress(checked); }));
    updateButtonState();
}

void AddressBookWidget::handleSaveChecked()
{
    // The watcher has finished, so Add and Edit come back before any dialog opens.
    updateButtonState();
    const SaveOutcome outcome = finishSave();
    switch (outcome.kind) {
    case SaveOutcome::Kind::Nothing:
        return;
    case SaveOutcome::Kind::Saved:
        showBookWarning();
        return;
    case SaveOutcome::Kind::AddressRefused:
        // Nothing typed is lost: the dialog comes back as it was left, with the bridge's refusal.
        showAddEditDialog(outcome.entry.editing ? outcome.entry.key : QString(), &outcome.entry, outcome.problem);
        return;
    case SaveOutcome::Kind::BookRefused:
        // A change the book could not keep may already have been announced row by row: show the book as
        // it now stands rather than what the signals said.
        refreshContacts();
        PlainMessageBox::warning(this, tr("Error"), outcome.problem);
        return;
    }
}

AddressBookWidget::SaveOutcome AddressBookWidget::finishSave()
{
    SaveOutcome outcome;
    if (!m_savePending)
        return outcome;
    // Cleared before anything else, so a second call returns Nothing.
    m_savePending = false;
    const QFuture<bool> future = m_saveWatcher->future();
    outcome.entry = m_pendingSave;
    m_pendingSave = PendingSave();
    const PendingSave& entry = outcome.entry;
    // A future with no result is treated like a refused address.
    if (future.resultCount() == 0 || !future.result()) {
        outcome.kind = SaveOutcome::Kind::AddressRefused;
        outcome.problem = ContactForm::invalidAddressText();
        return outcome;
    }
    // Taken before the call for failureText, as in onDeleteClicked.
    const QString errorBefore = m_engine->lastError();
    // An edit keeps the contact's own address as its key, so saving can never move it to another one.
    const bool saved = entry.editing ? m_engine->updateCheckedContact(entry.key, entry.label, entry.note)
                                     : m_engine->addCheckedContact(entry.label, entry.address, entry.note);
    if (saved) {
        outcome.kind = SaveOutcome::Kind::Saved;
        return outcome;
    }
    outcome.kind = SaveOutcome::Kind::BookRefused;
    outcome.problem = ContactForm::failureText(errorBefore, m_engine->lastError(), tr("Failed to save contact"));
    return outcome;
}

void AddressBookWidget::onExportClicked()
{
    QFileDialog dialog(this, tr("Export Contacts"));
    dialog.setObjectName(QStringLiteral("exportContactsDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({ tr("JSON Files (*.json)"), tr("CSV Files (*.csv)") });
    // The dialog adds the suffix before its own overwrite question, so the question names the file that
    // will really be written. Native dialogs ask about the name as typed, hence Qt's own dialog here.
    dialog.setDefaultSuffix(QStringLiteral("json"));
    // The file is named solvane-address-book.json in the home folder unless the user picks
    // another.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDirectory(QDir::homePath());
    dialog.selectFile(QStringLiteral("solvane-address-book.json"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // value(0) gives an empty path when nothing was selected.
    const QString path = dialog.selectedFiles().value(0);
    if (path.isEmpty())
        return;

    const ContactExportResult result = m_engine->exportContactsFile(path);
    if (result.success) {
        PlainMessageBox::information(this, tr("Contacts Exported"), tr("Exported %1 contact(s).").arg(result.exported));
        return;
    }
    PlainMessageBox::warning(
        this, tr("Export Failed"), result.error.isEmpty() ? tr("Failed to export contacts.") : result.error);
}

void AddressBookWidget::onImportClicked()
{
    if (m_importWatcher->isRunning())
        return;
    const QString path
        = QFileDialog::getOpenFileName(this, tr("Import Contacts"), QDir::homePath(), tr("Contacts (*.json *.csv)"));
    if (path.isEmpty())
        return;

    QMessageBox box(QMessageBox::Question, tr("Import Contacts"),
        tr("Import the selected contacts file into the local address book."), QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(
        tr("Choose Merge to keep existing contacts, or Replace to overwrite the local address book."));
    QAbstractButton* merge = box.addButton(tr("Merge"), QMessageBox::AcceptRole);
    QAbstractButton* replace = box.addButton(tr("Replace"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    QAbstractButton* chosen = box.clickedButton();
    // Any answer but Merge or Replace, Cancel and Escape included, ends here.
    if (chosen != merge && chosen != replace)
        return;

    m_importReplaces = chosen == replace;
    // Set before the read starts, telling handleImportRead and the destructor that a result is
    // owed.
    m_importPending = true;
    // What the book holds now: whatever is added while the rows are checked is kept, Replace or Merge.
    m_importBookAtStart = m_engine->listContacts(QString());
    const WalletEngine* engine = m_engine;
    // Like the save check, the task captures the engine pointer and path, not this.
    m_importWatcher->setFuture(
        QtConcurrent::run(QThreadPool::globalInstance(), [engine, path] { return engine->readContactsImport(path); }));
    updateButtonState();
}

void AddressBookWidget::handleImportRead()
{
    // Re-enables Import now that the read has finished.
    updateButtonState();
    if (!m_importPending)
        return;
    const ContactImportResult result = finishImport();
    if (result.success) {
        // The merge's own contact signals were ignored, so the table is rebuilt from the book.
        refreshContacts();
        // For example 5 imported, 2 skipped and 1 kept gives "Imported 5 contact(s); skipped 2.
        // Kept 1 contact(s) added while the import was running."
        QString text = tr("Imported %1 contact(s); skipped %2.").arg(result.imported).arg(result.skipped);
        if (result.kept > 0)
            text += QLatin1Char(' ') + tr("Kept %1 contact(s) added while the import was running.").arg(result.kept);
        PlainMessageBox::information(this, tr("Contacts Imported"), text);
        showBookWarning();
        return;
    }
    PlainMessageBox::warning(
        this, tr("Import Failed"), result.error.isEmpty() ? tr("Failed to import contacts.") : result.error);
}

ContactImportResult AddressBookWidget::finishImport()
{
    m_importPending = false;
    const QFuture<ContactImportRows> future = m_importWatcher->future();
    // A read that left no result passes empty rows on, and finishContactsImport decides what that
    // means.
    const ContactImportRows rows = future.resultCount() > 0 ? future.result() : ContactImportRows();
    // The merge is made against the book as it stands now, with whatever was saved while the rows were
    // being checked. Its signals, one per contact, are left to the rebuild that follows.
    m_applyingImport = true;
    const ContactImportResult result = m_engine->finishContactsImport(rows, m_importReplaces, m_importBookAtStart);
    m_applyingImport = false;
    // The snapshot is needed only for this merge; clearing it frees it until the next import.
    m_importBookAtStart.clear();
    return result;
}
