// Cost of the activity database's two writes of every send, through WalletDatabase as the wallet makes them,
// against the same rows written through the sqlite3 C API on a connection with the wallet's pragmas (foreign
// keys, write-ahead log, synchronous FULL), on files in a RAM disk (/dev/shm when there is one):
//  1. a send recorded: the transaction row and its two reservations ("PENDING_OUT", "FEE_RESERVED") in one SQL
//     transaction, as the send model records it (applyTransactionState, Insert); the anchor runs the three
//     INSERTs between BEGIN and COMMIT;
//  2. a state transition: the send mined, its row rewritten "CONFIRMED" and its reservations released, in one
//     SQL transaction, as the monitor writes it (applyTransactionState, UpdateKeepingRaw); the anchor reads the
//     stored state, runs the same UPDATE and deletes the two reservations between BEGIN and COMMIT.
// Each case is run in alternating pairs (wallet, then anchor, each on a fresh file) and printed with its goal
// (at most 1.3x), the ratio's median and minimum and whether the goal was met.
// Usage: bench_ledger_writes [N] [pairs]   (default 1000 sends per run, 11 pairs)

#include "PairedRuns.h"

#include "ledger/WalletDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {
constexpr int kDefaultSends = 1000;
constexpr int kDefaultPairs = 11;
constexpr double kGoal = 1.3;
constexpr qint64 kAmount = 1500000000;
constexpr qint64 kFeeReserve = 42000;
constexpr qint64 kStartTime = 1700000000000;
const char kAccount[] = "bench-account";
const char kRecipient[] = "slvn1qpzry9x8gf2tvdw0s3jn54khce6mua7l";
const char kBlockHash[] = "0xb10c000000000000000000000000000000000000000000000000000000000001";
constexpr qint64 kBlockHeight = 42;

QString txid(int i)
{
    return QStringLiteral("0xbench%1").arg(i, 8, 10, QLatin1Char('0'));
}

WalletTx sentTx(int i)
{
    WalletTx tx;
    tx.txid = txid(i);
    tx.direction = QStringLiteral("out");
    tx.fromAccountId = QString::fromLatin1(kAccount);
    tx.toAddress = QString::fromLatin1(kRecipient);
    tx.amount = kAmount;
    tx.fee = kFeeReserve;
    tx.state = QStringLiteral("MEMPOOL");
    tx.firstSeenAt = kStartTime + i;
    tx.lastUpdateAt = kStartTime + i;
    return tx;
}

WalletTx minedTx(int i, int sends)
{
    WalletTx tx = sentTx(i);
    tx.state = QStringLiteral("CONFIRMED");
    tx.blockHash = QString::fromLatin1(kBlockHash);
    tx.blockHeight = kBlockHeight;
    tx.confirmations = 1;
    tx.lastUpdateAt = kStartTime + sends + i;
    return tx;
}

// A fresh file with the wallet's schema, made (untimed) by the wallet's own initialisation.
class BenchFile
{
public:
    BenchFile(const QString& dir, const QString& name)
        : m_path(QDir(dir).filePath(name))
    {
        remove();
        WalletDatabase schema(m_path);
        m_ok = schema.initialize();
    }
    ~BenchFile() { remove(); }
    bool ok() const { return m_ok; }
    QString path() const { return m_path; }

private:
    void remove()
    {
        for (const char* suffix : { "", "-wal", "-shm" })
            QFile::remove(m_path + QLatin1String(suffix));
    }

    QString m_path;
    bool m_ok = false;
};

double microsecondsPerSend(qint64 ns, int sends)
{
    return ns / 1000.0 / sends;
}

// ----- the wallet's side ---------------------------------------------------------------------------------

bool walletRecord(WalletDatabase& db, int sends)
{
    for (int i = 0; i < sends; ++i) {
        if (!db.applyTransactionState(sentTx(i), WalletDatabase::RowWrite::Insert)) {
            std::fprintf(stderr, "recording send %d failed\n", i);
            return false;
        }
    }
    return true;
}

double walletSends(const QString& dir, int sends, int run)
{
    BenchFile file(dir, QStringLiteral("wallet-sends-%1.db").arg(run));
    WalletDatabase db(file.path());
    if (!file.ok() || !db.initialize())
        return -1;
    QElapsedTimer timer;
    timer.start();
    if (!walletRecord(db, sends))
        return -1;
    return microsecondsPerSend(timer.nsecsElapsed(), sends);
}

