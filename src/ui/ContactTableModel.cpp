/*
 * Keeps one Entry per contact in a vector in book order. The shown texts and the case-folded
 * copies are worked out once, when the row is made, so display and search only read stored
 * strings. setContacts resets the whole model. appendContact, updateContact and removeContact each
 * change one row, found by a linear scan over addresses. Tool tips are escaped only when data is
 * asked for them.
 */
#include "ui/ContactTableModel.h"

#include "ui/ContactRow.h"

#include <QCoreApplication>

namespace {
const std::size_t kSpareRows = 64;
} // namespace

ContactTableModel::ContactTableModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

ContactTableModel::Entry ContactTableModel::entryFor(const Contact& contact, const QSet<QString>& ownAddresses)
{
    Entry entry;
    entry.contact = contact;
    entry.shownLabel = ContactRow::oneLine(contact.label);
    entry.shownAddress = ContactRow::formatAddress(contact.address);
    entry.type = ContactRow::typeFor(contact.address, ownAddresses);
    entry.shownNote = ContactRow::shortNote(contact.note);
    entry.foldedLabel = contact.label.toCaseFolded();
    entry.foldedAddress = contact.address.toCaseFolded();
    entry.foldedNote = contact.note.toCaseFolded();
    return entry;
}

void ContactTableModel::setContacts(const QList<Contact>& contacts, const QSet<QString>& ownAddresses)
{
    beginResetModel();
    m_entries.clear();
    // Room for the contacts added until the next rebuild, so that adding one never moves them all.
    m_entries.reserve(contacts.size() + contacts.size() / 4 + kSpareRows);
    for (const Contact& contact : contacts)
        m_entries.push_back(entryFor(contact, ownAddresses));
    endResetModel();
}

void ContactTableModel::appendContact(const Contact& contact, const QSet<QString>& ownAddresses)
{
    // The new row goes at the end, where push_back puts it. The insert notifications let the
    // filter and the view handle only that row.
    const int row = static_cast<int>(m_entries.size());
    beginInsertRows(QModelIndex(), row, row);
    m_entries.push_back(entryFor(contact, ownAddresses));
    endInsertRows();
}

bool ContactTableModel::updateContact(const Contact& contact, const QSet<QString>& ownAddresses)
{
    const int row = rowOf(contact.address);
    if (row < 0)
        return false;
    // The row keeps its place and only its cells change, so one dataChanged over all columns is
    // enough.
    m_entries[row] = entryFor(contact, ownAddresses);
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
    return true;
}

bool ContactTableModel::removeContact(const QString& address)
{
    const int row = rowOf(address);
    if (row < 0)
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    m_entries.erase(m_entries.begin() + row);
    endRemoveRows();
    return true;
}

int ContactTableModel::rowOf(const QString& address) const
{
    // The scan is linear in the number of rows. With duplicate addresses, only the first match is
    // ever updated or removed.
    for (int row = 0; row < rowCount(); ++row) {
        if (m_entries[row].contact.address == address)
            return row;
    }
    return -1;
}

bool ContactTableModel::rowContains(int row, const QString& foldedText) const
{
    // The row must be valid; the filter model calls this only with source rows it was given.
    const Entry& entry = m_entries[row];
    return entry.foldedLabel.contains(foldedText) || entry.foldedAddress.contains(foldedText)
        || entry.foldedNote.contains(foldedText);
}

int ContactTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

int ContactTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ContactTableModel::data(const QModelIndex& index, int role) const
{
    // A row past the end gives an empty value instead of reading outside the vector.
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const Entry& entry = m_entries[index.row()];
    // Answered for every column, so the row's address can be read from any cell.
    if (role == AddressRole)
        return entry.contact.address;
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case LabelColumn:
            return entry.shownLabel;
        case AddressColumn:
            return entry.shownAddress;
        case TypeColumn:
            return entry.type;
        case NoteColumn:
            return entry.shownNote;
        default:
            return QVariant();
        }
    }
    if (role == Qt::ToolTipRole) {
        // Built when asked for: escaping every label, address and note up front would cost more than the
        // whole rest of a rebuild.
        switch (index.column()) {
        case LabelColumn:
            return ContactRow::plainToolTip(entry.contact.label);
        case AddressColumn:
            return ContactRow::plainToolTip(entry.contact.address);
        case NoteColumn:
            return ContactRow::plainToolTip(entry.contact.note);
        default:
            return QVariant();
        }
    }
    return QVariant();
}

QVariant ContactTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and every role other than display fall back to the base class.
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case LabelColumn:
        return QCoreApplication::translate("AddressBookWidget", "Label");
    case AddressColumn:
        return QCoreApplication::translate("AddressBookWidget", "Address");
    case TypeColumn:
        return QCoreApplication::translate("AddressBookWidget", "Type");
    case NoteColumn:
        return QCoreApplication::translate("AddressBookWidget", "Note");
    default:
        return QVariant();
    }
}

Qt::ItemFlags ContactTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // No cell is editable; rows change only through the set, append, update and remove calls.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
