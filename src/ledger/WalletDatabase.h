#pragma once

#include "ledger/LedgerEntry.h"
#include "ledger/SqlSavepoint.h"
#include "ledger/WalletTx.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <map>
#include <memory>

class ReconciliationTables;

// The SQLite activity database: recorded transactions under their state machine and the per-account ledger
// under the balance invariant. Every public operation holds one non-recursive mutex, and every signal is
// emitted while it is held, so a receiver that calls back into the database must be connected queued.
class WalletDatabase : public QObject
{
    Q_OBJECT

public:
    explicit WalletDatabase(const QString& dbPath, QObject* parent = nullptr);
    ~WalletDatabase() override;

    bool initialize();

    qint64 nextStateVersion();
    qint64 getCurrentTimestamp() const;

    bool addTransaction(const WalletTx& tx);
    static bool isValidStateTransition(const QString& fromState, const QString& toState);
    bool updateTransaction(const QString& txid, const WalletTx& tx);
    WalletTx getTransaction(const QString& txid);
    QList<WalletTx> listTransactions(const QString& accountId);
    bool deleteTransaction(const QString& txid);

    // UpdateKeepingRaw writes like Update but leaves the stored raw bytes alone, for records read without them.
    enum class RowWrite { Insert, Update, UpdateKeepingRaw };
    // Writes the transaction's row (a new row, or a move of the stored one that the state machine allows)
    // and brings the transaction's ledger rows in line with its new state, in one SQL transaction: when any
    // statement fails, row and ledger stay as they were. The ledger rows of a state are built here alone:
    // an outgoing transaction in "BROADCAST" or "MEMPOOL" holds its "PENDING_OUT" (minus the amount) and
    // "FEE_RESERVED" (minus the fee) rows and in any other state none; an incoming one holds "PENDING_IN"
    // in "MEMPOOL" and "CONFIRMED", "AVAILABLE" in "FINAL" and nothing otherwise. False, with the reason in
    // *error when given, when nothing was written.
    bool applyTransactionState(const WalletTx& tx, RowWrite write, QString* error = nullptr);

    bool addLedgerEntry(const LedgerEntry& entry);
    bool deleteLedgerEntry(qint64 entryId);
    qint64 getBalance(const QString& accountId, const QString& asset);
    qint64 getPendingBalance(const QString& accountId, const QString& asset);
    // What the account's sends the node has not mined yet hold back: the amounts and fee reserves of its
    // "PENDING_OUT" and "FEE_RESERVED" rows whose transaction is still "BROADCAST" or "MEMPOOL", as a
    // positive sum (the node's balance drops by a send only once it is mined).
    qint64 getReservedBalance(const QString& accountId, const QString& asset);
    QList<LedgerEntry> getAccountLedger(const QString& accountId);
    QList<LedgerEntry> listLedgerEntries();
    QList<LedgerEntry> getLedgerEntries(const QString& txid);

    // Idempotency keys, reconciliation runs and SQL transactions. These only log their failures; no signal.
    // A transaction belongs to the connection, not to the caller: every statement any caller runs through
    // this object until commit() or rollback() is part of it, and the mutex is not held in between.
    bool checkIdempotency(const QString& key);
    bool markProcessed(const QString& key);
    QString startReconciliation();
    bool recordReconciliationSnapshot(
        const QString& runId, const QString& beforeSnapshot, const QString& afterSnapshot);
    bool completeReconciliation(const QString& runId, const QString& changesApplied);
    bool failReconciliation(const QString& runId, const QString& errorMessage);
    bool beginTransaction();
    bool commit();
    bool rollback();

