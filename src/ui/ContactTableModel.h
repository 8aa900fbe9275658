#pragma once

#include "wallet/Contact.h"

#include <QAbstractTableModel>
#include <QList>
#include <QSet>
#include <QString>

#include <vector>

// The contacts of the address book as the address-book table shows them, one row per contact in the
// book's order. The texts are those of ContactRow; what a search compares is kept case-folded beside each
// row, so that filtering ten thousand contacts costs what filtering the list in memory does.
class ContactTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { LabelColumn = 0, AddressColumn, TypeColumn, NoteColumn, ColumnCount };
    // The full address, the row's key, on every cell of the row.
    static constexpr int AddressRole = Qt::UserRole;

    explicit ContactTableModel(QObject* parent = nullptr);

    // Replaces every row (one reset, whatever the number of contacts).
    void setContacts(const QList<Contact>& contacts, const QSet<QString>& ownAddresses);
    void appendContact(const Contact& contact, const QSet<QString>& ownAddresses);
    // The first row with the contact's address; false when there is none.
    bool updateContact(const Contact& contact, const QSet<QString>& ownAddresses);
    bool removeContact(const QString& address);
    // The first row with exactly this address, or -1.
    int rowOf(const QString& address) const;
    // Whether the row's label, address or note holds the text, which must already be case-folded
    // (QString::toCaseFolded): the address book's own filter, ignoring case.
    bool rowContains(int row, const QString& foldedText) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Entry {
        Contact contact;
        QString shownLabel;
        QString shownAddress;
        QString type;
        QString shownNote;
        QString foldedLabel;
        QString foldedAddress;
        QString foldedNote;
    };
    static Entry entryFor(const Contact& contact, const QSet<QString>& ownAddresses);

    // A std::vector moves its entries when it grows; a QVector of this struct would copy every one of them
    // at the next append.
    std::vector<Entry> m_entries;
};
