#pragma once

#include <QSqlDatabase>
#include <QString>

#include <functional>

// An SQLite savepoint held for a scope: unless commit() released it, it is rolled back and released when the
// guard goes, so an early return or a failed statement leaves nothing of the scope's writes. Savepoints nest,
// inside each other and inside a transaction opened on the connection, and stand as a transaction of their
// own otherwise.
class SqlSavepoint
{
public:
    // Runs one of the savepoint's statements on the connection; false with the driver's text in *error.
    using Runner = std::function<bool(const QString& sql, QString* error)>;

    // Each statement prepared afresh on the connection.
    SqlSavepoint(const QSqlDatabase& db, const QString& name);
    // Each statement through the caller's runner (one that keeps them prepared, for a savepoint taken often).
    SqlSavepoint(Runner runner, const QString& name);
    ~SqlSavepoint();
    SqlSavepoint(const SqlSavepoint&) = delete;
    SqlSavepoint& operator=(const SqlSavepoint&) = delete;

    // Whether the savepoint was opened; when not, errorText() says why and the guard does nothing more.
    bool isOpen() const;
    // Releases the savepoint, keeping its writes. When the release fails, errorText() says why and the
    // writes are still undone when the guard goes.
    bool commit();
    QString errorText() const;

private:
    void begin();

    Runner m_run;
    QString m_name;
    bool m_open = false;
    bool m_committed = false;
    QString m_error;
};
