#include "node/ExactJson.h"

namespace {
const QByteArray kLargestPositive = "9223372036854775807";
const QByteArray kLargestNegative = "9223372036854775808";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isNumberChar(char c)
{
    return isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// The digits of a valid JSON integer (no leading zero) that a qint64 cannot hold.
bool isWide(const QByteArray& digits, bool negative)
{
    if (digits.isEmpty() || (digits.size() > 1 && digits.at(0) == '0'))
        return false;
    const QByteArray& limit = negative ? kLargestNegative : kLargestPositive;
    if (digits.size() != limit.size())
        return digits.size() > limit.size();
    return digits > limit;
}

// The index just past the string that starts with the quote at `start` (or the end of the text).
qsizetype stringEnd(const QByteArray& json, qsizetype start)
{
    qsizetype i = start + 1;
    while (i < json.size()) {
        const char c = json.at(i);
        if (c == '\\')
            i += 2;
        else if (c == '"')
            return i + 1;
        else
            ++i;
    }
    return json.size();
}
} // namespace

QJsonDocument ExactJson::parse(const QByteArray& json, QJsonParseError* error)
{
    // Quoting a number where a member name belongs would turn text that is not JSON into JSON, so only a
    // document the plain reader accepts has its wide integers quoted: in one, a number is always a value.
    const QJsonDocument plain = QJsonDocument::fromJson(json, error);
    if (plain.isNull())
        return plain;
    const QByteArray quoted = quoteWideIntegers(json);
    if (quoted.size() == json.size())
        return plain;
    return QJsonDocument::fromJson(quoted, error);
}

QByteArray ExactJson::quoteWideIntegers(const QByteArray& json)
{
    QByteArray out;
    qsizetype copied = 0; // json before this index is in `out` already, or needs no change
    qsizetype i = 0;
    while (i < json.size()) {
        const char c = json.at(i);
        if (c == '"') {
            i = stringEnd(json, i);
            continue;
        }
        if (!isDigit(c) && c != '-') {
            ++i;
            continue;
        }
        const qsizetype start = i;
        const bool negative = c == '-';
        qsizetype end = negative ? i + 1 : i;
        while (end < json.size() && isDigit(json.at(end)))
            ++end;
        const bool integer = end >= json.size() || !isNumberChar(json.at(end));
        if (integer) {
            const QByteArray digits = json.mid(negative ? start + 1 : start, end - (negative ? start + 1 : start));
            if (isWide(digits, negative)) {
                out += json.mid(copied, start - copied);
                out += '"' + json.mid(start, end - start) + '"';
                copied = end;
            }
        }
        // A fraction or an exponent: the rest of that number is no integer and stays as it is.
        while (end < json.size() && isNumberChar(json.at(end)))
            ++end;
        i = end;
    }
    if (copied == 0)
        return json;
    out += json.mid(copied);
    return out;
}
