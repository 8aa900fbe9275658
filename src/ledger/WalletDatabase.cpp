#include "ledger/WalletDatabase.h"

#include "core/LedgerKind.h"
#include "core/TxDirection.h"
#include "core/TxState.h"

#include "ledger/LedgerLogging.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QtNumeric>

#include <initializer_list>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kAvailableType = LedgerKind::word(LedgerKind::Available);
const QString kPendingInType = LedgerKind::word(LedgerKind::PendingIn);
const QString kPendingOutType = LedgerKind::word(LedgerKind::PendingOut);
const QString kFeeReservedType = LedgerKind::word(LedgerKind::FeeReserved);
const QString kAsset = LedgerKind::asset();
const char kApplySavepoint[] = "apply_transaction_state";

// Fixed words of this code (states, ledger kinds) as an SQL list: "('A', 'B')". Never for outside text.
QString sqlWordList(const QStringList& words)
{
    return QStringLiteral("('%1')").arg(words.join(QStringLiteral("', '")));
}

// The ledger rows one transaction should hold in its state: the single rule both the send screen's record
// and every monitor transition go through. `managed` are the types the rule owns for the direction; rows
// of other types are never touched.
struct LedgerPlan {
    QStringList managed;
    QList<LedgerEntry> wanted;
};

LedgerPlan ledgerPlanFor(const WalletTx& tx)
{
    LedgerPlan plan;
    const auto want = [&plan, &tx](const QString& type, qint64 delta) {
        LedgerEntry entry;
        entry.txid = tx.txid;
        entry.accountId = tx.fromAccountId;
        entry.asset = kAsset;
        entry.type = type;
        entry.delta = delta;
        entry.createdAt = tx.lastUpdateAt;
        plan.wanted.append(entry);
    };
    if (tx.direction == TxDirection::word(TxDirection::Out)) {
        plan.managed = QStringList { kPendingOutType, kFeeReservedType };
        const bool reserved
            = tx.state == TxState::word(TxState::Broadcast) || tx.state == TxState::word(TxState::Mempool);
        if (reserved && !tx.fromAccountId.isEmpty()) {
            if (tx.amount > 0)
                want(kPendingOutType, -tx.amount);
            if (tx.fee > 0)
                want(kFeeReservedType, -tx.fee);
        }
    } else if (tx.direction == TxDirection::word(TxDirection::In)) {
        plan.managed = QStringList { kPendingInType, kAvailableType };
        if (!tx.fromAccountId.isEmpty() && tx.amount > 0) {
            if (tx.state == TxState::word(TxState::Mempool) || tx.state == TxState::word(TxState::Confirmed))
                want(kPendingInType, tx.amount);
            else if (tx.state == TxState::word(TxState::Final))
                want(kAvailableType, tx.amount);
        }
    }
    return plan;
}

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

const QString kTxColumns = QStringLiteral("txid, direction, from_account_id, to_address, amount, fee, state, "
                                          "first_seen_at, last_update_at, block_hash, block_height, "
                                          "confirmations, raw_tx, failure_reason");
// The same columns with raw_tx read as NULL, so readTransaction() serves both forms.
const QString kTxColumnsWithoutRaw = QStringLiteral("txid, direction, from_account_id, to_address, amount, fee, "
                                                    "state, first_seen_at, last_update_at, block_hash, "
                                                    "block_height, confirmations, NULL, failure_reason");
const char kBatchSavepoint[] = "apply_transaction_states";
const QString kLedgerColumns
    = QStringLiteral("entry_id, txid, account_id, asset, type, delta, state_version, created_at");
const QString kLedgerOrder = QStringLiteral(" ORDER BY state_version ASC, entry_id ASC");

const QString kSelectTransaction = QStringLiteral("SELECT %1 FROM wallet_tx WHERE txid = ?").arg(kTxColumns);
const QString kUpdateTransactionKeepingRaw
    = QStringLiteral("UPDATE wallet_tx SET direction = ?, from_account_id = ?, to_address = ?, amount = ?, fee = ?, "
                     "state = ?, last_update_at = ?, block_hash = ?, block_height = ?, confirmations = ?, "
                     "failure_reason = ? WHERE txid = ?");
const QString kSelectLedgerKinds
    = QStringLiteral("SELECT entry_id, account_id, type FROM wallet_ledger_entry WHERE txid = ?") + kLedgerOrder;

// Resets a kept statement once its caller is done with it: an open SELECT would hold its read snapshot.
class StatementDone
{
public:
    explicit StatementDone(QSqlQuery& query)
        : m_query(query)
    {
    }
    ~StatementDone() { m_query.finish(); }
    StatementDone(const StatementDone&) = delete;
    StatementDone& operator=(const StatementDone&) = delete;

private:
    QSqlQuery& m_query;
};

