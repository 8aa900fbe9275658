#pragma once

#include <QList>
#include <QStringList>

class QTableView;

// Column widths for tables that must show every text whole on one line.
class TableColumns
{
public:
    // Sizes every column of the view to its header or its widest cell, whichever is wider, over all rows;
    // `rows` holds the texts the view shows, row by row in column order. Qt's own resizeColumnsToContents()
    // either samples the first thousand rows (and may clip a wider text further down) or asks the delegate
    // for every cell, several times slower on large tables: this measures each distinct text once and asks
    // the delegate only for the widest cell of each column.
    static void fitToContents(QTableView* view, const QList<QStringList>& rows);
};
