/*
 * Builds and runs the history screen. The screen has filter widgets, a results table, and buttons
 * for refresh and export. refresh() snapshots the filters into m_sentQuery and runs the engine's
 * history fetch on the global thread pool. The result comes back through m_refreshWatcher to
 * handleRefreshFinished(), which stores the items in m_items and redraws the table. A double-click
 * runs a details fetch through m_detailsWatcher the same way, and handleDetailsFinished() then
 * shows the details dialog. Each watcher carries one job at a time, guarded by its "unhandled"
 * flag. Exports write m_items, the items of the last fetch, not what the filters would select now.
 */
#include "ui/transactions/TransactionHistoryWidget.h"

#include "core/PrivateFile.h"
#include "ui/common/PlainMessageBox.h"
#include "ui/common/TableColumns.h"
#include "ui/transactions/HistoryRows.h"
#include "wallet/WalletEngine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace {
const int kDetailsWidth = 700;
const int kDetailsHeight = 500;
const int kDateRangeMonths = 1;
const char kDateFormat[] = "yyyy-MM-dd";
// The monitor reports the moves of one tick one by one: gather them into one fetch.
const int kChangeRefreshDelayMs = 250;

// Sets an object name and returns the same pointer, so a widget can be created, named and assigned
// in one expression.
template<typename T> T* named(T* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

void fillCombo(QComboBox* combo, const QList<HistoryQuery::Choice>& choices)
{
    // Each choice's first member is the shown text and its second becomes the item data that
    // currentQuery() reads back.
    for (const HistoryQuery::Choice& choice : choices)
        combo->addItem(choice.first, choice.second);
    combo->setCurrentIndex(0);
}

QDateEdit* dateEdit(const QDate& date, const char* name, QWidget* parent)
{
    auto* edit = named(new QDateEdit(date, parent), name);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QString::fromLatin1(kDateFormat));
    return edit;
}

// Plain text format keeps markup in fetched or error text from being rendered. Word wrap keeps
// long error messages inside the window.
QLabel* plainLabel(const char* name, QWidget* parent)
{
    auto* label = named(new QLabel(parent), name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}
} // namespace

TransactionHistoryWidget::TransactionHistoryWidget(WalletEngine* engine, QWidget* parent)
    : QWidget(parent)
    , m_engine(engine)
{
    setObjectName(QStringLiteral("transactionHistoryWidget"));
    // Both watchers must exist before any job starts; they are children of the widget, so Qt
    // deletes them with it.
    m_refreshWatcher = new QFutureWatcher<JobResult>(this);
    m_detailsWatcher = new QFutureWatcher<JobResult>(this);
    setupUi();

    connect(m_refreshButton, &QPushButton::clicked, this, &TransactionHistoryWidget::refresh);
    connect(m_exportJsonButton, &QPushButton::clicked, this, &TransactionHistoryWidget::exportJson);
    connect(m_exportCsvButton, &QPushButton::clicked, this, &TransactionHistoryWidget::exportCsv);
    connect(
        m_refreshWatcher, &QFutureWatcher<JobResult>::finished, this, &TransactionHistoryWidget::handleRefreshFinished);
    connect(
        m_detailsWatcher, &QFutureWatcher<JobResult>::finished, this, &TransactionHistoryWidget::handleDetailsFinished);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &TransactionHistoryWidget::onDetailsRequested);
    connect(m_engine, &WalletEngine::accountAdded, this, &TransactionHistoryWidget::populateWalletFilter);
    connect(m_engine, &WalletEngine::accountRemoved, this, &TransactionHistoryWidget::populateWalletFilter);
    // A renamed account would otherwise keep its old label in the wallet filter until the next add or remove.
    connect(m_engine, &WalletEngine::accountUpdated, this, &TransactionHistoryWidget::populateWalletFilter);
    // Fills the wallet combo once at start; the three engine signals above refill it later.
    populateWalletFilter();

    m_changeRefreshTimer = new QTimer(this);
    m_changeRefreshTimer->setSingleShot(true);
    m_changeRefreshTimer->setInterval(kChangeRefreshDelayMs);
    // Runs when a change burst has settled. If a fetch is still unhandled, the refresh is deferred
    // to handleRefreshFinished() rather than dropped.
    connect(m_changeRefreshTimer, &QTimer::timeout, this, [this] {
        if (m_historyJobUnhandled)
            m_refreshAgain = true;
        else
            refresh();
    });
}

TransactionHistoryWidget::~TransactionHistoryWidget()
{
    // The jobs call the engine and hand their result to the watchers: neither may outlive the screen.
    m_refreshWatcher->waitForFinished();
    // Blocks the GUI thread until any running details job ends.
    m_detailsWatcher->waitForFinished();
}

