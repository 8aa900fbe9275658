#pragma once

#include <QString>

// Runs SQL through the sqlite3 command-line shell, so that tests can write and inspect a file the way
// another program would, without going through the wallet's own connection.
class SqliteShell
{
public:
    // Returns the shell's standard output, or a null string when the shell failed; the reason goes to *errorText.
    static QString run(const QString& dbPath, const QString& sql, QString* errorText = nullptr);

    // The output of "PRAGMA integrity_check; PRAGMA foreign_key_check" on a sound file.
    static QString integrityReport(const QString& dbPath);
};
