/*
 * Keeps a wallet's transactions and their ledger rows in one SQLite file, reached through one Qt
 * connection guarded by m_mutex. Public methods take the lock and call unlocked helpers. The SQL
 * written here runs through runStatement, which keeps one prepared query per SQL text and rebinds
 * only values that changed; StatementDone finishes each run so no read stays open. A state move
 * passes through writeTransactionRow, which checks TxState::canMove, and then alignLedger, which
 * makes the ledger rows match ledgerPlanFor's plan, inside a savepoint that can nest in
 * beginTransaction's transaction. Signals go out only after that savepoint commits.
 */
#include "ledger/WalletDatabase.h"

#include "core/LedgerKind.h"
#include "core/TxDirection.h"
#include "core/TxState.h"
#include "ledger/DatabaseSchema.h"
#include "ledger/LedgerLogging.h"
#include "ledger/ReconciliationTables.h"
#include "ledger/SqlBinding.h"
#include "ledger/SqlSavepoint.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QtNumeric>

#include <initializer_list>

namespace {
// The kind words are read once from LedgerKind, so the plan, the bulk deletes and the reserved sum
// all compare against the same text.
const QString kAvailableType = LedgerKind::word(LedgerKind::Available);
const QString kPendingInType = LedgerKind::word(LedgerKind::PendingIn);
const QString kPendingOutType = LedgerKind::word(LedgerKind::PendingOut);
const QString kFeeReservedType = LedgerKind::word(LedgerKind::FeeReserved);
const QString kAsset = LedgerKind::asset();
// Savepoint name for one transaction's move; applyTransactionStates also opens it once per
// transaction, inside the batch savepoint.
const QString kApplySavepoint = QStringLiteral("apply_transaction_state");

// The ledger rows one transaction should hold in its state: the single rule both the send screen's record
// and every monitor transition go through. `managed` are the types the rule owns for the direction; rows
// of other types are never touched.
struct LedgerPlan {
    QStringList managed;
    // Rows the state calls for; alignLedger removes each one an existing row already covers and
    // inserts only what is left.
    QList<LedgerEntry> wanted;
    // Deletes every row of the managed kinds of one transaction.
    const QString* deleteManaged = nullptr;
};

// Each bulk delete covers exactly the kinds in its direction's `managed` list, so running it
// equals deleting every surplus row when none is kept.
const QString kDeleteOutgoingLedger = QStringLiteral("DELETE FROM wallet_ledger_entry WHERE txid = ? AND type IN %1")
                                          .arg(SqlBinding::sqlWordList({ kPendingOutType, kFeeReservedType }));
const QString kDeleteIncomingLedger = QStringLiteral("DELETE FROM wallet_ledger_entry WHERE txid = ? AND type IN %1")
                                          .arg(SqlBinding::sqlWordList({ kPendingInType, kAvailableType }));

// Maps a transaction's direction and state to the ledger rows it must hold. Example: an outgoing
// send of amount 500 and fee 20 in Mempool wants a kPendingOutType row of -500 and a
// kFeeReservedType row of -20. Once Confirmed it wants none, so both become surplus. An incoming
// 300 wants kPendingInType +300 in Mempool or Confirmed, and kAvailableType +300 once Final. Any
// other direction leaves `managed` empty, and alignLedger then does nothing.
LedgerPlan ledgerPlanFor(const WalletTx& tx)
{
    LedgerPlan plan;
    // Every wanted row is charged to fromAccountId and stamped with the transaction's
    // lastUpdateAt; its stateVersion is left for addLedgerRows to assign.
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
        plan.deleteManaged = &kDeleteOutgoingLedger;
        // Only a send still waiting for a block holds funds back; any other state wants no
        // outgoing rows, so its old ones are removed.
        const bool reserved
            = tx.state == TxState::word(TxState::Broadcast) || tx.state == TxState::word(TxState::Mempool);
        // With no account there is nothing to charge, so no rows are wanted, and any existing
        // managed rows count as surplus.
        if (reserved && !tx.fromAccountId.isEmpty()) {
            // A zero or negative amount or fee makes no row, so a send with fee 0 holds only its
            // amount.
            if (tx.amount > 0)
                want(kPendingOutType, -tx.amount);
            if (tx.fee > 0)
                want(kFeeReservedType, -tx.fee);
        }
    } else if (tx.direction == TxDirection::word(TxDirection::In)) {
        plan.managed = QStringList { kPendingInType, kAvailableType };
        plan.deleteManaged = &kDeleteIncomingLedger;
        // An incoming row needs an account and a positive amount; states other than Mempool,
        // Confirmed and Final want nothing.
        if (!tx.fromAccountId.isEmpty() && tx.amount > 0) {
            if (tx.state == TxState::word(TxState::Mempool) || tx.state == TxState::word(TxState::Confirmed))
                want(kPendingInType, tx.amount);
            else if (tx.state == TxState::word(TxState::Final))
                want(kAvailableType, tx.amount);
        }
    }
    return plan;
}

// readTransaction reads these by position 0 to 13, and kInsertTransaction binds them in the same
// order.
const QString kTxColumns = QStringLiteral("txid, direction, from_account_id, to_address, amount, fee, state, "
                                          "first_seen_at, last_update_at, block_hash, block_height, "
                                          "confirmations, raw_tx, failure_reason");
// The same columns with raw_tx read as NULL, so readTransaction() serves both forms.
const QString kTxColumnsWithoutRaw = QStringLiteral("txid, direction, from_account_id, to_address, amount, fee, "
                                                    "state, first_seen_at, last_update_at, block_hash, "
                                                    "block_height, confirmations, NULL, failure_reason");
// A separate name from kApplySavepoint, because the batch stays open while each step opens and
// releases its own.
const QString kBatchSavepoint = QStringLiteral("apply_transaction_states");
const QString kLedgerColumns
    = QStringLiteral("entry_id, txid, account_id, asset, type, delta, state_version, created_at");
// state_version orders the rows; entry_id breaks ties, since addLedgerEntry stores whatever
// version its caller set.
const QString kLedgerOrder = QStringLiteral(" ORDER BY state_version ASC, entry_id ASC");