void TransactionHistoryWidget::setupUi()
{
    auto* layout = new QVBoxLayout(this);

    auto* form = new QFormLayout;
    m_walletFilter = named(new QComboBox(this), "walletFilter");
    m_walletFilter->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_directionFilter = named(new QComboBox(this), "directionFilter");
    fillCombo(m_directionFilter, HistoryQuery::directionChoices());
    m_statusFilter = named(new QComboBox(this), "statusFilter");
    fillCombo(m_statusFilter, HistoryQuery::statusChoices());
    m_searchEdit = named(new QLineEdit(this), "searchEdit");
    m_searchEdit->setPlaceholderText(QStringLiteral("Search by hash or address"));
    form->addRow(QStringLiteral("Wallet:"), m_walletFilter);
    form->addRow(QStringLiteral("Direction:"), m_directionFilter);
    form->addRow(QStringLiteral("Status:"), m_statusFilter);
    form->addRow(QStringLiteral("Search:"), m_searchEdit);
    layout->addLayout(form);

    auto* dates = new QHBoxLayout;
    const QDate today = QDate::currentDate();
    m_useDateRange = named(new QCheckBox(QStringLiteral("Use date range"), this), "useDateRange");
    // The date range defaults to the last kDateRangeMonths months up to today. It applies only
    // while the checkbox is ticked.
    m_startDate = dateEdit(today.addMonths(-kDateRangeMonths), "startDate", this);
    m_endDate = dateEdit(today, "endDate", this);
    dates->addWidget(m_useDateRange);
    dates->addWidget(m_startDate);
    dates->addWidget(m_endDate);
    dates->addStretch();
    layout->addLayout(dates);

    auto* buttons = new QHBoxLayout;
    m_refreshButton = named(new QPushButton(QStringLiteral("Refresh"), this), "refreshButton");
    m_exportJsonButton = named(new QPushButton(QStringLiteral("Export JSON"), this), "exportJsonButton");
    m_exportCsvButton = named(new QPushButton(QStringLiteral("Export CSV"), this), "exportCsvButton");
    buttons->addWidget(m_refreshButton);
    buttons->addWidget(m_exportJsonButton);
    buttons->addWidget(m_exportCsvButton);
    buttons->addStretch();
    layout->addLayout(buttons);

    m_fetchStatusLabel = plainLabel("fetchStatusLabel", this);
    m_fetchStatusLabel->setStyleSheet(QStringLiteral("color: #b91c1c;"));
    m_fetchStatusLabel->hide();
    layout->addWidget(m_fetchStatusLabel);

    m_emptyLabel = plainLabel("historyEmptyLabel", this);
    m_emptyLabel->setText(QStringLiteral("No transactions match the filters."));
    m_emptyLabel->setStyleSheet(QStringLiteral("color: #555555;"));
    m_emptyLabel->hide();
    layout->addWidget(m_emptyLabel);

    // Columns come from HistoryRows, so fillTable() and the header labels agree on count and
    // order.
    m_table = named(new QTableWidget(0, HistoryRows::ColumnCount, this), "historyTable");
    m_table->setHorizontalHeaderLabels(HistoryRows::columnHeaders());
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One selected row: a double-click then always opens the row that was clicked.
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideNone);
    // The row is wider than most windows: scrolling by whole columns would jump past most of a hash.
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    layout->addWidget(m_table, 1);
    // Sizes the empty table's columns before any fetch has filled it.
    TableColumns::fitToContents(m_table, {});
}

HistoryQuery TransactionHistoryWidget::currentQuery() const
{
    HistoryQuery query;
    // The "All Wallets" entry carries an empty string, so an empty walletId means no wallet
    // filter.
    query.walletId = m_walletFilter->currentData().toString();
    query.direction = m_directionFilter->currentData().toString();
    query.status = m_statusFilter->currentData().toString();
    query.search = m_searchEdit->text();
    query.useDateRange = m_useDateRange->isChecked();
    query.startDate = m_startDate->date();
    query.endDate = m_endDate->date();
    return query;
}

void TransactionHistoryWidget::populateWalletFilter()
{
    // Items are matched by account id, not by label or index, so a rename or reorder keeps the
    // chosen wallet selected.
    const QString remembered = m_walletFilter->currentData().toString();
    m_walletFilter->clear();
    m_walletFilter->addItem(QStringLiteral("All Wallets"), QString());
    int selected = 0;
    for (const WalletAccount& account : m_engine->listAccounts()) {
        m_walletFilter->addItem(account.label, account.accountId);
        if (!remembered.isEmpty() && account.accountId == remembered)
            selected = m_walletFilter->count() - 1;
    }
    m_walletFilter->setCurrentIndex(selected);
}

