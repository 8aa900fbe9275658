/*
 * Tests WalletDatabase's idempotency keys, reconciliation runs, explicit transactions and its
 * behaviour when the file cannot be opened. One database object is created in initTestCase and
 * shared by the slots in declaration order, so rows left by an earlier slot, such as the tx-kept
 * transaction, are still there for later ones. File state is read back through SqliteShell, which
 * the tests treat as another program, so those reads see only committed data. failuresOnlyLog
 * repeats one table-driven check against a database whose directory does not exist.
 */
#include "TestRegistry.h"

#include "ledger/WalletDatabase.h"
#include "support/SqliteShell.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {
// Fixed millisecond timestamp, so stored rows compare exactly between runs instead of depending on
// the clock.
constexpr qint64 kCreatedAt = 1700000000000;

using DatabaseCall = std::function<QVariant(WalletDatabase&)>;

// Only txid varies, so each call gives a distinct wallet_tx row that ledger entries can reference
// through their txid column.
WalletTx makeTx(const QString& txid)
{
    WalletTx tx;
    tx.txid = txid;
    tx.direction = QStringLiteral("out");
    tx.fromAccountId = QStringLiteral("acct");
    tx.amount = 5;
    tx.state = QStringLiteral("MEMPOOL");
    tx.firstSeenAt = kCreatedAt;
    tx.lastUpdateAt = kCreatedAt;
    return tx;
}

// Takes the database only to draw a fresh stateVersion from its counter, so each built entry has a
// new version.
LedgerEntry makeEntry(WalletDatabase& db, const QString& txid, qint64 delta)
{
    LedgerEntry entry;
    entry.txid = txid;
    entry.accountId = QStringLiteral("acct");
    entry.asset = QStringLiteral("SVQ");
    entry.type = QStringLiteral("AVAILABLE");
    entry.delta = delta;
    entry.stateVersion = db.nextStateVersion();
    entry.createdAt = kCreatedAt;
    return entry;
}
} // namespace

// Needed so a std::function can be stored in a QTest data column and read back with QFETCH.
Q_DECLARE_METATYPE(DatabaseCall)