const QString kSelectTransaction = QStringLiteral("SELECT %1 FROM wallet_tx WHERE txid = ?").arg(kTxColumns);
const QString kSelectState = QStringLiteral("SELECT state FROM wallet_tx WHERE txid = ?");
// What a move of a stored transaction reads first, in one statement: its state and its ledger rows, in the order
// they were added (which the index on txid gives without a sort).
const QString kSelectStateAndLedger
    = QStringLiteral("SELECT t.state, l.entry_id, l.account_id, l.type FROM wallet_tx t "
                     "LEFT JOIN wallet_ledger_entry l ON l.txid = t.txid WHERE t.txid = ? ORDER BY l.entry_id");
// Fourteen placeholders, one per column of kTxColumns.
const QString kInsertTransaction
    = QStringLiteral("INSERT INTO wallet_tx (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(kTxColumns);

// The one update of a whole row: every column but txid and first_seen_at, which never change once recorded, and
// raw_tx only when the record carries its bytes. transactionUpdateValues() gives the values in this order.
QString transactionUpdateSql(bool keepRaw)
{
    // With keepRaw the raw_tx clause is left out, so the statement has 12 placeholders instead of
    // 13 and stored bytes survive an update from a record read without them.
    return QStringLiteral("UPDATE wallet_tx SET direction = ?, from_account_id = ?, to_address = ?, amount = ?, "
                          "fee = ?, state = ?, last_update_at = ?, block_hash = ?, block_height = ?, "
                          "confirmations = ?, %1failure_reason = ? WHERE txid = ?")
        .arg(keepRaw ? QString() : QStringLiteral("raw_tx = ?, "));
}
// Both forms are built once, so each keeps its own prepared statement in m_statements.
const QString kUpdateTransaction = transactionUpdateSql(false);
const QString kUpdateTransactionKeepingRaw = transactionUpdateSql(true);

const QString kDeleteTransaction = QStringLiteral("DELETE FROM wallet_tx WHERE txid = ?");
const QString kInsertLedgerEntry = QStringLiteral("INSERT INTO wallet_ledger_entry (txid, account_id, asset, type, "
                                                  "delta, state_version, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
const QString kDeleteLedgerEntry = QStringLiteral("DELETE FROM wallet_ledger_entry WHERE entry_id = ?");
const QString kDeleteTransactionLedger = QStringLiteral("DELETE FROM wallet_ledger_entry WHERE txid = ?");
const QString kSelectLedgerAccount = QStringLiteral("SELECT account_id FROM wallet_ledger_entry WHERE entry_id = ?");
// COALESCE turns an account with no such rows into 0 instead of NULL.
const QString kAvailableSum = QStringLiteral("SELECT COALESCE(SUM(delta), 0) FROM wallet_ledger_entry "
                                             "WHERE account_id = ? AND asset = ? AND type = 'AVAILABLE'");
// Signed deltas are summed, so incoming +300 and outgoing -500 give -200.
const QString kPendingSum
    = QStringLiteral("SELECT COALESCE(SUM(delta), 0) FROM wallet_ledger_entry "
                     "WHERE account_id = ? AND asset = ? AND type IN ('PENDING_IN', 'PENDING_OUT')");
// What the account's sends the node has not mined yet hold back: their amounts and fee reserves.
const QString kReservedSum
    = QStringLiteral("SELECT COALESCE(SUM(-e.delta), 0) FROM wallet_ledger_entry e JOIN wallet_tx t ON t.txid = e.txid "
                     "WHERE e.account_id = ? AND e.asset = ? AND e.type IN (?, ?) AND t.state IN (?, ?)");
// The newest change comes first.
const QString kListTransactions
    = QStringLiteral("SELECT %1 FROM wallet_tx ORDER BY last_update_at DESC").arg(kTxColumns);
const QString kListAccountTransactions
    = QStringLiteral("SELECT %1 FROM wallet_tx WHERE from_account_id = ? ORDER BY last_update_at DESC").arg(kTxColumns);
// Every ledger row by its transaction, in the order the rows were added.
const QString kSelectAllLedgerKinds
    = QStringLiteral("SELECT entry_id, txid, account_id, type FROM wallet_ledger_entry ORDER BY entry_id");
// In the order the rows were added, which the index on txid gives without a sort.
const QString kSelectLedgerKinds
    = QStringLiteral("SELECT entry_id, account_id, type FROM wallet_ledger_entry WHERE txid = ? ORDER BY entry_id");

// Resets a kept statement once its caller is done with it: an open SELECT would hold its read snapshot.
class StatementDone
{
public:
    // Holds a reference only: the query lives in m_statements, and this guard must not outlive it.
    explicit StatementDone(QSqlQuery& query)
        : m_query(query)
    {
    }
    // finish() drops the result set but keeps the prepared statement and its bound values, which
    // bindKept relies on.
    ~StatementDone() { m_query.finish(); }
    StatementDone(const StatementDone&) = delete;
    StatementDone& operator=(const StatementDone&) = delete;

private:
    QSqlQuery& m_query;
};

using SqlBinding::boundText;
using SqlBinding::sqlWordList;
using SqlBinding::stepFailed;

// Whether binding `value` where `bound` was bound last would bind the same: the same type, value and nullness
// (Qt binds a null text or byte array as SQL NULL and an empty one as empty, and those compare equal).
bool sameBinding(const QVariant& bound, const QVariant& value)
{
    // A change of type always rebinds, so an Int 5 followed by a LongLong 5 is bound again.
    if (bound.metaType() != value.metaType())
        return false;
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString& a = *static_cast<const QString*>(bound.constData());
        const QString& b = *static_cast<const QString*>(value.constData());
        // Both nullness and text are compared, so a bound "" followed by a null QString is rebound
        // and reaches SQL as NULL, not as empty.
        return a.isNull() == b.isNull() && a == b;
    }
    case QMetaType::QByteArray: {
        const QByteArray& a = *static_cast<const QByteArray*>(bound.constData());
        const QByteArray& b = *static_cast<const QByteArray*>(value.constData());
        return a.isNull() == b.isNull() && a == b;
    }
    case QMetaType::LongLong:
        return *static_cast<const qlonglong*>(bound.constData()) == *static_cast<const qlonglong*>(value.constData());
    case QMetaType::Int:
        return *static_cast<const int*>(bound.constData()) == *static_cast<const int*>(value.constData());
    // Other types never count as the same and are always rebound.
    default:
        return false;
    }
}

