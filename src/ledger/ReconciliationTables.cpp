/*
 * SQL helpers over one QSqlDatabase handle for two tables. idempotency_keys is a set of processed
 * keys, tested by checkIdempotency() and filled by markProcessed(). reconciliation_runs gets a row
 * per run from startRun() with status 'running', which completeRun() or failRun() later closes.
 * Each method runs one prepared statement through SqlBinding::execPrepared and, on failure, logs a
 * warning and returns false or an empty id instead of throwing.
 */
#include "ledger/ReconciliationTables.h"

#include "ledger/LedgerLogging.h"
#include "ledger/SqlBinding.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

using SqlBinding::boundText;
using SqlBinding::execPrepared;
using SqlBinding::stepFailed;

ReconciliationTables::ReconciliationTables(const QSqlDatabase& db)
    : m_db(db)
{
}

bool ReconciliationTables::checkIdempotency(const QString& key)
{
    QSqlQuery query(m_db);
    // A failed query returns false, just as an unknown key does, so the caller can't tell the two
    // apart.
    if (!execPrepared(query, QStringLiteral("SELECT 1 FROM idempotency_keys WHERE key = ?"), { boundText(key) })) {
        qWarning() << "Failed to check idempotency:" << query.lastError().text();
        return false;
    }
    const bool found = query.next();
    // next() is false both when no row matched and when stepping failed; stepFailed() separates
    // the two.
    if (!found && stepFailed(query)) {
        qWarning() << "Failed to check idempotency:" << query.lastError().text();
        return false;
    }
    return found;
}

bool ReconciliationTables::markProcessed(const QString& key, qint64 now)
{
    QSqlQuery query(m_db);
    // The key is not looked up first. Any refusal by the database comes back as false after a
    // warning.
    if (!execPrepared(query, QStringLiteral("INSERT INTO idempotency_keys (key, processed_at) VALUES (?, ?)"),
            { boundText(key), QVariant(now) })) {
        qWarning() << "Failed to mark processed:" << query.lastError().text();
        return false;
    }
    qCDebug(lcLedger) << "Marked as processed:" << key;
    return true;
}

QString ReconciliationTables::startRun(qint64 now)
{
    // A fresh UUID in text form without braces, so it is never empty; the empty string is kept for
    // failure.
    const QString runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSqlQuery query(m_db);
    if (!execPrepared(query,
            QStringLiteral("INSERT INTO reconciliation_runs (run_id, started_at, status) VALUES (?, ?, 'running')"),
            { runId, QVariant(now) })) {
        qWarning() << "Failed to start reconciliation:" << query.lastError().text();
        return QString();
    }
    qCDebug(lcLedger) << "Started reconciliation run:" << runId;
    return runId;
}

bool ReconciliationTables::recordSnapshot(
    const QString& runId, const QString& beforeSnapshot, const QString& afterSnapshot)
{
    QSqlQuery query(m_db);
    // An UPDATE that matches no run_id still succeeds, so an unknown run returns true.
    if (!execPrepared(query,
            QStringLiteral("UPDATE reconciliation_runs SET before_snapshot = ?, after_snapshot = ? WHERE run_id = ?"),
            { boundText(beforeSnapshot), boundText(afterSnapshot), boundText(runId) })) {
        qWarning() << "Failed to record reconciliation snapshot:" << query.lastError().text();
        return false;
    }
    return true;
}

bool ReconciliationTables::completeRun(const QString& runId, const QString& changesApplied, qint64 now)
{
    QSqlQuery query(m_db);
    // The caller's change list is stored as text in changes_applied, together with the completion
    // time.
    if (!execPrepared(query,
            QStringLiteral("UPDATE reconciliation_runs SET status = 'completed', completed_at = ?, "
                           "changes_applied = ? WHERE run_id = ?"),
            { QVariant(now), boundText(changesApplied), boundText(runId) })) {
        qWarning() << "Failed to complete reconciliation:" << query.lastError().text();
        return false;
    }
    qCDebug(lcLedger) << "Completed reconciliation run:" << runId;
    return true;
}

bool ReconciliationTables::failRun(const QString& runId, const QString& errorMessage, qint64 now)
{
    QSqlQuery query(m_db);
    // The error message goes into the same changes_applied column that completeRun() uses; only
    // status tells a failed run's text from a completed run's changes.
    if (!execPrepared(query,
            QStringLiteral("UPDATE reconciliation_runs SET status = 'failed', completed_at = ?, "
                           "changes_applied = ? WHERE run_id = ?"),
            { QVariant(now), boundText(errorMessage), boundText(runId) })) {
        qWarning() << "Failed to mark reconciliation as failed:" << query.lastError().text();
        return false;
    }
    qCDebug(lcLedger) << "Failed reconciliation run:" << runId << "error:" << errorMessage;
    return true;
}
