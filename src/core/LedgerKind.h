#pragma once

#include <QString>

// The kinds of ledger rows, with the words wallet.db stores in their "type" column, and the one asset.
class LedgerKind
{
public:
    enum Value { Available, PendingIn, PendingOut, FeeReserved };

    static QString word(Value kind);
    static QString asset() { return QStringLiteral("SVQ"); }
};
