/*
 * Fills a two-column table with one wide amount in a chosen row, calls TableColumns::fitToContents
 * with every row's texts, and checks the first column against the delegate's size hint for that
 * row.
 */
#include "TestRegistry.h"

#include "ui/common/TableColumns.h"

#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QTest>

// Column widths over every row: the widest text of a long table may sit far below what a sample reads.
class TestTableColumns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void widestTextAnywhereShowsWhole_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("widestRow");

        // The wide amount sits at row 0 of 50, then at rows 2999 and 1700 of 3000: the top, the
        // very end and the middle of a long table.
        QTest::newRow("first row") << 50 << 0;
        QTest::newRow("last of a long table") << 3000 << 2999;
        QTest::newRow("middle of a long table") << 3000 << 1700;
    }

    void widestTextAnywhereShowsWhole()
    {
        QFETCH(int, rows);
        QFETCH(int, widestRow);

        QTableWidget table(rows, 2);
        table.setHorizontalHeaderLabels({ QStringLiteral("Amount"), QStringLiteral("A rather long header") });
        QList<QStringList> texts;
        for (int row = 0; row < rows; ++row) {
            const QString amount
                = row == widestRow ? QStringLiteral("123456789012.000000001") : QStringLiteral("1.000000000");
            // texts mirrors the table cell by cell and is passed to fitToContents beside the
            // table.
            texts.append({ amount, QStringLiteral("x") });
            table.setItem(row, 0, new QTableWidgetItem(amount));
            table.setItem(row, 1, new QTableWidgetItem(QStringLiteral("x")));
        }
        table.resize(300, 200);
        table.show();
        TableColumns::fitToContents(&table, texts);

        QStyleOptionViewItem option;
        option.font = table.font();
        option.fontMetrics = table.fontMetrics();
        // The expected width is what the table's own delegate asks for that cell with the table's
        // font.
        const int widest = table.itemDelegate()->sizeHint(option, table.model()->index(widestRow, 0)).width();
        QVERIFY2(table.columnWidth(0) >= widest,
            qPrintable(QStringLiteral("%1 < %2").arg(table.columnWidth(0)).arg(widest)));
        // The column must cover the widest cell yet stay within 10 pixels of it, so the fit
        // neither cuts the text nor pads it much.
        QVERIFY(table.columnWidth(0) < widest + 10);
        // A header wider than every cell sets its column's width.
        QVERIFY(table.columnWidth(1) >= table.horizontalHeader()->sectionSizeHint(1));
    }
};

SOLVANE_TEST(TestTableColumns)
#include "TestTableColumns.moc"
