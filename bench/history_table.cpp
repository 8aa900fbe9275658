// Filling the history screen's table with N history items (default 10000), as the screen does when a fetch
// finishes (rows built, columns sized to their contents), against a QTableView over a minimal
// QAbstractTableModel that holds the same rows, sized the same way. One run of each, on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise; prints both times and their ratio.
// Usage: bench_history_table [N]

#include "ui/common/TableColumns.h"
#include "ui/transactions/HistoryRows.h"
#include "ui/transactions/TransactionHistoryWidget.h"
#include "wallet/WalletEngine.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QTableView>
#include <QTableWidget>

#include <cstdio>
#include <cstdlib>

namespace {
constexpr int kDefaultItems = 10000;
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

    const QList<QStringList>& rows() const { return m_rows; }

private:
    QList<QStringList> m_rows;
};

double elapsedMs(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : kDefaultItems;
    if (count <= 0) {
        std::fprintf(stderr, "usage: bench_history_table [N]\n");
        return 2;
    }
    const QJsonArray items = historyItems(count);

    WalletEngine engine(nullptr);
    TransactionHistoryWidget screen(&engine);
    screen.resize(kWidth, kHeight);
    screen.show();
    QApplication::processEvents();
    auto* table = screen.findChild<QTableWidget*>(QStringLiteral("historyTable"));
    QElapsedTimer timer;
    timer.start();
    TransactionHistoryWidget::fillTable(table, items);
    QApplication::processEvents();
    const double widgetMs = elapsedMs(timer);
    QList<QStringList> rows;
    for (const QJsonValue& entry : items)
        rows.append(HistoryRows::cells(entry.toObject()));
    timer.restart();
    TableColumns::fitToContents(table, rows);
    const double widgetSizingMs = elapsedMs(timer);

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
    timer.restart();
    model.setItems(items);
    TableColumns::fitToContents(&view, model.rows());
    QApplication::processEvents();
    const double viewMs = elapsedMs(timer);
    timer.restart();
    TableColumns::fitToContents(&view, model.rows());
    const double viewSizingMs = elapsedMs(timer);

    std::printf("history table, %d items: rows built and columns sized to their contents\n", count);
    std::printf("  screen's QTableWidget:           %9.1f ms (%d rows)\n", widgetMs, table->rowCount());
    std::printf("  QTableView over a minimal model: %9.1f ms (%d rows)\n", viewMs, model.rowCount());
    std::printf("  ratio (goal: at most 2x):        %9.2fx\n", widgetMs / viewMs);
    std::printf("the column sizing alone, once more on the filled tables\n");
    std::printf("  screen's QTableWidget:           %9.1f ms\n", widgetSizingMs);
    std::printf("  QTableView over a minimal model: %9.1f ms\n", viewSizingMs);
    std::printf("rows built alone (the first figures less the sizing)\n");
    std::printf("  screen's QTableWidget:           %9.1f ms\n", widgetMs - widgetSizingMs);
    std::printf("  QTableView over a minimal model: %9.1f ms\n", viewMs - viewSizingMs);
    std::printf("  ratio:                           %9.2fx\n", (widgetMs - widgetSizingMs) / (viewMs - viewSizingMs));
    return 0;
}
