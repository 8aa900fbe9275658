#pragma once

#include <QMetaType>
#include <QString>

// The node's balance of one address, in base units (1 SVQ = 1,000,000,000).
struct Balance {
    QString address;
    quint64 amount = 0;
    QString symbol = QStringLiteral("SVQ");
    bool syncing = false;
};

Q_DECLARE_METATYPE(Balance)
