/*
 * Opens a named savepoint when constructed and, unless commit() succeeded, rolls it back and
 * releases it when destroyed; every statement goes through one runner.
 */
#include "ledger/SqlSavepoint.h"

#include <QSqlError>
#include <QSqlQuery>

#include <utility>

SqlSavepoint::SqlSavepoint(const QSqlDatabase& db, const QString& name)
    : m_run([db](const QString& sql, QString* error) {
        QSqlQuery query(db);
        const bool ran = query.exec(sql);
        if (!ran)
            *error = query.lastError().text();
        return ran;
    })
    , m_name(name)
{
    begin();
}

SqlSavepoint::SqlSavepoint(Runner runner, const QString& name)
    : m_run(std::move(runner))
    , m_name(name)
{
    begin();
}

void SqlSavepoint::begin()
{
    // If this fails, m_open stays false, and commit() and the destructor then run nothing.
    m_open = m_run(QStringLiteral("SAVEPOINT %1").arg(m_name), &m_error);
}

SqlSavepoint::~SqlSavepoint()
{
    if (!m_open || m_committed)
        return;
    QString ignored;
    // The rollback alone leaves the savepoint open in SQLite; the release then removes it. Errors
    // from either step are dropped.
    m_run(QStringLiteral("ROLLBACK TO %1").arg(m_name), &ignored);
    m_run(QStringLiteral("RELEASE %1").arg(m_name), &ignored);
}

bool SqlSavepoint::isOpen() const
{
    return m_open;
}

bool SqlSavepoint::commit()
{
    if (!m_open)
        return false;
    // A second commit succeeds without running the release again.
    if (m_committed)
        return true;
    m_committed = m_run(QStringLiteral("RELEASE %1").arg(m_name), &m_error);
    return m_committed;
}

QString SqlSavepoint::errorText() const
{
    return m_error;
}