void TransactionHistoryWidget::refresh()
{
    // A second click while a fetch is pending does nothing; the button is also disabled below.
    if (m_historyJobUnhandled)
        return;
    m_sentQuery = currentQuery();
    const QJsonObject request = m_sentQuery.toRequest();
    m_refreshButton->setEnabled(false);
    m_historyJobUnhandled = true;
    // Only the engine pointer and the request are copied into the job, so the pool thread never
    // touches the widget.
    WalletEngine* engine = m_engine;
    m_refreshWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [engine, request]() {
        JobResult job;
        job.result = engine->fetchTransactionHistory(request, &job.error);
        return job;
    }));
}

void TransactionHistoryWidget::noteTransactionChanged(const QString& txHash)
{
    // A hidden screen fetches afresh when its tab is chosen.
    if (!isVisible() || m_changeRefreshTimer->isActive())
        return;
    // Hashes are compared case-insensitively, so a hash in upper or lower case still matches a
    // shown row. A transaction not in the table starts no refresh.
    const bool shown = std::any_of(m_items.begin(), m_items.end(), [&txHash](const QJsonValue& item) {
        return item.toObject().value(QStringLiteral("hash")).toString().compare(txHash, Qt::CaseInsensitive) == 0;
    });
    // The first matching change starts the single-shot timer. Later changes return early while it
    // runs, so one burst gives one fetch.
    if (shown)
        m_changeRefreshTimer->start();
}

void TransactionHistoryWidget::handleRefreshFinished()
{
    // Cleared first, so the refresh() call at the end of this method is not refused.
    m_historyJobUnhandled = false;
    m_refreshButton->setEnabled(true);
    // A future that ended with no result, such as a cancelled one, is treated as an empty result
    // with no error text.
    const JobResult job = m_refreshWatcher->future().resultCount() > 0 ? m_refreshWatcher->result() : JobResult();
    const QJsonValue items = job.result.value(QStringLiteral("items"));
    // A missing or non-array "items" field clears the list, so a failed fetch also empties the
    // table and the exports.
    m_items = items.isArray() ? items.toArray() : QJsonArray();
    if (job.error.isEmpty()) {
        m_fetchStatusLabel->clear();
        m_fetchStatusLabel->hide();
    } else {
        m_fetchStatusLabel->setText(QStringLiteral("Failed to fetch the transaction history: %1").arg(job.error));
        m_fetchStatusLabel->show();
    }
    renderTable();
    // An empty table after a narrowed fetch would read as "no transactions at all".
    m_emptyLabel->setVisible(job.error.isEmpty() && m_table->rowCount() == 0 && m_sentQuery.isFiltered());
    // Clears the deferred flag and reads it in one step, then runs the refresh the timer asked for
    // during this fetch.
    if (std::exchange(m_refreshAgain, false))
        refresh();
}

void TransactionHistoryWidget::renderTable()
{
    fillTable(m_table, m_items);
}

void TransactionHistoryWidget::fillTable(QTableWidget* table, const QJsonArray& items)
{
    // Drops all old items before the new rows are set.
    table->setRowCount(0);
    QList<QStringList> rows;
    QList<QStringList> wholeRows;
    rows.reserve(items.size());
    wholeRows.reserve(items.size());
    for (const QJsonValue& entry : items) {
        // Entries that are not objects are skipped, so the row count can be smaller than
        // items.size().
        if (!entry.isObject())
            continue;
        QStringList texts = HistoryRows::cells(entry.toObject());
        wholeRows.append(texts);
        // Only the hash and counterparty cells are shortened for display. wholeRows keeps the full
        // texts for tooltips and the details lookup.
        for (const int column : { int(HistoryRows::HashColumn), int(HistoryRows::CounterpartyColumn) })
            texts[column] = HistoryRows::shortened(texts.at(column));
        rows.append(texts);
    }
    table->setRowCount(rows.size());
    for (int row = 0; row < rows.size(); ++row) {
        const QStringList& texts = rows.at(row);
        for (int column = 0; column < HistoryRows::ColumnCount; ++column) {
            auto* item = new QTableWidgetItem(texts.at(column));
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            const QString& whole = wholeRows.at(row).at(column);
            // The full hash is kept under Qt::UserRole, because the cell text may be shortened;
            // onDetailsRequested() reads it back from here.
            if (column == HistoryRows::HashColumn)
                item->setData(Qt::UserRole, whole);
            // A tooltip that looks like markup is shown as rich text: escaped, the reply's text stays text.
            if (whole != texts.at(column))
                item->setToolTip(Qt::convertFromPlainText(whole));
            table->setItem(row, column, item);
        }
    }
    // Columns are fitted to the shortened texts, the same texts the cells show.
    TableColumns::fitToContents(table, rows);
}

