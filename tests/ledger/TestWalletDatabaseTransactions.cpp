/*
 * Exercises WalletDatabase's transaction table against two SQLite files in one temporary
 * directory. One file is made by WalletDatabase itself. In the other, the wallet_tx table is first
 * created through the sqlite3 shell, so rows the class would refuse can be planted there. Qt Test
 * runs the slots in declaration order on the same two database objects, so rows pile up: later
 * slots, such as the full-list count, see every row earlier slots stored, and txids are kept
 * distinct per slot and per data row. Each check pairs a return value with signal spies and
 * expected log messages, and raw SQL through SqliteShell confirms what was actually written.
 */
#include "TestRegistry.h"

#include "ledger/WalletDatabase.h"
#include "support/SqliteShell.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// The nine states the table-driven test crosses with each other. stateMachine_data builds 81 rows
// from them, and a pair is expected to be allowed only when both sides match or the pair appears
// in kAllowedMoves.
const QStringList kStates = { QStringLiteral("CREATED"), QStringLiteral("SIGNED"), QStringLiteral("BROADCAST"),
    QStringLiteral("MEMPOOL"), QStringLiteral("CONFIRMED"), QStringLiteral("FINAL"), QStringLiteral("DROPPED"),
    QStringLiteral("REORGED"), QStringLiteral("FAILED") };

// Written out independently of the class under test, as pairs "FROM>TO" that may move.
const QStringList kAllowedMoves = { QStringLiteral("CREATED>SIGNED"), QStringLiteral("CREATED>FAILED"),
    QStringLiteral("SIGNED>BROADCAST"), QStringLiteral("SIGNED>FAILED"), QStringLiteral("BROADCAST>MEMPOOL"),
    QStringLiteral("BROADCAST>CONFIRMED"), QStringLiteral("BROADCAST>DROPPED"), QStringLiteral("BROADCAST>FAILED"),
    QStringLiteral("MEMPOOL>CONFIRMED"), QStringLiteral("MEMPOOL>DROPPED"), QStringLiteral("MEMPOOL>FAILED"),
    QStringLiteral("CONFIRMED>FINAL"), QStringLiteral("CONFIRMED>REORGED"), QStringLiteral("REORGED>MEMPOOL"),
    QStringLiteral("REORGED>CONFIRMED"), QStringLiteral("REORGED>DROPPED"), QStringLiteral("REORGED>FAILED"),
    QStringLiteral("DROPPED>CONFIRMED"), QStringLiteral("DROPPED>FAILED"), QStringLiteral("FAILED>REORGED") };

// Fixed first-seen time for every record made by makeTx. stateMachine relies on it to check that
// an accepted update keeps the stored first-seen time even though changedTx offers a different
// one.
constexpr qint64 kFirstSeen = 1700000000000;

// Builds an outgoing record with fixed amount, fee, address and raw bytes. The block hash, block
// height, confirmations and failure reason are not set, so they keep WalletTx's defaults.
WalletTx makeTx(const QString& txid, const QString& state, const QString& account = QStringLiteral("acct-tx"))
{
    WalletTx tx;
    tx.txid = txid;
    tx.direction = QStringLiteral("out");
    tx.fromAccountId = account;
    tx.toAddress = QStringLiteral("slvn1qpzry9x8gf2tvdw0s3jn54khce6mua7l");
    tx.amount = 1500000000;
    tx.fee = 42000;
    tx.state = state;
    tx.firstSeenAt = kFirstSeen;
    tx.lastUpdateAt = kFirstSeen;
    tx.rawTx = QByteArray::fromHex("00ff10");
    return tx;
}

// Every field of the record differs from makeTx's, so a partial write shows.
WalletTx changedTx(const QString& txid, const QString& state)
{
    WalletTx tx = makeTx(txid, state, QStringLiteral("acct-other"));
    tx.direction = QStringLiteral("self");
    tx.toAddress = QStringLiteral("slvn1changed");
    tx.amount = 7;
    tx.fee = 8;
    // The first-seen time changes too, yet stateMachine expects the stored row to keep kFirstSeen
    // after an accepted update, so this field shows whether updateTransaction leaves it alone.
    tx.firstSeenAt = kFirstSeen + 999999;
    tx.lastUpdateAt = kFirstSeen + 5000;
    tx.blockHash = QStringLiteral("0xblock");
    tx.blockHeight = 1234;
    tx.confirmations = 3;
    tx.rawTx = QByteArray::fromHex("abcdef");
    tx.failureReason = QStringLiteral("reason");
    return tx;
}

