/*
 * Checks JsonInteger's signed and unsigned readers against one table. Each row names a rule set, a
 * JSON fragment and the two expected readings as text. rulesNamed turns the name into
 * JsonInteger::Rules, valueOf parses the fragment, and shown prints a result or "none", so both
 * integer types compare as strings. Both readers run on the same value under the same rules, and a
 * separate case feeds them a member absent from its object.
 */
#include "TestRegistry.h"

#include "core/JsonInteger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// One reader for every whole number a reply carries, under the rules each field names: which prefix makes
// text hexadecimal, whether blanks, signs and a second prefix pass, whether numbers or text are taken at
// all, and what a fraction does.
namespace {
// Starts from default Rules and changes only what the name asks for. Any unlisted name, such as
// "decimal", keeps the defaults, and the "decimal" rows show what those are: decimal text only,
// blanks trimmed, signs taken, numbers taken, fractions truncated.
JsonInteger::Rules rulesNamed(const QString& name)
{
    JsonInteger::Rules rules;
    // digitsOnly is what the strict rows test: it refuses a second prefix, any sign and inner
    // blanks, yet blanks around the text are still trimmed.
    if (name == QLatin1String("strict lower hex")) {
        rules.hex = JsonInteger::Hex::LowerCasePrefix;
        rules.digitsOnly = true;
    } else if (name == QLatin1String("lower hex")) {
        rules.hex = JsonInteger::Hex::LowerCasePrefix;
    } else if (name == QLatin1String("any hex")) {
        rules.hex = JsonInteger::Hex::AnyCasePrefix;
    } else if (name == QLatin1String("untrimmed text only")) {
        rules.hex = JsonInteger::Hex::LowerCasePrefix;
        rules.trimText = false;
        rules.numbers = false;
    } else if (name == QLatin1String("whole decimal")) {
        rules.fraction = JsonInteger::Fraction::Refused;
    } else if (name == QLatin1String("numbers only")) {
        rules.text = false;
    }
    return rules;
}

// QJsonDocument::fromJson only takes an object or array at the top, so the fragment is wrapped:
// "42" becomes ["42"], and at(0) returns the string. If parsing fails, the array is empty and
// at(0) is Undefined, which read() checks for.
QJsonValue valueOf(const QByteArray& json)
{
    return QJsonDocument::fromJson("[" + json + "]").array().at(0);
}

// Printing both optionals as decimal text lets one string column hold values past qint64, such as
// 18446744073709551615.
template<typename T> QString shown(const std::optional<T>& value)
{
    return value ? QString::number(*value) : QStringLiteral("none");
}
} // namespace

