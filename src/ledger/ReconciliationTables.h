#pragma once

#include <QSqlDatabase>
#include <QString>

// The reads and writes of the tables idempotency_keys and reconciliation_runs, on the activity database's
// connection. The database runs each under its lock and supplies the time; failures are only logged and
// answered by a false or empty result.
class ReconciliationTables
{
public:
    // `db` is the database's own connection handle, read at each call (it is opened after construction).
    explicit ReconciliationTables(const QSqlDatabase& db);

    bool checkIdempotency(const QString& key);
    bool markProcessed(const QString& key, qint64 now);
    // A new run in status "running", by its id (a UUID without braces), or an empty text.
    QString startRun(qint64 now);
    bool recordSnapshot(const QString& runId, const QString& beforeSnapshot, const QString& afterSnapshot);
    bool completeRun(const QString& runId, const QString& changesApplied, qint64 now);
    bool failRun(const QString& runId, const QString& errorMessage, qint64 now);

private:
    const QSqlDatabase& m_db;
};
