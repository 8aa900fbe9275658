/*
 * Checks the on-disk format WalletDatabase creates and keeps: objects, column layout, indexes,
 * constraints that bind any writer, file permissions, reopening, failure on unusable files, and
 * one SQL connection per object. Most checks query the file through SqliteShell rather than
 * through the class. newFileGetsTheFullSchema creates fresh.db, and the two later data-driven
 * slots reuse that file, so they depend on running after it. The constraint rows also build on
 * each other's rows. Each file made through newPath is checked for integrity in cleanupTestCase.
 */
#include "TestRegistry.h"

#include "ledger/WalletDatabase.h"
#include "support/SqliteShell.h"

#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <utility>

namespace {
// An outgoing BROADCAST transaction with address and fee, so non-null optional columns are stored
// and read back.
WalletTx makeTx(const QString& txid)
{
    WalletTx tx;
    tx.txid = txid;
    tx.direction = QStringLiteral("out");
    tx.fromAccountId = QStringLiteral("acct-schema");
    tx.toAddress = QStringLiteral("slvn1qqqqqqqqqq");
    tx.amount = 1000;
    tx.fee = 21000;
    tx.state = QStringLiteral("BROADCAST");
    tx.firstSeenAt = 1700000000000;
    tx.lastUpdateAt = 1700000000000;
    return tx;
}

// The version is passed in rather than drawn from the counter, so a test can store versions out of
// order.
LedgerEntry makeEntry(const QString& txid, qint64 stateVersion)
{
    LedgerEntry entry;
    entry.txid = txid;
    entry.accountId = QStringLiteral("acct-schema");
    entry.asset = QStringLiteral("SVQ");
    entry.type = QStringLiteral("PENDING_OUT");
    entry.delta = -1000;
    entry.stateVersion = stateVersion;
    entry.createdAt = 1700000000000;
    return entry;
}

// Takes the path because several slots each use their own database file.
QString shell(const QString& path, const QString& sql)
{
    QString errorText;
    const QString output = SqliteShell::run(path, sql, &errorText);
    if (output.isNull())
        qWarning() << "sqlite3:" << errorText;
    return output;
}
} // namespace

