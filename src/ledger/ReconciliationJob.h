#pragma once

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

class AccountSource;
class SolvaneRpcClient;
class WalletDatabase;
class WalletEngine;

// Compares every account's balance on the node with the sum of its "AVAILABLE" ledger rows and repairs each
// difference by one adjustment row, recording the run in the database. The run works on a pool thread; the
// client, the database and the account source belong to the GUI thread, which carries out each call for the
// worker while the worker waits. The owner must not destroy the job while isRunning() is true.
class ReconciliationJob : public QObject
{
    Q_OBJECT

public:
    struct AccountBalance {
        QString accountId;
        QString address;
        qint64 chainBalance = 0;
        qint64 localBalance = 0;
        qint64 pendingBalance = 0;
        qint64 adjustment = 0;
    };

    ReconciliationJob(
        SolvaneRpcClient* rpcClient, WalletDatabase* database, WalletEngine* engine, QObject* parent = nullptr);
    // The engine is only asked for its accounts: any source of them will do.
    ReconciliationJob(
        SolvaneRpcClient* rpcClient, WalletDatabase* database, AccountSource* accounts, QObject* parent = nullptr);

    void start();
    void cancel();
    bool isRunning() const;
    QString currentRunId() const;
    bool createBackupEnabled() const;
    void setCreateBackup(bool enabled);

Q_SIGNALS:
    void started(QString runId);
    void progress(int percentage, QString step);
    void completed(QString runId, QJsonObject summary);
    void failed(QString runId, QString error);
    void discrepancyFound(QString accountId, qlonglong expected, qlonglong actual);

private:
    void runReconciliation();
    QString runSteps(const QString& runId);
    bool createBackup();
    QList<AccountBalance> queryChainBalances();
    QList<AccountBalance> queryLocalBalances();
    QList<AccountBalance> compareBalances(
        const QList<AccountBalance>& chainBalances, const QList<AccountBalance>& localBalances);
    bool repairDiscrepancies(const QList<AccountBalance>& discrepancies);
    bool applyAdjustments(const QString& runId, const QList<AccountBalance>& adjustments);
    QJsonObject buildSummary(
        const QList<AccountBalance>& localBefore, const QList<AccountBalance>& localAfter, int discrepancyCount);
    bool isCancelled() const;

    // Runs `function` on the job's own (GUI) thread and hands its result back to the calling worker.
    template<typename Function> auto onGuiThread(Function function) -> decltype(function());

    SolvaneRpcClient* m_rpcClient = nullptr;
    WalletDatabase* m_database = nullptr;
    AccountSource* m_accounts = nullptr;
    QString m_currentRunId;
    bool m_running = false;
    bool m_cancelled = false;
    bool m_createBackup = true;
    mutable QMutex m_mutex;

    // Touched by the worker only: the run id it works for and the node's balances of its run.
    QString m_workerRunId;
    QList<AccountBalance> m_chainBalances;
};
