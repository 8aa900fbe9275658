/*
 * Converts a contact to and from a JSON object with the keys label, address, note and created_at,
 * where created_at is ISO date text.
 */
#include "wallet/Contact.h"

#include <QJsonValue>

QJsonObject Contact::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("label"), label);
    object.insert(QStringLiteral("address"), address);
    object.insert(QStringLiteral("note"), note);
    object.insert(QStringLiteral("created_at"), createdAt.isValid() ? createdAt.toString(Qt::ISODate) : QString());
    return object;
}

Contact Contact::fromJson(const QJsonObject& object)
{
    Contact contact;
    contact.label = object.value(QStringLiteral("label")).toString();
    contact.address = object.value(QStringLiteral("address")).toString();

    const QJsonValue note = object.value(QStringLiteral("note"));
    // A "notes" string is used only when "note" is not a string.
    const QJsonValue notes = object.value(QStringLiteral("notes"));
    if (note.isString())
        contact.note = note.toString();
    else if (notes.isString())
        contact.note = notes.toString();

    contact.createdAt = QDateTime::fromString(object.value(QStringLiteral("created_at")).toString(), Qt::ISODate);
    // A missing or unparseable date becomes the current UTC time, so reading never yields an
    // invalid createdAt.
    if (!contact.createdAt.isValid())
        contact.createdAt = QDateTime::currentDateTimeUtc();
    return contact;
}
