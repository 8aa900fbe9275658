#include "ui/AddressBookWidget.h"

#include "ui/ContactForm.h"
#include "ui/ContactRow.h"
#include "ui/transactions/PlainMessageBox.h"
#include "wallet/WalletEngine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {
enum Column { LabelColumn = 0, AddressColumn, TypeColumn, NoteColumn, ColumnCount };

const int kDialogMinimumWidth = 400;
const int kNoteEditMaximumHeight = 80;

QTableWidgetItem* cellItem(const QString& text, const QString& toolTip)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    if (!toolTip.isEmpty())
        item->setToolTip(toolTip);
    return item;
}

QPushButton* namedButton(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}
} // namespace

AddressBookWidget::AddressBookWidget(WalletEngine* engine, QWidget* parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_saveWatcher(new QFutureWatcher<bool>(this))
    , m_importWatcher(new QFutureWatcher<ContactImportRows>(this))
{
    setupUi();
    connect(m_saveWatcher, &QFutureWatcher<bool>::finished, this, &AddressBookWidget::handleSaveChecked);
    connect(m_importWatcher, &QFutureWatcher<ContactImportRows>::finished, this, &AddressBookWidget::handleImportRead);
    connect(m_engine, &WalletEngine::contactAdded, this, &AddressBookWidget::handleContactAdded);
    connect(m_engine, &WalletEngine::contactUpdated, this, &AddressBookWidget::handleContactUpdated);
    connect(m_engine, &WalletEngine::contactRemoved, this, &AddressBookWidget::handleContactRemoved);
    connect(m_engine, &WalletEngine::accountAdded, this, &AddressBookWidget::refreshContacts);
    connect(m_engine, &WalletEngine::accountUpdated, this, &AddressBookWidget::refreshContacts);
    connect(m_engine, &WalletEngine::accountRemoved, this, &AddressBookWidget::refreshContacts);
}

AddressBookWidget::~AddressBookWidget()
{
    disconnect(m_saveWatcher, nullptr, this, nullptr);
    disconnect(m_importWatcher, nullptr, this, nullptr);
    m_saveWatcher->waitForFinished();
    m_importWatcher->waitForFinished();
    // What the user confirmed is kept even when the window closes before its check has ended.
    finishSave(nullptr);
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

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("contactsTable"));
    m_table->setHorizontalHeaderLabels({ tr("Label"), tr("Address"), tr("Type"), tr("Note") });
    // Every column but the note fits its contents, so a label and a shortened address always show whole;
    // the note takes what is left.
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(LabelColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(AddressColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(TypeColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(NoteColumn, QHeaderView::Stretch);
    header->setStretchLastSection(true);
    m_table->setWordWrap(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &AddressBookWidget::onTableDoubleClicked);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &AddressBookWidget::onTableSelectionChanged);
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

    updateButtonState();
}

void AddressBookWidget::refreshContacts()
{
    const QSet<QString> own = ownAddresses();
    m_table->setRowCount(0);
    for (const Contact& contact : m_engine->listContacts(m_searchEdit->text()))
        appendContactRow(contact, own);
    // Removing the rows does not always report the lost selection.
    updateButtonState();
}

QSet<QString> AddressBookWidget::ownAddresses() const
{
    return ContactRow::ownAddresses(m_engine->listAccounts());
}

void AddressBookWidget::appendContactRow(const Contact& contact, const QSet<QString>& ownAddresses)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    writeRow(row, ContactRow::fromContact(contact, ownAddresses));
}

void AddressBookWidget::updateContactRow(int row, const Contact& contact)
{
    writeRow(row, ContactRow::fromContact(contact, ownAddresses()));
}

void AddressBookWidget::writeRow(int row, const ContactRow& contactRow)
{
    QTableWidgetItem* label = cellItem(contactRow.label, contactRow.labelToolTip);
    label->setData(Qt::UserRole, contactRow.address);
    m_table->setItem(row, LabelColumn, label);
    m_table->setItem(row, AddressColumn, cellItem(contactRow.shownAddress, contactRow.addressToolTip));
    m_table->setItem(row, TypeColumn, cellItem(contactRow.type, QString()));
    m_table->setItem(row, NoteColumn, cellItem(contactRow.note, contactRow.noteToolTip));
}

int AddressBookWidget::findContactRow(const QString& address) const
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem* item = m_table->item(row, LabelColumn);
        if (item && item->data(Qt::UserRole).toString() == address)
            return row;
    }
    return -1;
}