    // The reads of the transaction monitor's ticks: only the rows a tick needs, without their raw bytes
    // (rawTx stays empty, so such a record is written back with RowWrite::UpdateKeepingRaw).
    WalletTx getTransactionWithoutRaw(const QString& txid);
    // Rows the monitor follows, most recently updated first: those not yet settled (neither "FINAL", "DROPPED"
    // nor "FAILED"), and the failed ones in a block not yet `failedDepth` deep (it can still leave the chain).
    QList<WalletTx> listFollowedTransactions(int failedDepth);
    // How many transaction rows this object has written (added, updated or deleted) since it was made: a
    // reader that saw the same count saw the same rows.
    quint64 transactionWriteCount();
    // How many ledger row writes (inserts and deletes, also those rolled back) this object has run: a reader that
    // saw the same count saw the same ledger.
    quint64 ledgerWriteCount();
    // Those of the transactions whose ledger rows are not what their state holds (restoreLedgerRows would
    // write), read from the ledger in one pass.
    QSet<QString> transactionsWithLedgerOutOfLine(const QList<WalletTx>& transactions);
    // Rows in "CONFIRMED" or "FAILED" in a known block (height 0 or more).
    QList<WalletTx> listTransactionsInBlocks();
    QList<WalletTx> listTransactionsInBlock(qint64 height, const QString& blockHash);
    // Brings the transaction's ledger rows in line with its stored state without rewriting its row, in one
    // SQL transaction; writes (and signals) only when a row is missing or surplus. False when that failed.
    bool restoreLedgerRows(const QString& txid);
    // Each record as applyTransactionState writes it, each in a savepoint of its own, all under one commit:
    // a pass over many rows costs one sync of the log. A record that fails is left out alone. Returns, per
    // record, whether it was written; signals follow the commit.
    QList<bool> applyTransactionStates(const QList<WalletTx>& txs, RowWrite write);

Q_SIGNALS:
    void transactionAdded(WalletTx tx);
    void transactionUpdated(WalletTx tx);
    void ledgerUpdated(QString accountId);
    void error(QString message);

private:
    // These run inside the caller's lock and never lock themselves.
    bool createTables();
    // One ledger row as a write sees it: which it is, on which account, of which kind.
    struct LedgerRowRef {
        qint64 entryId = 0;
        QString accountId;
        QString type;
    };
    // *stored and *ledgerRows get the row's state and its ledger rows as they were (none for an insert).
    bool writeTransactionRow(
        const WalletTx& tx, RowWrite write, QString* stored, QList<LedgerRowRef>* ledgerRows, QString* error);
    // With `needed` given, only finds out whether anything is to change (*needed), and writes nothing.
    // `knownRows`: the transaction's ledger rows as the caller read them within this write, or null to read them.
    bool alignLedger(const WalletTx& tx, const QList<LedgerRowRef>* knownRows, QSet<QString>* touchedAccounts,
        QString* error, bool* needed = nullptr);
    bool addLedgerRows(const QList<LedgerEntry>& entries, QSet<QString>* touchedAccounts, QString* error);
    // Runs a statement kept prepared on this connection (the same few run for every send and every transition,
    // and preparing one costs more than running it); the caller resets it when done. *ok is false when it could
    // not be prepared or run, and the query returned then holds the error.
    QSqlQuery& runStatement(const QString& sql, std::initializer_list<QVariant> values, bool* ok);
    QSqlQuery& runStatement(const QString& sql, const QVariantList& values, bool* ok);
    QSqlQuery& runStatement(const QString& sql, const QVariant* values, qsizetype count, bool* ok);
    // A statement kept prepared, with the values last bound to it.
    struct KeptStatement {
        explicit KeptStatement(const QSqlDatabase& db)
            : query(db)
        {
        }
        QSqlQuery query;
        QVariantList bound;
    };
    KeptStatement* preparedStatement(const QString& sql);
    void bindKept(KeptStatement* statement, int index, const QVariant& value);
    // Savepoint statements through the kept ones: a savepoint is taken for every send and every transition.
    SqlSavepoint::Runner savepointRunner();
    // The row writes that every path shares, each with its one statement; false with the driver's error text
    // in *sqlError, which the caller words and reports.
    bool insertTransactionRow(const WalletTx& tx, QString* sqlError);
    bool updateTransactionRow(const WalletTx& tx, bool keepRaw, QString* sqlError);
    bool insertLedgerRow(const LedgerEntry& entry, QString* sqlError);
    bool deleteLedgerRow(qint64 entryId, QString* sqlError);
    bool checkBalanceInvariant(const LedgerEntry& entry);
    qint64 getBalanceUnlocked(const QString& accountId, const QString& asset);
    WalletTx getTransactionUnlocked(const QString& txid);
    // The stored state of the row, which alone decides whether a move is allowed; false when there is no row.
    bool storedStateUnlocked(const QString& txid, QString* state);
    QList<WalletTx> queryTransactionsWithoutRaw(
        const QString& condition, std::initializer_list<QVariant> values, const char* failureWarning);
    QList<LedgerEntry> queryLedgerEntries(
        const QString& sql, const QString& argument, bool bindArgument, const char* failureWarning);

    QString m_dbPath;
    QSqlDatabase m_db;
    qint64 m_stateVersion = 0;
    quint64 m_transactionWrites = 0;
    quint64 m_ledgerWrites = 0;
    QMutex m_mutex;
    QString m_connectionName;
    std::map<QString, std::unique_ptr<KeptStatement>> m_statements;
    std::unique_ptr<KeptStatement> m_failedStatement;
    std::unique_ptr<ReconciliationTables> m_reconciliationTables;
};
