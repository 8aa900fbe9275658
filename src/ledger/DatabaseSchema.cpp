#include "ledger/DatabaseSchema.h"

#include "core/LedgerKind.h"
#include "core/TxState.h"
#include "ledger/LedgerLogging.h"
#include "ledger/SqlBinding.h"

#include <QDebug>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char* const kCreateWalletTx = "CREATE TABLE IF NOT EXISTS wallet_tx ("
                                    "txid TEXT PRIMARY KEY, "
                                    "direction TEXT NOT NULL, "
                                    "from_account_id TEXT, "
                                    "to_address TEXT, "
                                    "amount INTEGER NOT NULL, "
                                    "fee INTEGER, "
                                    "state TEXT NOT NULL, "
                                    "first_seen_at INTEGER NOT NULL, "
                                    "last_update_at INTEGER NOT NULL, "
                                    "block_hash TEXT, "
                                    "block_height INTEGER, "
                                    "confirmations INTEGER DEFAULT 0, "
                                    "raw_tx BLOB, "
                                    "failure_reason TEXT, "
                                    "CHECK (direction IN ('in', 'out', 'self')), "
                                    "CHECK (state IN ('CREATED', 'SIGNED', 'BROADCAST', 'MEMPOOL', 'CONFIRMED', "
                                    "'FINAL', 'DROPPED', 'REORGED', 'FAILED')))";

const char* const kCreateLedgerEntry = "CREATE TABLE IF NOT EXISTS wallet_ledger_entry ("
                                       "entry_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                       "txid TEXT NOT NULL, "
                                       "account_id TEXT NOT NULL, "
                                       "asset TEXT NOT NULL, "
                                       "type TEXT NOT NULL, "
                                       "delta INTEGER NOT NULL, "
                                       "state_version INTEGER NOT NULL, "
                                       "created_at INTEGER NOT NULL, "
                                       "FOREIGN KEY (txid) REFERENCES wallet_tx(txid), "
                                       "CHECK (type IN ('AVAILABLE', 'PENDING_IN', 'PENDING_OUT', 'FEE_RESERVED')))";

const char* const kCreateIdempotencyKeys = "CREATE TABLE IF NOT EXISTS idempotency_keys ("
                                           "key TEXT PRIMARY KEY, "
                                           "processed_at INTEGER NOT NULL)";

const char* const kCreateReconciliationRuns = "CREATE TABLE IF NOT EXISTS reconciliation_runs ("
                                              "run_id TEXT PRIMARY KEY, "
                                              "started_at INTEGER NOT NULL, "
                                              "completed_at INTEGER, "
                                              "status TEXT NOT NULL, "
                                              "before_snapshot TEXT, "
                                              "after_snapshot TEXT, "
                                              "changes_applied TEXT, "
                                              "CHECK (status IN ('running', 'completed', 'failed')))";

// A table step names its failure message; an index step (no message) only warns and goes on.
struct SchemaStep {
    const char* sql;
    const char* tableFailure;
    const char* indexName;
};

const SchemaStep kSchemaSteps[] = {
    { kCreateWalletTx, "Failed to create wallet_tx table: %1", nullptr },
    { "CREATE INDEX IF NOT EXISTS idx_wallet_tx_state ON wallet_tx(state)", nullptr, "idx_wallet_tx_state" },
    { "CREATE INDEX IF NOT EXISTS idx_wallet_tx_account ON wallet_tx(from_account_id)", nullptr,
        "idx_wallet_tx_account" },
    { "CREATE INDEX IF NOT EXISTS idx_wallet_tx_block ON wallet_tx(block_height)", nullptr, "idx_wallet_tx_block" },
    { kCreateLedgerEntry, "Failed to create wallet_ledger_entry table: %1", nullptr },
    { "CREATE INDEX IF NOT EXISTS idx_ledger_txid ON wallet_ledger_entry(txid)", nullptr, "idx_ledger_txid" },
    { "CREATE INDEX IF NOT EXISTS idx_ledger_account ON wallet_ledger_entry(account_id)", nullptr,
        "idx_ledger_account" },
    { "CREATE INDEX IF NOT EXISTS idx_ledger_version ON wallet_ledger_entry(state_version)", nullptr,
        "idx_ledger_version" },
    { kCreateIdempotencyKeys, "Failed to create idempotency_keys table: %1", nullptr },
    { kCreateReconciliationRuns, "Failed to create reconciliation_runs table: %1", nullptr },
};

