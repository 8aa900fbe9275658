/*
 * Checks two static helpers of ReceiveWidget that need no window. formatBalance turns a base-unit
 * amount into the balance line, and suggestedFileName turns an address into the name offered for
 * the saved QR image. Each _data slot lists rows, and the matching slot compares the helper's
 * result for one row at a time.
 */
#include "TestRegistry.h"

#include "ui/transactions/ReceiveWidget.h"

#include <QTest>

// The receive screen's texts that need no window: the balance line and the proposed file name.
class TestReceiveWidgetTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatBalance_data()
    {
        QTest::addColumn<quint64>("amount");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << "0.0 SVQ";
        // Below one coin the rows expect at most eight decimals, rounded. One base unit,
        // 0.000000001, rounds to nothing and shows as a bare 0, while zero itself keeps 0.0.
        QTest::newRow("one base unit: below eight decimals") << quint64(1) << "0 SVQ";
        QTest::newRow("1.5") << quint64(1500000000) << "1.5 SVQ";
        QTest::newRow("whole coins") << quint64(2000000000) << "2 SVQ";
        QTest::newRow("below one coin") << quint64(25000000) << "0.025 SVQ";
        QTest::newRow("eight decimals, rounded") << quint64(123456789) << "0.12345679 SVQ";
        // From one coin on, only six decimals remain: 1.000000001 rounds to 1.000000, and its
        // trailing zeros go.
        QTest::newRow("six decimals from one coin on") << quint64(1000000001) << "1 SVQ";
        QTest::newRow("the demo balance") << quint64(1234500000000) << "1234.5 SVQ";
        // A signed amount read the largest balances as negative and showed "-0 SVQ".
        QTest::newRow("past 2^63") << quint64(9223372036854775808ULL) << "9223372036.854776 SVQ";
    }

    void formatBalance()
    {
        QFETCH(quint64, amount);
        QFETCH(QString, text);
        QCOMPARE(ReceiveWidget::formatBalance(amount), text);
    }

    void suggestedFileName_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        // The long address is cut to its first twelve characters; the seven-character one below
        // stays whole.
        QTest::newRow("an address") << QStringLiteral("slvn1kmnd0g9kz59h9n88axrn4ld4n8ah2gj6kyetvk")
                                    << "solvane-slvn1kmnd0g9.png";
        QTest::newRow("short") << "slvn1ab"
                               << "solvane-slvn1ab.png";
        QTest::newRow("path characters dropped") << "../../etc/x y"
                                                 << "solvane-etcxy.png";
        QTest::newRow("dash and underscore kept") << "a-b_c/d.e"
                                                  << "solvane-a-b_cde.png";
        QTest::newRow("non-ASCII letters dropped") << QString::fromUtf8("\xc3\xa9t\xc3\xa9") << "solvane-t.png";
        QTest::newRow("nothing usable") << "/./"
                                        << "solvane-receive-qr.png";
    }

    void suggestedFileName()
    {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QCOMPARE(ReceiveWidget::suggestedFileName(address), name);
    }
};

SOLVANE_TEST(TestReceiveWidgetTexts)
#include "TestReceiveWidgetTexts.moc"