// Values in the order of transactionUpdateSql's placeholders: raw_tx only when it is written, and
// txid last for the WHERE clause.
QVariantList transactionUpdateValues(const WalletTx& tx, bool keepRaw)
{
    QVariantList values { boundText(tx.direction), boundText(tx.fromAccountId), boundText(tx.toAddress),
        QVariant(tx.amount), QVariant(tx.fee), boundText(tx.state), QVariant(tx.lastUpdateAt), boundText(tx.blockHash),
        QVariant(tx.blockHeight), QVariant(tx.confirmations) };
    if (!keepRaw)
        values.append(QVariant(tx.rawTx));
    values << boundText(tx.failureReason) << boundText(tx.txid);
    return values;
}

// Reads columns by position, so it serves both kTxColumns and kTxColumnsWithoutRaw.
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
    // From the NULL column of kTxColumnsWithoutRaw this gives a null byte array.
    tx.rawTx = query.value(12).toByteArray();
    tx.failureReason = query.value(13).toString();
    return tx;
}

// Positions follow kLedgerColumns.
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
} // namespace

// A fresh braced UUID names the connection, so each instance registers its own connection with
// Qt's global list rather than sharing one.
WalletDatabase::WalletDatabase(const QString& dbPath, QObject* parent)
    : QObject(parent)
    , m_dbPath(dbPath)
    , m_connectionName(QUuid::createUuid().toString(QUuid::WithBraces))
    , m_reconciliationTables(std::make_unique<ReconciliationTables>(m_db))
{
    // Lets WalletTx travel in queued signal connections.
    qRegisterMetaType<WalletTx>("WalletTx");
}

// The kept queries go first, then the connection handle, so that no object still uses the named
// connection when removeDatabase drops it.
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

// Can run again: the file is prepared only while the connection is closed, the connection is
// registered only once, and an open one is reused. Returns false when opening or schema creation
// fails; both emit error().
bool WalletDatabase::initialize()
{
    QMutexLocker locker(&m_mutex);

    if (!m_db.isOpen())
        DatabaseSchema::prepareFile(m_dbPath);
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
    DatabaseSchema::configureConnection(m_db);
    qCDebug(lcLedger) << "Opened wallet database:" << m_dbPath;

    const bool schemaReady = createTables();
    if (schemaReady) {
        // Never step back: a value already handed out must not be handed out again.
        m_stateVersion = qMax(m_stateVersion, DatabaseSchema::storedStateVersion(m_db));
        qCDebug(lcLedger) << "Initialized wallet database, current state version:" << m_stateVersion;
        // Runs only once the schema exists.
        DatabaseSchema::releaseSettledReservations(m_db);
    }
    return schemaReady;
}

// Returns the kept statement for this exact SQL text, preparing it on first use; nullptr when
// preparing fails.
WalletDatabase::KeptStatement* WalletDatabase::preparedStatement(const QString& sql)
{
    // operator[] creates an empty slot on a miss, which the failure path erases again.
    std::unique_ptr<KeptStatement>& slot = m_statements[sql];
    if (!slot) {
        slot = std::make_unique<KeptStatement>(m_db);
        // Every caller reads its rows once, in order: no row cache to build.
        slot->query.setForwardOnly(true);
        if (!slot->query.prepare(sql)) {
            // Kept apart, so that its error can be read, and prepared afresh next time.
            m_failedStatement = std::move(slot);
            m_statements.erase(sql);
            return nullptr;
        }
    }
    return slot.get();
}

// Writes `value` into placeholder `index` only when it differs from what the statement last had
// there, and records it in `bound`.
void WalletDatabase::bindKept(KeptStatement* statement, int index, const QVariant& value)
{
    // Qt keeps a statement's values bound from one run to the next, and binding one costs it many times what
    // comparing it does: the account, the asset, the kinds and most amounts are those of the last run.
    QVariantList& bound = statement->bound;
    // An index past the recorded values is always bound.
    if (index < bound.size() && sameBinding(bound.at(index), value))
        return;
    statement->query.bindValue(index, value);
    // Grows the record of bound values to reach this index.
    if (index >= bound.size())
        bound.resize(index + 1);
    bound[index] = value;
}

QSqlQuery& WalletDatabase::runStatement(const QString& sql, std::initializer_list<QVariant> values, bool* ok)
{
    return runStatement(sql, values.begin(), qsizetype(values.size()), ok);
}

QSqlQuery& WalletDatabase::runStatement(const QString& sql, const QVariantList& values, bool* ok)
{
    return runStatement(sql, values.constData(), values.size(), ok);
}

// Prepares or reuses, binds `count` values from position 0 and executes, reporting success in *ok.
// On a prepare failure it returns the failed query, whose lastError() carries the reason, and
// nothing is executed.
QSqlQuery& WalletDatabase::runStatement(const QString& sql, const QVariant* values, qsizetype count, bool* ok)
{
    KeptStatement* statement = preparedStatement(sql);
    if (!statement) {
        *ok = false;
        return m_failedStatement->query;
    }
    for (qsizetype index = 0; index < count; ++index)
        bindKept(statement, int(index), values[index]);
    *ok = statement->query.exec();
    return statement->query;
}

// Gives SqlSavepoint a way to run its own SQL through the kept statements. Each shown use is
// inside a method that already holds m_mutex.
SqlSavepoint::Runner WalletDatabase::savepointRunner()
{
    return [this](const QString& sql, QString* error) {
        bool ok = false;
        QSqlQuery& query = runStatement(sql, {}, &ok);
        const StatementDone finished(query);
        // The error text is read before StatementDone's finish().
        if (!ok)
            *error = query.lastError().text();
        return ok;
    };
}

bool WalletDatabase::createTables()
{
    QString message;
    if (DatabaseSchema::createTables(m_db, &message))
        return true;
    qCritical().noquote() << message;
    Q_EMIT error(message);
    return false;
}

