/*
 * Gives each direction its stored word; a value outside the enum yields an empty string.
 */
#include "core/TxDirection.h"

QString TxDirection::word(Value direction)
{
    switch (direction) {
    case In:
        return QStringLiteral("in");
    case Out:
        return QStringLiteral("out");
    case Self:
        return QStringLiteral("self");
    }
    return QString();
}
