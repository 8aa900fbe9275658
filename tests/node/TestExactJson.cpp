/*
 * Tests ExactJson, the JSON reader that keeps every digit of an integer. quoting_data pairs raw
 * input with the exact bytes quoteWideIntegers must return. Each literal that a qint64 cannot hold
 * becomes a JSON string, and everything else stays byte for byte, including spacing, fractions,
 * exponents and malformed text. parseKeepsEveryDigit then reads a document through
 * ExactJson::parse. It checks that integers in range keep their integer type, that wide ones come
 * back as text, and that input which is not JSON is still refused after quoting.
 */
#include "TestRegistry.h"

#include "node/ExactJson.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QVariant>

// The reader every bridge reply and balance answer goes through: integers a qint64 cannot hold keep their
// digits as text, everything else reads as Qt reads it.
class TestExactJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quoting_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("quoted");
        QTest::newRow("largest qint64 stays a number")
            << QByteArray("[9223372036854775807]") << QByteArray("[9223372036854775807]");
        // A value one past qint64's largest must gain quotes, so the boundary lies exactly at
        // 9223372036854775807.
        QTest::newRow("one past it") << QByteArray("[9223372036854775808]") << QByteArray("[\"9223372036854775808\"]");
        QTest::newRow("largest balance") << QByteArray("{\"amount\":18446744073709551615,\"fee\":1}")
                                         << QByteArray("{\"amount\":\"18446744073709551615\",\"fee\":1}");
        QTest::newRow("smallest qint64 stays a number")
            << QByteArray("[-9223372036854775808]") << QByteArray("[-9223372036854775808]");
        QTest::newRow("below it") << QByteArray("[-9223372036854775809]") << QByteArray("[\"-9223372036854775809\"]");
        QTest::newRow("more digits than any limit")
            << QByteArray("[ 123456789012345678901234567890 ]") << QByteArray("[ \"123456789012345678901234567890\" ]");
        // A fraction or exponent marks a non-integer, so these are left for the parser to read as
        // doubles even though their digits pass every limit.
        QTest::newRow("fractions and exponents are no integers")
            << QByteArray("[18446744073709551615.5,18446744073709551615e0,1e30]")
            << QByteArray("[18446744073709551615.5,18446744073709551615e0,1e30]");
        // Written with single quotes for double ones, so that the case reads without escapes.
        const QByteArray inStrings
            = QByteArray("{'a\\'18446744073709551615':'x\\\\',  'b':'18446744073709551616'}").replace('\'', '"');
        // The escaped quote inside the first member name must not end the string; otherwise the
        // digits after it would look like a bare number and be quoted. The trailing escaped
        // backslash lets the quote after x close the string.
        QTest::newRow("digits inside strings, escaped quotes too") << inStrings << inStrings;
        QTest::newRow("leading zeros are left to the parser to refuse")
            << QByteArray("[018446744073709551615]") << QByteArray("[018446744073709551615]");
        // With the closing quote missing, the digits still count as string content and are left
        // alone.
        QTest::newRow("unterminated string")
            << QByteArray("{\"a\":\"18446744073709551616") << QByteArray("{\"a\":\"18446744073709551616");
        QTest::newRow("nested, several") << QByteArray("{\"x\":[{\"y\":99999999999999999999},-99999999999999999999]}")
                                         << QByteArray(
                                                "{\"x\":[{\"y\":\"99999999999999999999\"},\"-99999999999999999999\"]}");
    }

    void quoting()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, quoted);
        // The comparison is byte for byte, so the padded row also proves that whitespace around a
        // quoted number is kept.
        QCOMPARE(ExactJson::quoteWideIntegers(json), quoted);
    }

    void parseKeepsEveryDigit()
    {
        QJsonParseError error;
        const QJsonDocument document
            = ExactJson::parse("{\"small\":9007199254740993,\"wide\":18446744073709551615,\"text\":\"7\"}", &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject object = document.object();
        // 9007199254740993 is 2^53+1, which a double cannot represent. The LongLong type and the
        // exact value show it was read as an integer and not through a double.
        QCOMPARE(object.value("small").toVariant().typeId(), int(QMetaType::LongLong));
        QCOMPARE(object.value("small").toInteger(), qint64(9007199254740993LL));
        QCOMPARE(object.value("wide").toString(), QStringLiteral("18446744073709551615"));
        QCOMPARE(object.value("text").toString(), QStringLiteral("7"));

        // What is not JSON stays refused.
        ExactJson::parse("{\"a\":1", &error);
        QVERIFY(error.error != QJsonParseError::NoError);
        ExactJson::parse("{\"a\" 18446744073709551616}", &error);
        QVERIFY(error.error != QJsonParseError::NoError);
        // A wide integer where a member name belongs would read as a name once quoted.
        ExactJson::parse("{\"a\":1,-18446744073709551616:2}", &error);
        QVERIFY(error.error != QJsonParseError::NoError);
        ExactJson::parse("{18446744073709551616:[]}", &error);
        QVERIFY(error.error != QJsonParseError::NoError);
    }
};

SOLVANE_TEST(TestExactJson)
#include "TestExactJson.moc"