class TestWalletDatabaseRuns : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Shared by every slot. Each slot relies on what the slots before it wrote.
    std::unique_ptr<WalletDatabase> m_db;

    QString path() const { return m_dir.filePath(QStringLiteral("wallet.db")); }

    // A null result marks a failed shell run and logs its error text. Callers still compare the
    // result as a string, so a failed query shows up as a mismatch.
    QString shell(const QString& sql)
    {
        QString errorText;
        const QString output = SqliteShell::run(path(), sql, &errorText);
        if (output.isNull())
            qWarning("sqlite3: %s", qPrintable(errorText));
        return output;
    }

    // "status|completed_at is set|changes_applied|before|after" of one run, as another program reads it.
    QString runRow(const QString& runId)
    {
        // NULL columns print as empty fields, so a fresh run reads "running|0|||". trimmed() drops
        // the shell's trailing newline.
        return shell(QStringLiteral("SELECT status, completed_at IS NOT NULL, changes_applied, before_snapshot, "
                                    "after_snapshot FROM reconciliation_runs WHERE run_id = '%1';")
                         .arg(runId))
            .trimmed();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_db = std::make_unique<WalletDatabase>(path());
        // Every later slot needs this schema to exist.
        QVERIFY(m_db->initialize());
    }

    void idempotencyKeys()
    {
        // The quote and SQL text must round-trip unchanged and the table must survive, which holds
        // only if the key reaches SQLite as a bound value.
        const QString key = QStringLiteral("send:acct:nonce-7'; DROP TABLE idempotency_keys; --");
        QVERIFY(!m_db->checkIdempotency(key));
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(m_db->markProcessed(key));
        QVERIFY(m_db->checkIdempotency(key));
        // Keys are compared case-sensitively.
        QVERIFY(!m_db->checkIdempotency(key.toUpper()));
        // Reads every row. This works only because this key is the only one in the table at this
        // point.
        const QString stored = shell(QStringLiteral("SELECT processed_at FROM idempotency_keys;")).trimmed();
        QVERIFY(stored.toLongLong() >= before);

        // The second mark of a key fails and keeps the first time, once the clock has moved past it.
        QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > stored.toLongLong());
        // ignoreMessage also makes the warning required: the test fails unless the second mark
        // logs a UNIQUE violation.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to mark processed: .*UNIQUE")));
        QVERIFY(!m_db->markProcessed(key));
        QCOMPARE(shell(QStringLiteral("SELECT processed_at FROM idempotency_keys;")).trimmed(), stored);
        // The null key is marked only after the processed_at comparisons above, since those read
        // the whole table.
        QVERIFY(m_db->markProcessed(QString()));
        QVERIFY(m_db->checkIdempotency(QString()));
    }

    void runsMoveFromRunningToTheirEnd()
    {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        // Two starts in a row must yield distinct lower-case UUID strings.
        const QString first = m_db->startReconciliation();
        const QString second = m_db->startReconciliation();
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        QVERIFY2(uuid.match(first).hasMatch(), qPrintable(first));
        QVERIFY(uuid.match(second).hasMatch());
        QVERIFY(first != second);
        QCOMPARE(runRow(first), QStringLiteral("running|0|||"));
        // started_at is the clock in milliseconds at start time, so it is at least the time read
        // just before the call.
        QVERIFY(shell(QStringLiteral("SELECT started_at FROM reconciliation_runs WHERE run_id = '%1';").arg(first))
                    .toLongLong()
            >= before);

        // The snapshot sets before_snapshot and after_snapshot. completeReconciliation then sets
        // status, completed_at and changes_applied, as the row below shows.
        QVERIFY(m_db->recordReconciliationSnapshot(first, QStringLiteral("{\"a\":1}"), QStringLiteral("it's after")));
        QVERIFY(m_db->completeReconciliation(first, QStringLiteral("[]")));
        QCOMPARE(runRow(first), QStringLiteral("completed|1|[]|{\"a\":1}|it's after"));

        // The failure reason is stored in changes_applied, the third field of the row.
        QVERIFY(m_db->failReconciliation(second, QStringLiteral("Cancelled by user")));
        QCOMPARE(runRow(second), QStringLiteral("failed|1|Cancelled by user||"));

        // The status is not tested: an ended run can be ended again.
        QVERIFY(m_db->completeReconciliation(second, QStringLiteral("[{}]")));
        // Completing a failed run overwrites its status and changes_applied. completed_at stays
        // set.
        QCOMPARE(runRow(second), QStringLiteral("completed|1|[{}]||"));

        // An id without a row changes nothing and still succeeds.
        const QString everything = shell(QStringLiteral("SELECT * FROM reconciliation_runs ORDER BY run_id;"));
        QVERIFY(m_db->completeReconciliation(QStringLiteral("no-such-run"), QStringLiteral("[]")));
        QVERIFY(m_db->failReconciliation(QStringLiteral("no-such-run"), QStringLiteral("x")));
        QVERIFY(m_db->recordReconciliationSnapshot(QStringLiteral("no-such-run"), QString(), QString()));
        QCOMPARE(shell(QStringLiteral("SELECT * FROM reconciliation_runs ORDER BY run_id;")), everything);
    }

    void transactionRollsBackEveryCallersWrites()
    {
        // No call in this slot may emit error, including the rollback.
        QSignalSpy errors(m_db.get(), &WalletDatabase::error);
        QVERIFY(m_db->addTransaction(makeTx(QStringLiteral("tx-kept"))));
        QVERIFY(m_db->addLedgerEntry(makeEntry(*m_db, QStringLiteral("tx-kept"), 100)));
        const QString before = shell(QStringLiteral("SELECT * FROM wallet_ledger_entry; SELECT * FROM wallet_tx;"));

        // From here until rollback, every write goes through the one open transaction on this
        // object's connection.
        QVERIFY(m_db->beginTransaction());
        QVERIFY(m_db->addTransaction(makeTx(QStringLiteral("tx-rolled-back"))));
        QVERIFY(m_db->addLedgerEntry(makeEntry(*m_db, QStringLiteral("tx-rolled-back"), 50)));
        QVERIFY(m_db->addLedgerEntry(makeEntry(*m_db, QStringLiteral("tx-kept"), -30)));
        QVERIFY(m_db->markProcessed(QStringLiteral("inside")));
        // getBalance sees uncommitted rows on its own connection: 100 committed, plus 50, minus
        // 30, gives 120.
        QCOMPARE(m_db->getBalance(QStringLiteral("acct"), QStringLiteral("SVQ")), qint64(120));
        // Another program does not see what is not committed.
        QCOMPARE(shell(QStringLiteral("SELECT * FROM wallet_ledger_entry; SELECT * FROM wallet_tx;")), before);
        QVERIFY(m_db->rollback());

        // Only the committed +100 entry remains.
        QCOMPARE(m_db->getBalance(QStringLiteral("acct"), QStringLiteral("SVQ")), qint64(100));
        QVERIFY(m_db->getTransaction(QStringLiteral("tx-rolled-back")).txid.isEmpty());
        QVERIFY(!m_db->checkIdempotency(QStringLiteral("inside")));
        QCOMPARE(shell(QStringLiteral("SELECT * FROM wallet_ledger_entry; SELECT * FROM wallet_tx;")), before);
        QCOMPARE(errors.count(), 0);
    }

    void committedTransactionIsKept()
    {
        QVERIFY(m_db->beginTransaction());
        QVERIFY(m_db->addTransaction(makeTx(QStringLiteral("tx-committed"))));
        QVERIFY(m_db->addLedgerEntry(makeEntry(*m_db, QStringLiteral("tx-committed"), 7)));
        QVERIFY(m_db->commit());
        QCOMPARE(shell(QStringLiteral("SELECT delta FROM wallet_ledger_entry WHERE txid = 'tx-committed';")),
            QStringLiteral("7\n"));

        // No nesting, and nothing to end outside a transaction.
        QVERIFY(m_db->beginTransaction());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to begin transaction: ")));
        // A second begin while one is open fails, so transactions do not nest.
        QVERIFY(!m_db->beginTransaction());
        QVERIFY(m_db->commit());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to commit transaction: ")));
        // Commit and rollback with no open transaction each fail with a warning.
        QVERIFY(!m_db->commit());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to rollback transaction: ")));
        QVERIFY(!m_db->rollback());
    }

    void failuresOnlyLog_data()
    {
        // Each row pairs a call with the value it must return on an unopened database and the
        // prefix of the warning it must log.
        QTest::addColumn<DatabaseCall>("call");
        QTest::addColumn<QVariant>("result");
        QTest::addColumn<QString>("warning");

        QTest::newRow("check a key") << DatabaseCall([](WalletDatabase& db) {
            return QVariant(db.checkIdempotency(QStringLiteral("k")));
        }) << QVariant(false) << "Failed to check idempotency:";
        QTest::newRow("mark a key") << DatabaseCall([](WalletDatabase& db) {
            return QVariant(db.markProcessed(QStringLiteral("k")));
        }) << QVariant(false) << "Failed to mark processed:";
        QTest::newRow("start a run") << DatabaseCall([](WalletDatabase& db) {
            // On failure startReconciliation returns a null QString rather than an id.
            return QVariant(db.startReconciliation());
        }) << QVariant(QString()) << "Failed to start reconciliation:";
        QTest::newRow("snapshot") << DatabaseCall([](WalletDatabase& db) {
            return QVariant(db.recordReconciliationSnapshot(QStringLiteral("r"), QString(), QString()));
        }) << QVariant(false) << "Failed to record reconciliation snapshot:";
        QTest::newRow("complete a run") << DatabaseCall([](WalletDatabase& db) {
            return QVariant(db.completeReconciliation(QStringLiteral("r"), QStringLiteral("[]")));
        }) << QVariant(false) << "Failed to complete reconciliation:";
        QTest::newRow("fail a run") << DatabaseCall([](WalletDatabase& db) {
            return QVariant(db.failReconciliation(QStringLiteral("r"), QStringLiteral("e")));
        }) << QVariant(false) << "Failed to mark reconciliation as failed:";
        QTest::newRow("begin") << DatabaseCall([](WalletDatabase& db) { return QVariant(db.beginTransaction()); })
                               << QVariant(false) << "Failed to begin transaction:";
    }

    // On a database whose file could not be opened every operation fails on its own statement.
    void failuresOnlyLog()
    {
        QFETCH(DatabaseCall, call);
        QFETCH(QVariant, result);
        QFETCH(QString, warning);

        // The parent directory does not exist, so opening the file fails.
        WalletDatabase db(m_dir.filePath(QStringLiteral("missing-dir/wallet.db")));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to open database: ")));
        QVERIFY(!db.initialize());
        // Created after initialize so it counts only signals from the call under test. A failed
        // initialize also emits error, as the schema tests show.
        QSignalSpy errors(&db, &WalletDatabase::error);
        // escape makes the expected text literal, and '^' anchors it at the start of the message.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(warning)));
        QCOMPARE(call(db), result);
        // These operations only log a warning. Unlike addTransaction, they emit no error signal.
        QCOMPARE(errors.count(), 0);
    }
};

SOLVANE_TEST(TestWalletDatabaseRuns)
#include "TestWalletDatabaseRuns.moc"
