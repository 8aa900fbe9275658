/*
 * Filters the contact table by case-folded search text and also keeps the rows whose address was
 * marked to show regardless. Each change of the text drops those marks and runs the filter again.
 */
#include "ui/ContactFilterModel.h"

#include "ui/ContactTableModel.h"

ContactFilterModel::ContactFilterModel(ContactTableModel* contacts, QObject* parent)
    : QSortFilterProxyModel(parent)
    , m_contacts(contacts)
{
    setSourceModel(contacts);
}

void ContactFilterModel::setSearchText(const QString& text)
{
    m_searchText = text;
    m_foldedText = text.toCaseFolded();
    // A new search starts from the text alone, so a contact added under the old search no longer
    // stays in view.
    m_shownRegardless.clear();
    invalidateFilter();
}

void ContactFilterModel::showRegardless(const QString& address)
{
    // invalidateFilter is not called, because the row is judged when the table inserts it and the
    // address is already in the set by then.
    m_shownRegardless.insert(address);
}

void ContactFilterModel::clearShownRegardless()
{
    if (m_shownRegardless.isEmpty())
        return;
    m_shownRegardless.clear();
    invalidateFilter();
}

bool ContactFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (sourceParent.isValid())
        return false;
    // The search text is used as typed, spaces included: a single space finds the contacts that hold one.
    if (m_foldedText.isEmpty() || m_contacts->rowContains(sourceRow, m_foldedText))
        return true;
    return !m_shownRegardless.isEmpty()
        && m_shownRegardless.contains(m_contacts->index(sourceRow, 0).data(ContactTableModel::AddressRole).toString());
}
