#pragma once

#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>

class ContactTableModel;

// The address-book table's search: the rows of a ContactTableModel whose label, address or note holds the
// search text, ignoring case, in the book's order. A search key filters the rows already built instead of
// rebuilding them. A contact added since the search text last changed shows whatever the text, so that a
// contact saved while a search is active is seen to arrive.
class ContactFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit ContactFilterModel(ContactTableModel* contacts, QObject* parent = nullptr);

    void setSearchText(const QString& text);
    QString searchText() const { return m_searchText; }
    // Called before the contact's row is added.
    void showRegardless(const QString& address);
    // Back to the search text alone, as after a rebuild.
    void clearShownRegardless();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    ContactTableModel* m_contacts = nullptr;
    QString m_searchText;
    QString m_foldedText;
    QSet<QString> m_shownRegardless;
};
