#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

// Reads JSON as QJsonDocument::fromJson does, except for integers beyond the signed 64-bit range: Qt keeps
// those only as a double, which has lost their last digits (2^64 - 1 reads back as 18446744073709551616), so
// here they come back as text holding their digits exactly. Integers within the range stay numbers.
class ExactJson
{
public:
    static QJsonDocument parse(const QByteArray& json, QJsonParseError* error = nullptr);
    // The JSON text with every such integer written as a string of its digits, anything else left as it was;
    // meant for text that is JSON, since in other text a number may stand where a member name belongs.
    static QByteArray quoteWideIntegers(const QByteArray& json);
};