// QCOMPARE returns only from this helper, so a mismatch stops the comparison at the first
// differing field while the calling slot carries on, already marked as failed.
void compareTx(const WalletTx& actual, const WalletTx& expected)
{
    QCOMPARE(actual.txid, expected.txid);
    QCOMPARE(actual.direction, expected.direction);
    QCOMPARE(actual.fromAccountId, expected.fromAccountId);
    QCOMPARE(actual.toAddress, expected.toAddress);
    QCOMPARE(actual.amount, expected.amount);
    QCOMPARE(actual.fee, expected.fee);
    QCOMPARE(actual.state, expected.state);
    QCOMPARE(actual.firstSeenAt, expected.firstSeenAt);
    QCOMPARE(actual.lastUpdateAt, expected.lastUpdateAt);
    QCOMPARE(actual.blockHash, expected.blockHash);
    QCOMPARE(actual.blockHeight, expected.blockHeight);
    QCOMPARE(actual.confirmations, expected.confirmations);
    QCOMPARE(actual.rawTx, expected.rawTx);
    QCOMPARE(actual.failureReason, expected.failureReason);
}
} // namespace

class TestWalletDatabaseTransactions : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<WalletDatabase> m_db;
    // A file from another writer whose wallet_tx has no state check, so odd states can be stored in it.
    std::unique_ptr<WalletDatabase> m_looseDb;

    QString path() const { return m_dir.filePath(QStringLiteral("wallet.db")); }
    QString loosePath() const { return m_dir.filePath(QStringLiteral("loose.db")); }

    // Runs SQL through the sqlite3 shell on the given file and returns what it printed. A null
    // string means the run failed, which callers test with isNull, while a statement that prints
    // nothing succeeds with a non-null result.
    QString shell(const QString& file, const QString& sql)
    {
        QString errorText;
        const QString output = SqliteShell::run(file, sql, &errorText);
        if (output.isNull())
            qWarning() << "sqlite3:" << errorText;
        return output;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_db = std::make_unique<WalletDatabase>(path());
        QVERIFY(m_db->initialize());

        // The loose table exists before WalletDatabase opens that file. Because the later inserts
        // of lower-case states into it succeed, initialize works on this table as created here
        // rather than replacing it.
        QVERIFY(!shell(loosePath(),
            QStringLiteral("CREATE TABLE wallet_tx (txid TEXT PRIMARY KEY, direction TEXT NOT NULL, "
                           "from_account_id TEXT, to_address TEXT, amount INTEGER NOT NULL, fee INTEGER, "
                           "state TEXT NOT NULL, first_seen_at INTEGER NOT NULL, last_update_at INTEGER NOT NULL, "
                           "block_hash TEXT, block_height INTEGER, confirmations INTEGER DEFAULT 0, raw_tx BLOB, "
                           "failure_reason TEXT);"))
                     .isNull());
        m_looseDb = std::make_unique<WalletDatabase>(loosePath());
        QVERIFY(m_looseDb->initialize());
    }

    // Example: CONFIRMED to FINAL is listed and expected true, and FINAL to CONFIRMED is not and
    // expected false. CREATED to CREATED is true by the equality rule, although no self pair is
    // listed.
    void stateMachine_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("allowed");
        for (const QString& from : kStates) {
            for (const QString& to : kStates) {
                const bool allowed = from == to || kAllowedMoves.contains(from + QLatin1Char('>') + to);
                QTest::addRow("%s -> %s", qPrintable(from), qPrintable(to)) << from << to << allowed;
            }
        }
    }

    void stateMachine()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, allowed);

        QCOMPARE(WalletDatabase::isValidStateTransition(from, to), allowed);

        // One row per data pair, e.g. sm-MEMPOOL-DROPPED, so each of the 81 runs starts from a
        // fresh row in the given state.
        const QString txid = QStringLiteral("sm-%1-%2").arg(from, to);
        const WalletTx original = makeTx(txid, from);
        QVERIFY(m_db->addTransaction(original));

        // The spies are attached after the add, so only signals from the update are counted.
        QSignalSpy updated(m_db.get(), &WalletDatabase::transactionUpdated);
        QSignalSpy errors(m_db.get(), &WalletDatabase::error);
        const WalletTx update = changedTx(txid, to);
        // A refused move is reported only through this warning text, and the error spy must stay
        // empty either way. QTest also fails the run if an ignored warning never appears.
        if (!allowed)
            QTest::ignoreMessage(
                QtWarningMsg, qPrintable(QStringLiteral("Invalid state transition: \"%1\" -> \"%2\"").arg(from, to)));
        QCOMPARE(m_db->updateTransaction(txid, update), allowed);
        QCOMPARE(errors.size(), 0);

        // An accepted update replaces every field except firstSeenAt, which stays as first stored;
        // a refused one leaves the original row untouched.
        WalletTx expected = allowed ? update : original;
        expected.firstSeenAt = kFirstSeen;
        compareTx(m_db->getTransaction(txid), expected);
        QCOMPARE(updated.size(), allowed ? 1 : 0);
        // The signal carries the record as it was passed in, including its changed firstSeenAt,
        // not the row as read back.
        if (allowed)
            compareTx(updated.at(0).at(0).value<WalletTx>(), update);
    }

    // A state that no table row names can only be rewritten with exactly the same text.
    void statesOutsideTheTable_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("allowed");

        // Lower-case mempool is not one of the nine states, so every move from it to them, even to
        // MEMPOOL, is expected to be refused.
        for (const QString& state : kStates)
            QTest::addRow("mempool -> %s", qPrintable(state)) << QStringLiteral("mempool") << state << false;
        QTest::newRow("mempool -> mempool") << QStringLiteral("mempool") << QStringLiteral("mempool") << true;
        QTest::newRow("MEMPOOL -> mempool") << QStringLiteral("MEMPOOL") << QStringLiteral("mempool") << false;
        QTest::newRow("REORGED -> Confirmed") << QStringLiteral("REORGED") << QStringLiteral("Confirmed") << false;
        QTest::newRow("empty -> CREATED") << QString() << QStringLiteral("CREATED") << false;
    }

    void statesOutsideTheTable()
    {
        QFETCH(QString, stored);
        QFETCH(QString, target);
        QFETCH(bool, allowed);

        // The data tag contains spaces and arrows; hex-encoding it gives each row its own txid
        // made only of hex digits, which can sit inside the quoted SQL literal below.
        const QString txid
            = QStringLiteral("loose-") + QString::fromLatin1(QByteArray(QTest::currentDataTag()).toHex());
        // Written through the shell because these stored states are ones the class refuses to add;
        // only the columns the table requires are filled, with confirmations 0.
        QVERIFY(!shell(loosePath(),
            QStringLiteral("INSERT INTO wallet_tx (txid, direction, amount, state, first_seen_at, last_update_at, "
                           "confirmations) VALUES ('%1', 'out', 5, '%2', %3, %3, 0);")
                .arg(txid, stored, QString::number(kFirstSeen)))
                     .isNull());
        const WalletTx before = m_looseDb->getTransaction(txid);
        QCOMPARE(before.state, stored);

        if (!allowed)
            QTest::ignoreMessage(QtWarningMsg,
                qPrintable(QStringLiteral("Invalid state transition: \"%1\" -> \"%2\"").arg(stored, target)));
        WalletTx update = before;
        update.state = target;
        // Confirmations changes as well, so the checks below prove the whole update was dropped,
        // not just the state: 9 only when accepted, still 0 when refused.
        update.confirmations = 9;
        QCOMPARE(m_looseDb->updateTransaction(txid, update), allowed);
        QCOMPARE(m_looseDb->getTransaction(txid).confirmations, allowed ? 9 : 0);
        QCOMPARE(m_looseDb->getTransaction(txid).state, allowed ? target : stored);
    }

    // Each row stores a BROADCAST record under storedTxid, then calls updateTransaction with key
    // and a record whose txid is recordTxid. When key and record txid differ in any way, even
    // letter case, the warning is Invalid transaction update. When they agree but differ in case
    // from the stored txid, the lookup finds nothing.
    void updateRefusalsLeaveTheRow_data()
    {
        QTest::addColumn<QString>("storedTxid");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("recordTxid");
        QTest::addColumn<QString>("newState");
        QTest::addColumn<QString>("warning");

        QTest::newRow("key differs in letter case")
            << QStringLiteral("0xabc1") << QStringLiteral("0xABC1") << QStringLiteral("0xabc1")
            << QStringLiteral("MEMPOOL") << QStringLiteral("Invalid transaction update");
        QTest::newRow("record hash differs in letter case")
            << QStringLiteral("0xabc2") << QStringLiteral("0xabc2") << QStringLiteral("0xABC2")
            << QStringLiteral("MEMPOOL") << QStringLiteral("Invalid transaction update");
        QTest::newRow("record without hash")
            << QStringLiteral("0xabc3") << QStringLiteral("0xabc3") << QString() << QStringLiteral("MEMPOOL")
            << QStringLiteral("Invalid transaction update");
        // Key and record agree here, so the refusal comes from the case-sensitive lookup finding
        // no 0xABC4 row.
        QTest::newRow("no such row, stored one differs in case")
            << QStringLiteral("0xabc4") << QStringLiteral("0xABC4") << QStringLiteral("0xABC4")
            << QStringLiteral("MEMPOOL") << QStringLiteral("Transaction not found: \"0xABC4\"");
        QTest::newRow("move the table refuses")
            << QStringLiteral("0xabc5") << QStringLiteral("0xabc5") << QStringLiteral("0xabc5")
            << QStringLiteral("FINAL") << QStringLiteral("Invalid state transition: \"BROADCAST\" -> \"FINAL\"");
    }

    void updateRefusalsLeaveTheRow()
    {
        QFETCH(QString, storedTxid);
        QFETCH(QString, key);
        QFETCH(QString, recordTxid);
        QFETCH(QString, newState);
        QFETCH(QString, warning);

        const WalletTx original = makeTx(storedTxid, QStringLiteral("BROADCAST"));
        QVERIFY(m_db->addTransaction(original));
        // Comparing the total row count before and after shows that no refused update, including
        // the not-found case, inserts a row.
        const int rowsBefore = m_db->listTransactions(QString()).size();

        QSignalSpy updated(m_db.get(), &WalletDatabase::transactionUpdated);
        QSignalSpy errors(m_db.get(), &WalletDatabase::error);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QVERIFY(!m_db->updateTransaction(key, changedTx(recordTxid, newState)));

        compareTx(m_db->getTransaction(storedTxid), original);
        QCOMPARE(m_db->listTransactions(QString()).size(), rowsBefore);
        QCOMPARE(updated.size(), 0);
        QCOMPARE(errors.size(), 0);
    }

    void addRoundTripsEveryField()
    {
        QSignalSpy added(m_db.get(), &WalletDatabase::transactionAdded);
        WalletTx tx = changedTx(QStringLiteral("0xroundtrip"), QStringLiteral("CONFIRMED"));
        // Integers near both ends of the qint64 range, a NUL inside the raw bytes and non-ASCII
        // text check that each survives the write and read unchanged.
        tx.amount = -9223372036854775807LL;
        tx.fee = 9223372036854775807LL;
        tx.rawTx = QByteArray("\0\x01\x02", 3);
        tx.failureReason = QStringLiteral("naïve ünïcode");
        QVERIFY(m_db->addTransaction(tx));
        compareTx(m_db->getTransaction(tx.txid), tx);
        QCOMPARE(added.size(), 1);
        compareTx(added.at(0).at(0).value<WalletTx>(), tx);

        // A record in no block is stored as -1, not as a missing value.
        const WalletTx unmined = makeTx(QStringLiteral("0xunmined"), QStringLiteral("BROADCAST"));
        QVERIFY(m_db->addTransaction(unmined));
        // sqlite3 prints the two columns separated by a bar. The expected text also requires
        // block_hash to be stored as a text value rather than NULL, although makeTx never sets it.
        QCOMPARE(
            shell(path(),
                QStringLiteral("SELECT block_height, typeof(block_hash) FROM wallet_tx WHERE txid = '0xunmined';")),
            QStringLiteral("-1|text\n"));
    }

    // The first three rows expect a refused write with a critical log and one error signal whose
    // text starts with the prefix and has some detail after it. An empty hash is refused earlier
    // with only a warning and no error signal, which an empty errorPrefix marks.
    void addRefusals_data()
    {
        QTest::addColumn<QString>("txid");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("errorPrefix");

        QTest::newRow("hash already stored")
            << QStringLiteral("0xdup") << QStringLiteral("in") << QStringLiteral("MEMPOOL")
            << QStringLiteral("Failed to add transaction 0xdup: ");
        QTest::newRow("direction outside the list")
            << QStringLiteral("0xbaddir") << QStringLiteral("sideways") << QStringLiteral("MEMPOOL")
            << QStringLiteral("Failed to add transaction 0xbaddir: ");
        QTest::newRow("state in lower case")
            << QStringLiteral("0xbadstate") << QStringLiteral("out") << QStringLiteral("mempool")
            << QStringLiteral("Failed to add transaction 0xbadstate: ");
        QTest::newRow("empty hash") << QString() << QStringLiteral("out") << QStringLiteral("MEMPOOL") << QString();
    }

    void addRefusals()
    {
        QFETCH(QString, txid);
        QFETCH(QString, direction);
        QFETCH(QString, state);
        QFETCH(QString, errorPrefix);

        // The first data row adds 0xdup; later rows find it already present and skip the add,
        // since a second add would itself be refused.
        const WalletTx stored = makeTx(QStringLiteral("0xdup"), QStringLiteral("BROADCAST"));
        if (m_db->getTransaction(stored.txid).txid.isEmpty())
            QVERIFY(m_db->addTransaction(stored));
        const int rowsBefore = m_db->listTransactions(QString()).size();

        QSignalSpy added(m_db.get(), &WalletDatabase::transactionAdded);
        QSignalSpy errors(m_db.get(), &WalletDatabase::error);
        WalletTx tx = makeTx(txid, state, QStringLiteral("acct-refused"));
        tx.direction = direction;
        if (errorPrefix.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "Cannot add invalid transaction");
        else
            QTest::ignoreMessage(QtCriticalMsg,
                QRegularExpression(
                    QStringLiteral("^") + QRegularExpression::escape(errorPrefix) + QStringLiteral(".+")));
        QVERIFY(!m_db->addTransaction(tx));

        QCOMPARE(added.size(), 0);
        QCOMPARE(errors.size(), errorPrefix.isEmpty() ? 0 : 1);
        if (!errorPrefix.isEmpty()) {
            const QString message = errors.at(0).at(0).toString();
            QVERIFY2(message.startsWith(errorPrefix) && message.size() > errorPrefix.size(), qPrintable(message));
        }
        QCOMPARE(m_db->listTransactions(QString()).size(), rowsBefore);
        // The stored 0xdup must be unchanged, so the refused duplicate, which carries a different
        // account, did not overwrite it.
        compareTx(m_db->getTransaction(stored.txid), stored);
    }

    void missingRowReadsAsDefault()
    {
        // An unknown txid yields a record with an empty txid rather than a failure, which is how
        // addRefusals tests whether a row exists.
        const WalletTx tx = m_db->getTransaction(QStringLiteral("0xnowhere"));
        QVERIFY(tx.txid.isEmpty());
        QCOMPARE(tx.blockHeight, qint64(-1));
        QCOMPARE(tx.amount, qint64(0));
        QVERIFY(tx.rawTx.isEmpty());
    }

    // Rows written by another program may leave columns empty; a missing height must not read as block 0.
    void missingValuesFromOtherWriters_data()
    {
        QTest::addColumn<QString>("blockHeight");
        QTest::addColumn<qint64>("expectedHeight");
        // NULL is spliced into the SQL as a keyword, not a quoted string, so this row really
        // stores no height.
        QTest::newRow("no height") << QStringLiteral("NULL") << qint64(-1);
        QTest::newRow("genesis height") << QStringLiteral("0") << qint64(0);
        QTest::newRow("height") << QStringLiteral("812") << qint64(812);
    }

    void missingValuesFromOtherWriters()
    {
        QFETCH(QString, blockHeight);
        QFETCH(qint64, expectedHeight);

        // The txid takes the data text, giving 0xforeign-NULL, 0xforeign-0 and 0xforeign-812.
        const QString txid = QStringLiteral("0xforeign-") + blockHeight;
        // Fee and confirmations are left NULL as well and must read back as 0.
        QVERIFY(!shell(path(),
            QStringLiteral("INSERT INTO wallet_tx (txid, direction, from_account_id, to_address, amount, fee, state, "
                           "first_seen_at, last_update_at, block_hash, block_height, confirmations, raw_tx, "
                           "failure_reason) VALUES ('%1', 'in', NULL, NULL, 5, NULL, 'CONFIRMED', 1, 2, NULL, %2, "
                           "NULL, NULL, NULL);")
                .arg(txid, blockHeight))
                     .isNull());

        const WalletTx tx = m_db->getTransaction(txid);
        QCOMPARE(tx.txid, txid);
        QCOMPARE(tx.blockHeight, expectedHeight);
        QVERIFY(tx.fromAccountId.isEmpty() && tx.toAddress.isEmpty() && tx.blockHash.isEmpty());
        QVERIFY(tx.failureReason.isEmpty() && tx.rawTx.isEmpty());
        QCOMPARE(tx.fee, qint64(0));
        QCOMPARE(tx.confirmations, 0);

        bool listed = false;
        // The listing must map a NULL height to -1 too, not only the single-row read.
        for (const WalletTx& row : m_db->listTransactions(QString())) {
            if (row.txid == txid) {
                listed = true;
                QCOMPARE(row.blockHeight, expectedHeight);
            }
        }
        QVERIFY(listed);
    }

    void listIsNewestFirstAndPerAccount()
    {
        const QString account = QStringLiteral("acct-list");
        // Inserted in this order, the rows must come back sorted by lastUpdateAt descending. 5000,
        // 3000, 2000, 1000 gives 0xlist2, 0xlist0, 0xlist3, 0xlist1, which is not insertion order.
        const QList<qint64> updateTimes = { 3000, 1000, 5000, 2000 };
        for (int i = 0; i < updateTimes.size(); ++i) {
            WalletTx tx = makeTx(QStringLiteral("0xlist%1").arg(i), QStringLiteral("MEMPOOL"), account);
            tx.lastUpdateAt = updateTimes.at(i);
            QVERIFY(m_db->addTransaction(tx));
        }

        QStringList order;
        for (const WalletTx& tx : m_db->listTransactions(account))
            order << tx.txid;
        QCOMPARE(order, QStringList({ "0xlist2", "0xlist0", "0xlist3", "0xlist1" }));
        QVERIFY(m_db->listTransactions(QStringLiteral("acct-without-rows")).isEmpty());
        // The account filter matches letter case exactly.
        QVERIFY(m_db->listTransactions(account.toUpper()).isEmpty());

        const QList<WalletTx> all = m_db->listTransactions(QString());
        // An empty account lists every row. Its count must match what the table holds, which
        // sqlite3 prints with a trailing newline.
        QCOMPARE(QString::number(all.size()) + QLatin1Char('\n'),
            shell(path(), QStringLiteral("SELECT count(*) FROM wallet_tx;")));
        // Rows from earlier slots carry other update times, so across the whole table only a
        // non-increasing order is checked.
        for (int i = 1; i < all.size(); ++i)
            QVERIFY(all.at(i - 1).lastUpdateAt >= all.at(i).lastUpdateAt);
    }

    void deleteRemovesLedgerRowsQuietly()
    {
        const QString txid = QStringLiteral("0xdelete");
        QVERIFY(m_db->addTransaction(makeTx(txid, QStringLiteral("MEMPOOL"))));
        // Two ledger entries point at the transaction, each with a fresh state version, so the
        // delete must remove dependent rows too.
        for (const QString& type : { QStringLiteral("PENDING_OUT"), QStringLiteral("FEE_RESERVED") }) {
            LedgerEntry entry;
            entry.txid = txid;
            entry.accountId = QStringLiteral("acct-tx");
            entry.asset = QStringLiteral("SVQ");
            entry.type = type;
            entry.delta = -10;
            entry.stateVersion = m_db->nextStateVersion();
            QVERIFY(m_db->addLedgerEntry(entry));
        }

        // Deletion must remove the ledger entries without emitting ledgerUpdated or error.
        // Deleting a txid that was never stored still returns true.
        QSignalSpy ledger(m_db.get(), &WalletDatabase::ledgerUpdated);
        QSignalSpy errors(m_db.get(), &WalletDatabase::error);
        QVERIFY(m_db->deleteTransaction(txid));
        QVERIFY(m_db->getTransaction(txid).txid.isEmpty());
        QVERIFY(m_db->getLedgerEntries(txid).isEmpty());
        QVERIFY(m_db->deleteTransaction(QStringLiteral("0xnever-stored")));
        QCOMPARE(ledger.size(), 0);
        QCOMPARE(errors.size(), 0);
    }

    void cleanupTestCase()
    {
        // Both database objects are released before the sqlite3 shell checks the files, and each
        // check must print exactly ok.
        m_db.reset();
        m_looseDb.reset();
        QCOMPARE(SqliteShell::integrityReport(path()), QStringLiteral("ok\n"));
        QCOMPARE(SqliteShell::integrityReport(loosePath()), QStringLiteral("ok\n"));
    }
};

SOLVANE_TEST(TestWalletDatabaseTransactions)
#include "TestWalletDatabaseTransactions.moc"
