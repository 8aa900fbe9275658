// Cost of the activity database's writes per row: N sends recorded as the send screen records them (one
// transaction row and its two reservation entries) and N state updates, each through WalletDatabase (every
// statement its own SQLite commit), then the same sends recorded and moved to "CONFIRMED" through
// applyTransactionState (one SQL transaction each, its two reservations written and released with the row),
// against the same rows written by the sqlite3 shell in one transaction.
// Usage: bench_ledger_writes [N]   (default 1000; needs the sqlite3 shell on the path)

#include "ledger/WalletDatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {
constexpr int kDefaultRows = 1000;
constexpr int kShellTimeoutMs = 600000;
constexpr qint64 kAmount = 1500000000;
constexpr qint64 kFeeReserve = 42000;
constexpr qint64 kStartTime = 1700000000000;

QString txid(int i)
{
    return QStringLiteral("0xbench%1").arg(i, 8, 10, QLatin1Char('0'));
}

WalletTx sentTx(int i)
{
    WalletTx tx;
    tx.txid = txid(i);
    tx.direction = QStringLiteral("out");
    tx.fromAccountId = QStringLiteral("bench-account");
    tx.toAddress = QStringLiteral("slvn1qpzry9x8gf2tvdw0s3jn54khce6mua7l");
    tx.amount = kAmount;
    tx.fee = kFeeReserve;
    tx.state = QStringLiteral("BROADCAST");
    tx.firstSeenAt = kStartTime + i;
    tx.lastUpdateAt = kStartTime + i;
    return tx;
}

LedgerEntry reservation(int i, const QString& type, qint64 delta, qint64 stateVersion)
{
    LedgerEntry entry;
    entry.txid = txid(i);
    entry.accountId = QStringLiteral("bench-account");
    entry.asset = QStringLiteral("SVQ");
    entry.type = type;
    entry.delta = delta;
    entry.stateVersion = stateVersion;
    entry.createdAt = kStartTime + i;
    return entry;
}

bool prepareSchema(const QString& path)
{
    WalletDatabase db(path);
    return db.initialize();
}

bool runShell(const QString& path, const QByteArray& sql, qint64* elapsedNs)
{
    QProcess shell;
    QElapsedTimer timer;
    timer.start();
    shell.start(QStringLiteral("sqlite3"), { QStringLiteral("-batch"), QStringLiteral("-bail"), path });
    if (!shell.waitForStarted(kShellTimeoutMs))
        return false;
    shell.write(sql);
    shell.closeWriteChannel();
    if (!shell.waitForFinished(kShellTimeoutMs))
        return false;
    *elapsedNs = timer.nsecsElapsed();
    if (shell.exitCode() != 0)
        std::fprintf(stderr, "sqlite3: %s\n", shell.readAllStandardError().constData());
    return shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
}

