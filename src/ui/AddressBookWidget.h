#pragma once

#include "wallet/Contact.h"
#include "wallet/ContactImportResult.h"
#include "wallet/ContactImportRows.h"

#include <QFutureWatcher>
#include <QSet>
#include <QString>
#include <QWidget>

struct ContactRow;
class QLineEdit;
class QPushButton;
class QTableWidget;
class WalletEngine;

// The "Address Book" tab: the contacts of the local address book with search, add, edit, delete, copy, and
// import and export of contacts files. Contacts whose address belongs to one of the wallet's accounts are
// marked "Own Address". Works whether or not the store is locked; all data goes through the engine.
// The bridge's address checks of a save and of an import run on the global thread pool, one job of each
// kind at a time (Add and Edit, or Import, stay off while theirs runs), so the window keeps answering.
class AddressBookWidget : public QWidget
{
    Q_OBJECT

public:
    AddressBookWidget(WalletEngine* engine, QWidget* parent = nullptr);
    // Waits for running checks: they call the engine, which outlives the screen.
    ~AddressBookWidget() override;

public Q_SLOTS:
    void refreshContacts();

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
    void setupUi();
    void updateButtonState();
    void appendContactRow(const Contact& contact, const QSet<QString>& ownAddresses);
    void updateContactRow(int row, const Contact& contact);
    void writeRow(int row, const ContactRow& contactRow);
    QSet<QString> ownAddresses() const;
    int findContactRow(const QString& address) const;
    QString selectedContactAddress() const;
    void showAddEditDialog(const QString& address);
    // The address book's word on the change just made (entries of a half-read file kept aside).
    void showBookWarning();
    void handleSaveChecked();
    void handleImportRead();
    // Apply a finished check: the save's warning text (empty when saved; `bookRefused` set when the book
    // itself refused the change), the import's result.
    QString finishSave(bool* bookRefused);
    ContactImportResult finishImport();

    struct PendingSave {
        bool editing = false;
        QString key; // the edited contact's own address
        QString label;
        QString address;
        QString note;
    };

    WalletEngine* m_engine = nullptr;
    QTableWidget* m_table = nullptr;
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
    bool m_importReplaces = false;
    bool m_importPending = false;
};
