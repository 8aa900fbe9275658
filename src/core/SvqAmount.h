#pragma once

#include <QList>
#include <QString>

// Exact conversions between SVQ texts, spin-box values and base units (1 SVQ = 1,000,000,000). A spin-box
// value becomes its 9-decimal text once, and that text is parsed into the one integer every later step
// uses, so what is validated, confirmed, sent and recorded can never differ by a rounding.
class SvqAmount
{
public:
    static constexpr qint64 kBaseUnitsPerSvq = 1000000000;
    static constexpr int kDecimals = 9;

    // The value in fixed notation with 9 decimals, in the C locale whatever the user's locale.
    static QString textFromValue(double svq);
    // Digits with an optional point and at most 9 decimals; false for anything else or an overflow.
    static bool parse(const QString& text, qint64* baseUnits);
    // The base units of a spin-box value, through its 9-decimal text; 0 when it has none (negative, NaN).
    static qint64 baseUnitsFromValue(double svq);
    // Base units as SVQ text with 9 decimals, exactly from the integer.
    static QString format(qint64 baseUnits);
    // A balance (unsigned, as the node gives it) in SVQ with `decimals` places (0 to 9), rounded half up,
    // computed from the integer: a double holds only 15 to 17 digits, so 2^64 - 1 units through a double
    // would end in ...709553 at 6 places instead of ...709552.
    static QString formatFixed(quint64 baseUnits, int decimals);
    // The sum of the balances as formatFixed() gives it, exact where the sum passes 2^64 - 1 units too.
    static QString formatFixedSum(const QList<quint64>& amounts, int decimals);
    // The largest spin-box value (a double that keeps its own 9-decimal text) whose base units are not above
    // `limit`; 0 for a limit below one base unit. Above about 9 million SVQ doubles are coarser than a base
    // unit, so the value nearest to the limit may lie above it and a lower one is taken.
    static double largestValueNotAbove(qint64 limit);
    // For the non-negative amounts and reserves of a send: the largest value when the sum overflows.
    static qint64 saturatingAdd(qint64 a, qint64 b);
};
