#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

// One address-book entry; the address is its identity.
struct Contact {
    QString label;
    QString address;
    QString note;
    QDateTime createdAt;

    QJsonObject toJson() const;
    static Contact fromJson(const QJsonObject& object);
};

Q_DECLARE_METATYPE(Contact)