class TestJsonInteger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void read_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("asSigned");
        QTest::addColumn<QString>("asUnsigned");

        QTest::newRow("decimal text") << "decimal" << QByteArray("\"42\"") << "42"
                                      << "42";
        QTest::newRow("decimal ignores 0x") << "decimal" << QByteArray("\"0x10\"") << "none"
                                            << "none";
        QTest::newRow("blanks trimmed") << "decimal" << QByteArray("\"  42 \"") << "42"
                                        << "42";
        QTest::newRow("empty text") << "decimal" << QByteArray("\"\"") << "none"
                                    << "none";
        QTest::newRow("blank text") << "decimal" << QByteArray("\"   \"") << "none"
                                    << "none";
        QTest::newRow("signed text") << "decimal" << QByteArray("\"-7\"") << "-7"
                                     << "none";
        QTest::newRow("plus sign") << "decimal" << QByteArray("\"+7\"") << "7"
                                   << "7";
        QTest::newRow("letters") << "decimal" << QByteArray("\"12ab\"") << "none"
                                 << "none";
        QTest::newRow("wide digits are no ASCII digits") << "decimal" << QByteArray("\"\xef\xbc\x95\"") << "none"
                                                         << "none";
        // These four rows walk the boundaries. 2^63-1 fits both types, 2^63 fits only the unsigned
        // one, 2^64-1 likewise, and 2^64 fits neither.
        QTest::newRow("largest signed text")
            << "decimal" << QByteArray("\"9223372036854775807\"") << "9223372036854775807"
            << "9223372036854775807";
        QTest::newRow("past signed text") << "decimal" << QByteArray("\"9223372036854775808\"") << "none"
                                          << "9223372036854775808";
        QTest::newRow("largest unsigned text") << "decimal" << QByteArray("\"18446744073709551615\"") << "none"
                                               << "18446744073709551615";
        QTest::newRow("past unsigned text") << "decimal" << QByteArray("\"18446744073709551616\"") << "none"
                                            << "none";

        // Under lower hex "0x1F" reads as 31, the digits after the prefix may be upper case, and
        // plain decimal text still works.
        QTest::newRow("lower hex") << "lower hex" << QByteArray("\"0x1F\"") << "31"
                                   << "31";
        QTest::newRow("lower hex refuses 0X") << "lower hex" << QByteArray("\"0X1F\"") << "none"
                                              << "none";
        QTest::newRow("lower hex reads decimal") << "lower hex" << QByteArray("\"31\"") << "31"
                                                 << "31";
        // The lax hex rules let "0x0x10" pass as 16; the strict row for the same text expects
        // nothing.
        QTest::newRow("lower hex, second prefix passes") << "lower hex" << QByteArray("\"0x0x10\"") << "16"
                                                         << "16";
        QTest::newRow("lower hex, bare prefix") << "lower hex" << QByteArray("\"0x\"") << "none"
                                                << "none";
        QTest::newRow("any hex takes 0X") << "any hex" << QByteArray("\"0XfF\"") << "255"
                                          << "255";
        QTest::newRow("any hex, blanks before the prefix") << "any hex" << QByteArray("\" 0x10 \"") << "16"
                                                           << "16";
        // 0xffffffffffffffff is 2^64-1, past the signed range, so only the unsigned reader returns
        // it.
        QTest::newRow("any hex, largest unsigned") << "any hex" << QByteArray("\"0xffffffffffffffff\"") << "none"
                                                   << "18446744073709551615";

        QTest::newRow("strict hex") << "strict lower hex" << QByteArray("\"0xaB\"") << "171"
                                    << "171";
        QTest::newRow("strict refuses a second prefix") << "strict lower hex" << QByteArray("\"0x0x10\"") << "none"
                                                        << "none";
        QTest::newRow("strict refuses a sign") << "strict lower hex" << QByteArray("\"+5\"") << "none"
                                               << "none";
        QTest::newRow("strict refuses a sign after the prefix")
            << "strict lower hex" << QByteArray("\"0x-5\"") << "none"
            << "none";
        QTest::newRow("strict refuses blanks inside") << "strict lower hex" << QByteArray("\"0x 5\"") << "none"
                                                      << "none";
        QTest::newRow("strict trims around") << "strict lower hex" << QByteArray("\" 12 \"") << "12"
                                             << "12";
        QTest::newRow("strict refuses hex letters in decimal") << "strict lower hex" << QByteArray("\"1a\"") << "none"
                                                               << "none";
        QTest::newRow("strict bare prefix") << "strict lower hex" << QByteArray("\"0x\"") << "none"
                                            << "none";

        QTest::newRow("untrimmed hex") << "untrimmed text only" << QByteArray("\"0x10\"") << "16"
                                       << "16";
        // The leading blank stays because trimming is off, so the text is not seen as hex and is
        // refused as decimal.
        QTest::newRow("untrimmed: a blank hides the prefix")
            << "untrimmed text only" << QByteArray("\" 0x10\"") << "none"
            << "none";
        QTest::newRow("text only refuses numbers") << "untrimmed text only" << QByteArray("16") << "none"
                                                   << "none";

        QTest::newRow("integer") << "decimal" << QByteArray("16") << "16"
                                 << "16";
        QTest::newRow("negative integer") << "decimal" << QByteArray("-16") << "-16"
                                          << "none";
        // 9007199254740993 is 2^53+1, which a double would round to 9007199254740992. The expected
        // exact value shows that whole JSON numbers must not be read through a double.
        QTest::newRow("integer beyond 2^53 kept exact")
            << "decimal" << QByteArray("9007199254740993") << "9007199254740993"
            << "9007199254740993";
        QTest::newRow("largest signed integer")
            << "decimal" << QByteArray("9223372036854775807") << "9223372036854775807"
            << "9223372036854775807";
        // Fractions truncate toward zero: 2.9 gives 2, -2.9 gives -2, and -0.5 gives 0 for the
        // signed reader. The unsigned reader still refuses -0.5 even though it would truncate to
        // 0.
        QTest::newRow("fraction truncated") << "decimal" << QByteArray("2.9") << "2"
                                            << "2";
        QTest::newRow("negative fraction") << "decimal" << QByteArray("-2.9") << "-2"
                                           << "none";
        QTest::newRow("small negative fraction") << "decimal" << QByteArray("-0.5") << "0"
                                                 << "none";
        // Exponents count as numbers: 1e3 is 1000. 1e19 lies above 2^63-1 but below 2^64-1, so
        // only unsigned takes it, and 2e19 is past both.
        QTest::newRow("exponent") << "decimal" << QByteArray("1e3") << "1000"
                                  << "1000";
        QTest::newRow("double past signed range") << "decimal" << QByteArray("1e19") << "none"
                                                  << "10000000000000000000";
        QTest::newRow("double past unsigned range") << "decimal" << QByteArray("2e19") << "none"
                                                    << "none";
        // Refused fractions are judged by the value, not the spelling: 2.5 is refused while 2.0
        // reads as 2.
        QTest::newRow("whole: fraction refused") << "whole decimal" << QByteArray("2.5") << "none"
                                                 << "none";
        QTest::newRow("whole: written with a point") << "whole decimal" << QByteArray("2.0") << "2"
                                                     << "2";
        QTest::newRow("numbers only refuses text") << "numbers only" << QByteArray("\"5\"") << "none"
                                                   << "none";

        // Booleans, null, objects and arrays are never numbers under any rules.
        QTest::newRow("true") << "decimal" << QByteArray("true") << "none"
                              << "none";
        QTest::newRow("null") << "decimal" << QByteArray("null") << "none"
                              << "none";
        QTest::newRow("object") << "decimal" << QByteArray("{\"a\":1}") << "none"
                                << "none";
        QTest::newRow("array") << "decimal" << QByteArray("[1]") << "none"
                               << "none";
    }

    void read()
    {
        QFETCH(QString, rules);
        QFETCH(QByteArray, json);
        QFETCH(QString, asSigned);
        QFETCH(QString, asUnsigned);
        const QJsonValue value = valueOf(json);
        // Undefined here means the fragment itself failed to parse, so the row is broken rather
        // than the reader, and the fragment is printed.
        QVERIFY2(!value.isUndefined(), json.constData());
        QCOMPARE(shown(JsonInteger::readSigned(value, rulesNamed(rules))), asSigned);
        QCOMPARE(shown(JsonInteger::readUnsigned(value, rulesNamed(rules))), asUnsigned);
    }

    // A value that is missing from its object reads as nothing, like any other non-number.
    void missingMember()
    {
        const QJsonValue missing = QJsonObject().value(QStringLiteral("height"));
        // Empty braces give default Rules.
        QVERIFY(!JsonInteger::readSigned(missing, {}).has_value());
        QVERIFY(!JsonInteger::readUnsigned(missing, {}).has_value());
    }
};

// Registers the class under its own name, so it can be picked on the command line; the moc include
// must follow because Q_OBJECT is declared in this .cpp.
SOLVANE_TEST(TestJsonInteger)
#include "TestJsonInteger.moc"
