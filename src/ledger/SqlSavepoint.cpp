#include "ledger/SqlSavepoint.h"

#include <QSqlError>
#include <QSqlQuery>

SqlSavepoint::SqlSavepoint(const QSqlDatabase& db, const QString& name)
    : m_db(db)
    , m_name(name)
{
    QSqlQuery begin(m_db);
    m_open = begin.exec(QStringLiteral("SAVEPOINT %1").arg(m_name));
    if (!m_open)
        m_error = begin.lastError().text();
}

SqlSavepoint::~SqlSavepoint()
{
    if (!m_open || m_committed)
        return;
    QSqlQuery undo(m_db);
    undo.exec(QStringLiteral("ROLLBACK TO %1").arg(m_name));
    undo.exec(QStringLiteral("RELEASE %1").arg(m_name));
}

bool SqlSavepoint::isOpen() const
{
    return m_open;
}

bool SqlSavepoint::commit()
{
    if (!m_open)
        return false;
    if (m_committed)
        return true;
    QSqlQuery release(m_db);
    m_committed = release.exec(QStringLiteral("RELEASE %1").arg(m_name));
    if (!m_committed)
        m_error = release.lastError().text();
    return m_committed;
}

QString SqlSavepoint::errorText() const
{
    return m_error;
}
