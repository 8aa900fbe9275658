/*
 * Feeds SQL to a separate sqlite3 process over standard input and collects its standard output. A
 * null string marks any failure, and integrityReport turns that failure into readable text.
 */
#include "SqliteShell.h"

#include <QProcess>

namespace {
constexpr int kShellTimeoutMs = 60000;
}

QString SqliteShell::run(const QString& dbPath, const QString& sql, QString* errorText)
{
    QProcess shell;
    // With -bail the shell stops at the first failing statement and exits non-zero, which the exit
    // check below reports.
    shell.start(QStringLiteral("sqlite3"), { QStringLiteral("-batch"), QStringLiteral("-bail"), dbPath });
    if (!shell.waitForStarted(kShellTimeoutMs)) {
        if (errorText)
            *errorText = shell.errorString();
        return QString();
    }
    shell.write(sql.toUtf8());
    // Closing standard input ends the shell's input so that it can finish.
    shell.closeWriteChannel();
    if (!shell.waitForFinished(kShellTimeoutMs)) {
        shell.kill();
        shell.waitForFinished();
        if (errorText)
            *errorText = QStringLiteral("sqlite3 did not finish");
        return QString();
    }
    const QString output = QString::fromUtf8(shell.readAllStandardOutput());
    if (shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0) {
        if (errorText)
            *errorText = QString::fromUtf8(shell.readAllStandardError()).trimmed();
        return QString();
    }
    if (errorText)
        errorText->clear();
    // Empty output comes back as an empty, non-null string, so callers do not read it as a
    // failure.
    return output.isNull() ? QStringLiteral("") : output;
}

QString SqliteShell::integrityReport(const QString& dbPath)
{
    QString errorText;
    const QString output
        = run(dbPath, QStringLiteral("PRAGMA integrity_check;\nPRAGMA foreign_key_check;\n"), &errorText);
    return output.isNull() ? QStringLiteral("sqlite3 failed: ") + errorText : output;
}
