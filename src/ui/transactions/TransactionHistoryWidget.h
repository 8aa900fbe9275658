#pragma once

#include "ui/transactions/HistoryQuery.h"

#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class WalletEngine;

// The "History" tab: fetches the transaction history that matches the filters through the wallet engine
// on a pool thread, shows it, opens one transaction's details on a double-click and exports the last
// fetched items as JSON or CSV. It shows what the bridge answers and reads no local record.
class TransactionHistoryWidget : public QWidget
{
    Q_OBJECT

public:
    // What a finished job hands back: the engine's result and that call's own failure text, which the
    // engine's shared last error may no longer hold by the time the GUI thread reads it.
    struct JobResult {
        QJsonObject result;
        QString error;
    };

    TransactionHistoryWidget(WalletEngine* engine, QWidget* parent = nullptr);
    ~TransactionHistoryWidget() override;

    // The filters as they stand now; the next refresh() sends them.
    HistoryQuery currentQuery() const;
    // Rebuilds the table from the items as the screen shows them: one row per object item, columns sized
    // to their widest text.
    static void fillTable(QTableWidget* table, const QJsonArray& items);

public Q_SLOTS:
    void refresh();

private Q_SLOTS:
    void handleRefreshFinished();
    void onDetailsRequested();
    void handleDetailsFinished();
    void exportJson();
    void exportCsv();

private:
    void setupUi();
    void renderTable();
    void populateWalletFilter();
    void exportTo(const QString& title, const QString& proposedName, const QString& filter, const QString& formatName,
        const QByteArray& bytes);

    WalletEngine* m_engine = nullptr;
    QComboBox* m_walletFilter = nullptr;
    QComboBox* m_directionFilter = nullptr;
    QComboBox* m_statusFilter = nullptr;
    QLineEdit* m_searchEdit = nullptr;
    QCheckBox* m_useDateRange = nullptr;
    QDateEdit* m_startDate = nullptr;
    QDateEdit* m_endDate = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_exportJsonButton = nullptr;
    QPushButton* m_exportCsvButton = nullptr;
    QLabel* m_fetchStatusLabel = nullptr;
    QLabel* m_emptyLabel = nullptr;
    QTableWidget* m_table = nullptr;
    QFutureWatcher<JobResult>* m_refreshWatcher = nullptr;
    QFutureWatcher<JobResult>* m_detailsWatcher = nullptr;
    QJsonArray m_items;
    // The filters of the fetch that runs or ran last, which later edits of the filters do not change.
    HistoryQuery m_sentQuery;
    // A job counts as running until its result is handled, so that a finished signal still queued is never
    // overtaken by a second job on the same watcher.
    bool m_historyJobUnhandled = false;
    bool m_detailsJobUnhandled = false;
};