void TransactionHistoryWidget::onDetailsRequested()
{
    // Ignores double-clicks while a details job is pending, so one watcher never carries two jobs.
    if (m_detailsJobUnhandled)
        return;
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return;
    // Reads the hash from the clicked row's hash column, whichever cell was double-clicked.
    const QTableWidgetItem* hashItem = m_table->item(selected.first()->row(), HistoryRows::HashColumn);
    // With no hash item the engine is asked for an empty hash, and its error text then shows in
    // the dialog.
    const QString hash = hashItem ? hashItem->data(Qt::UserRole).toString() : QString();
    m_detailsJobUnhandled = true;
    WalletEngine* engine = m_engine;
    m_detailsWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [engine, hash]() {
        JobResult job;
        job.result = engine->transactionDetails(hash, &job.error);
        return job;
    }));
}

void TransactionHistoryWidget::handleDetailsFinished()
{
    m_detailsJobUnhandled = false;
    // As with refresh, a future without a result gives an empty object and no error.
    const JobResult job = m_detailsWatcher->future().resultCount() > 0 ? m_detailsWatcher->result() : JobResult();

    // On the heap: the screen may be destroyed inside the dialog's loop, taking its children along.
    QPointer<QDialog> dialog = named(new QDialog(this), "transactionDetailsDialog");
    dialog->setWindowTitle(QStringLiteral("Transaction Details"));
    dialog->resize(kDetailsWidth, kDetailsHeight);
    auto* layout = new QVBoxLayout(dialog);
    if (!job.error.isEmpty()) {
        QLabel* failure = plainLabel("detailsErrorLabel", dialog);
        failure->setText(QStringLiteral("Failed to fetch the transaction details: %1").arg(job.error));
        layout->addWidget(failure);
    }
    auto* text = named(new QPlainTextEdit(dialog), "detailsText");
    text->setReadOnly(true);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The result is printed even when the fetch failed, below the error label, so any partial
    // reply stays visible.
    text->setPlainText(QString::fromUtf8(QJsonDocument(job.result).toJson(QJsonDocument::Indented)));
    layout->addWidget(text, 1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(box);
    dialog->exec();
    // If the screen was destroyed during exec(), the dialog went with it, the QPointer is null and
    // this delete does nothing.
    delete dialog.data();
}

void TransactionHistoryWidget::exportJson()
{
    // Exports the items of the last fetch, through the same HistoryRows code that builds the
    // table.
    exportTo(QStringLiteral("Export History JSON"), QStringLiteral("wallet-history.json"),
        QStringLiteral("JSON Files (*.json)"), QStringLiteral("JSON"), HistoryRows::json(m_items));
}

void TransactionHistoryWidget::exportCsv()
{
    exportTo(QStringLiteral("Export History CSV"), QStringLiteral("wallet-history.csv"),
        QStringLiteral("CSV Files (*.csv)"), QStringLiteral("CSV"), HistoryRows::csv(m_items));
}

void TransactionHistoryWidget::exportTo(const QString& title, const QString& proposedName, const QString& filter,
    const QString& formatName, const QByteArray& bytes)
{
    // The file dialog runs its own event loop, in which this widget may be destroyed; the guard
    // stops work on a deleted object.
    QPointer<TransactionHistoryWidget> self(this);
    const QString path = QFileDialog::getSaveFileName(this, title, QDir::home().filePath(proposedName), filter);
    if (!self || path.isEmpty())
        return;
    // Written beside and renamed over: a failed write leaves the previous file, never a truncated one.
    PrivateFile::Step failed = PrivateFile::Step::None;
    QString reason;
    if (PrivateFile::saveWhole(path, bytes, PrivateFile::Access::Default, &failed, &reason))
        return;
    // A failure at the create step gets a message without a reason; any later failing step names
    // its reason.
    if (failed == PrivateFile::Step::Create) {
        PlainMessageBox::warning(this, QStringLiteral("Export Failed"),
            QStringLiteral("Unable to write the selected %1 file.").arg(formatName));
        return;
    }
    PlainMessageBox::warning(this, QStringLiteral("Export Failed"),
        QStringLiteral("Unable to write the selected %1 file: %2. Nothing was saved.").arg(formatName, reason));
}
