/*
 * Converts SVQ amounts between doubles, decimal text and whole base units, and sizes fee reserves.
 * parse() is the only text-to-units path, and baseUnitsFromValue() goes through textFromValue()
 * and parse(), so a double yields exactly the units its shown text names. format() goes the other
 * way without any floating point. The arithmetic helpers clamp at the qint64 maximum instead of
 * overflowing.
 */
#include "ui/transactions/SvqAmount.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {
const qint64 kMaxBaseUnits = std::numeric_limits<qint64>::max();
} // namespace

QString SvqAmount::textFromValue(double svq)
{
    return QString::number(svq, 'f', kDecimals);
}

bool SvqAmount::parse(const QString& text, qint64* baseUnits)
{
    // Digits, then an optional point with at most nine digits: no sign, exponent or spaces, so
    // negative text never parses.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+)(?:\\.([0-9]{0,9}))?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    bool ok = false;
    const qint64 whole = match.captured(1).toLongLong(&ok, 10);
    // Checked before multiplying, so whole * kBaseUnitsPerSvq below cannot overflow.
    if (!ok || whole > kMaxBaseUnits / kBaseUnitsPerSvq)
        return false;
    // Pads on the right to kDecimals digits, so "2.05" gives "05" followed by zeros, which is 5 ×
    // 10^(kDecimals−2) units. An empty capture ("2" or "2.") becomes all zeros.
    const QString fraction = match.captured(2).leftJustified(kDecimals, QLatin1Char('0'));
    const qint64 fractionUnits = fraction.toLongLong(&ok, 10);
    if (!ok)
        return false;
    const qint64 wholeUnits = whole * kBaseUnitsPerSvq;
    // Written as a subtraction so that the check itself cannot overflow.
    if (wholeUnits > kMaxBaseUnits - fractionUnits)
        return false;
    if (baseUnits)
        *baseUnits = wholeUnits + fractionUnits;
    return true;
}

qint64 SvqAmount::baseUnitsFromValue(double svq)
{
    // NaN, infinities, zero and negatives all count as no amount.
    if (!std::isfinite(svq) || svq <= 0)
        return 0;
    qint64 units = 0;
    return parse(textFromValue(svq), &units) ? units : 0;
}

QString SvqAmount::format(qint64 baseUnits)
{
    // Negates in unsigned arithmetic, so the qint64 minimum formats without signed overflow.
    const quint64 magnitude = baseUnits < 0 ? 0 - static_cast<quint64>(baseUnits) : static_cast<quint64>(baseUnits);
    const quint64 perSvq = static_cast<quint64>(kBaseUnitsPerSvq);
    return QStringLiteral("%1%2.%3")
        .arg(baseUnits < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / perSvq)
        .arg(magnitude % perSvq, kDecimals, 10, QLatin1Char('0'));
}

double SvqAmount::largestValueNotAbove(qint64 limit)
{
    if (limit < 1)
        return 0.0;
    // What a spin box with 9 decimals makes of a value.
    const auto held = [](double svq) { return textFromValue(svq).toDouble(); };
    double value = held(static_cast<double>(limit / kBaseUnitsPerSvq)
        + static_cast<double>(limit % kBaseUnitsPerSvq) / kBaseUnitsPerSvq);
    // Each step rounds through text, because the spin box keeps only the text value. nextafter()
    // may round back to the same text, so the loop then drops by one whole base unit.
    while (value > 0 && baseUnitsFromValue(value) > limit) {
        double lower = held(std::nextafter(value, 0.0));
        if (lower >= value)
            lower = held(value - 1.0 / kBaseUnitsPerSvq);
        value = lower;
    }
    return value;
}

qint64 SvqAmount::feeReserve(qint64 maxFeePerGas)
{
    if (maxFeePerGas < 1)
        return 0;
    // Division instead of multiplication tests for overflow; an overflowing reserve saturates at
    // the maximum.
    if (kMaxBaseUnits / maxFeePerGas < kTransferGasLimit)
        return kMaxBaseUnits;
    return maxFeePerGas * kTransferGasLimit;
}

qint64 SvqAmount::saturatingAdd(qint64 a, qint64 b)
{
    // Clamps any sum that would exceed the qint64 maximum to that maximum.
    if (kMaxBaseUnits - b < a)
        return kMaxBaseUnits;
    return a + b;
}