double walletTransitions(const QString& dir, int sends, int run)
{
    BenchFile file(dir, QStringLiteral("wallet-moves-%1.db").arg(run));
    WalletDatabase db(file.path());
    if (!file.ok() || !db.initialize() || !walletRecord(db, sends))
        return -1;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < sends; ++i) {
        if (!db.applyTransactionState(minedTx(i, sends), WalletDatabase::RowWrite::UpdateKeepingRaw)) {
            std::fprintf(stderr, "moving send %d failed\n", i);
            return -1;
        }
    }
    return microsecondsPerSend(timer.nsecsElapsed(), sends);
}

// ----- the anchor: the sqlite3 C API ---------------------------------------------------------------------

class Connection
{
public:
    explicit Connection(const QString& path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            return;
        m_ok = exec("PRAGMA foreign_keys = ON") && exec("PRAGMA journal_mode = WAL")
            && exec("PRAGMA synchronous = FULL");
    }
    ~Connection()
    {
        for (sqlite3_stmt* statement : m_statements)
            sqlite3_finalize(statement);
        sqlite3_close(m_db);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return m_ok; }

    bool exec(const char* sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
            return true;
        std::fprintf(stderr, "sqlite3: %s: %s\n", sql, message ? message : "");
        sqlite3_free(message);
        return false;
    }

    // Prepared once, as any program that writes the same rows over and over would keep them.
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "sqlite3: %s: %s\n", sql, sqlite3_errmsg(m_db));
            return nullptr;
        }
        m_statements.append(statement);
        return statement;
    }

    // Steps the bound statement to its end and resets it; false on any error.
    bool run(sqlite3_stmt* statement)
    {
        int rc = SQLITE_ROW;
        while (rc == SQLITE_ROW)
            rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (rc != SQLITE_DONE)
            std::fprintf(stderr, "sqlite3: %s\n", sqlite3_errmsg(m_db));
        return rc == SQLITE_DONE;
    }

private:
    sqlite3* m_db = nullptr;
    bool m_ok = false;
    QList<sqlite3_stmt*> m_statements;
};