QString AddressBookWidget::selectedContactAddress() const
{
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return QString();
    const QTableWidgetItem* item = m_table->item(selected.first()->row(), LabelColumn);
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void AddressBookWidget::updateButtonState()
{
    const bool selected = !m_table->selectedItems().isEmpty();
    const bool saving = m_saveWatcher->isRunning();
    m_addButton->setEnabled(!saving);
    m_editButton->setEnabled(selected && !saving);
    m_deleteButton->setEnabled(selected);
    m_copyButton->setEnabled(selected);
    m_importButton->setEnabled(!m_importWatcher->isRunning());
}

void AddressBookWidget::handleContactAdded(Contact contact)
{
    appendContactRow(contact, ownAddresses());
}

void AddressBookWidget::handleContactUpdated(Contact contact)
{
    const int row = findContactRow(contact.address);
    if (row >= 0)
        updateContactRow(row, contact);
}

void AddressBookWidget::handleContactRemoved(QString address)
{
    const int row = findContactRow(address);
    if (row < 0)
        return;
    m_table->removeRow(row);
    updateButtonState();
}

void AddressBookWidget::onSearchTextChanged(QString text)
{
    Q_UNUSED(text);
    refreshContacts();
}

void AddressBookWidget::onTableSelectionChanged()
{
    updateButtonState();
    const QString address = selectedContactAddress();
    if (!address.isEmpty())
        Q_EMIT contactSelected(address);
}

void AddressBookWidget::onTableDoubleClicked(int row, int column)
{
    Q_UNUSED(row);
    Q_UNUSED(column);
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
    const QString errorBefore = m_engine->lastError();
    if (!m_engine->removeContact(address)) {
        const QString reason
            = ContactForm::failureText(errorBefore, m_engine->lastError(), tr("Failed to delete contact"));
        refreshContacts();
        PlainMessageBox::warning(this, tr("Error"), reason);
        return;
    }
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

void AddressBookWidget::showAddEditDialog(const QString& address)
{
    const bool editing = !address.isEmpty();
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("contactDialog"));
    dialog.setWindowTitle(editing ? tr("Edit Contact") : tr("Add Contact"));
    dialog.setModal(true);
    dialog.setMinimumWidth(kDialogMinimumWidth);

    auto* form = new QFormLayout;
    auto* labelEdit = new QLineEdit(&dialog);
    labelEdit->setObjectName(QStringLiteral("contactLabelEdit"));
    auto* addressEdit = new QLineEdit(&dialog);
    addressEdit->setObjectName(QStringLiteral("contactAddressEdit"));
    auto* noteEdit = new QPlainTextEdit(&dialog);
    noteEdit->setObjectName(QStringLiteral("contactNoteEdit"));
    noteEdit->setMaximumHeight(kNoteEditMaximumHeight);
    form->addRow(tr("Label:"), labelEdit);
    form->addRow(tr("Address:"), addressEdit);
    form->addRow(tr("Note:"), noteEdit);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->setObjectName(QStringLiteral("contactDialogButtons"));
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);

    if (editing) {
        for (const Contact& contact : m_engine->listContacts(QString())) {
            if (contact.address == address) {
                labelEdit->setText(contact.label);
                addressEdit->setText(contact.address);
                noteEdit->setPlainText(contact.note);
                break;
            }
        }
        addressEdit->setReadOnly(true);
    }

    if (dialog.exec() != QDialog::Accepted || m_saveWatcher->isRunning())
        return;
    const ContactForm entry(labelEdit->text(), addressEdit->text(), noteEdit->toPlainText());

    const QString problem = entry.localProblem();
    if (!problem.isEmpty()) {
        PlainMessageBox::warning(this, tr("Error"), problem);
        return;
    }
    m_pendingSave = PendingSave { editing, address, entry.label(), entry.address(), entry.note() };
    m_savePending = true;
    const WalletEngine* engine = m_engine;
    const QString checked = entry.address();
    m_saveWatcher->setFuture(QtConcurrent::run(
        QThreadPool::globalInstance(), [engine, checked] { return engine->validateAddress(checked); }));
    updateButtonState();
}

void AddressBookWidget::handleSaveChecked()
{
    updateButtonState();
    bool bookRefused = false;
    const QString problem = finishSave(&bookRefused);
    if (problem.isEmpty()) {
        showBookWarning();
        return;
    }
    // A change the book could not keep may already have been announced row by row: show the book as it
    // now stands rather than what the signals said.
    if (bookRefused)
        refreshContacts();
    PlainMessageBox::warning(this, tr("Error"), problem);
}

QString AddressBookWidget::finishSave(bool* bookRefused)
{
    if (!m_savePending)
        return QString();
    m_savePending = false;
    const QFuture<bool> future = m_saveWatcher->future();
    const PendingSave entry = m_pendingSave;
    m_pendingSave = PendingSave();
    if (future.resultCount() == 0 || !future.result())
        return ContactForm::invalidAddressText();
    const QString errorBefore = m_engine->lastError();
    // An edit keeps the contact's own address as its key, so saving can never move it to another one.
    const bool saved = entry.editing ? m_engine->updateCheckedContact(entry.key, entry.label, entry.note)
                                     : m_engine->addCheckedContact(entry.label, entry.address, entry.note);
    if (saved)
        return QString();
    if (bookRefused)
        *bookRefused = true;
    return ContactForm::failureText(errorBefore, m_engine->lastError(), tr("Failed to save contact"));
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
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDirectory(QDir::homePath());
    dialog.selectFile(QStringLiteral("solvane-address-book.json"));
    if (dialog.exec() != QDialog::Accepted)
        return;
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
    if (chosen != merge && chosen != replace)
        return;

    m_importReplaces = chosen == replace;
    m_importPending = true;
    const WalletEngine* engine = m_engine;
    m_importWatcher->setFuture(
        QtConcurrent::run(QThreadPool::globalInstance(), [engine, path] { return engine->readContactsImport(path); }));
    updateButtonState();
}

void AddressBookWidget::handleImportRead()
{
    updateButtonState();
    if (!m_importPending)
        return;
    const ContactImportResult result = finishImport();
    if (result.success) {
        refreshContacts();
        PlainMessageBox::information(this, tr("Contacts Imported"),
            tr("Imported %1 contact(s); skipped %2.").arg(result.imported).arg(result.skipped));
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
    const ContactImportRows rows = future.resultCount() > 0 ? future.result() : ContactImportRows();
    // The merge is made against the book as it stands now, with whatever was saved while the rows were
    // being checked.
    return m_engine->finishContactsImport(rows, m_importReplaces);
}