// Narrows a regular file of ours to owner-only; a link or another user's file is left alone.
void restrictToOwner(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {
    };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) != 0)
        ::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
}

// SQLite creates a new database file 0644 and gives its journals the mode of the database file. The file
// holds the user's payment history, so it exists owner-only before SQLite first opens it, and an older
// readable one is narrowed together with the journals it left behind.
void prepareOwnerOnlyDatabase(const QString& dbPath)
{
    if (dbPath.isEmpty() || dbPath.startsWith(QLatin1Char(':')))
        return;
    const int fd
        = ::open(QFile::encodeName(dbPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    for (const char* suffix : { "", "-wal", "-shm", "-journal" })
        restrictToOwner(dbPath + QLatin1String(suffix));
}
} // namespace

void DatabaseSchema::prepareFile(const QString& dbPath)
{
    prepareOwnerOnlyDatabase(dbPath);
}

void DatabaseSchema::configureConnection(const QSqlDatabase& db)
{
    QSqlQuery pragma(db);
    if (!pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON")))
        qWarning() << "Failed to enable foreign key constraints:" << pragma.lastError().text();
    // Write-ahead log with synchronous FULL: the log is synced at every commit, so a commit that returned
    // (a recorded send, a transition with its ledger rows) survives a crash of the wallet and a power cut
    // alike, and an interrupted one leaves nothing of itself. NORMAL would keep the file sound too, but a
    // power cut could take back the last commits.
    QSqlQuery journal(db);
    if (!journal.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !journal.next()
        || journal.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        qWarning() << "Failed to switch the wallet database to write-ahead logging:" << journal.lastError().text();
    QSqlQuery sync(db);
    if (!sync.exec(QStringLiteral("PRAGMA synchronous = FULL")))
        qWarning() << "Failed to set the wallet database's synchronous level:" << sync.lastError().text();
}

bool DatabaseSchema::createTables(const QSqlDatabase& db, QString* failure)
{
    for (const SchemaStep& step : kSchemaSteps) {
        QSqlQuery query(db);
        if (query.exec(QString::fromLatin1(step.sql)))
            continue;
        const QString errorText = query.lastError().text();
        if (step.tableFailure) {
            *failure = QString::fromLatin1(step.tableFailure).arg(errorText);
            return false;
        }
        qWarning().noquote() << QStringLiteral("Failed to create index %1:").arg(QLatin1String(step.indexName))
                             << errorText;
    }
    qCDebug(lcLedger) << "Created wallet database tables";
    return true;
}

qint64 DatabaseSchema::storedStateVersion(const QSqlDatabase& db)
{
    QSqlQuery counter(db);
    if (counter.exec(QStringLiteral("SELECT COALESCE(MAX(state_version), 0) FROM wallet_ledger_entry"))
        && counter.next())
        return counter.value(0).toLongLong();
    return -1;
}

void DatabaseSchema::releaseSettledReservations(const QSqlDatabase& db)
{
    // A file written before state and ledger moved together can hold a settled send whose reservation
    // delete never ran; nothing would ever release it.
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("DELETE FROM wallet_ledger_entry WHERE type IN %1 "
                                   "AND txid IN (SELECT txid FROM wallet_tx WHERE state IN %2)")
                        .arg(SqlBinding::sqlWordList({ LedgerKind::word(LedgerKind::PendingOut),
                                 LedgerKind::word(LedgerKind::FeeReserved) }),
                            SqlBinding::sqlWordList(TxState::settledWords())))) {
        qWarning() << "Failed to release the reservations of settled transactions:" << query.lastError().text();
        return;
    }
    if (query.numRowsAffected() > 0)
        qWarning() << "Released reservations left on settled transactions:" << query.numRowsAffected();
}
