/*
 * Support for address book tests: builds addresses of a chosen length, reads and writes whole
 * files as bytes, lists contact labels, and turns the book's signals into strings a test can
 * compare in order.
 */
#pragma once

#include "wallet/AddressBook.h"

#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace contacts_fixtures {

// An address of the book's alphabet: the prefix followed by `length - 5` copies of `fill`.
inline QString address(int length, QChar fill = QLatin1Char('q'))
{
    // For example, address(8) gives "slvn1qqq", so the length includes the prefix.
    return QStringLiteral("slvn1") + QString(length - 5, fill);
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as failure, just like a failed open.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QStringList labels(const QList<Contact>& contacts)
{
    QStringList result;
    for (const Contact& contact : contacts)
        result.append(contact.label);
    return result;
}

// Records the book's signals as "added:<address>:<label>", "updated:<address>:<label>" and "removed:<address>".
inline void recordSignals(AddressBook* book, QStringList* events)
{
    // With the book as context, the connections end when the book is destroyed, so the events list
    // must live at least as long as the book.
    QObject::connect(book, &AddressBook::contactAdded, book,
        [events](const Contact& c) { events->append(QStringLiteral("added:%1:%2").arg(c.address, c.label)); });
    QObject::connect(book, &AddressBook::contactUpdated, book,
        [events](const Contact& c) { events->append(QStringLiteral("updated:%1:%2").arg(c.address, c.label)); });
    QObject::connect(book, &AddressBook::contactRemoved, book,
        [events](const QString& a) { events->append(QStringLiteral("removed:%1").arg(a)); });
}

} // namespace contacts_fixtures
