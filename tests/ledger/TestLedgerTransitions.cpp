#include "TestRegistry.h"

#include "ledger/WalletDatabase.h"
#include "support/SqliteShell.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <poll.h>
#include <unistd.h>

// A transaction's row and its ledger rows move together: one operation writes both in one SQL transaction,
// built from the state by one rule, and nothing a failure or a kill interrupts leaves half of it behind.
namespace {
constexpr qint64 kAmount = 1500000000;
constexpr qint64 kFee = 42000;
constexpr qint64 kStartMs = 1700000000000;
const char kBurstEnv[] = "SOLVANE_LEDGER_BURST_DB";
const char kBurstReady[] = "burst running";
constexpr int kBurstReadyAfter = 20; // sends written before the child says it runs
constexpr char kBurstSent = '.'; // written by the child after each later send
constexpr int kKillRounds = 3;
// Sends the child writes past its ready line before the kill: a different spot in the burst each round.
constexpr int kKillAfterSends[kKillRounds] = { 1, 23, 67 };

// The burst child's parent is gone once the child's standard input, which the parent never writes, reads as
// closed: the child then stops rather than write on for ever.
bool burstParentGone()
{
    pollfd input { STDIN_FILENO, POLLIN, 0 };
    return ::poll(&input, 1, 0) != 0;
}

WalletTx sendTx(const QString& txid, const QString& state, const QString& direction = QStringLiteral("out"))
{
    WalletTx tx;
    tx.txid = txid;
    tx.direction = direction;
    tx.fromAccountId = QStringLiteral("acct");
    tx.toAddress = QStringLiteral("slvn1recipient");
    tx.amount = kAmount;
    tx.fee = kFee;
    tx.state = state;
    tx.firstSeenAt = kStartMs;
    tx.lastUpdateAt = kStartMs;
    return tx;
}

// "TYPE delta" of every ledger row of the transaction, in the order they were written.
QStringList rowsOf(WalletDatabase& db, const QString& txid)
{
    QStringList rows;
    for (const LedgerEntry& e : db.getLedgerEntries(txid))
        rows << QStringLiteral("%1 %2").arg(e.type).arg(e.delta);
    return rows;
}

const QStringList kReserved { QStringLiteral("PENDING_OUT -1500000000"), QStringLiteral("FEE_RESERVED -42000") };

// Rows whose reservations do not match their state, as "txid state reservations" (empty when all agree).
QString inconsistentRows(const QString& path)
{
    return SqliteShell::run(path,
        QStringLiteral("SELECT t.txid || ' ' || t.state || ' ' || "
                       "(SELECT COUNT(*) FROM wallet_ledger_entry e WHERE e.txid = t.txid AND e.type IN "
                       "('PENDING_OUT', 'FEE_RESERVED')) FROM wallet_tx t WHERE t.direction = 'out' AND "
                       "(SELECT COUNT(*) FROM wallet_ledger_entry e WHERE e.txid = t.txid AND e.type IN "
                       "('PENDING_OUT', 'FEE_RESERVED')) != CASE WHEN t.state IN ('BROADCAST', 'MEMPOOL') "
                       "THEN 2 ELSE 0 END;"))
        .trimmed();
}
} // namespace

