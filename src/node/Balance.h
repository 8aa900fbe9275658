#pragma once

#include <QMetaType>
#include <QString>

// The node's balance of one address, in base units (1 SVQ = 1,000,000,000).
struct Balance {
    // Whether `amount` is a balance at all: Unknown until the node has answered with one for the address,
    // LastKnown while the latest exchange for it failed (node unreachable, answer refused or unreadable).
    enum class Freshness { Unknown, Current, LastKnown };

    QString address;
    quint64 amount = 0;
    QString symbol = QStringLiteral("SVQ");
    bool syncing = false;
    Freshness freshness = Freshness::Unknown;
};

Q_DECLARE_METATYPE(Balance)