void bindText(sqlite3_stmt* statement, int index, const QByteArray& text)
{
    sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

bool anchorRecord(Connection& db, int sends)
{
    sqlite3_stmt* begin = db.prepare("BEGIN");
    sqlite3_stmt* commit = db.prepare("COMMIT");
    sqlite3_stmt* row = db.prepare(
        "INSERT INTO wallet_tx (txid, direction, from_account_id, to_address, amount, fee, state, first_seen_at, "
        "last_update_at, block_hash, block_height, confirmations, raw_tx, failure_reason) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* entry = db.prepare("INSERT INTO wallet_ledger_entry (txid, account_id, asset, type, delta, "
                                     "state_version, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!begin || !commit || !row || !entry)
        return false;
    qint64 stateVersion = 0;
    for (int i = 0; i < sends; ++i) {
        const QByteArray id = txid(i).toLatin1();
        const qint64 at = kStartTime + i;
        if (!db.run(begin))
            return false;
        bindText(row, 1, id);
        bindText(row, 2, "out");
        bindText(row, 3, kAccount);
        bindText(row, 4, kRecipient);
        sqlite3_bind_int64(row, 5, kAmount);
        sqlite3_bind_int64(row, 6, kFeeReserve);
        bindText(row, 7, "MEMPOOL");
        sqlite3_bind_int64(row, 8, at);
        sqlite3_bind_int64(row, 9, at);
        bindText(row, 10, "");
        sqlite3_bind_int64(row, 11, -1);
        sqlite3_bind_int(row, 12, 0);
        sqlite3_bind_zeroblob(row, 13, 0);
        bindText(row, 14, "");
        if (!db.run(row))
            return false;
        for (const auto& [type, delta] : { std::pair<const char*, qint64> { "PENDING_OUT", -kAmount },
                 std::pair<const char*, qint64> { "FEE_RESERVED", -kFeeReserve } }) {
            bindText(entry, 1, id);
            bindText(entry, 2, kAccount);
            bindText(entry, 3, "SVQ");
            bindText(entry, 4, type);
            sqlite3_bind_int64(entry, 5, delta);
            sqlite3_bind_int64(entry, 6, ++stateVersion);
            sqlite3_bind_int64(entry, 7, at);
            if (!db.run(entry))
                return false;
        }
        if (!db.run(commit))
            return false;
    }
    return true;
}

double anchorSends(const QString& dir, int sends, int run)
{
    BenchFile file(dir, QStringLiteral("anchor-sends-%1.db").arg(run));
    if (!file.ok())
        return -1;
    Connection db(file.path());
    if (!db.ok())
        return -1;
    QElapsedTimer timer;
    timer.start();
    if (!anchorRecord(db, sends))
        return -1;
    return microsecondsPerSend(timer.nsecsElapsed(), sends);
}

double anchorTransitions(const QString& dir, int sends, int run)
{
    BenchFile file(dir, QStringLiteral("anchor-moves-%1.db").arg(run));
    if (!file.ok())
        return -1;
    Connection db(file.path());
    if (!db.ok() || !anchorRecord(db, sends))
        return -1;
    sqlite3_stmt* begin = db.prepare("BEGIN");
    sqlite3_stmt* commit = db.prepare("COMMIT");
    // The stored state, which the state machine is asked about before the row is rewritten.
    sqlite3_stmt* stored = db.prepare("SELECT state FROM wallet_tx WHERE txid = ?");
    sqlite3_stmt* update = db.prepare("UPDATE wallet_tx SET direction = ?, from_account_id = ?, to_address = ?, "
                                      "amount = ?, fee = ?, state = ?, last_update_at = ?, block_hash = ?, "
                                      "block_height = ?, confirmations = ?, failure_reason = ? WHERE txid = ?");
    sqlite3_stmt* release
        = db.prepare("DELETE FROM wallet_ledger_entry WHERE txid = ? AND type IN ('PENDING_OUT', 'FEE_RESERVED')");
    if (!begin || !commit || !stored || !update || !release)
        return -1;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < sends; ++i) {
        const QByteArray id = txid(i).toLatin1();
        if (!db.run(begin))
            return -1;
        bindText(stored, 1, id);
        if (sqlite3_step(stored) != SQLITE_ROW)
            return -1;
        const bool wasPending = qstrcmp(reinterpret_cast<const char*>(sqlite3_column_text(stored, 0)), "MEMPOOL") == 0;
        sqlite3_reset(stored);
        if (!wasPending)
            return -1;
        bindText(update, 1, "out");
        bindText(update, 2, kAccount);
        bindText(update, 3, kRecipient);
        sqlite3_bind_int64(update, 4, kAmount);
        sqlite3_bind_int64(update, 5, kFeeReserve);
        bindText(update, 6, "CONFIRMED");
        sqlite3_bind_int64(update, 7, kStartTime + sends + i);
        bindText(update, 8, kBlockHash);
        sqlite3_bind_int64(update, 9, kBlockHeight);
        sqlite3_bind_int(update, 10, 1);
        bindText(update, 11, "");
        bindText(update, 12, id);
        bindText(release, 1, id);
        if (!db.run(update) || !db.run(release) || !db.run(commit))
            return -1;
    }
    return microsecondsPerSend(timer.nsecsElapsed(), sends);
}

QString ramDisk()
{
    const QString shm = QStringLiteral("/dev/shm");
    return QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Per-row debug lines would measure the terminal rather than the database.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    const int sends = argc > 1 ? std::atoi(argv[1]) : kDefaultSends;
    const int pairs = argc > 2 ? std::atoi(argv[2]) : kDefaultPairs;
    if (sends <= 0 || pairs <= 0) {
        std::fprintf(stderr, "usage: %s [sends > 0] [pairs > 0]\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir(QDir(ramDisk()).filePath(QStringLiteral("bench_ledger_writes-XXXXXX")));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a directory in %s\n", qPrintable(ramDisk()));
        return 1;
    }
    std::printf("files in %s, %d sends per run, SQLite %s\n", qPrintable(dir.path()), sends, sqlite3_libversion());

    // A file of its own for every run; either side may go first in a pair.
    int walletRun = 0;
    int anchorRun = 0;
    const PairedRuns::Result recorded = PairedRuns::run(
        pairs, [&] { return walletSends(dir.path(), sends, ++walletRun); },
        [&] { return anchorSends(dir.path(), sends, ++anchorRun); });
    PairedRuns::print("1. a send recorded (row and two reservations, one SQL transaction)", recorded, kGoal,
        "the sqlite3 C API, same pragmas", "us/send");

    const PairedRuns::Result moved = PairedRuns::run(
        pairs, [&] { return walletTransitions(dir.path(), sends, ++walletRun); },
        [&] { return anchorTransitions(dir.path(), sends, ++anchorRun); });
    PairedRuns::print("2. a state transition (mined: row rewritten, reservations released)", moved, kGoal,
        "the sqlite3 C API, same pragmas", "us/send");
    return recorded.ok && moved.ok ? 0 : 1;
}