class TestLedgerTransitions : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<WalletDatabase> m_db;

    QString path() const { return m_dir->filePath(QStringLiteral("wallet.db")); }

    bool apply(const QString& txid, const QString& state, const QString& direction, bool insert)
    {
        WalletTx tx = sendTx(txid, state, direction);
        if (state == QLatin1String("CONFIRMED") || state == QLatin1String("FINAL")) {
            tx.blockHash = QStringLiteral("0xb10c");
            tx.blockHeight = 7;
        }
        return m_db->applyTransactionState(
            tx, insert ? WalletDatabase::RowWrite::Insert : WalletDatabase::RowWrite::Update);
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_db = std::make_unique<WalletDatabase>(path());
        QVERIFY(m_db->initialize());
    }

    void cleanup()
    {
        m_db.reset();
        if (m_dir)
            QCOMPARE(SqliteShell::integrityReport(path()), QStringLiteral("ok\n"));
        m_dir.reset();
    }

    void ledgerFollowsEachState_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QStringList>("states"); // the first is inserted, the others are moves
        QTest::addColumn<QList<QStringList>>("ledger"); // the rows after each step
        QTest::addColumn<QList<bool>>("accepted");

        const QStringList none;
        QTest::newRow("send mined, reorganised back to the pool, dropped")
            << "out" << QStringList { "BROADCAST", "MEMPOOL", "CONFIRMED", "REORGED", "MEMPOOL", "DROPPED" }
            << QList<QStringList> { kReserved, kReserved, none, none, kReserved, none }
            << QList<bool> { true, true, true, true, true, true };
        QTest::newRow("send recorded mined holds nothing, final keeps nothing")
            << "out" << QStringList { "CONFIRMED", "FINAL" } << QList<QStringList> { none, none }
            << QList<bool> { true, true };
        QTest::newRow("refused moves change neither row nor ledger")
            << "out" << QStringList { "MEMPOOL", "FINAL", "BROADCAST" }
            << QList<QStringList> { kReserved, kReserved, kReserved } << QList<bool> { true, false, false };
        QTest::newRow("credit pending, then available at final")
            << "in" << QStringList { "BROADCAST", "MEMPOOL", "CONFIRMED", "FINAL" }
            << QList<QStringList> { none, { "PENDING_IN 1500000000" }, { "PENDING_IN 1500000000" },
                   { "AVAILABLE 1500000000" } }
            << QList<bool> { true, true, true, true };
        QTest::newRow("credit reverted by a reorganisation")
            << "in" << QStringList { "MEMPOOL", "CONFIRMED", "REORGED" }
            << QList<QStringList> { { "PENDING_IN 1500000000" }, { "PENDING_IN 1500000000" }, none }
            << QList<bool> { true, true, true };
        QTest::newRow("self transfer books nothing") << "self" << QStringList { "MEMPOOL", "CONFIRMED" }
                                                     << QList<QStringList> { none, none } << QList<bool> { true, true };
    }

    void ledgerFollowsEachState()
    {
        QFETCH(QString, direction);
        QFETCH(QStringList, states);
        QFETCH(QList<QStringList>, ledger);
        QFETCH(QList<bool>, accepted);

        const QString txid = QStringLiteral("0xf011");
        QSignalSpy updates(m_db.get(), &WalletDatabase::ledgerUpdated);
        QString stored;
        for (int i = 0; i < states.size(); ++i) {
            QCOMPARE(apply(txid, states.at(i), direction, i == 0), accepted.at(i));
            if (accepted.at(i))
                stored = states.at(i);
            QCOMPARE(m_db->getTransaction(txid).state, stored);
            QCOMPARE(rowsOf(*m_db, txid), ledger.at(i));
        }
        for (const QList<QVariant>& signal : std::as_const(updates))
            QCOMPARE(signal.first().toString(), QStringLiteral("acct"));

        // The same state written again only puts back what is missing, and never a second copy.
        const QList<LedgerEntry> before = m_db->getLedgerEntries(txid);
        for (const LedgerEntry& e : before)
            QVERIFY(m_db->deleteLedgerEntry(e.entryId));
        WalletTx again = m_db->getTransaction(txid);
        QVERIFY(m_db->applyTransactionState(again, WalletDatabase::RowWrite::Update));
        QVERIFY(m_db->applyTransactionState(again, WalletDatabase::RowWrite::Update));
        QCOMPARE(rowsOf(*m_db, txid), ledger.at(accepted.lastIndexOf(true)));
    }

    void injectedFailureLeavesTheOldStateWhole_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("startState"); // empty: the failing write is the first record
        QTest::addColumn<QString>("newState");

        QTest::newRow("second reservation of a new send refused")
            << "BEFORE INSERT ON wallet_ledger_entry WHEN NEW.type = 'FEE_RESERVED'"
            << ""
            << "MEMPOOL";
        QTest::newRow("reservation release refused when mined") << "BEFORE DELETE ON wallet_ledger_entry"
                                                                << "MEMPOOL"
                                                                << "CONFIRMED";
        QTest::newRow("reservation refused when back in the pool")
            << "BEFORE INSERT ON wallet_ledger_entry WHEN NEW.type = 'PENDING_OUT'"
            << "REORGED"
            << "MEMPOOL";
    }

    void injectedFailureLeavesTheOldStateWhole()
    {
        QFETCH(QString, trigger);
        QFETCH(QString, startState);
        QFETCH(QString, newState);

        const QString txid = QStringLiteral("0xfa11");
        if (!startState.isEmpty())
            QVERIFY(apply(txid, startState, QStringLiteral("out"), true));
        const QStringList ledgerBefore = rowsOf(*m_db, txid);
        QString error;
        const QString created = SqliteShell::run(path(),
            QStringLiteral("CREATE TRIGGER injected %1 BEGIN SELECT RAISE(ABORT, 'injected fault'); END;").arg(trigger),
            &error);
        QVERIFY2(!created.isNull(), qPrintable(error));

        QSignalSpy errors(m_db.get(), &WalletDatabase::error);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("injected fault")));
        WalletTx tx = sendTx(txid, newState);
        QString reason;
        QVERIFY(!m_db->applyTransactionState(
            tx, startState.isEmpty() ? WalletDatabase::RowWrite::Insert : WalletDatabase::RowWrite::Update, &reason));
        QVERIFY2(reason.contains(QStringLiteral("injected fault")), qPrintable(reason));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(m_db->getTransaction(txid).state, startState);
        QCOMPARE(rowsOf(*m_db, txid), ledgerBefore);

        // Nothing of the failed attempt is left open: the next write goes through on its own.
        SqliteShell::run(path(), QStringLiteral("DROP TRIGGER injected;"));
        QVERIFY(m_db->applyTransactionState(
            tx, startState.isEmpty() ? WalletDatabase::RowWrite::Insert : WalletDatabase::RowWrite::Update));
        QCOMPARE(m_db->getTransaction(txid).state, newState);
    }

    void settledRowsGiveBackTheirReservationsAtStart()
    {
        m_db.reset();
        // As a crash between the state write and the reservation delete left them, before both were one.
        QString sql;
        const QStringList states { "FINAL", "DROPPED", "FAILED", "MEMPOOL", "CONFIRMED" };
        for (int i = 0; i < states.size(); ++i) {
            sql += QStringLiteral("INSERT INTO wallet_tx (txid, direction, from_account_id, amount, fee, state, "
                                  "first_seen_at, last_update_at) VALUES ('0x%1', 'out', 'acct', 5, 2, '%2', 1, 1);"
                                  "INSERT INTO wallet_ledger_entry (txid, account_id, asset, type, delta, "
                                  "state_version, created_at) VALUES ('0x%1', 'acct', 'SVQ', 'PENDING_OUT', -5, %3, 1),"
                                  "('0x%1', 'acct', 'SVQ', 'FEE_RESERVED', -2, %4, 1);")
                       .arg(i)
                       .arg(states.at(i))
                       .arg(2 * i + 1)
                       .arg(2 * i + 2);
        }
        sql += QStringLiteral("INSERT INTO wallet_ledger_entry (txid, account_id, asset, type, delta, state_version, "
                              "created_at) VALUES ('0x0', 'acct', 'SVQ', 'AVAILABLE', 9, 20, 1);");
        QString error;
        QVERIFY2(!SqliteShell::run(path(), sql, &error).isNull(), qPrintable(error));

        m_db = std::make_unique<WalletDatabase>(path());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Released reservations .* 6$")));
        QVERIFY(m_db->initialize());
        QCOMPARE(rowsOf(*m_db, QStringLiteral("0x0")), QStringList { "AVAILABLE 9" });
        for (const char* settled : { "0x1", "0x2" })
            QCOMPARE(rowsOf(*m_db, QLatin1String(settled)), QStringList());
        QCOMPARE(rowsOf(*m_db, QStringLiteral("0x3")), QStringList({ "PENDING_OUT -5", "FEE_RESERVED -2" }));
        // Not settled: the monitor's next move of the row sets its ledger right.
        QCOMPARE(rowsOf(*m_db, QStringLiteral("0x4")), QStringList({ "PENDING_OUT -5", "FEE_RESERVED -2" }));
        QCOMPARE(m_db->nextStateVersion(), qint64(21));
    }

    // The monitor reads rows without their raw bytes; writing such a record back must not empty the column.
    void tickReadsAndWritesKeepTheRawBytes()
    {
        const QByteArray raw("signed transfer bytes");
        // A failed one is followed until its block is as deep as a final one's: 0x4 is, 0x6 is not yet.
        const QStringList states { "MEMPOOL", "CONFIRMED", "FINAL", "DROPPED", "FAILED", "BROADCAST", "FAILED" };
        for (int i = 0; i < states.size(); ++i) {
            WalletTx tx = sendTx(QStringLiteral("0x%1").arg(i), states.at(i));
            tx.rawTx = raw;
            tx.lastUpdateAt = kStartMs + i;
            const bool failed = states.at(i) == QLatin1String("FAILED");
            tx.blockHeight = states.at(i) == QLatin1String("CONFIRMED") ? 7 : failed ? 6 : -1;
            tx.blockHash = tx.blockHeight == 7 ? QStringLiteral("0xb10c")
                : failed                       ? QStringLiteral("0xfa11")
                                               : QString();
            tx.confirmations = failed ? (i == 4 ? 10 : 2) : 0;
            QVERIFY(m_db->applyTransactionState(tx, WalletDatabase::RowWrite::Insert));
        }
        QStringList followed;
        for (const WalletTx& tx : m_db->listFollowedTransactions(10)) {
            QVERIFY(tx.rawTx.isEmpty());
            followed << tx.txid;
        }
        QCOMPARE(followed, QStringList({ "0x6", "0x5", "0x1", "0x0" }));
        QCOMPARE(m_db->listTransactionsInBlocks().size(), 3);
        QCOMPARE(m_db->listTransactionsInBlock(7, QStringLiteral("0xb10c")).size(), 1);
        QCOMPARE(m_db->listTransactionsInBlock(7, QStringLiteral("0xother")).size(), 0);

        WalletTx mined = m_db->getTransactionWithoutRaw(QStringLiteral("0x0"));
        QVERIFY(mined.rawTx.isEmpty());
        mined.state = QStringLiteral("CONFIRMED");
        QVERIFY(m_db->applyTransactionState(mined, WalletDatabase::RowWrite::UpdateKeepingRaw));
        WalletTx counted = m_db->getTransactionWithoutRaw(QStringLiteral("0x1"));
        counted.confirmations = 3;
        QCOMPARE(m_db->applyTransactionStates({ counted }, WalletDatabase::RowWrite::UpdateKeepingRaw),
            QList<bool> { true });
        for (const char* txid : { "0x0", "0x1" })
            QCOMPARE(m_db->getTransaction(QLatin1String(txid)).rawTx, raw);
        QCOMPARE(m_db->getTransaction(QStringLiteral("0x1")).confirmations, 3);
        QCOMPARE(rowsOf(*m_db, QStringLiteral("0x0")), QStringList());
    }

    // The statements stay prepared from one write to the next, with the values of the last one still bound:
    // each write still stores its own, down to an empty text after a filled one and no raw bytes after some,
    // and a send leaving its reservations releases (and tells) those booked on any account.
    void eachWriteStoresItsOwnValues()
    {
        const QByteArray raw("signed transfer bytes");
        QList<WalletTx> written;
        for (int i = 0; i < 4; ++i) {
            WalletTx tx = sendTx(QStringLiteral("0x%1").arg(i), i % 2 ? "MEMPOOL" : "BROADCAST");
            tx.fromAccountId = i < 2 ? QStringLiteral("acct") : QStringLiteral("other");
            tx.toAddress = i == 1 ? QString() : QStringLiteral("slvn1recipient");
            tx.amount = kAmount + (i == 3 ? 1 : 0);
            // Bytes, none (empty), none (null, stored as NULL) and bytes again.
            tx.rawTx = i == 1 ? QByteArray("") : i == 2 ? QByteArray() : raw;
            tx.failureReason = i == 2 ? QStringLiteral("kept") : QStringLiteral("");
            QVERIFY(m_db->applyTransactionState(tx, WalletDatabase::RowWrite::Insert));
            written << tx;
        }
        for (const WalletTx& tx : std::as_const(written)) {
            const WalletTx stored = m_db->getTransaction(tx.txid);
            QCOMPARE(stored.fromAccountId, tx.fromAccountId);
            QCOMPARE(stored.toAddress, tx.toAddress);
            QCOMPARE(stored.amount, tx.amount);
            QCOMPARE(stored.rawTx, tx.rawTx);
            QCOMPARE(stored.failureReason, tx.failureReason);
            QCOMPARE(m_db->getLedgerEntries(tx.txid).size(), 2);
        }
        QCOMPARE(SqliteShell::run(path(), QStringLiteral("SELECT typeof(raw_tx) FROM wallet_tx ORDER BY txid;")),
            QStringLiteral("blob\nblob\nnull\nblob\n"));

        // A reservation of the first send booked on another account as well: mining the send releases all three.
        LedgerEntry extra;
        extra.txid = QStringLiteral("0x0");
        extra.accountId = QStringLiteral("third");
        extra.asset = QStringLiteral("SVQ");
        extra.type = QStringLiteral("PENDING_OUT");
        extra.delta = -1;
        extra.stateVersion = m_db->nextStateVersion();
        QVERIFY(m_db->addLedgerEntry(extra));
        QSignalSpy updates(m_db.get(), &WalletDatabase::ledgerUpdated);
        for (int i = 0; i < 2; ++i) {
            WalletTx mined = m_db->getTransactionWithoutRaw(written.at(i).txid);
            mined.state = QStringLiteral("CONFIRMED");
            mined.blockHash = QStringLiteral("0xb10c");
            mined.blockHeight = 7 + i;
            QVERIFY(m_db->applyTransactionState(mined, WalletDatabase::RowWrite::UpdateKeepingRaw));
            QCOMPARE(m_db->getTransaction(mined.txid).blockHeight, 7 + i);
            QCOMPARE(m_db->getTransaction(mined.txid).rawTx, written.at(i).rawTx);
            QCOMPARE(rowsOf(*m_db, mined.txid), QStringList());
        }
        QStringList told;
        for (const QList<QVariant>& signal : std::as_const(updates))
            told << signal.first().toString();
        told.sort();
        QCOMPARE(told, QStringList({ "acct", "acct", "third" }));
        QCOMPARE(rowsOf(*m_db, QStringLiteral("0x2")), kReserved);
    }

    // Many moves under one commit: a refused move and one whose ledger write fails are left out alone, the
    // others are written with their ledger rows, and the signals come after the commit.
    void batchLeavesAFailingMoveOutAlone()
    {
        for (const char* txid : { "0xa", "0xb", "0xc" })
            QVERIFY(apply(QLatin1String(txid), QStringLiteral("MEMPOOL"), QStringLiteral("out"), true));
        QString error;
        QVERIFY2(!SqliteShell::run(path(),
                     QStringLiteral("CREATE TRIGGER injected BEFORE DELETE ON wallet_ledger_entry WHEN "
                                    "OLD.txid = '0xc' BEGIN SELECT RAISE(ABORT, 'injected fault'); END;"),
                     &error)
                      .isNull(),
            qPrintable(error));
        QList<WalletTx> moves;
        for (const auto& [txid, state] :
            { std::pair { "0xa", "CONFIRMED" }, std::pair { "0xb", "FINAL" }, std::pair { "0xc", "CONFIRMED" } }) {
            WalletTx tx = sendTx(QLatin1String(txid), QLatin1String(state));
            tx.blockHash = QStringLiteral("0xb10c");
            tx.blockHeight = 7;
            moves << tx;
        }
        QSignalSpy updated(m_db.get(), &WalletDatabase::transactionUpdated);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("injected fault")));
        QCOMPARE(
            m_db->applyTransactionStates(moves, WalletDatabase::RowWrite::Update), QList<bool>({ true, false, false }));
        QCOMPARE(updated.count(), 1);
        QCOMPARE(m_db->getTransaction(QStringLiteral("0xa")).state, QStringLiteral("CONFIRMED"));
        QCOMPARE(rowsOf(*m_db, QStringLiteral("0xa")), QStringList());
        for (const char* txid : { "0xb", "0xc" }) {
            QCOMPARE(m_db->getTransaction(QLatin1String(txid)).state, QStringLiteral("MEMPOOL"));
            QCOMPARE(rowsOf(*m_db, QLatin1String(txid)), kReserved);
        }
        SqliteShell::run(path(), QStringLiteral("DROP TRIGGER injected;"));
    }

    void restoreWritesOnlyWhatIsMissing()
    {
        const QString txid = QStringLiteral("0xre");
        QVERIFY(apply(txid, QStringLiteral("MEMPOOL"), QStringLiteral("out"), true));
        QSignalSpy ledger(m_db.get(), &WalletDatabase::ledgerUpdated);
        QSignalSpy updated(m_db.get(), &WalletDatabase::transactionUpdated);
        QVERIFY(m_db->restoreLedgerRows(txid));
        QCOMPARE(ledger.count(), 0);
        QCOMPARE(rowsOf(*m_db, txid), kReserved);

        QVERIFY(m_db->deleteLedgerEntry(m_db->getLedgerEntries(txid).last().entryId));
        ledger.clear();
        QVERIFY(m_db->restoreLedgerRows(txid));
        QCOMPARE(rowsOf(*m_db, txid), kReserved);
        QCOMPARE(ledger.count(), 1);
        QCOMPARE(updated.count(), 0);
        QVERIFY(!m_db->restoreLedgerRows(QStringLiteral("0xnone")));
    }

    void fileIsWriteAheadLogged()
    {
        QCOMPARE(SqliteShell::run(path(), QStringLiteral("PRAGMA journal_mode;")).trimmed(), QStringLiteral("wal"));
    }

    // A burst of sends and transitions in a child process killed with SIGKILL while it writes, at a different
    // spot each round, several times over the same file: each time the file must be sound and every row's
    // reservations match its state.
    void killDuringABurstLeavesEveryRowWhole()
    {
        m_db.reset();
        for (int round = 0; round < kKillRounds; ++round) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kBurstEnv), path());
            env.insert(QStringLiteral("SOLVANE_LEDGER_BURST_ROUND"), QString::number(round));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("TestLedgerTransitions"), QStringLiteral("burstChild"), QStringLiteral("-silent") });
            QVERIFY(child.waitForStarted(10000));
            QByteArray output;
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             output += child.readAllStandardOutput();
                             return output.contains(kBurstReady);
                         },
                         30000),
                "the burst did not start");
            // The child writes on until it is killed, so the kill lands inside the burst however fast or
            // slow the machine is; the count it reports only moves the spot from round to round.
            const auto sentAfterReady
                = [&] { return output.mid(output.indexOf(kBurstReady) + qstrlen(kBurstReady)).count(kBurstSent); };
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             output += child.readAllStandardOutput();
                             return sentAfterReady() >= kKillAfterSends[round] || child.state() != QProcess::Running;
                         },
                         120000),
                "the burst did not go on");
            QCOMPARE(child.state(), QProcess::Running);
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(10000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);

            QCOMPARE(SqliteShell::integrityReport(path()), QStringLiteral("ok\n"));
            QCOMPARE(inconsistentRows(path()), QString());
            QVERIFY(SqliteShell::run(path(), QStringLiteral("SELECT COUNT(*) FROM wallet_tx;")).toInt() > 0);
        }
        m_db = std::make_unique<WalletDatabase>(path());
        QVERIFY(m_db->initialize());
    }

    // Run only as the child of the test above.
    void burstChild()
    {
        const QString target = qEnvironmentVariable(kBurstEnv);
        if (target.isEmpty())
            QSKIP("runs only as the child process of killDuringABurstLeavesEveryRowWhole");
        WalletDatabase db(target);
        QVERIFY(db.initialize());
        const QString round = qEnvironmentVariable("SOLVANE_LEDGER_BURST_ROUND");
        const QStringList path { "CONFIRMED", "REORGED", "MEMPOOL", "CONFIRMED", "FINAL" };
        for (int i = 0; !burstParentGone(); ++i) {
            const QString txid = QStringLiteral("0xburst%1-%2").arg(round).arg(i);
            WalletTx tx = sendTx(txid, i % 2 ? QStringLiteral("BROADCAST") : QStringLiteral("MEMPOOL"));
            QVERIFY(db.applyTransactionState(tx, WalletDatabase::RowWrite::Insert));
            for (const QString& state : i % 3 ? path : QStringList { "DROPPED" }) {
                tx.state = state;
                tx.lastUpdateAt += 1;
                QVERIFY(db.applyTransactionState(tx, WalletDatabase::RowWrite::Update));
            }
            if (i == kBurstReadyAfter)
                std::fputs(kBurstReady, stdout);
            else if (i > kBurstReadyAfter)
                std::fputc(kBurstSent, stdout);
            std::fflush(stdout);
        }
    }
};

SOLVANE_TEST(TestLedgerTransitions)
#include "TestLedgerTransitions.moc"
