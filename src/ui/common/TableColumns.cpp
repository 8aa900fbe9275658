/*
 * Sizes each table column to the wider of its header hint and the delegate's hint for the row
 * whose given text measures widest, so the delegate is asked only once per column.
 */
#include "ui/common/TableColumns.h"

#include <QAbstractItemModel>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QTableView>

void TableColumns::fitToContents(QTableView* view, const QList<QStringList>& rows)
{
    const QAbstractItemModel* model = view->model();
    if (!model)
        return;
    const QFontMetrics metrics = view->fontMetrics();
    QStyleOptionViewItem option;
    option.font = view->font();
    option.fontMetrics = metrics;
    option.textElideMode = view->textElideMode();
    // The view draws a grid line inside each cell's width.
    const int gridWidth = view->showGrid() ? 1 : 0;
    // Caches text advances across all columns, so a repeated string is measured only once.
    QHash<QString, int> measured;
    for (int column = 0; column < model->columnCount(); ++column) {
        int widestRow = -1;
        int widestText = -1;
        // Rows beyond either the given list or the model are ignored.
        for (int row = 0; row < rows.size() && row < model->rowCount(); ++row) {
            const QStringList& texts = rows.at(row);
            // A row with fewer texts than the model has columns simply has no say in the later
            // columns.
            if (column >= texts.size())
                continue;
            auto known = measured.constFind(texts.at(column));
            if (known == measured.constEnd())
                known = measured.insert(texts.at(column), metrics.horizontalAdvance(texts.at(column)));
            // The comparison is strictly greater, so on a tie the first row wins; for example,
            // advances of 14, 28 and 28 pick the second row.
            if (known.value() > widestText) {
                widestText = known.value();
                widestRow = row;
            }
        }
        int width = view->horizontalHeader()->sectionSizeHint(column);
        if (widestRow >= 0) {
            const QSize cell = view->itemDelegate()->sizeHint(option, model->index(widestRow, column));
            // For example, a delegate width of 36 plus a 1 px grid line gives 37, yet a header
            // hint of 50 still wins.
            width = qMax(width, cell.width() + gridWidth);
        }
        view->setColumnWidth(column, width);
    }
}
