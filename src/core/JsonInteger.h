#pragma once

#include <QJsonValue>

#include <optional>

// Reads a whole number from a JSON value the way one reply field is specified: the node, the bridge and the
// database answer integers as JSON numbers, decimal text or "0x" text, and each field has its own rules for
// which of these it takes. The rules are written once here and each reader names the ones its field uses.
//
// A number the JSON reader kept as an integer is read exactly; any other number is a double, read only when
// it is finite and within the result's range. Text is read by Qt's conversion, which on its own also takes a
// sign, blanks around the digits and, in base 16, a second "0x" prefix; `digitsOnly` refuses all three.
class JsonInteger
{
public:
    enum class Hex {
        None, // decimal text only
        LowerCasePrefix, // "0x" and hexadecimal digits, or decimal text; "0X" is not hexadecimal
        AnyCasePrefix, // "0x" or "0X" and hexadecimal digits, or decimal text
    };
    enum class Fraction {
        Truncated, // a number with a fraction is taken toward zero
        Refused, // only a whole number is read
    };

    struct Rules {
        Hex hex = Hex::None;
        bool trimText = true; // blanks around the text are dropped before the prefix is looked for
        bool digitsOnly = false; // the text after the prefix is ASCII digits (and, in hex, a-f / A-F) only
        bool numbers = true; // JSON numbers are read, not only text
        bool text = true; // text is read, not only JSON numbers
        Fraction fraction = Fraction::Truncated;
    };

    // A signed 64-bit integer; nothing for another JSON type, text that does not convert, or a number that
    // does not fit.
    static std::optional<qint64> readSigned(const QJsonValue& value, const Rules& rules);
    // An unsigned 64-bit integer; negative numbers and text are refused like any that does not fit.
    static std::optional<quint64> readUnsigned(const QJsonValue& value, const Rules& rules);
};