// Takes the lock itself; the counter is the same one addLedgerRows draws from, so no value is
// handed out twice by this object.
qint64 WalletDatabase::nextStateVersion()
{
    QMutexLocker locker(&m_mutex);
    return ++m_stateVersion;
}

// Counts attempts since construction; nothing is stored in the file.
quint64 WalletDatabase::transactionWriteCount()
{
    QMutexLocker locker(&m_mutex);
    return m_transactionWrites;
}

quint64 WalletDatabase::ledgerWriteCount()
{
    QMutexLocker locker(&m_mutex);
    return m_ledgerWrites;
}

// Returns the hashes whose ledger rows differ from what their state calls for, writing nothing.
// One read of every ledger row, grouped by transaction, serves the whole list. Each transaction is
// then checked by alignLedger in its dry-run form.
QSet<QString> WalletDatabase::transactionsWithLedgerOutOfLine(const QList<WalletTx>& transactions)
{
    QMutexLocker locker(&m_mutex);
    QSet<QString> outOfLine;
    // An empty list returns before any read.
    if (transactions.isEmpty())
        return outOfLine;
    bool ok = false;
    QSqlQuery& query = runStatement(kSelectAllLedgerKinds, {}, &ok);
    const StatementDone finished(query);
    QHash<QString, QList<LedgerRowRef>> rows;
    while (ok && query.next())
        rows[query.value(1).toString()].append(
            { query.value(0).toLongLong(), query.value(2).toString(), query.value(3).toString() });
    // If the read fails, every transaction is reported, so a caller that repairs the reported ones
    // repairs them all.
    if (!ok || stepFailed(query)) {
        qWarning() << "Failed to list ledger entries:" << query.lastError().text();
        for (const WalletTx& tx : transactions)
            outOfLine.insert(tx.txid);
        return outOfLine;
    }
    for (const WalletTx& tx : transactions) {
        // A transaction with no ledger rows gets an empty list, so any row its state wants shows
        // as needed.
        const QList<LedgerRowRef> known = rows.value(tx.txid);
        QSet<QString> untouched;
        QString reason;
        bool needed = false;
        // A check that cannot complete counts as out of line.
        if (!alignLedger(tx, &known, &untouched, &reason, &needed) || needed)
            outOfLine.insert(tx.txid);
    }
    return outOfLine;
}