// Qt binds a null QString as SQL NULL; texts are stored as given, so an empty text stays an empty text.
QVariant boundText(const QString& text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

bool execPrepared(QSqlQuery& query, const QString& sql, std::initializer_list<QVariant> values)
{
    if (!query.prepare(sql))
        return false;
    for (const QVariant& value : values)
        query.addBindValue(value);
    return query.exec();
}

// A row that the query could not step over leaves an error behind next() returning false.
bool stepFailed(const QSqlQuery& query)
{
    return query.lastError().isValid();
}

WalletTx readTransaction(const QSqlQuery& query)
{
    WalletTx tx;
    tx.txid = query.value(0).toString();
    tx.direction = query.value(1).toString();
    tx.fromAccountId = query.value(2).toString();
    tx.toAddress = query.value(3).toString();
    tx.amount = query.value(4).toLongLong();
    tx.fee = query.value(5).toLongLong();
    tx.state = query.value(6).toString();
    tx.firstSeenAt = query.value(7).toLongLong();
    tx.lastUpdateAt = query.value(8).toLongLong();
    tx.blockHash = query.value(9).toString();
    // A missing height means "in no block"; reading it as 0 would count confirmations from the genesis block.
    const QVariant height = query.value(10);
    tx.blockHeight = height.isNull() ? -1 : height.toLongLong();
    tx.confirmations = query.value(11).toInt();
    tx.rawTx = query.value(12).toByteArray();
    tx.failureReason = query.value(13).toString();
    return tx;
}

LedgerEntry readLedgerEntry(const QSqlQuery& query)
{
    LedgerEntry entry;
    entry.entryId = query.value(0).toLongLong();
    entry.txid = query.value(1).toString();
    entry.accountId = query.value(2).toString();
    entry.asset = query.value(3).toString();
    entry.type = query.value(4).toString();
    entry.delta = query.value(5).toLongLong();
    entry.stateVersion = query.value(6).toLongLong();
    entry.createdAt = query.value(7).toLongLong();
    return entry;
}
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

WalletDatabase::WalletDatabase(const QString& dbPath, QObject* parent)
    : QObject(parent)
    , m_dbPath(dbPath)
    , m_connectionName(QUuid::createUuid().toString(QUuid::WithBraces))
{
    qRegisterMetaType<WalletTx>("WalletTx");
}

WalletDatabase::~WalletDatabase()
{
    QMutexLocker locker(&m_mutex);
    m_statements.clear();
    m_failedStatement.reset();
    if (m_db.isValid() && m_db.isOpen())
        m_db.close();
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::removeDatabase(m_connectionName);
}

bool WalletDatabase::initialize()
{
    QMutexLocker locker(&m_mutex);

    if (!m_db.isOpen())
        prepareOwnerOnlyDatabase(m_dbPath);
    if (!m_db.isValid()) {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        m_db.setDatabaseName(m_dbPath);
    }
    if (!m_db.isOpen() && !m_db.open()) {
        const QString message = QStringLiteral("Failed to open database: %1").arg(m_db.lastError().text());
        qCritical().noquote() << message;
        Q_EMIT error(message);
        return false;
    }

    QSqlQuery pragma(m_db);
    if (!pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON")))
        qWarning() << "Failed to enable foreign key constraints:" << pragma.lastError().text();
    // Write-ahead log with synchronous FULL: the log is synced at every commit, so a commit that returned
    // (a recorded send, a transition with its ledger rows) survives a crash of the wallet and a power cut
    // alike, and an interrupted one leaves nothing of itself. NORMAL would keep the file sound too, but a
    // power cut could take back the last commits.
    QSqlQuery journal(m_db);
    if (!journal.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !journal.next()
        || journal.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        qWarning() << "Failed to switch the wallet database to write-ahead logging:" << journal.lastError().text();
    QSqlQuery sync(m_db);
    if (!sync.exec(QStringLiteral("PRAGMA synchronous = FULL")))
        qWarning() << "Failed to set the wallet database's synchronous level:" << sync.lastError().text();

    qCDebug(lcLedger) << "Opened wallet database:" << m_dbPath;

    const bool schemaReady = createTables();
    if (schemaReady) {
        QSqlQuery counter(m_db);
        if (counter.exec(QStringLiteral("SELECT COALESCE(MAX(state_version), 0) FROM wallet_ledger_entry"))
            && counter.next()) {
            // Never step back: a value already handed out must not be handed out again.
            m_stateVersion = qMax(m_stateVersion, counter.value(0).toLongLong());
        }
        qCDebug(lcLedger) << "Initialized wallet database, current state version:" << m_stateVersion;
        releaseSettledReservations();
    }
    return schemaReady;
}

QSqlQuery& WalletDatabase::runStatement(const QString& sql, std::initializer_list<QVariant> values, bool* ok)
{
    std::unique_ptr<QSqlQuery>& slot = m_statements[sql];
    if (!slot) {
        slot = std::make_unique<QSqlQuery>(m_db);
        // Every caller reads its rows once, in order: no row cache to build.
        slot->setForwardOnly(true);
        if (!slot->prepare(sql)) {
            // Kept apart, so that its error can be read, and prepared afresh next time.
            m_failedStatement = std::move(slot);
            m_statements.erase(sql);
            *ok = false;
            return *m_failedStatement;
        }
    }
    QSqlQuery& query = *slot;
    int index = 0;
    for (const QVariant& value : values)
        query.bindValue(index++, value);
    *ok = query.exec();
    return query;
}

void WalletDatabase::releaseSettledReservations()
{
    // A file written before state and ledger moved together can hold a settled send whose reservation
    // delete never ran; nothing would ever release it.
    QSqlQuery query(m_db);
    if (!query.exec(
            QStringLiteral("DELETE FROM wallet_ledger_entry WHERE type IN %1 "
                           "AND txid IN (SELECT txid FROM wallet_tx WHERE state IN %2)")
                .arg(sqlWordList({ kPendingOutType, kFeeReservedType }), sqlWordList(TxState::settledWords())))) {
        qWarning() << "Failed to release the reservations of settled transactions:" << query.lastError().text();
        return;
    }
    if (query.numRowsAffected() > 0)
        qWarning() << "Released reservations left on settled transactions:" << query.numRowsAffected();
}

bool WalletDatabase::createTables()
{
    for (const SchemaStep& step : kSchemaSteps) {
        QSqlQuery query(m_db);
        if (query.exec(QString::fromLatin1(step.sql)))
            continue;
        const QString errorText = query.lastError().text();
        if (step.tableFailure) {
            const QString message = QString::fromLatin1(step.tableFailure).arg(errorText);
            qCritical().noquote() << message;
            Q_EMIT error(message);
            return false;
        }
        qWarning().noquote() << QStringLiteral("Failed to create index %1:").arg(QLatin1String(step.indexName))
                             << errorText;
    }
    qCDebug(lcLedger) << "Created wallet database tables";
    return true;
}

qint64 WalletDatabase::nextStateVersion()
{
    QMutexLocker locker(&m_mutex);
    return ++m_stateVersion;
}

quint64 WalletDatabase::transactionWriteCount()
{
    QMutexLocker locker(&m_mutex);
    return m_transactionWrites;
}

qint64 WalletDatabase::getCurrentTimestamp() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

bool WalletDatabase::addTransaction(const WalletTx& tx)
{
    QMutexLocker locker(&m_mutex);

    if (tx.txid.isEmpty()) {
        qWarning() << "Cannot add invalid transaction";
        return false;
    }

    QSqlQuery query(m_db);
    const bool inserted = execPrepared(query,
        QStringLiteral("INSERT INTO wallet_tx (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(kTxColumns),
        { boundText(tx.txid), boundText(tx.direction), boundText(tx.fromAccountId), boundText(tx.toAddress),
            QVariant(tx.amount), QVariant(tx.fee), boundText(tx.state), QVariant(tx.firstSeenAt),
            QVariant(tx.lastUpdateAt), boundText(tx.blockHash), QVariant(tx.blockHeight), QVariant(tx.confirmations),
            QVariant(tx.rawTx), boundText(tx.failureReason) });
    if (!inserted) {
        const QString message
            = QStringLiteral("Failed to add transaction %1: %2").arg(tx.txid, query.lastError().text());
        qCritical().noquote() << message;
        Q_EMIT error(message);
        return false;
    }

    qCDebug(lcLedger) << "Added transaction:" << tx.txid << "state:" << tx.state;
    ++m_transactionWrites;
    Q_EMIT transactionAdded(tx);
    return true;
}

bool WalletDatabase::isValidStateTransition(const QString& fromState, const QString& toState)
{
    return TxState::canMove(fromState, toState);
}

WalletTx WalletDatabase::getTransactionUnlocked(const QString& txid)
{
    bool ok = false;
    QSqlQuery& query = runStatement(kSelectTransaction, { boundText(txid) }, &ok);
    const StatementDone finished(query);
    if (!ok) {
        qWarning() << "Failed to get transaction:" << query.lastError().text();
        return WalletTx();
    }
    if (!query.next()) {
        if (stepFailed(query))
            qWarning() << "Failed to get transaction:" << query.lastError().text();
        return WalletTx();
    }
    return readTransaction(query);
}

bool WalletDatabase::updateTransaction(const QString& txid, const WalletTx& tx)
{
    QMutexLocker locker(&m_mutex);

    if (tx.txid.isEmpty() || tx.txid != txid) {
        qWarning() << "Invalid transaction update";
        return false;
    }

    const WalletTx stored = getTransactionUnlocked(txid);
    if (stored.txid.isEmpty()) {
        qWarning() << "Transaction not found:" << txid;
        return false;
    }

    if (!isValidStateTransition(stored.state, tx.state)) {
        qWarning() << "Invalid state transition:" << stored.state << "->" << tx.state;
        return false;
    }

    QSqlQuery query(m_db);
    const bool updated = execPrepared(query,
        QStringLiteral("UPDATE wallet_tx SET direction = ?, from_account_id = ?, to_address = ?, amount = ?, "
                       "fee = ?, state = ?, last_update_at = ?, block_hash = ?, block_height = ?, "
                       "confirmations = ?, raw_tx = ?, failure_reason = ? WHERE txid = ?"),
        { boundText(tx.direction), boundText(tx.fromAccountId), boundText(tx.toAddress), QVariant(tx.amount),
            QVariant(tx.fee), boundText(tx.state), QVariant(tx.lastUpdateAt), boundText(tx.blockHash),
            QVariant(tx.blockHeight), QVariant(tx.confirmations), QVariant(tx.rawTx), boundText(tx.failureReason),
            boundText(txid) });
    if (!updated) {
        const QString message
            = QStringLiteral("Failed to update transaction %1: %2").arg(txid, query.lastError().text());
        qCritical().noquote() << message;
        Q_EMIT error(message);
        return false;
    }

    qCDebug(lcLedger) << "Updated transaction:" << txid << "state:" << stored.state << "->" << tx.state;
    ++m_transactionWrites;
    Q_EMIT transactionUpdated(tx);
    return true;
}

WalletTx WalletDatabase::getTransaction(const QString& txid)
{
    QMutexLocker locker(&m_mutex);
    return getTransactionUnlocked(txid);
}

QList<WalletTx> WalletDatabase::listTransactions(const QString& accountId)
{
    QMutexLocker locker(&m_mutex);

    QSqlQuery query(m_db);
    const bool ok = accountId.isEmpty()
        ? execPrepared(
            query, QStringLiteral("SELECT %1 FROM wallet_tx ORDER BY last_update_at DESC").arg(kTxColumns), {})
        : execPrepared(query,
            QStringLiteral("SELECT %1 FROM wallet_tx WHERE from_account_id = ? ORDER BY last_update_at DESC")
                .arg(kTxColumns),
            { boundText(accountId) });
    QList<WalletTx> transactions;
    if (ok) {
        while (query.next())
            transactions.append(readTransaction(query));
    }
    if (!ok || stepFailed(query)) {
        qWarning() << "Failed to list transactions:" << query.lastError().text();
        return {};
    }
    return transactions;
}

bool WalletDatabase::deleteTransaction(const QString& txid)
{
    QMutexLocker locker(&m_mutex);

    QSqlQuery entries(m_db);
    if (!execPrepared(entries, QStringLiteral("DELETE FROM wallet_ledger_entry WHERE txid = ?"), { boundText(txid) })) {
        qWarning() << "Failed to delete ledger entries:" << entries.lastError().text();
        return false;
    }

    QSqlQuery row(m_db);
    if (!execPrepared(row, QStringLiteral("DELETE FROM wallet_tx WHERE txid = ?"), { boundText(txid) })) {
        qWarning() << "Failed to delete transaction:" << row.lastError().text();
        return false;
    }

    ++m_transactionWrites;
    qCDebug(lcLedger) << "Deleted transaction:" << txid;
    return true;
}

bool WalletDatabase::applyTransactionState(const WalletTx& tx, RowWrite write, QString* error)
{
    QMutexLocker locker(&m_mutex);
    const auto refuse = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (tx.txid.isEmpty()) {
        qWarning() << (write == RowWrite::Insert ? "Cannot add invalid transaction" : "Invalid transaction update");
        return refuse(QStringLiteral("The transaction has no hash."));
    }

    const QString savepoint = QString::fromLatin1(kApplySavepoint);
    // A savepoint nests inside a transaction opened through beginTransaction() and is one of its own otherwise.
    QSqlQuery begin(m_db);
    if (!begin.exec(QStringLiteral("SAVEPOINT %1").arg(savepoint))) {
        const QString message
            = QStringLiteral("Failed to record transaction %1: %2").arg(tx.txid, begin.lastError().text());
        qCritical().noquote() << message;
        Q_EMIT this->error(message);
        return refuse(message);
    }
    QString storedState;
    QString reason;
    QSet<QString> accounts;
    bool ok = writeTransactionRow(tx, write, &storedState, &reason) && alignLedger(tx, &accounts, &reason);
    if (ok) {
        QSqlQuery release(m_db);
        ok = release.exec(QStringLiteral("RELEASE %1").arg(savepoint));
        if (!ok) {
            reason = QStringLiteral("Failed to record transaction %1: %2").arg(tx.txid, release.lastError().text());
            qCritical().noquote() << reason;
            Q_EMIT this->error(reason);
        }
    }
    if (!ok) {
        QSqlQuery undo(m_db);
        undo.exec(QStringLiteral("ROLLBACK TO %1").arg(savepoint));
        undo.exec(QStringLiteral("RELEASE %1").arg(savepoint));
        return refuse(reason);
    }

    ++m_transactionWrites;
    if (write == RowWrite::Insert) {
        qCDebug(lcLedger) << "Added transaction:" << tx.txid << "state:" << tx.state;
        Q_EMIT transactionAdded(tx);
    } else {
        qCDebug(lcLedger) << "Updated transaction:" << tx.txid << "state:" << storedState << "->" << tx.state;
        Q_EMIT transactionUpdated(tx);
    }
    for (const QString& account : std::as_const(accounts))
        Q_EMIT ledgerUpdated(account);
    if (error)
        error->clear();
    return true;
}

bool WalletDatabase::writeTransactionRow(const WalletTx& tx, RowWrite write, QString* stored, QString* error)
{
    QSqlQuery query(m_db);
    if (write == RowWrite::Insert) {
        if (execPrepared(query,
                QStringLiteral("INSERT INTO wallet_tx (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                    .arg(kTxColumns),
                { boundText(tx.txid), boundText(tx.direction), boundText(tx.fromAccountId), boundText(tx.toAddress),
                    QVariant(tx.amount), QVariant(tx.fee), boundText(tx.state), QVariant(tx.firstSeenAt),
                    QVariant(tx.lastUpdateAt), boundText(tx.blockHash), QVariant(tx.blockHeight),
                    QVariant(tx.confirmations), QVariant(tx.rawTx), boundText(tx.failureReason) }))
            return true;
        *error = QStringLiteral("Failed to add transaction %1: %2").arg(tx.txid, query.lastError().text());
        qCritical().noquote() << *error;
        Q_EMIT this->error(*error);
        return false;
    }

    const WalletTx current = getTransactionUnlocked(tx.txid);
    if (current.txid.isEmpty()) {
        qWarning() << "Transaction not found:" << tx.txid;
        *error = QStringLiteral("Transaction not found: %1").arg(tx.txid);
        return false;
    }
    *stored = current.state;
    if (!isValidStateTransition(current.state, tx.state)) {
        qWarning() << "Invalid state transition:" << current.state << "->" << tx.state;
        *error = QStringLiteral("Invalid state transition: %1 -> %2").arg(current.state, tx.state);
        return false;
    }
    bool written = false;
    if (write == RowWrite::UpdateKeepingRaw) {
        QSqlQuery& update = runStatement(kUpdateTransactionKeepingRaw,
            { boundText(tx.direction), boundText(tx.fromAccountId), boundText(tx.toAddress), QVariant(tx.amount),
                QVariant(tx.fee), boundText(tx.state), QVariant(tx.lastUpdateAt), boundText(tx.blockHash),
                QVariant(tx.blockHeight), QVariant(tx.confirmations), boundText(tx.failureReason), boundText(tx.txid) },
            &written);
        const StatementDone finished(update);
        if (written)
            return true;
        *error = QStringLiteral("Failed to update transaction %1: %2").arg(tx.txid, update.lastError().text());
        qCritical().noquote() << *error;
        Q_EMIT this->error(*error);
        return false;
    }
    written = execPrepared(query,
        QStringLiteral("UPDATE wallet_tx SET direction = ?, from_account_id = ?, to_address = ?, amount = ?, "
                       "fee = ?, state = ?, last_update_at = ?, block_hash = ?, block_height = ?, "
                       "confirmations = ?, raw_tx = ?, failure_reason = ? WHERE txid = ?"),
        { boundText(tx.direction), boundText(tx.fromAccountId), boundText(tx.toAddress), QVariant(tx.amount),
            QVariant(tx.fee), boundText(tx.state), QVariant(tx.lastUpdateAt), boundText(tx.blockHash),
            QVariant(tx.blockHeight), QVariant(tx.confirmations), QVariant(tx.rawTx), boundText(tx.failureReason),
            boundText(tx.txid) });
    if (written)
        return true;
    *error = QStringLiteral("Failed to update transaction %1: %2").arg(tx.txid, query.lastError().text());
    qCritical().noquote() << *error;
    Q_EMIT this->error(*error);
    return false;
}

bool WalletDatabase::alignLedger(const WalletTx& tx, QSet<QString>* touchedAccounts, QString* error, bool* needed)
{
    const bool onlyIfNeeded = needed != nullptr;
    LedgerPlan plan = ledgerPlanFor(tx);
    if (plan.managed.isEmpty())
        return true;
    const auto sqlFailure = [this, error](const char* what, const QSqlQuery& query) {
        *error = QStringLiteral("%1: %2").arg(QLatin1String(what), query.lastError().text());
        qCritical().noquote() << *error;
        Q_EMIT this->error(*error);
        return false;
    };

    bool selected = false;
    QSqlQuery& existing = runStatement(kSelectLedgerKinds, { boundText(tx.txid) }, &selected);
    const StatementDone finished(existing);
    if (!selected)
        return sqlFailure("Failed to get ledger entries", existing);
    QList<qint64> surplus;
    while (existing.next()) {
        const QString account = existing.value(1).toString();
        const QString type = existing.value(2).toString();
        if (!plan.managed.contains(type))
            continue;
        bool kept = false;
        for (int i = 0; i < plan.wanted.size(); ++i) {
            if (plan.wanted.at(i).accountId == account && plan.wanted.at(i).type == type) {
                plan.wanted.removeAt(i);
                kept = true;
                break;
            }
        }
        if (!kept) {
            surplus.append(existing.value(0).toLongLong());
            touchedAccounts->insert(account);
        }
    }
    if (stepFailed(existing))
        return sqlFailure("Failed to get ledger entries", existing);
    existing.finish();
    if (onlyIfNeeded) {
        *needed = !surplus.isEmpty() || !plan.wanted.isEmpty();
        return true;
    }

    for (const qint64 entryId : std::as_const(surplus)) {
        QSqlQuery removal(m_db);
        if (!execPrepared(
                removal, QStringLiteral("DELETE FROM wallet_ledger_entry WHERE entry_id = ?"), { QVariant(entryId) }))
            return sqlFailure("Failed to delete ledger entry", removal);
    }
    for (LedgerEntry entry : std::as_const(plan.wanted)) {
        if (!checkBalanceInvariant(entry)) {
            *error = QStringLiteral("Cannot add ledger entry: would violate balance invariant for account %1")
                         .arg(entry.accountId);
            qWarning().noquote() << *error;
            Q_EMIT this->error(*error);
            return false;
        }
        entry.stateVersion = ++m_stateVersion;
        QSqlQuery insert(m_db);
        if (!execPrepared(insert,
                QStringLiteral("INSERT INTO wallet_ledger_entry (txid, account_id, asset, type, delta, "
                               "state_version, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                { boundText(entry.txid), boundText(entry.accountId), boundText(entry.asset), boundText(entry.type),
                    QVariant(entry.delta), QVariant(entry.stateVersion), QVariant(entry.createdAt) }))
            return sqlFailure("Failed to add ledger entry", insert);
        touchedAccounts->insert(entry.accountId);
    }
    return true;
}

qint64 WalletDatabase::getBalanceUnlocked(const QString& accountId, const QString& asset)
{
    QSqlQuery query(m_db);
    if (!execPrepared(query,
            QStringLiteral("SELECT COALESCE(SUM(delta), 0) FROM wallet_ledger_entry "
                           "WHERE account_id = ? AND asset = ? AND type = 'AVAILABLE'"),
            { boundText(accountId), boundText(asset) })
        || !query.next()) {
        qWarning() << "Failed to get balance:" << query.lastError().text();
        return 0;
    }
    return query.value(0).toLongLong();
}

bool WalletDatabase::checkBalanceInvariant(const LedgerEntry& entry)
{
    if (entry.type != kAvailableType)
        return true;

    const qint64 current = getBalanceUnlocked(entry.accountId, entry.asset);
    qint64 result = 0;
    // A sum beyond 64 bits could not be read back (SQLite refuses to overflow SUM), so it is refused too.
    if (qAddOverflow(current, entry.delta, &result)) {
        qWarning() << "Balance invariant violation: account" << entry.accountId << "asset" << entry.asset
                   << "would have balance beyond the 64-bit range";
        return false;
    }
    if (result < 0) {
        qWarning() << "Balance invariant violation: account" << entry.accountId << "asset" << entry.asset
                   << "would have balance" << result;
        return false;
    }
    return true;
}

bool WalletDatabase::addLedgerEntry(const LedgerEntry& entry)
{
    QMutexLocker locker(&m_mutex);

    if (!checkBalanceInvariant(entry)) {
        const QString message
            = QStringLiteral("Cannot add ledger entry: would violate balance invariant for account %1")
                  .arg(entry.accountId);
        qWarning().noquote() << message;
        Q_EMIT error(message);
        return false;
    }

    QSqlQuery query(m_db);
    const bool inserted = execPrepared(query,
        QStringLiteral("INSERT INTO wallet_ledger_entry (txid, account_id, asset, type, delta, state_version, "
                       "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        { boundText(entry.txid), boundText(entry.accountId), boundText(entry.asset), boundText(entry.type),
            QVariant(entry.delta), QVariant(entry.stateVersion), QVariant(entry.createdAt) });
    if (!inserted) {
        const QString message = QStringLiteral("Failed to add ledger entry: %1").arg(query.lastError().text());
        qCritical().noquote() << message;
        Q_EMIT error(message);
        return false;
    }

    qCDebug(lcLedger) << "Added ledger entry: account" << entry.accountId << "type" << entry.type << "delta"
                      << entry.delta;
    Q_EMIT ledgerUpdated(entry.accountId);
    return true;
}

bool WalletDatabase::deleteLedgerEntry(qint64 entryId)
{
    QMutexLocker locker(&m_mutex);

    QSqlQuery lookup(m_db);
    const bool looked = execPrepared(
        lookup, QStringLiteral("SELECT account_id FROM wallet_ledger_entry WHERE entry_id = ?"), { QVariant(entryId) });
    const bool found = looked && lookup.next();
    if (!looked || (!found && stepFailed(lookup))) {
        const QString message = QStringLiteral("Failed to fetch ledger entry %1: %2")
                                    .arg(QString::number(entryId), lookup.lastError().text());
        qWarning().noquote() << message;
        Q_EMIT error(message);
        return false;
    }
    if (!found)
        return true;
    const QString accountId = lookup.value(0).toString();

    QSqlQuery removal(m_db);
    if (!execPrepared(
            removal, QStringLiteral("DELETE FROM wallet_ledger_entry WHERE entry_id = ?"), { QVariant(entryId) })) {
        const QString message = QStringLiteral("Failed to delete ledger entry %1: %2")
                                    .arg(QString::number(entryId), removal.lastError().text());
        qWarning().noquote() << message;
        Q_EMIT error(message);
        return false;
    }

    if (!accountId.isEmpty())
        Q_EMIT ledgerUpdated(accountId);
    return true;
}

qint64 WalletDatabase::getBalance(const QString& accountId, const QString& asset)
{
    QMutexLocker locker(&m_mutex);
    return getBalanceUnlocked(accountId, asset);
}

qint64 WalletDatabase::getPendingBalance(const QString& accountId, const QString& asset)
{
    QMutexLocker locker(&m_mutex);

    QSqlQuery query(m_db);
    if (!execPrepared(query,
            QStringLiteral("SELECT COALESCE(SUM(delta), 0) FROM wallet_ledger_entry "
                           "WHERE account_id = ? AND asset = ? AND type IN ('PENDING_IN', 'PENDING_OUT')"),
            { boundText(accountId), boundText(asset) })
        || !query.next()) {
        qWarning() << "Failed to get pending balance:" << query.lastError().text();
        return 0;
    }
    return query.value(0).toLongLong();
}

QList<LedgerEntry> WalletDatabase::queryLedgerEntries(
    const QString& sql, const QString& argument, bool bindArgument, const char* failureWarning)
{
    bool ok = false;
    QSqlQuery& query = bindArgument ? runStatement(sql, { boundText(argument) }, &ok) : runStatement(sql, {}, &ok);
    const StatementDone finished(query);
    QList<LedgerEntry> entries;
    if (ok) {
        while (query.next())
            entries.append(readLedgerEntry(query));
    }
    if (!ok || stepFailed(query)) {
        qWarning() << failureWarning << query.lastError().text();
        return {};
    }
    return entries;
}

QList<LedgerEntry> WalletDatabase::getAccountLedger(const QString& accountId)
{
    QMutexLocker locker(&m_mutex);
    return queryLedgerEntries(
        QStringLiteral("SELECT %1 FROM wallet_ledger_entry WHERE account_id = ?").arg(kLedgerColumns) + kLedgerOrder,
        accountId, true, "Failed to get account ledger:");
}

QList<LedgerEntry> WalletDatabase::listLedgerEntries()
{
    QMutexLocker locker(&m_mutex);
    return queryLedgerEntries(QStringLiteral("SELECT %1 FROM wallet_ledger_entry").arg(kLedgerColumns) + kLedgerOrder,
        QString(), false, "Failed to list ledger entries:");
}

QList<LedgerEntry> WalletDatabase::getLedgerEntries(const QString& txid)
{
    QMutexLocker locker(&m_mutex);
    return queryLedgerEntries(
        QStringLiteral("SELECT %1 FROM wallet_ledger_entry WHERE txid = ?").arg(kLedgerColumns) + kLedgerOrder, txid,
        true, "Failed to get ledger entries:");
}

// Idempotency keys, reconciliation runs and SQL transactions.

bool WalletDatabase::checkIdempotency(const QString& key)
{
    QMutexLocker locker(&m_mutex);

    QSqlQuery query(m_db);
    if (!execPrepared(query, QStringLiteral("SELECT 1 FROM idempotency_keys WHERE key = ?"), { boundText(key) })) {
        qWarning() << "Failed to check idempotency:" << query.lastError().text();
        return false;
    }
    const bool found = query.next();
    if (!found && stepFailed(query)) {
        qWarning() << "Failed to check idempotency:" << query.lastError().text();
        return false;
    }
    return found;
}

bool WalletDatabase::markProcessed(const QString& key)
{
    QMutexLocker locker(&m_mutex);

    QSqlQuery query(m_db);
    if (!execPrepared(query, QStringLiteral("INSERT INTO idempotency_keys (key, processed_at) VALUES (?, ?)"),
            { boundText(key), QVariant(getCurrentTimestamp()) })) {
        qWarning() << "Failed to mark processed:" << query.lastError().text();
        return false;
    }
    qCDebug(lcLedger) << "Marked as processed:" << key;
    return true;
}

QString WalletDatabase::startReconciliation()
{
    QMutexLocker locker(&m_mutex);

    const QString runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSqlQuery query(m_db);
    if (!execPrepared(query,
            QStringLiteral("INSERT INTO reconciliation_runs (run_id, started_at, status) VALUES (?, ?, 'running')"),
            { runId, QVariant(getCurrentTimestamp()) })) {
        qWarning() << "Failed to start reconciliation:" << query.lastError().text();
        return QString();
    }
    qCDebug(lcLedger) << "Started reconciliation run:" << runId;
    return runId;
}

bool WalletDatabase::recordReconciliationSnapshot(
    const QString& runId, const QString& beforeSnapshot, const QString& afterSnapshot)
{
    QMutexLocker locker(&m_mutex);

    QSqlQuery query(m_db);
    if (!execPrepared(query,
            QStringLiteral("UPDATE reconciliation_runs SET before_snapshot = ?, after_snapshot = ? WHERE run_id = ?"),
            { boundText(beforeSnapshot), boundText(afterSnapshot), boundText(runId) })) {
        qWarning() << "Failed to record reconciliation snapshot:" << query.lastError().text();
        return false;
    }
    return true;
}

bool WalletDatabase::completeReconciliation(const QString& runId, const QString& changesApplied)
{
    QMutexLocker locker(&m_mutex);

    QSqlQuery query(m_db);
    if (!execPrepared(query,
            QStringLiteral("UPDATE reconciliation_runs SET status = 'completed', completed_at = ?, "
                           "changes_applied = ? WHERE run_id = ?"),
            { QVariant(getCurrentTimestamp()), boundText(changesApplied), boundText(runId) })) {
        qWarning() << "Failed to complete reconciliation:" << query.lastError().text();
        return false;
    }
    qCDebug(lcLedger) << "Completed reconciliation run:" << runId;
    return true;
}

bool WalletDatabase::failReconciliation(const QString& runId, const QString& errorMessage)
{
    QMutexLocker locker(&m_mutex);

    QSqlQuery query(m_db);
    if (!execPrepared(query,
            QStringLiteral("UPDATE reconciliation_runs SET status = 'failed', completed_at = ?, "
                           "changes_applied = ? WHERE run_id = ?"),
            { QVariant(getCurrentTimestamp()), boundText(errorMessage), boundText(runId) })) {
        qWarning() << "Failed to mark reconciliation as failed:" << query.lastError().text();
        return false;
    }
    qCDebug(lcLedger) << "Failed reconciliation run:" << runId << "error:" << errorMessage;
    return true;
}

bool WalletDatabase::beginTransaction()
{
    QMutexLocker locker(&m_mutex);

    const bool begun = m_db.transaction();
    if (!begun)
        qWarning() << "Failed to begin transaction:" << m_db.lastError().text();
    return begun;
}

bool WalletDatabase::commit()
{
    QMutexLocker locker(&m_mutex);

    const bool committed = m_db.commit();
    if (!committed)
        qWarning() << "Failed to commit transaction:" << m_db.lastError().text();
    return committed;
}

bool WalletDatabase::rollback()
{
    QMutexLocker locker(&m_mutex);

    const bool rolledBack = m_db.rollback();
    if (!rolledBack)
        qWarning() << "Failed to rollback transaction:" << m_db.lastError().text();
    return rolledBack;
}

QList<WalletTx> WalletDatabase::queryTransactionsWithoutRaw(
    const QString& condition, std::initializer_list<QVariant> values, const char* failureWarning)
{
    bool ok = false;
    QSqlQuery& query
        = runStatement(QStringLiteral("SELECT %1 FROM wallet_tx %2").arg(kTxColumnsWithoutRaw, condition), values, &ok);
    const StatementDone finished(query);
    QList<WalletTx> transactions;
    if (ok) {
        while (query.next())
            transactions.append(readTransaction(query));
    }
    if (!ok || stepFailed(query)) {
        qWarning() << failureWarning << query.lastError().text();
        return {};
    }
    return transactions;
}

WalletTx WalletDatabase::getTransactionWithoutRaw(const QString& txid)
{
    QMutexLocker locker(&m_mutex);
    const QList<WalletTx> rows = queryTransactionsWithoutRaw(
        QStringLiteral("WHERE txid = ?"), { boundText(txid) }, "Failed to get transaction:");
    return rows.isEmpty() ? WalletTx() : rows.first();
}

QList<WalletTx> WalletDatabase::listUnsettledTransactions()
{
    QMutexLocker locker(&m_mutex);
    return queryTransactionsWithoutRaw(
        QStringLiteral("WHERE state NOT IN %1 ORDER BY last_update_at DESC").arg(sqlWordList(TxState::settledWords())),
        {}, "Failed to list transactions:");
}

QList<WalletTx> WalletDatabase::listConfirmedTransactions()
{
    QMutexLocker locker(&m_mutex);
    return queryTransactionsWithoutRaw(
        QStringLiteral("WHERE state = 'CONFIRMED' AND block_height >= 0"), {}, "Failed to list transactions:");
}

QList<WalletTx> WalletDatabase::listTransactionsInBlock(qint64 height, const QString& blockHash)
{
    QMutexLocker locker(&m_mutex);
    return queryTransactionsWithoutRaw(QStringLiteral("WHERE block_height = ? AND block_hash = ?"),
        { QVariant(height), boundText(blockHash) }, "Failed to list transactions:");
}

bool WalletDatabase::restoreLedgerRows(const QString& txid)
{
    QMutexLocker locker(&m_mutex);
    {
        // Asked on every pending report of every transaction, and nearly always in line: find out before
        // opening a write.
        const QList<WalletTx> rows = queryTransactionsWithoutRaw(
            QStringLiteral("WHERE txid = ?"), { boundText(txid) }, "Failed to get transaction:");
        QSet<QString> untouched;
        QString reason;
        bool needed = false;
        if (rows.isEmpty() || !alignLedger(rows.first(), &untouched, &reason, &needed))
            return false;
        if (!needed)
            return true;
    }
    const QString savepoint = QString::fromLatin1(kApplySavepoint);
    QSqlQuery begin(m_db);
    if (!begin.exec(QStringLiteral("SAVEPOINT %1").arg(savepoint))) {
        qWarning() << "Failed to restore ledger entries:" << begin.lastError().text();
        return false;
    }
    const QList<WalletTx> rows = queryTransactionsWithoutRaw(
        QStringLiteral("WHERE txid = ?"), { boundText(txid) }, "Failed to get transaction:");
    QSet<QString> accounts;
    QString reason;
    bool ok = !rows.isEmpty() && alignLedger(rows.first(), &accounts, &reason);
    if (ok) {
        QSqlQuery release(m_db);
        ok = release.exec(QStringLiteral("RELEASE %1").arg(savepoint));
        if (!ok)
            qWarning() << "Failed to restore ledger entries:" << release.lastError().text();
    }
    if (!ok) {
        QSqlQuery undo(m_db);
        undo.exec(QStringLiteral("ROLLBACK TO %1").arg(savepoint));
        undo.exec(QStringLiteral("RELEASE %1").arg(savepoint));
        return false;
    }
    for (const QString& account : std::as_const(accounts))
        Q_EMIT ledgerUpdated(account);
    return true;
}

QList<bool> WalletDatabase::applyTransactionStates(const QList<WalletTx>& txs, RowWrite write)
{
    QMutexLocker locker(&m_mutex);
    QList<bool> written(txs.size(), false);
    if (txs.isEmpty())
        return written;
    const QString outer = QString::fromLatin1(kBatchSavepoint);
    const QString inner = QString::fromLatin1(kApplySavepoint);
    QSqlQuery begin(m_db);
    if (!begin.exec(QStringLiteral("SAVEPOINT %1").arg(outer))) {
        const QString message = QStringLiteral("Failed to record transactions: %1").arg(begin.lastError().text());
        qCritical().noquote() << message;
        Q_EMIT error(message);
        return written;
    }
    QStringList storedStates(txs.size());
    QSet<QString> accounts;
    for (int i = 0; i < txs.size(); ++i) {
        const WalletTx& tx = txs.at(i);
        if (tx.txid.isEmpty()) {
            qWarning() << (write == RowWrite::Insert ? "Cannot add invalid transaction" : "Invalid transaction update");
            continue;
        }
        QSqlQuery step(m_db);
        if (!step.exec(QStringLiteral("SAVEPOINT %1").arg(inner)))
            break;
        QString reason;
        QSet<QString> touched;
        if (writeTransactionRow(tx, write, &storedStates[i], &reason) && alignLedger(tx, &touched, &reason)
            && step.exec(QStringLiteral("RELEASE %1").arg(inner))) {
            written[i] = true;
            accounts.unite(touched);
            continue;
        }
        step.exec(QStringLiteral("ROLLBACK TO %1").arg(inner));
        step.exec(QStringLiteral("RELEASE %1").arg(inner));
    }
    QSqlQuery release(m_db);
    if (!release.exec(QStringLiteral("RELEASE %1").arg(outer))) {
        const QString message = QStringLiteral("Failed to record transactions: %1").arg(release.lastError().text());
        qCritical().noquote() << message;
        Q_EMIT error(message);
        release.exec(QStringLiteral("ROLLBACK TO %1").arg(outer));
        release.exec(QStringLiteral("RELEASE %1").arg(outer));
        return QList<bool>(txs.size(), false);
    }
    for (int i = 0; i < txs.size(); ++i) {
        if (!written.at(i))
            continue;
        ++m_transactionWrites;
        if (write == RowWrite::Insert) {
            qCDebug(lcLedger) << "Added transaction:" << txs.at(i).txid << "state:" << txs.at(i).state;
            Q_EMIT transactionAdded(txs.at(i));
        } else {
            qCDebug(lcLedger) << "Updated transaction:" << txs.at(i).txid << "state:" << storedStates.at(i) << "->"
                              << txs.at(i).state;
            Q_EMIT transactionUpdated(txs.at(i));
        }
    }
    for (const QString& account : std::as_const(accounts))
        Q_EMIT ledgerUpdated(account);
    return written;
}
