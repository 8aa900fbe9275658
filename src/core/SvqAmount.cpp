/*
 * Converts between SVQ text, spin-box doubles and base units. Parsing checks every multiplication
 * and addition against the qint64 maximum. Formatting splits the integer into whole SVQ and the
 * remainder, and rounding happens on those integers. largestValueNotAbove steps a double down
 * until its 9-decimal text parses to no more than the limit.
 */
#include "core/SvqAmount.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {
const qint64 kMaxBaseUnits = std::numeric_limits<qint64>::max();
const quint64 kUnitsPerSvq = static_cast<quint64>(SvqAmount::kBaseUnitsPerSvq);

// Whole SVQ and the base units below one SVQ, rounded to `decimals` places. The whole part of any sum
// of a few 64-bit balances fits: 2^64 units are only about 1.8e10 SVQ.
QString fixedText(quint64 whole, quint64 fraction, int decimals)
{
    decimals = qBound(0, decimals, int(SvqAmount::kDecimals));
    // The step is 10^(9 - decimals). With 2 decimals and a fraction of 987654321, step 10^7 gives
    // 98, and the remainder 7654321 rounds it to 99.
    quint64 step = 1;
    for (int i = decimals; i < SvqAmount::kDecimals; ++i)
        step *= 10;
    quint64 shown = fraction / step;
    if ((fraction % step) * 2 >= step && step > 1)
        ++shown;
    // A carry rolls into the whole part: 999600000 at 3 places rounds to 1000, which is 1 SVQ, so
    // whole grows by one and shown becomes 0.
    if (shown * step >= kUnitsPerSvq) {
        ++whole;
        shown = 0;
    }
    if (decimals == 0)
        return QString::number(whole);
    return QStringLiteral("%1.%2").arg(whole).arg(shown, decimals, 10, QLatin1Char('0'));
}
} // namespace

QString SvqAmount::textFromValue(double svq)
{
    return QString::number(svq, 'f', kDecimals);
}

bool SvqAmount::parse(const QString& text, qint64* baseUnits)
{
    // At least one whole digit is needed: "0." parses, but ".5", a sign, an exponent or ten
    // decimals do not.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+)(?:\\.([0-9]{0,9}))?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    bool ok = false;
    const qint64 whole = match.captured(1).toLongLong(&ok, 10);
    // The whole part is checked before the multiplication, so 9223372036 SVQ is the most it
    // accepts.
    if (!ok || whole > kMaxBaseUnits / kBaseUnitsPerSvq)
        return false;
    // The fraction is padded on the right: "5" becomes 500000000 units and an empty capture 0.
    const QString fraction = match.captured(2).leftJustified(kDecimals, QLatin1Char('0'));
    const qint64 fractionUnits = fraction.toLongLong(&ok, 10);
    if (!ok)
        return false;
    const qint64 wholeUnits = whole * kBaseUnitsPerSvq;
    // At the largest whole part, 9223372036000000000, the fraction may add at most 854775807.
    if (wholeUnits > kMaxBaseUnits - fractionUnits)
        return false;
    if (baseUnits)
        *baseUnits = wholeUnits + fractionUnits;
    return true;
}

qint64 SvqAmount::baseUnitsFromValue(double svq)
{
    if (!std::isfinite(svq) || svq <= 0)
        return 0;
    qint64 units = 0;
    return parse(textFromValue(svq), &units) ? units : 0;
}

QString SvqAmount::format(qint64 baseUnits)
{
    // Negating in unsigned arithmetic gives 2^63 for the smallest qint64, where signed negation
    // would overflow.
    const quint64 magnitude = baseUnits < 0 ? 0 - static_cast<quint64>(baseUnits) : static_cast<quint64>(baseUnits);
    const quint64 perSvq = static_cast<quint64>(kBaseUnitsPerSvq);
    return QStringLiteral("%1%2.%3")
        .arg(baseUnits < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / perSvq)
        .arg(magnitude % perSvq, kDecimals, 10, QLatin1Char('0'));
}

QString SvqAmount::formatFixed(quint64 baseUnits, int decimals)
{
    return fixedText(baseUnits / kUnitsPerSvq, baseUnits % kUnitsPerSvq, decimals);
}

QString SvqAmount::formatFixedSum(const QList<quint64>& amounts, int decimals)
{
    quint64 whole = 0;
    quint64 fraction = 0;
    for (const quint64 amount : amounts) {
        // Whole and fractional parts are summed apart, and the carry keeps the fraction below one
        // SVQ. 1500000000 and 1700000000 give whole 3 and fraction 200000000, so 3.2 SVQ.
        whole += amount / kUnitsPerSvq;
        fraction += amount % kUnitsPerSvq;
        if (fraction >= kUnitsPerSvq) {
            ++whole;
            fraction -= kUnitsPerSvq;
        }
    }
    return fixedText(whole, fraction, decimals);
}

double SvqAmount::largestValueNotAbove(qint64 limit)
{
    if (limit < 1)
        return 0.0;
    // What a spin box with 9 decimals makes of a value.
    const auto held = [](double svq) { return textFromValue(svq).toDouble(); };
    // The first guess is the limit's whole SVQ plus its fraction, held to what a 9-decimal text
    // keeps.
    double value = held(static_cast<double>(limit / kBaseUnitsPerSvq)
        + static_cast<double>(limit % kBaseUnitsPerSvq) / kBaseUnitsPerSvq);
    while (value > 0 && baseUnitsFromValue(value) > limit) {
        // If holding rounds the next lower double back up to the same value, one base unit is
        // taken off instead. The loop ends at a value within the limit or at 0.
        double lower = held(std::nextafter(value, 0.0));
        if (lower >= value)
            lower = held(value - 1.0 / kBaseUnitsPerSvq);
        value = lower;
    }
    return value;
}

qint64 SvqAmount::saturatingAdd(qint64 a, qint64 b)
{
    // This holds for a non-negative b, since the maximum minus b cannot overflow then.
    if (kMaxBaseUnits - b < a)
        return kMaxBaseUnits;
    return a + b;
}