void report(const char* what, int rows, qint64 databaseNs, qint64 shellNs)
{
    const double databaseUs = databaseNs / 1000.0 / rows;
    const double shellUs = shellNs / 1000.0 / rows;
    std::printf("%-34s %8d rows  WalletDatabase %9.2f us/row  sqlite3 shell %7.2f us/row  ratio %7.1fx\n", what, rows,
        databaseUs, shellUs, shellUs > 0 ? databaseUs / shellUs : 0.0);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Per-row debug lines would measure the terminal rather than the database.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    const int rows = argc > 1 ? std::atoi(argv[1]) : kDefaultRows;
    if (rows <= 0) {
        std::fprintf(stderr, "usage: %s [rows > 0]\n", argv[0]);
        return 2;
    }

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary directory\n");
        return 1;
    }
    const QString ownPath = dir.filePath(QStringLiteral("through-database.db"));
    const QString shellPath = dir.filePath(QStringLiteral("through-shell.db"));
    if (!prepareSchema(shellPath)) {
        std::fprintf(stderr, "cannot prepare %s\n", qPrintable(shellPath));
        return 1;
    }

    qint64 recordNs = 0;
    qint64 updateNs = 0;
    {
        WalletDatabase db(ownPath);
        if (!db.initialize()) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(ownPath));
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < rows; ++i) {
            bool ok = db.addTransaction(sentTx(i));
            ok = db.addLedgerEntry(reservation(i, QStringLiteral("PENDING_OUT"), -kAmount, db.nextStateVersion()))
                && ok;
            ok = db.addLedgerEntry(reservation(i, QStringLiteral("FEE_RESERVED"), -kFeeReserve, db.nextStateVersion()))
                && ok;
            if (!ok) {
                std::fprintf(stderr, "recording row %d failed\n", i);
                return 1;
            }
        }
        recordNs = timer.nsecsElapsed();

        timer.restart();
        for (int i = 0; i < rows; ++i) {
            WalletTx tx = sentTx(i);
            tx.state = QStringLiteral("MEMPOOL");
            tx.lastUpdateAt = kStartTime + rows + i;
            if (!db.updateTransaction(tx.txid, tx)) {
                std::fprintf(stderr, "updating row %d failed\n", i);
                return 1;
            }
        }
        updateNs = timer.nsecsElapsed();
    }

    // The writes the wallet makes now: each send and each transition is one SQL transaction.
    qint64 atomicRecordNs = 0;
    qint64 atomicUpdateNs = 0;
    {
        WalletDatabase db(dir.filePath(QStringLiteral("one-transaction-each.db")));
        if (!db.initialize()) {
            std::fprintf(stderr, "cannot open the third database\n");
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < rows; ++i) {
            if (!db.applyTransactionState(sentTx(i), WalletDatabase::RowWrite::Insert)) {
                std::fprintf(stderr, "recording send %d failed\n", i);
                return 1;
            }
        }
        atomicRecordNs = timer.nsecsElapsed();
        timer.restart();
        for (int i = 0; i < rows; ++i) {
            WalletTx tx = sentTx(i);
            tx.state = QStringLiteral("CONFIRMED");
            tx.lastUpdateAt = kStartTime + rows + i;
            if (!db.applyTransactionState(tx, WalletDatabase::RowWrite::Update)) {
                std::fprintf(stderr, "moving send %d failed\n", i);
                return 1;
            }
        }
        atomicUpdateNs = timer.nsecsElapsed();
    }

    QByteArray records = "PRAGMA foreign_keys = ON;\nBEGIN;\n";
    QByteArray updates = "BEGIN;\n";
    for (int i = 0; i < rows; ++i) {
        const QByteArray id = txid(i).toLatin1();
        const QByteArray at = QByteArray::number(kStartTime + i);
        records += "INSERT INTO wallet_tx (txid, direction, from_account_id, to_address, amount, fee, state, "
                   "first_seen_at, last_update_at, block_hash, block_height, confirmations, raw_tx, failure_reason) "
                   "VALUES ('"
            + id + "', 'out', 'bench-account', 'slvn1qpzry9x8gf2tvdw0s3jn54khce6mua7l', " + QByteArray::number(kAmount)
            + ", " + QByteArray::number(kFeeReserve) + ", 'BROADCAST', " + at + ", " + at + ", '', -1, 0, NULL, '');\n";
        records += "INSERT INTO wallet_ledger_entry (txid, account_id, asset, type, delta, state_version, created_at) "
                   "VALUES ('"
            + id + "', 'bench-account', 'SVQ', 'PENDING_OUT', " + QByteArray::number(-kAmount) + ", "
            + QByteArray::number(2 * i + 1) + ", " + at + ");\n";
        records += "INSERT INTO wallet_ledger_entry (txid, account_id, asset, type, delta, state_version, created_at) "
                   "VALUES ('"
            + id + "', 'bench-account', 'SVQ', 'FEE_RESERVED', " + QByteArray::number(-kFeeReserve) + ", "
            + QByteArray::number(2 * i + 2) + ", " + at + ");\n";
        updates += "UPDATE wallet_tx SET state = 'MEMPOOL', last_update_at = "
            + QByteArray::number(kStartTime + rows + i) + " WHERE txid = '" + id + "';\n";
    }
    records += "COMMIT;\n";
    updates += "COMMIT;\n";

    qint64 shellRecordNs = 0;
    qint64 shellUpdateNs = 0;
    if (!runShell(shellPath, records, &shellRecordNs) || !runShell(shellPath, updates, &shellUpdateNs)) {
        std::fprintf(stderr, "the sqlite3 shell failed\n");
        return 1;
    }

    std::printf("files in %s (the shell's times include starting the shell)\n", qPrintable(dir.path()));
    report("send recorded (tx + 2 entries)", rows * 3, recordNs, shellRecordNs);
    report("state update", rows, updateNs, shellUpdateNs);
    report("send recorded, one SQL transaction", rows * 3, atomicRecordNs, shellRecordNs);
    report("mined, reservations released, one", rows * 3, atomicUpdateNs, shellRecordNs);
    return 0;
}
