#pragma once

#include <QSqlDatabase>
#include <QString>

// The file wallet.db: made owner-only before SQLite first opens it, the connection's settings, the four
// tables with their indexes, and the mends an older file needs on opening. The activity database runs each
// step under its own lock and reports what the steps answer; the steps signal nothing themselves.
class DatabaseSchema
{
public:
    // Creates the file owner-only when it does not exist, and narrows an older readable one and its journals.
    static void prepareFile(const QString& dbPath);
    // Foreign keys, the write-ahead log and full syncs; a setting that cannot be made is only warned about.
    static void configureConnection(const QSqlDatabase& db);
    // Every table and index, "IF NOT EXISTS", in their fixed order. A table that cannot be created stops the
    // step with its message in *failure; an index that cannot be created is warned about and passed over.
    static bool createTables(const QSqlDatabase& db, QString* failure);
    // The highest state version stored in the ledger, 0 for none, or -1 when it cannot be read.
    static qint64 storedStateVersion(const QSqlDatabase& db);
    // Releases the reservations of settled transactions that a file written before state and ledger moved
    // together can hold.
    static void releaseSettledReservations(const QSqlDatabase& db);
};