qint64 WalletDatabase::getCurrentTimestamp() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Writes the transaction row only: unlike applyTransactionState it adds no ledger rows and opens
// no savepoint.
bool WalletDatabase::addTransaction(const WalletTx& tx)
{
    QMutexLocker locker(&m_mutex);

    // A hash is the key of every later lookup, so a row without one is refused before any SQL.
    if (tx.txid.isEmpty()) {
        qWarning() << "Cannot add invalid transaction";
        return false;
    }

    QString sqlError;
    if (!insertTransactionRow(tx, &sqlError)) {
        const QString message = QStringLiteral("Failed to add transaction %1: %2").arg(tx.txid, sqlError);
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

// Returns an empty WalletTx both when the hash is unknown and when the read fails; callers can
// tell only by its empty txid.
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

// True only when the row was found; *state is left untouched otherwise.
bool WalletDatabase::storedStateUnlocked(const QString& txid, QString* state)
{
    bool ok = false;
    QSqlQuery& lookup = runStatement(kSelectState, { boundText(txid) }, &ok);
    const StatementDone finished(lookup);
    const bool found = ok && lookup.next();
    if (!ok || (!found && stepFailed(lookup)))
        qWarning() << "Failed to get transaction:" << lookup.lastError().text();
    if (found)
        *state = lookup.value(0).toString();
    return found;
}

// Rewrites the whole row, raw_tx included, after checking that the stored state may move to
// tx.state; ledger rows are left as they are.
bool WalletDatabase::updateTransaction(const QString& txid, const WalletTx& tx)
{
    QMutexLocker locker(&m_mutex);

    // The record must carry the same hash it is stored under, since the UPDATE matches on tx.txid.
    if (tx.txid.isEmpty() || tx.txid != txid) {
        qWarning() << "Invalid transaction update";
        return false;
    }

    QString storedState;
    if (!storedStateUnlocked(txid, &storedState)) {
        qWarning() << "Transaction not found:" << txid;
        return false;
    }

    if (!isValidStateTransition(storedState, tx.state)) {
        qWarning() << "Invalid state transition:" << storedState << "->" << tx.state;
        return false;
    }

    QString sqlError;
    if (!updateTransactionRow(tx, false, &sqlError)) {
        const QString message = QStringLiteral("Failed to update transaction %1: %2").arg(txid, sqlError);
        qCritical().noquote() << message;
        Q_EMIT error(message);
        return false;
    }

    qCDebug(lcLedger) << "Updated transaction:" << txid << "state:" << storedState << "->" << tx.state;
    ++m_transactionWrites;
    Q_EMIT transactionUpdated(tx);
    return true;
}

WalletTx WalletDatabase::getTransaction(const QString& txid)
{
    QMutexLocker locker(&m_mutex);
    return getTransactionUnlocked(txid);
}

// An empty accountId lists every transaction; any other lists those sent from that account.
QList<WalletTx> WalletDatabase::listTransactions(const QString& accountId)
{
    QMutexLocker locker(&m_mutex);

    bool ok = false;
    QSqlQuery& query = accountId.isEmpty() ? runStatement(kListTransactions, {}, &ok)
                                           : runStatement(kListAccountTransactions, { boundText(accountId) }, &ok);
    const StatementDone finished(query);
    QList<WalletTx> transactions;
    if (ok) {
        while (query.next())
            transactions.append(readTransaction(query));
    }
    // A failure part way through returns an empty list rather than the rows read so far.
    if (!ok || stepFailed(query)) {
        qWarning() << "Failed to list transactions:" << query.lastError().text();
        return {};
    }
    return transactions;
}

// Ledger rows are deleted before the transaction row they name by hash.
bool WalletDatabase::deleteTransaction(const QString& txid)
{
    QMutexLocker locker(&m_mutex);

    bool ok = false;
    {
        ++m_ledgerWrites;
        QSqlQuery& entries = runStatement(kDeleteTransactionLedger, { boundText(txid) }, &ok);
        const StatementDone finished(entries);
        if (!ok) {
            qWarning() << "Failed to delete ledger entries:" << entries.lastError().text();
            return false;
        }
    }
    // Reaching here means the ledger rows are gone.
    QSqlQuery& row = runStatement(kDeleteTransaction, { boundText(txid) }, &ok);
    const StatementDone finished(row);
    if (!ok) {
        qWarning() << "Failed to delete transaction:" << row.lastError().text();
        return false;
    }

    ++m_transactionWrites;
    qCDebug(lcLedger) << "Deleted transaction:" << txid;
    return true;
}

// Inserts or updates one transaction and aligns its ledger rows inside one savepoint, so the row
// and its rows land together or neither does. Signals are emitted only after the commit. *error,
// when given, gets the reason on failure and is cleared on success.
bool WalletDatabase::applyTransactionState(const WalletTx& tx, RowWrite write, QString* error)
{
    QMutexLocker locker(&m_mutex);
    // Every failure path sets the caller's reason through this; a null error pointer is allowed.
    const auto refuse = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (tx.txid.isEmpty()) {
        qWarning() << (write == RowWrite::Insert ? "Cannot add invalid transaction" : "Invalid transaction update");
        return refuse(QStringLiteral("The transaction has no hash."));
    }

    // Nests inside a transaction opened through beginTransaction().
    SqlSavepoint savepoint(savepointRunner(), kApplySavepoint);
    if (!savepoint.isOpen()) {
        const QString message
            = QStringLiteral("Failed to record transaction %1: %2").arg(tx.txid, savepoint.errorText());
        qCritical().noquote() << message;
        Q_EMIT this->error(message);
        return refuse(message);
    }
    QString storedState;
    QString reason;
    QSet<QString> accounts;
    QList<LedgerRowRef> ledgerRows;
    // The stored ledger rows read by writeTransactionRow go straight to alignLedger, which then
    // needs no second read; `accounts` gathers every account whose rows change.
    if (!writeTransactionRow(tx, write, &storedState, &ledgerRows, &reason)
        || !alignLedger(tx, &ledgerRows, &accounts, &reason))
        return refuse(reason);
    // A failed commit is reported like any other failure, and nothing is emitted.
    if (!savepoint.commit()) {
        reason = QStringLiteral("Failed to record transaction %1: %2").arg(tx.txid, savepoint.errorText());
        qCritical().noquote() << reason;
        Q_EMIT this->error(reason);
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
    // Each changed account is announced once, however many rows it gained or lost.
    for (const QString& account : std::as_const(accounts))
        Q_EMIT ledgerUpdated(account);
    if (error)
        error->clear();
    return true;
}

// Writes the transaction row and, for an update, returns the stored state in *stored and the
// existing ledger rows in *ledgerRows. An insert leaves *ledgerRows empty. Fails on an unknown
// hash, a move TxState::canMove refuses, or an SQL error.
bool WalletDatabase::writeTransactionRow(
    const WalletTx& tx, RowWrite write, QString* stored, QList<LedgerRowRef>* ledgerRows, QString* error)
{
    QString sqlError;
    if (write == RowWrite::Insert) {
        if (insertTransactionRow(tx, &sqlError))
            return true;
        *error = QStringLiteral("Failed to add transaction %1: %2").arg(tx.txid, sqlError);
        qCritical().noquote() << *error;
        Q_EMIT this->error(*error);
        return false;
    }

    // A row inserted just now has no ledger rows: with foreign keys on, none could name its hash before. A
    // stored one is read once, for its state and its ledger rows.
    bool found = false;
    {
        bool ok = false;
        QSqlQuery& lookup = runStatement(kSelectStateAndLedger, { boundText(tx.txid) }, &ok);
        const StatementDone finished(lookup);
        // The LEFT JOIN gives one result row per ledger row, or a single row with NULL ledger
        // columns when there are none; the state is the same on each.
        while (ok && lookup.next()) {
            found = true;
            *stored = lookup.value(0).toString();
            if (!lookup.isNull(1))
                ledgerRows->append(
                    { lookup.value(1).toLongLong(), lookup.value(2).toString(), lookup.value(3).toString() });
        }
        // A failed read counts as not found, so nothing is updated.
        if (!ok || stepFailed(lookup)) {
            qWarning() << "Failed to get transaction:" << lookup.lastError().text();
            found = false;
        }
    }
    if (!found) {
        qWarning() << "Transaction not found:" << tx.txid;
        *error = QStringLiteral("Transaction not found: %1").arg(tx.txid);
        return false;
    }
    if (!isValidStateTransition(*stored, tx.state)) {
        qWarning() << "Invalid state transition:" << *stored << "->" << tx.state;
        *error = QStringLiteral("Invalid state transition: %1 -> %2").arg(*stored, tx.state);
        return false;
    }
    // UpdateKeepingRaw leaves raw_tx as stored; Update overwrites it with tx.rawTx.
    if (updateTransactionRow(tx, write == RowWrite::UpdateKeepingRaw, &sqlError))
        return true;
    *error = QStringLiteral("Failed to update transaction %1: %2").arg(tx.txid, sqlError);
    qCritical().noquote() << *error;
    Q_EMIT this->error(*error);
    return false;
}

// raw_tx is bound as a plain QVariant, so a null byte array is stored as NULL.
bool WalletDatabase::insertTransactionRow(const WalletTx& tx, QString* sqlError)
{
    bool ok = false;
    QSqlQuery& insert = runStatement(kInsertTransaction,
        { boundText(tx.txid), boundText(tx.direction), boundText(tx.fromAccountId), boundText(tx.toAddress),
            QVariant(tx.amount), QVariant(tx.fee), boundText(tx.state), QVariant(tx.firstSeenAt),
            QVariant(tx.lastUpdateAt), boundText(tx.blockHash), QVariant(tx.blockHeight), QVariant(tx.confirmations),
            QVariant(tx.rawTx), boundText(tx.failureReason) },
        &ok);
    const StatementDone finished(insert);
    if (!ok)
        *sqlError = insert.lastError().text();
    return ok;
}

bool WalletDatabase::updateTransactionRow(const WalletTx& tx, bool keepRaw, QString* sqlError)
{
    bool ok = false;
    QSqlQuery& update = runStatement(
        keepRaw ? kUpdateTransactionKeepingRaw : kUpdateTransaction, transactionUpdateValues(tx, keepRaw), &ok);
    const StatementDone finished(update);
    if (!ok)
        *sqlError = update.lastError().text();
    return ok;
}

// The write count is raised even when the insert fails.
bool WalletDatabase::insertLedgerRow(const LedgerEntry& entry, QString* sqlError)
{
    ++m_ledgerWrites;
    bool ok = false;
    QSqlQuery& insert = runStatement(kInsertLedgerEntry,
        { boundText(entry.txid), boundText(entry.accountId), boundText(entry.asset), boundText(entry.type),
            QVariant(entry.delta), QVariant(entry.stateVersion), QVariant(entry.createdAt) },
        &ok);
    const StatementDone finished(insert);
    if (!ok)
        *sqlError = insert.lastError().text();
    return ok;
}

bool WalletDatabase::deleteLedgerRow(qint64 entryId, QString* sqlError)
{
    ++m_ledgerWrites;
    bool ok = false;
    QSqlQuery& removal = runStatement(kDeleteLedgerEntry, { QVariant(entryId) }, &ok);
    const StatementDone finished(removal);
    if (!ok)
        *sqlError = removal.lastError().text();
    return ok;
}

// Brings one transaction's ledger rows in line with ledgerPlanFor. Rows of unmanaged kinds are
// ignored. A managed row is kept when a wanted row has the same account and kind, and each wanted
// row covers at most one. Unmatched rows are deleted, and wanted rows left over are inserted.
// Passing `needed` turns this into a check that writes nothing.
bool WalletDatabase::alignLedger(const WalletTx& tx, const QList<LedgerRowRef>* knownRows,
    QSet<QString>* touchedAccounts, QString* error, bool* needed)
{
    // `knownRows` spares the read of existing rows; when null they are read here.
    const bool onlyIfNeeded = needed != nullptr;
    LedgerPlan plan = ledgerPlanFor(tx);
    // A direction outside In and Out owns no kinds.
    if (plan.managed.isEmpty())
        return true;
    const auto sqlFailure = [this, error](const char* what, const QString& sqlError) {
        *error = QStringLiteral("%1: %2").arg(QLatin1String(what), sqlError);
        qCritical().noquote() << *error;
        Q_EMIT this->error(*error);
        return false;
    };

    QList<LedgerRowRef> rows;
    if (knownRows) {
        rows = *knownRows;
    } else {
        bool selected = false;
        QSqlQuery& existing = runStatement(kSelectLedgerKinds, { boundText(tx.txid) }, &selected);
        const StatementDone finished(existing);
        while (selected && existing.next())
            rows.append({ existing.value(0).toLongLong(), existing.value(1).toString(), existing.value(2).toString() });
        if (!selected || stepFailed(existing))
            return sqlFailure("Failed to get ledger entries", existing.lastError().text());
    }

    QList<qint64> surplus;
    bool keptAny = false;
    for (const LedgerRowRef& row : std::as_const(rows)) {
        // Matching looks at account and kind only, so a kept row keeps its stored delta even if
        // the amount changed.
        if (!plan.managed.contains(row.type))
            continue;
        bool kept = false;
        // Only the first match is consumed, so two stored rows of the same kind and account keep
        // one and mark the other surplus.
        for (int i = 0; i < plan.wanted.size(); ++i) {
            if (plan.wanted.at(i).accountId == row.accountId && plan.wanted.at(i).type == row.type) {
                plan.wanted.removeAt(i);
                kept = true;
                break;
            }
        }
        keptAny = keptAny || kept;
        if (!kept) {
            surplus.append(row.entryId);
            // Deleted rows change their account's balance, so the account is reported even in the
            // dry run.
            touchedAccounts->insert(row.accountId);
        }
    }
    // Dry run: a change is needed when anything would be deleted or inserted.
    if (onlyIfNeeded) {
        *needed = !surplus.isEmpty() || !plan.wanted.isEmpty();
        return true;
    }

    QString sqlError;
    // Example: a send moving from Mempool to Confirmed keeps nothing and has two surplus rows, so
    // one statement clears both kinds by txid instead of two deletes by id. A single surplus row
    // is deleted by id.
    if (!keptAny && surplus.size() > 1) {
        // The transaction leaves every row of its kinds (mined, dropped, failed): one statement for them all.
        bool deleted = false;
        ++m_ledgerWrites;
        QSqlQuery& removal = runStatement(*plan.deleteManaged, { boundText(tx.txid) }, &deleted);
        const StatementDone done(removal);
        if (!deleted)
            return sqlFailure("Failed to delete ledger entry", removal.lastError().text());
        surplus.clear();
    }
    for (const qint64 entryId : std::as_const(surplus)) {
        if (!deleteLedgerRow(entryId, &sqlError))
            return sqlFailure("Failed to delete ledger entry", sqlError);
    }
    // Inserts run last, so removing a pending row happens before an available row is checked
    // against the balance.
    return addLedgerRows(plan.wanted, touchedAccounts, error);
}

// Inserts each entry after checking the balance rule for it; the first refusal or SQL error stops
// the loop, leaving any earlier entries inserted.
bool WalletDatabase::addLedgerRows(const QList<LedgerEntry>& entries, QSet<QString>* touchedAccounts, QString* error)
{
    QString sqlError;
    // Taken by value so the stateVersion can be set on the copy.
    for (LedgerEntry entry : entries) {
        if (!checkBalanceInvariant(entry)) {
            *error = QStringLiteral("Cannot add ledger entry: would violate balance invariant for account %1")
                         .arg(entry.accountId);
            qWarning().noquote() << *error;
            Q_EMIT this->error(*error);
            return false;
        }
        // Each inserted row takes the next version from the shared counter, so rows added later
        // always order after earlier ones.
        entry.stateVersion = ++m_stateVersion;
        if (!insertLedgerRow(entry, &sqlError)) {
            *error = QStringLiteral("Failed to add ledger entry: %1").arg(sqlError);
            qCritical().noquote() << *error;
            Q_EMIT this->error(*error);
            return false;
        }
        touchedAccounts->insert(entry.accountId);
    }
    return true;
}

// A failed read and an account with no available rows both give 0.
qint64 WalletDatabase::getBalanceUnlocked(const QString& accountId, const QString& asset)
{
    bool ok = false;
    QSqlQuery& query = runStatement(kAvailableSum, { boundText(accountId), boundText(asset) }, &ok);
    const StatementDone finished(query);
    if (!ok || !query.next()) {
        qWarning() << "Failed to get balance:" << query.lastError().text();
        return 0;
    }
    return query.value(0).toLongLong();
}

// Only available rows are checked; pending and reserved kinds may take an account below zero.
bool WalletDatabase::checkBalanceInvariant(const LedgerEntry& entry)
{
    if (entry.type != kAvailableType)
        return true;

    // The sum is read inside the same connection, so rows written earlier in an open savepoint
    // count.
    const qint64 current = getBalanceUnlocked(entry.accountId, entry.asset);
    qint64 result = 0;
    // A sum beyond 64 bits could not be read back (SQLite refuses to overflow SUM), so it is refused too.
    if (qAddOverflow(current, entry.delta, &result)) {
        qWarning() << "Balance invariant violation: account" << entry.accountId << "asset" << entry.asset
                   << "would have balance beyond the 64-bit range";
        return false;
    }
    // Example: a balance of 100 with a delta of -150 would give -50, which is refused.
    if (result < 0) {
        qWarning() << "Balance invariant violation: account" << entry.accountId << "asset" << entry.asset
                   << "would have balance" << result;
        return false;
    }
    return true;
}

// Adds one entry as given, stateVersion included: unlike addLedgerRows it draws no version and
// opens no savepoint.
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

    QString sqlError;
    if (!insertLedgerRow(entry, &sqlError)) {
        const QString message = QStringLiteral("Failed to add ledger entry: %1").arg(sqlError);
        qCritical().noquote() << message;
        Q_EMIT error(message);
        return false;
    }

    qCDebug(lcLedger) << "Added ledger entry: account" << entry.accountId << "type" << entry.type << "delta"
                      << entry.delta;
    Q_EMIT ledgerUpdated(entry.accountId);
    return true;
}

// Deleting an id that does not exist succeeds and emits nothing; the account is read first so the
// right account can be announced.
bool WalletDatabase::deleteLedgerEntry(qint64 entryId)
{
    QMutexLocker locker(&m_mutex);

    QString accountId;
    {
        bool looked = false;
        QSqlQuery& lookup = runStatement(kSelectLedgerAccount, { QVariant(entryId) }, &looked);
        const StatementDone finished(lookup);
        const bool found = looked && lookup.next();
        // A failed read is told apart from a missing row through stepFailed.
        if (!looked || (!found && stepFailed(lookup))) {
            const QString message = QStringLiteral("Failed to fetch ledger entry %1: %2")
                                        .arg(QString::number(entryId), lookup.lastError().text());
            qWarning().noquote() << message;
            Q_EMIT error(message);
            return false;
        }
        if (!found)
            return true;
        accountId = lookup.value(0).toString();
    }

    QString sqlError;
    if (!deleteLedgerRow(entryId, &sqlError)) {
        const QString message
            = QStringLiteral("Failed to delete ledger entry %1: %2").arg(QString::number(entryId), sqlError);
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

// Pending in and pending out summed with their signs; 0 on failure.
qint64 WalletDatabase::getPendingBalance(const QString& accountId, const QString& asset)
{
    QMutexLocker locker(&m_mutex);

    bool ok = false;
    QSqlQuery& query = runStatement(kPendingSum, { boundText(accountId), boundText(asset) }, &ok);
    const StatementDone finished(query);
    if (!ok || !query.next()) {
        qWarning() << "Failed to get pending balance:" << query.lastError().text();
        return 0;
    }
    return query.value(0).toLongLong();
}

// How much the account's unmined sends hold back: deltas of its pending-out and fee rows are
// negated and summed, and only for transactions still in Broadcast or Mempool. Example: -500 and
// -20 give 520.
qint64 WalletDatabase::getReservedBalance(const QString& accountId, const QString& asset)
{
    QMutexLocker locker(&m_mutex);

    bool ok = false;
    QSqlQuery& query = runStatement(kReservedSum,
        { boundText(accountId), boundText(asset), boundText(kPendingOutType), boundText(kFeeReservedType),
            boundText(TxState::word(TxState::Broadcast)), boundText(TxState::word(TxState::Mempool)) },
        &ok);
    const StatementDone finished(query);
    if (!ok || !query.next()) {
        qWarning() << "Failed to get reserved balance:" << query.lastError().text();
        return 0;
    }
    return query.value(0).toLongLong();
}

// Runs a ledger SELECT with at most one text argument; returns an empty list on any failure,
// including one part way through.
QList<LedgerEntry> WalletDatabase::queryLedgerEntries(
    const QString& sql, const QString& argument, bool bindArgument, const char* failureWarning)
{
    bool ok = false;
    // With bindArgument false the SQL must have no placeholder.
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
    // Every ledger row of every account, oldest version first.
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

// Idempotency keys and reconciliation runs, stamped with this object's time source.

bool WalletDatabase::checkIdempotency(const QString& key)
{
    QMutexLocker locker(&m_mutex);
    return m_reconciliationTables->checkIdempotency(key);
}

bool WalletDatabase::markProcessed(const QString& key)
{
    QMutexLocker locker(&m_mutex);
    // The time is read under the lock, just before the row is written.
    return m_reconciliationTables->markProcessed(key, getCurrentTimestamp());
}

QString WalletDatabase::startReconciliation()
{
    QMutexLocker locker(&m_mutex);
    return m_reconciliationTables->startRun(getCurrentTimestamp());
}

bool WalletDatabase::recordReconciliationSnapshot(
    const QString& runId, const QString& beforeSnapshot, const QString& afterSnapshot)
{
    QMutexLocker locker(&m_mutex);
    return m_reconciliationTables->recordSnapshot(runId, beforeSnapshot, afterSnapshot);
}

bool WalletDatabase::completeReconciliation(const QString& runId, const QString& changesApplied)
{
    QMutexLocker locker(&m_mutex);
    return m_reconciliationTables->completeRun(runId, changesApplied, getCurrentTimestamp());
}

bool WalletDatabase::failReconciliation(const QString& runId, const QString& errorMessage)
{
    QMutexLocker locker(&m_mutex);
    return m_reconciliationTables->failRun(runId, errorMessage, getCurrentTimestamp());
}

// SQL transactions on the connection.

bool WalletDatabase::beginTransaction()
{
    QMutexLocker locker(&m_mutex);

    // Savepoints opened by the methods here nest inside this transaction until commit() or
    // rollback().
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

// Reads transactions without their stored bytes, for callers that do not need raw_tx. `condition`
// is appended after FROM, and each distinct condition keeps its own prepared statement. An empty
// list stands for both no rows and a failure.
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
    // The first match, or an empty WalletTx when there is none or the read failed.
    return rows.isEmpty() ? WalletTx() : rows.first();
}

// The transactions still being followed: every one whose state is not settled, plus failed ones in
// a block that have fewer than failedDepth confirmations. Example with failedDepth 6: a FAILED row
// at height 100 with 3 confirmations is listed, one with 6 is not.
QList<WalletTx> WalletDatabase::listFollowedTransactions(int failedDepth)
{
    QMutexLocker locker(&m_mutex);
    return queryTransactionsWithoutRaw(
        QStringLiteral("WHERE state NOT IN %1 OR (state = 'FAILED' AND block_height >= 0 AND confirmations < ?) "
                       "ORDER BY last_update_at DESC")
            .arg(sqlWordList(TxState::settledWords())),
        { QVariant(failedDepth) }, "Failed to list transactions:");
}

// A height of -1 means in no block, so only mined or failed rows that record a block are listed.
QList<WalletTx> WalletDatabase::listTransactionsInBlocks()
{
    QMutexLocker locker(&m_mutex);
    return queryTransactionsWithoutRaw(QStringLiteral("WHERE state IN ('CONFIRMED', 'FAILED') AND block_height >= 0"),
        {}, "Failed to list transactions:");
}

// Both height and hash must match, so a different block at the same height returns nothing.
QList<WalletTx> WalletDatabase::listTransactionsInBlock(qint64 height, const QString& blockHash)
{
    QMutexLocker locker(&m_mutex);
    return queryTransactionsWithoutRaw(QStringLiteral("WHERE block_height = ? AND block_hash = ?"),
        { QVariant(height), boundText(blockHash) }, "Failed to list transactions:");
}

// Repairs one transaction's ledger rows after a check that needs no write. Returns false when the
// row cannot be read or the repair fails, and true when nothing needed changing.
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
        // The dry-run alignment reports through `needed` and writes nothing.
        if (rows.isEmpty() || !alignLedger(rows.first(), nullptr, &untouched, &reason, &needed))
            return false;
        if (!needed)
            return true;
    }
    SqlSavepoint savepoint(savepointRunner(), kApplySavepoint);
    if (!savepoint.isOpen()) {
        qWarning() << "Failed to restore ledger entries:" << savepoint.errorText();
        return false;
    }
    // The row is read again inside the savepoint, so the repair follows the state as it stands
    // there.
    const QList<WalletTx> rows = queryTransactionsWithoutRaw(
        QStringLiteral("WHERE txid = ?"), { boundText(txid) }, "Failed to get transaction:");
    QSet<QString> accounts;
    QString reason;
    if (rows.isEmpty() || !alignLedger(rows.first(), nullptr, &accounts, &reason))
        return false;
    if (!savepoint.commit()) {
        qWarning() << "Failed to restore ledger entries:" << savepoint.errorText();
        return false;
    }
    // Accounts are announced only after the commit.
    for (const QString& account : std::as_const(accounts))
        Q_EMIT ledgerUpdated(account);
    return true;
}

// Applies many transaction moves in one outer savepoint, each in its own inner one. A transaction
// whose row or ledger fails is left false and the rest go on. Returns one flag per input, in input
// order.
QList<bool> WalletDatabase::applyTransactionStates(const QList<WalletTx>& txs, RowWrite write)
{
    QMutexLocker locker(&m_mutex);
    // Every flag starts false, so transactions skipped or never reached report false.
    QList<bool> written(txs.size(), false);
    if (txs.isEmpty())
        return written;
    SqlSavepoint batch(savepointRunner(), kBatchSavepoint);
    if (!batch.isOpen()) {
        const QString message = QStringLiteral("Failed to record transactions: %1").arg(batch.errorText());
        qCritical().noquote() << message;
        Q_EMIT error(message);
        return written;
    }
    QStringList storedStates(txs.size());
    QSet<QString> accounts;
    for (int i = 0; i < txs.size(); ++i) {
        const WalletTx& tx = txs.at(i);
        // A transaction without a hash is skipped and stays false.
        if (tx.txid.isEmpty()) {
            qWarning() << (write == RowWrite::Insert ? "Cannot add invalid transaction" : "Invalid transaction update");
            continue;
        }
        SqlSavepoint step(savepointRunner(), kApplySavepoint);
        // Once an inner savepoint cannot open, the loop stops, and the transactions not yet
        // reached stay false.
        if (!step.isOpen())
            break;
        QString reason;
        QSet<QString> touched;
        QList<LedgerRowRef> ledgerRows;
        // A transaction counts as written only when its row, its ledger and its inner commit all
        // succeed; only then are its accounts added.
        if (writeTransactionRow(tx, write, &storedStates[i], &ledgerRows, &reason)
            && alignLedger(tx, &ledgerRows, &touched, &reason) && step.commit()) {
            written[i] = true;
            accounts.unite(touched);
        }
    }
    if (!batch.commit()) {
        const QString message = QStringLiteral("Failed to record transactions: %1").arg(batch.errorText());
        qCritical().noquote() << message;
        Q_EMIT error(message);
        // When the batch cannot commit, every flag is returned false, since none of the inner
        // steps lasts.
        return QList<bool>(txs.size(), false);
    }
    // Signals and write counts come only after the batch commits, in input order, and only for the
    // transactions written.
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
