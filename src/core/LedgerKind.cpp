/*
 * Maps each ledger kind to the upper-case word it is stored as. A value outside the enum gives an
 * empty string.
 */
#include "core/LedgerKind.h"

QString LedgerKind::word(Value kind)
{
    switch (kind) {
    case Available:
        return QStringLiteral("AVAILABLE");
    case PendingIn:
        return QStringLiteral("PENDING_IN");
    case PendingOut:
        return QStringLiteral("PENDING_OUT");
    case FeeReserved:
        return QStringLiteral("FEE_RESERVED");
    }
    return QString();
}
