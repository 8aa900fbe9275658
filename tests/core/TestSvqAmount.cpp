/*
 * Checks the amount formatter and parser against exact texts. format writes a signed count of base
 * units with nine decimals, formatFixed and formatFixedSum write unsigned counts to a chosen
 * number of places, and parse reads digits back into units or refuses them. Each non-negative
 * format row is also parsed back, so that text must return the same integer. Each formatFixed row
 * is also run through formatFixedSum with a one-element list, which ties the two paths to the same
 * result.
 */
#include "TestRegistry.h"

#include "core/SvqAmount.h"

#include <QTest>

#include <limits>

// Amounts are integers of base units from the first keystroke to the last figure shown: every text comes
// from the integer, exactly, whatever its size, and a half is rounded up.
class TestSvqAmount : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void format_data()
    {
        QTest::addColumn<qint64>("units");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << "0.000000000";
        QTest::newRow("one unit") << qint64(1) << "0.000000001";
        QTest::newRow("one unit owed") << qint64(-1) << "-0.000000001";
        QTest::newRow("a unit short of a coin") << qint64(999999999) << "0.999999999";
        QTest::newRow("one coin and a half") << qint64(1500000000) << "1.500000000";
        // This is 2^53 + 1, the first integer a double cannot hold, so any pass through floating
        // point would change the last digit.
        QTest::newRow("past a double's digits") << qint64(9007199254740993) << "9007199.254740993";
        QTest::newRow("the largest") << std::numeric_limits<qint64>::max() << "9223372036.854775807";
        // The smallest value has no positive counterpart, so the sign cannot come from negating it
        // first.
        QTest::newRow("the smallest") << std::numeric_limits<qint64>::min() << "-9223372036.854775808";
    }

    void format()
    {
        QFETCH(qint64, units);
        QFETCH(QString, text);
        QCOMPARE(SvqAmount::format(units), text);
        // Negative rows are not parsed back because parse refuses a sign, as the "sign" row in
        // parse_data expects.
        if (units >= 0) {
            qint64 back = -1;
            QVERIFY(SvqAmount::parse(text, &back));
            QCOMPARE(back, units);
        }
    }

    void formatFixed_data()
    {
        QTest::addColumn<quint64>("units");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing, six places") << quint64(0) << 6 << "0.000000";
        QTest::newRow("one unit, all places") << quint64(1) << 9 << "0.000000001";
        QTest::newRow("one unit, six places") << quint64(1) << 6 << "0.000000";
        // Six places drop three digits: 1500 leaves 1 with 500 over, which is exactly half of
        // 1000, so the result rounds up to 2.
        QTest::newRow("half of the last place rounds up") << quint64(1500) << 6 << "0.000002";
        QTest::newRow("just under half rounds down") << quint64(1499) << 6 << "0.000001";
        // 999999999 leaves 999999 with 999 over; rounding up gives 1000000, which carries into the
        // whole coin.
        QTest::newRow("rounding carries into the coin") << quint64(999999999) << 6 << "1.000000";
        // Zero places: 2500000000 is 2 coins with half a coin over, which rounds up to 3.
        QTest::newRow("whole coins only") << quint64(2500000000) << 0 << "3";
        QTest::newRow("the largest signed amount")
            << quint64(std::numeric_limits<qint64>::max()) << 9 << "9223372036.854775807";
        // 18446744073709551615 cut to six places leaves .709551 with 615 over, which rounds up to
        // .709552.
        QTest::newRow("the largest balance, six places")
            << std::numeric_limits<quint64>::max() << 6 << "18446744073.709552";
        QTest::newRow("the largest balance, all places")
            << std::numeric_limits<quint64>::max() << 9 << "18446744073.709551615";
        // A double rounds this up to the next coin.
        QTest::newRow("a unit short of a coin, far up")
            << quint64(18446744072999999999ULL) << 9 << "18446744072.999999999";
        // Places above nine are treated as nine, so the single unit still shows.
        QTest::newRow("places beyond nine are nine") << quint64(1) << 12 << "0.000000001";
    }

    void formatFixed()
    {
        QFETCH(quint64, units);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(SvqAmount::formatFixed(units, decimals), text);
        // A one-element sum must print exactly what formatFixed prints for the same value.
        QCOMPARE(SvqAmount::formatFixedSum({ units }, decimals), text);
    }

    void formatFixedSum_data()
    {
        QTest::addColumn<QList<quint64>>("amounts");
        QTest::addColumn<QString>("text");
        // An empty list is a zero sum, shown with all nine places.
        QTest::newRow("none") << QList<quint64>() << "0.000000000";
        QTest::newRow("halves that make a coin") << QList<quint64> { 500000000, 500000000 } << "1.000000000";
        // 999999999 + 999999999 + 2 = 2000000000, so the fractions carry into two whole coins.
        QTest::newRow("fractions that carry twice") << QList<quint64> { 999999999, 999999999, 2 } << "2.000000000";
        const quint64 largest = std::numeric_limits<quint64>::max();
        // Twice the largest quint64 is 36893488147419103230, which does not fit in 64 bits, so the
        // sum must be carried wider than a quint64.
        QTest::newRow("past the largest balance") << QList<quint64> { largest, largest } << "36893488147.419103230";
    }

    void formatFixedSum()
    {
        QFETCH(QList<quint64>, amounts);
        QFETCH(QString, text);
        QCOMPARE(SvqAmount::formatFixedSum(amounts, 9), text);
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("units");
        QTest::newRow("whole") << "12" << true << qint64(12000000000);
        QTest::newRow("nine decimals") << "0.000000001" << true << qint64(1);
        // A trailing point with no digits after it is accepted as a whole amount.
        QTest::newRow("a point and nothing") << "3." << true << qint64(3000000000);
        // A tenth decimal is refused rather than rounded away.
        QTest::newRow("ten decimals") << "0.0000000001" << false << qint64(0);
        QTest::newRow("sign") << "-1" << false << qint64(0);
        QTest::newRow("comma") << "1,5" << false << qint64(0);
        QTest::newRow("exponent") << "1e3" << false << qint64(0);
        QTest::newRow("the largest") << "9223372036.854775807" << true << std::numeric_limits<qint64>::max();
        // One unit past the qint64 maximum is refused, not wrapped.
        QTest::newRow("one unit past the largest") << "9223372036.854775808" << false << qint64(0);
        QTest::newRow("a coin past the largest") << "9223372037" << false << qint64(0);
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(qint64, units);
        // The parsed value is compared only on success, so the test makes no claim about what
        // parse leaves behind on failure.
        qint64 parsed = 0;
        QCOMPARE(SvqAmount::parse(text, &parsed), ok);
        if (ok)
            QCOMPARE(parsed, units);
    }
};

SOLVANE_TEST(TestSvqAmount)
#include "TestSvqAmount.moc"
