// Filling the history screen's table with N history items (default 10000), as the screen does when a fetch
// finishes (rows built, every column sized to its widest text over all rows, the repaint), against a
// QTableView over a minimal QAbstractTableModel that holds the same rows, sized by Qt's own
// resizeColumnsToContents() (goal: at most 2x). Then the two parts apart: the column sizing alone on the
// filled tables, and building the rows (the screen's fill less its sizing, against the model's reset and
// repaint). Runs in alternating pairs, on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
// Usage: bench_history_table [N] [pairs]

#include "PairedRuns.h"

#include "ui/common/TableColumns.h"
#include "ui/transactions/HistoryRows.h"
#include "ui/transactions/TransactionHistoryWidget.h"
#include "wallet/WalletEngine.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QTableView>
#include <QTableWidget>

#include <cstdio>
#include <cstdlib>

namespace {
constexpr int kDefaultItems = 10000;
constexpr int kDefaultPairs = 5;
constexpr double kGoalRatio = 2.0;
constexpr int kWidth = 1200;
constexpr int kHeight = 700;

QJsonArray historyItems(int count)
{
    QJsonArray items;
    for (int i = 0; i < count; ++i) {
        items.append(QJsonObject { { "time",
                                       QStringLiteral("2026-03-09T10:%1:%2Z")
                                           .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                                           .arg(i % 60, 2, 10, QLatin1Char('0')) },
            { "hash", QStringLiteral("0x%1").arg(i, 64, 16, QLatin1Char('0')) },
            { "direction", i % 3 ? QStringLiteral("outgoing") : QStringLiteral("incoming") },
            { "amount", QStringLiteral("%1.%2").arg(i).arg(i % 1000, 9, 10, QLatin1Char('0')) },
            { "fee", QStringLiteral("0.000021000") }, { "status", i % 7 ? QStringLiteral("FINAL") : "CONFIRMED" },
            { "block_height", i + 1 },
            { "counterparty", QStringLiteral("slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3x") },
            { "from", "slvn1kmnd0g9kz59h9n88axrn4ld4n8ah2gj6kyetvk" }, { "nonce", i } });
    }
    return items;
}

// The least a view needs: the rows' cell texts, the headers, and the hash as user data.
class HistoryModel : public QAbstractTableModel
{
public:
    void setItems(const QJsonArray& items)
    {
        beginResetModel();
        m_rows.clear();
        m_rows.reserve(items.size());
        for (const QJsonValue& entry : items) {
            if (entry.isObject())
                m_rows.append(HistoryRows::cells(entry.toObject()));
        }
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rows.size(); }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : HistoryRows::ColumnCount;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole || (role == Qt::UserRole && index.column() == HistoryRows::HashColumn))
            return m_rows.at(index.row()).at(index.column());
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return HistoryRows::columnHeaders().at(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    QList<QStringList> m_rows;
};
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : kDefaultItems;
    const int pairs = argc > 2 ? std::atoi(argv[2]) : kDefaultPairs;
    if (count <= 0 || pairs <= 0) {
        std::fprintf(stderr, "usage: bench_history_table [N] [pairs]\n");
        return 2;
    }
    const QJsonArray items = historyItems(count);

    WalletEngine engine(nullptr);
    TransactionHistoryWidget screen(&engine);
    screen.resize(kWidth, kHeight);
    screen.show();
    QApplication::processEvents();
    auto* table = screen.findChild<QTableWidget*>(QStringLiteral("historyTable"));
    // The texts the screen's fill sizes its columns by.
    QList<QStringList> shownRows;
    for (const QJsonValue& entry : items) {
        QStringList texts = HistoryRows::cells(entry.toObject());
        for (const int column : { int(HistoryRows::HashColumn), int(HistoryRows::CounterpartyColumn) })
            texts[column] = HistoryRows::shortened(texts.at(column));
        shownRows.append(texts);
    }

    HistoryModel model;
    QTableView view;
    view.setModel(&model);
    view.horizontalHeader()->setStretchLastSection(true);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setWordWrap(false);
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.resize(kWidth, kHeight);
    view.show();
    QApplication::processEvents();

    // One pair of fills runs all three figures: the whole fill, then its sizing alone on the filled table.
    QList<double> sizing[2];
    QList<double> rowsBuilt[2];
    const PairedRuns::Result fill = PairedRuns::run(
        pairs,
        [&] {
            const double whole = PairedRuns::timedMs([&] {
                TransactionHistoryWidget::fillTable(table, items);
                QApplication::processEvents();
                return table->rowCount() == count;
            });
            const double sized = PairedRuns::timedMs([&] {
                TableColumns::fitToContents(table, shownRows);
                return true;
            });
            sizing[0] << sized;
            rowsBuilt[0] << whole - sized;
            return whole;
        },
        [&] {
            const double rows = PairedRuns::timedMs([&] {
                model.setItems(items);
                QApplication::processEvents();
                return model.rowCount() == count;
            });
            const double sized = PairedRuns::timedMs([&] {
                view.resizeColumnsToContents();
                return true;
            });
            const double whole = PairedRuns::timedMs([&] {
                model.setItems(items);
                view.resizeColumnsToContents();
                QApplication::processEvents();
                return model.rowCount() == count;
            });
            sizing[1] << sized;
            rowsBuilt[1] << rows;
            return whole;
        });
    std::printf(
        "history table, %d items; the screen's QTableWidget against a QTableView over a minimal model\n", count);
    PairedRuns::print("filling the table: rows built, columns sized, the repaint", fill, kGoalRatio,
        "the model's reset, Qt's resizeColumnsToContents() and the repaint", "ms");
    PairedRuns::print("the column sizing alone, on the filled tables", PairedRuns::fromPairs(sizing[0], sizing[1]),
        kGoalRatio, "Qt's resizeColumnsToContents(), which samples 1000 rows", "ms");
    PairedRuns::print("building the rows (the screen's fill less its sizing)",
        PairedRuns::fromPairs(rowsBuilt[0], rowsBuilt[1]), kGoalRatio, "the model's reset and the repaint", "ms");
    return fill.ok ? 0 : 1;
}