class TestWalletDatabaseSchema : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Files made through newPath. Only these get the integrity check at the end, since the
    // unusable files are never valid databases.
    QStringList m_writtenFiles;

    QString newPath(const QString& name)
    {
        const QString path = m_dir.filePath(name);
        m_writtenFiles << path;
        return path;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void newFileGetsTheFullSchema()
    {
        const QString path = newPath(QStringLiteral("fresh.db"));
        WalletDatabase db(path);
        QVERIFY(db.initialize());
        // The state-version counter starts at 1 on an empty ledger.
        QCOMPARE(db.nextStateVersion(), qint64(1));

        // Names starting with sqlite_, such as automatic indexes and sqlite_sequence, are
        // excluded. Ordering by type puts the six indexes before the four tables.
        QCOMPARE(shell(path,
                     QStringLiteral("SELECT type, name, tbl_name FROM sqlite_master "
                                    "WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name;")),
            QStringLiteral("index|idx_ledger_account|wallet_ledger_entry\n"
                           "index|idx_ledger_txid|wallet_ledger_entry\n"
                           "index|idx_ledger_version|wallet_ledger_entry\n"
                           "index|idx_wallet_tx_account|wallet_tx\n"
                           "index|idx_wallet_tx_block|wallet_tx\n"
                           "index|idx_wallet_tx_state|wallet_tx\n"
                           "table|idempotency_keys|idempotency_keys\n"
                           "table|reconciliation_runs|reconciliation_runs\n"
                           "table|wallet_ledger_entry|wallet_ledger_entry\n"
                           "table|wallet_tx|wallet_tx\n"));
    }

    // Column order is the file format: other programs and older builds read the file by position.
    void columnsAndIndexes_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");

        // One line per table, one space-separated field per column, each field being
        // name:type:notnull:pk:default. For example, confirmations:INTEGER:0:0:0 is a nullable
        // non-key integer with default 0.
        const QString columns
            = QStringLiteral("SELECT group_concat(name || ':' || type || ':' || \"notnull\" || ':' "
                             "|| pk || ':' || ifnull(dflt_value, ''), ' ') FROM pragma_table_info('%1');");
        QTest::newRow("wallet_tx") << columns.arg(QStringLiteral("wallet_tx"))
                                   << QStringLiteral("txid:TEXT:0:1: direction:TEXT:1:0: from_account_id:TEXT:0:0: "
                                                     "to_address:TEXT:0:0: amount:INTEGER:1:0: fee:INTEGER:0:0: "
                                                     "state:TEXT:1:0: first_seen_at:INTEGER:1:0: "
                                                     "last_update_at:INTEGER:1:0: block_hash:TEXT:0:0: "
                                                     "block_height:INTEGER:0:0: confirmations:INTEGER:0:0:0 "
                                                     "raw_tx:BLOB:0:0: failure_reason:TEXT:0:0:\n");
        QTest::newRow("wallet_ledger_entry")
            << columns.arg(QStringLiteral("wallet_ledger_entry"))
            << QStringLiteral("entry_id:INTEGER:0:1: txid:TEXT:1:0: account_id:TEXT:1:0: asset:TEXT:1:0: "
                              "type:TEXT:1:0: delta:INTEGER:1:0: state_version:INTEGER:1:0: "
                              "created_at:INTEGER:1:0:\n");
        QTest::newRow("idempotency_keys") << columns.arg(QStringLiteral("idempotency_keys"))
                                          << QStringLiteral("key:TEXT:0:1: processed_at:INTEGER:1:0:\n");
        QTest::newRow("reconciliation_runs")
            << columns.arg(QStringLiteral("reconciliation_runs"))
            << QStringLiteral("run_id:TEXT:0:1: started_at:INTEGER:1:0: completed_at:INTEGER:0:0: "
                              "status:TEXT:1:0: before_snapshot:TEXT:0:0: after_snapshot:TEXT:0:0: "
                              "changes_applied:TEXT:0:0:\n");
        QTest::newRow("index columns")
            << QStringLiteral("SELECT m.name || '=' || (SELECT group_concat(name) FROM pragma_index_info(m.name)) "
                              "FROM sqlite_master m WHERE m.type = 'index' AND m.name NOT LIKE 'sqlite_%' "
                              "ORDER BY m.name;")
            << QStringLiteral("idx_ledger_account=account_id\nidx_ledger_txid=txid\nidx_ledger_version=state_version\n"
                              "idx_wallet_tx_account=from_account_id\nidx_wallet_tx_block=block_height\n"
                              "idx_wallet_tx_state=state\n");
        // The foreign key has no ON UPDATE or ON DELETE action, so deleting a referenced
        // transaction is refused when foreign keys are enforced.
        QTest::newRow("ledger foreign key")
            << QStringLiteral("SELECT \"table\" || '.' || \"to\" || ' from ' || \"from\" || ' ' || on_update || ' ' "
                              "|| on_delete FROM pragma_foreign_key_list('wallet_ledger_entry');")
            << QStringLiteral("wallet_tx.txid from txid NO ACTION NO ACTION\n");
        // Checked against the stored CREATE text, and exactly one statement may contain it.
        QTest::newRow("ledger ids are never reused") << QStringLiteral(
            "SELECT count(*) FROM sqlite_master WHERE sql LIKE '%entry_id INTEGER PRIMARY KEY "
            "AUTOINCREMENT%';") << QStringLiteral("1\n");
    }

    void columnsAndIndexes()
    {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        const QString path = m_dir.filePath(QStringLiteral("fresh.db"));
        // Guards the order dependency: fresh.db comes from newFileGetsTheFullSchema.
        QVERIFY(QFile::exists(path));
        QCOMPARE(shell(path, sql), expected);
    }

    // The checks must hold for any writer of the file, not only for this class.
    void constraintsRefuseForeignWriters_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<bool>("accepted");

        // %1 is the txid, %2 the direction and %3 the state. Omitted columns take their defaults
        // or NULL.
        const QString tx = QStringLiteral("INSERT INTO wallet_tx (txid, direction, amount, state, first_seen_at, "
                                          "last_update_at) VALUES ('%1', '%2', 1, '%3', 1, 1);");
        // This row's c-ok becomes the parent of the entry rows below.
        QTest::newRow("valid transaction") << tx.arg("c-ok", "self", "CREATED") << true;
        QTest::newRow("direction outside the list") << tx.arg("c-dir", "sideways", "CREATED") << false;
        QTest::newRow("direction in upper case") << tx.arg("c-dir-case", "OUT", "CREATED") << false;
        // The allowed values are case-sensitive.
        QTest::newRow("state in lower case") << tx.arg("c-state", "out", "mempool") << false;
        QTest::newRow("state outside the list") << tx.arg("c-state2", "out", "PENDING") << false;
        QTest::newRow("transaction without amount")
            << QStringLiteral("INSERT INTO wallet_tx (txid, direction, state, first_seen_at, last_update_at) "
                              "VALUES ('c-noamount', 'out', 'CREATED', 1, 1);")
            << false;

        // SQLite enforces foreign keys only on connections that switch them on, so each statement
        // enables them before it runs.
        const QString entry = QStringLiteral("PRAGMA foreign_keys = ON; INSERT INTO wallet_ledger_entry (txid, "
                                             "account_id, asset, type, delta, state_version, created_at) "
                                             "VALUES ('%1', 'a', 'SVQ', '%2', -1, 1, 1);");
        QTest::newRow("valid entry") << entry.arg("c-ok", "FEE_RESERVED") << true;
        // These rows reuse the existing parent c-ok, so only the type can cause the refusal.
        QTest::newRow("entry type outside the list") << entry.arg("c-ok", "BONUS") << false;
        QTest::newRow("entry type in lower case") << entry.arg("c-ok", "available") << false;
        QTest::newRow("entry without transaction") << entry.arg("c-missing", "AVAILABLE") << false;
        // c-ok now has the FEE_RESERVED entry from the valid-entry row, so the delete is refused.
        QTest::newRow("transaction with entries cannot go")
            << QStringLiteral("PRAGMA foreign_keys = ON; DELETE FROM wallet_tx WHERE txid = 'c-ok';") << false;

        const QString run = QStringLiteral("INSERT INTO reconciliation_runs (run_id, started_at, status) "
                                           "VALUES ('%1', 1, '%2');");
        QTest::newRow("run running") << run.arg("r1", "running") << true;
        QTest::newRow("run failed") << run.arg("r2", "failed") << true;
        QTest::newRow("run status outside the list") << run.arg("r3", "paused") << false;
        // processed_at is NOT NULL and has no default.
        QTest::newRow("key without time")
            << QStringLiteral("INSERT INTO idempotency_keys (key) VALUES ('k1');") << false;
    }

    void constraintsRefuseForeignWriters()
    {
        QFETCH(QString, statement);
        QFETCH(bool, accepted);
        const QString path = m_dir.filePath(QStringLiteral("fresh.db"));
        QString errorText;
        const QString output = SqliteShell::run(path, statement, &errorText);
        // A null output means the shell refused the statement. An accepted row must not be
        // refused, and a refused row must not be accepted.
        QVERIFY2(output.isNull() != accepted, qPrintable(errorText));
    }

    void reopenContinuesTheCounterAndKeepsRows()
    {
        const QString path = newPath(QStringLiteral("reopen.db"));
        {
            WalletDatabase db(path);
            QVERIFY(db.initialize());
            QVERIFY(db.addTransaction(makeTx(QStringLiteral("tx-reopen"))));
            // Writers may store versions out of order; the counter follows the largest.
            QVERIFY(db.addLedgerEntry(makeEntry(QStringLiteral("tx-reopen"), 41)));
            QVERIFY(db.addLedgerEntry(makeEntry(QStringLiteral("tx-reopen"), 7)));
        }
        WalletDatabase reopened(path);
        QVERIFY(reopened.initialize());
        QCOMPARE(reopened.nextStateVersion(), qint64(42));
        QCOMPARE(reopened.nextStateVersion(), qint64(43));
        QCOMPARE(reopened.getTransaction(QStringLiteral("tx-reopen")).state, QStringLiteral("BROADCAST"));
        // Both rows survive the close and reopen.
        QCOMPARE(reopened.listLedgerEntries().size(), 2);
    }

    void existingTablesAreNotAltered()
    {
        const QString path = newPath(QStringLiteral("foreign.db"));
        // A table with the right columns but a different CREATE text from the one the class
        // writes.
        const QString ownTable = QStringLiteral("CREATE TABLE wallet_tx (txid TEXT PRIMARY KEY, direction TEXT NOT "
                                                "NULL, from_account_id TEXT, to_address TEXT, amount INTEGER NOT NULL, "
                                                "fee INTEGER, state TEXT NOT NULL, first_seen_at INTEGER NOT NULL, "
                                                "last_update_at INTEGER NOT NULL, block_hash TEXT, block_height "
                                                "INTEGER, confirmations INTEGER DEFAULT 0, raw_tx BLOB, "
                                                "failure_reason TEXT)");
        QVERIFY(!shell(path, ownTable + QStringLiteral(";")).isNull());

        WalletDatabase db(path);
        // initialize accepts the existing wallet_tx and keeps its text byte for byte. It still
        // creates the other three tables and six indexes, giving ten objects.
        QVERIFY(db.initialize());
        QCOMPARE(shell(path, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'wallet_tx';")),
            ownTable + QStringLiteral("\n"));
        QCOMPARE(shell(path, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%';")),
            QStringLiteral("10\n"));
    }

    void unusableFileFailsInitialize_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("messagePrefix");

        QTest::newRow("directory does not exist")
            << QStringLiteral("missing-dir/wallet.db") << QByteArray() << QStringLiteral("Failed to open database: ");
        // Here the open succeeds, but the first statement, creating wallet_tx, fails on the file's
        // content.
        QTest::newRow("not a database") << QStringLiteral("notes.db")
                                        << QByteArray("These are my notes, not a database.\n").repeated(64)
                                        << QStringLiteral("Failed to create wallet_tx table: ");
    }

    void unusableFileFailsInitialize()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, messagePrefix);

        const QString path = m_dir.filePath(fileName);
        // Empty content means no file is written beforehand.
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }

        {
            WalletDatabase db(path);
            QSignalSpy errors(&db, &WalletDatabase::error);
            QVERIFY(!db.initialize());
            QCOMPARE(errors.size(), 1);
            const QString message = errors.at(0).at(0).toString();
            // The message must carry more text after the prefix, so the underlying reason is
            // included.
            QVERIFY2(message.startsWith(messagePrefix) && message.size() > messagePrefix.size(), qPrintable(message));

            // Later operations fail on their own statements rather than pretending to succeed.
            errors.clear();
            // The failed add emits error with the txid in its message. The reads after it return
            // empty values and a zero balance.
            QVERIFY(!db.addTransaction(makeTx(QStringLiteral("tx-after-failure"))));
            QCOMPARE(errors.size(), 1);
            QVERIFY(errors.at(0).at(0).toString().startsWith(
                QStringLiteral("Failed to add transaction tx-after-failure: ")));
            QVERIFY(db.getTransaction(QStringLiteral("tx-after-failure")).txid.isEmpty());
            QVERIFY(db.listTransactions(QString()).isEmpty());
            QCOMPARE(db.getBalance(QStringLiteral("acct-schema"), QStringLiteral("SVQ")), qint64(0));
        }

        // The user's file is left exactly as it was.
        if (content.isEmpty()) {
            QVERIFY(!QFile::exists(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
        }
    }

    // The database holds the user's payment history: neither it nor the journals SQLite writes beside it
    // may be readable by other users, whatever the umask, and an older file left readable is narrowed.
    void databaseAndJournalsAreOwnerOnly_data()
    {
        QTest::addColumn<int>("existingMode");
        // -1 means no file exists beforehand. 0644 leaves an older file readable by group and
        // others.
        QTest::newRow("new file") << -1;
        QTest::newRow("older readable file") << 0644;
    }

    void databaseAndJournalsAreOwnerOnly()
    {
        QFETCH(int, existingMode);
        // The data tag gives names such as "modes-new-file.db".
        const QString path = newPath(QStringLiteral("modes-%1.db").arg(QTest::currentDataTag()).replace(' ', '-'));
        if (existingMode >= 0) {
            {
                WalletDatabase older(path);
                QVERIFY(older.initialize());
                QVERIFY(older.addTransaction(makeTx(QStringLiteral("tx-older"))));
            }
            // Only files that exist are widened. The journals may not be present once the older
            // object has closed.
            for (const QString& suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") })
                if (QFile::exists(path + suffix))
                    QCOMPARE(::chmod(QFile::encodeName(path + suffix).constData(), existingMode), 0);
        }

        // With umask 0, new files would be world-readable unless the class sets their modes
        // itself. Results are kept in bools so the mask is restored before any QVERIFY can return
        // early.
        const mode_t previousMask = ::umask(0);
        WalletDatabase db(path);
        const bool opened = db.initialize();
        const bool written = opened && db.addTransaction(makeTx(QStringLiteral("tx-modes")));
        ::umask(previousMask);
        QVERIFY(opened);
        QVERIFY(written);

        // All three files must exist while the object is open, and each must have mode 600
        // exactly.
        for (const QString& suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") }) {
            struct stat st {
            };
            QVERIFY2(::stat(QFile::encodeName(path + suffix).constData(), &st) == 0, qPrintable(path + suffix));
            QCOMPARE(QString::number(st.st_mode & 0777, 8), QStringLiteral("600"));
        }
        QCOMPARE(db.getTransaction(QStringLiteral("tx-modes")).txid, QStringLiteral("tx-modes"));
    }

    void eachObjectHasItsOwnConnection()
    {
        const QString path = newPath(QStringLiteral("shared.db"));
        // Taken first, so connections opened elsewhere in the process are not counted.
        const QStringList before = QSqlDatabase::connectionNames();

        auto first = std::make_unique<WalletDatabase>(path);
        auto second = std::make_unique<WalletDatabase>(path);
        QVERIFY(first->initialize());
        QVERIFY(second->initialize());
        QStringList added = QSqlDatabase::connectionNames();
        for (const QString& name : before)
            added.removeOne(name);
        // Each object adds one connection of its own, under a distinct name.
        QCOMPARE(added.size(), 2);
        QVERIFY(added.at(0) != added.at(1));

        QVERIFY(first->addTransaction(makeTx(QStringLiteral("tx-shared"))));
        // The second connection sees the first object's write.
        QCOMPARE(second->getTransaction(QStringLiteral("tx-shared")).txid, QStringLiteral("tx-shared"));

        // Destroying one object drops only its own connection; the other keeps working.
        first.reset();
        QStringList remaining = QSqlDatabase::connectionNames();
        for (const QString& name : before)
            remaining.removeOne(name);
        QCOMPARE(remaining.size(), 1);
        QVERIFY(second->updateTransaction(QStringLiteral("tx-shared"), [] {
            WalletTx tx = makeTx(QStringLiteral("tx-shared"));
            tx.state = QStringLiteral("MEMPOOL");
            return tx;
        }()));
        second.reset();
        // With both objects gone, the connection list is back to where it started.
        QCOMPARE(QSqlDatabase::connectionNames(), before);
    }

    void cleanupTestCase()
    {
        // Every database written through newPath must report "ok\n" from the integrity check.
        for (const QString& path : std::as_const(m_writtenFiles))
            QCOMPARE(SqliteShell::integrityReport(path), QStringLiteral("ok\n"));
    }
};

SOLVANE_TEST(TestWalletDatabaseSchema)
#include "TestWalletDatabaseSchema.moc"
