#pragma once

#include "wallet/Contact.h"
#include "wallet/ContactImportResult.h"
#include "wallet/ContactImportRows.h"

#include <QFutureWatcher>
#include <QSet>
#include <QString>
#include <QWidget>

class ContactFilterModel;
class ContactTableModel;
class QLineEdit;
class QPushButton;
class QTableView;
class WalletEngine;

// The "Address Book" tab: the contacts of the local address book with search, add, edit, delete, copy, and
// import and export of contacts files. Contacts whose address belongs to one of the wallet's accounts are
// marked "Own Address". Works whether or not the store is locked; all data goes through the engine.
// The bridge's address checks of a save and of an import run on the global thread pool, one job of each
// kind at a time (Add and Edit, or Import, stay off while theirs runs), so the window keeps answering.
// The table is a view over the whole book; the search filters its rows rather than rebuilding them, so
// it keeps pace with typing at ten thousand contacts.
class AddressBookWidget : public QWidget
{
    Q_OBJECT

public:
    AddressBookWidget(WalletEngine* engine, QWidget* parent = nullptr);
    // Waits for running checks: they call the engine, which outlives the screen.
    ~AddressBookWidget() override;

public Q_SLOTS:
    void refreshContacts();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

Q_SIGNALS:
    void contactSelected(QString address);

private Q_SLOTS:
    void onAddClicked();
    void onEditClicked();
    void onDeleteClicked();
    void onCopyAddressClicked();
    void onImportClicked();
    void onExportClicked();
    void onSearchTextChanged(QString text);
    void onTableSelectionChanged();
    void onTableDoubleClicked(int row, int column);
    void handleContactAdded(Contact contact);
    void handleContactUpdated(Contact contact);
    void handleContactRemoved(QString address);

private:
    struct PendingSave {
        bool editing = false;
        QString key; // the edited contact's own address
        QString label;
        QString address;
        QString note;
    };
    struct SaveOutcome {
        enum class Kind { Nothing, Saved, AddressRefused, BookRefused };
        Kind kind = Kind::Nothing;
        QString problem;
        PendingSave entry;
    };

    void setupUi();
    // Label, address and type columns as wide as the rows in view while the table shows; kept as they are
    // while it is hidden, when every row would be measured on every change.
    void setColumnsFitRows(bool fit);
    void refitColumns();
    void updateButtonState();
    QSet<QString> ownAddresses() const;
    QString selectedContactAddress() const;
    // `typed` and `refusal`: the dialog opened again with what was typed and why the address was refused.
    void showAddEditDialog(
        const QString& address, const PendingSave* typed = nullptr, const QString& refusal = QString());
    // The address book's word on the change just made (entries of a half-read file kept aside).
    void showBookWarning();
    void handleSaveChecked();
    void handleImportRead();
    // Apply a finished check: the save with what became of it, the import's result.
    SaveOutcome finishSave();
    ContactImportResult finishImport();

    WalletEngine* m_engine = nullptr;
    ContactTableModel* m_contacts = nullptr;
    ContactFilterModel* m_filter = nullptr;
    QTableView* m_table = nullptr;
    QLineEdit* m_searchEdit = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_copyButton = nullptr;
    QPushButton* m_importButton = nullptr;
    QPushButton* m_exportButton = nullptr;
    QFutureWatcher<bool>* m_saveWatcher = nullptr;
    QFutureWatcher<ContactImportRows>* m_importWatcher = nullptr;
    PendingSave m_pendingSave;
    bool m_savePending = false;
    QList<Contact> m_importBookAtStart;
    bool m_importReplaces = false;
    bool m_importPending = false;
    // While an import is applied: its contact signals, one per contact, make way for one rebuild after it.
    bool m_applyingImport = false;
};
