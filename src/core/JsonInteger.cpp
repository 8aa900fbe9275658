/*
 * Reads JSON values into 64-bit integers under per-field Rules. Text goes through textDigits,
 * which trims it, strips a hex prefix and can check every character, and then through Qt's
 * toLongLong or toULongLong. A number the JSON reader kept as an integer is taken as it is. Any
 * other double passes through wholeNumber and a range check against 2^63 or 2^64. Any other JSON
 * type, or a type the rules switch off, gives nothing.
 */
#include "core/JsonInteger.h"

#include <QString>
#include <QVariant>

#include <cmath>
#include <type_traits>

namespace {
// 2^63 and 2^64: the first doubles that a signed and an unsigned 64-bit integer cannot hold.
const double kSignedLimit = 9223372036854775808.0;
const double kUnsignedLimit = 18446744073709551616.0;

// A LongLong variant means the reader kept the number as an integer, so toInteger reads it exactly
// instead of rounding it through a double above 2^53.
bool keptAsInteger(const QJsonValue& value)
{
    return value.toVariant().typeId() == QMetaType::LongLong;
}

// The digits to convert and their base, or false when the text breaks the rules before any conversion.
bool textDigits(const QJsonValue& value, const JsonInteger::Rules& rules, QString* digits, int* base)
{
    const QString text = rules.trimText ? value.toString().trimmed() : value.toString();
    bool hex = false;
    // Under LowerCasePrefix, "0X1f" is not hexadecimal. It stays whole and goes to base 10, where
    // the conversion fails.
    if (rules.hex == JsonInteger::Hex::LowerCasePrefix)
        hex = text.startsWith(QLatin1String("0x"));
    else if (rules.hex == JsonInteger::Hex::AnyCasePrefix)
        hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    *digits = hex ? text.mid(2) : text;
    *base = hex ? 16 : 10;
    if (!rules.digitsOnly)
        return true;
    // A bare "0x" leaves no digits, so it is refused here.
    if (digits->isEmpty())
        return false;
    for (const QChar c : *digits) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const bool hexLetter
            = (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        // A hex letter counts only after a hex prefix, so "1f" under decimal rules fails here.
        if (!digit && !(hex && hexLetter))
            return false;
    }
    return true;
}

template<typename T> std::optional<T> fromText(const QJsonValue& value, const JsonInteger::Rules& rules)
{
    QString digits;
    int base = 10;
    if (!textDigits(value, rules, &digits, &base))
        return std::nullopt;
    bool ok = false;
    T result = 0;
    if constexpr (std::is_signed_v<T>)
        result = digits.toLongLong(&ok, base);
    else
        result = digits.toULongLong(&ok, base);
    return ok ? std::optional<T>(result) : std::nullopt;
}

// A double as the rules take it, or NaN when they refuse it.
double wholeNumber(double number, const JsonInteger::Rules& rules)
{
    if (!std::isfinite(number))
        return std::nan("");
    const double whole = std::trunc(number);
    // 2.5 gives 2 under Truncated and NaN under Refused.
    if (rules.fraction == JsonInteger::Fraction::Refused && whole != number)
        return std::nan("");
    return whole;
}
} // namespace

std::optional<qint64> JsonInteger::readSigned(const QJsonValue& value, const Rules& rules)
{
    if (value.isString() && rules.text)
        return fromText<qint64>(value, rules);
    if (value.isDouble() && rules.numbers) {
        if (keptAsInteger(value))
            return value.toInteger();
        const double whole = wholeNumber(value.toDouble(), rules);
        // Written negated so that NaN fails, since every comparison with NaN is false. -2^63
        // passes but 2^63 does not, so 9.3e18 is refused.
        if (!(whole >= -kSignedLimit && whole < kSignedLimit))
            return std::nullopt;
        return static_cast<qint64>(whole);
    }
    return std::nullopt;
}

std::optional<quint64> JsonInteger::readUnsigned(const QJsonValue& value, const Rules& rules)
{
    if (value.isString() && rules.text)
        return fromText<quint64>(value, rules);
    if (value.isDouble() && rules.numbers) {
        if (keptAsInteger(value)) {
            const qint64 integer = value.toInteger();
            // A negative integer such as -1 is refused rather than wrapped.
            return integer >= 0 ? std::optional<quint64>(static_cast<quint64>(integer)) : std::nullopt;
        }
        // A negative fraction is refused before it is truncated to 0.
        const double number = value.toDouble();
        const double whole = wholeNumber(number, rules);
        // A NaN from wholeNumber fails `whole < kUnsignedLimit`.
        if (!(number >= 0 && whole < kUnsignedLimit))
            return std::nullopt;
        return static_cast<quint64>(whole);
    }
    return std::nullopt;
}
