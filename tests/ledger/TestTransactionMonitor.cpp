#include "ModalDriver.h"
#include "MonitorFixture.h"
#include "SqliteShell.h"
#include "TestRegistry.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QMessageBox>

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
const qint64 kAmount = 1'500'000'000;
const QStringList kReservations { QStringLiteral("FEE_RESERVED"), QStringLiteral("PENDING_OUT") };

const qint64 kFarAhead = 1'000'000'000; // a valid-after height no block reaches: pending for good
const int kTimersNeverFireMs = 3'600'000; // a poll interval longer than any run of the suite

QTimer* timer(TransactionMonitor* monitor, const char* name)
{
    return monitor->findChild<QTimer*>(QString::fromLatin1(name));
}

// Counts the log lines that name one text (a hash), whatever their level, while it lives.
class LogLines
{
public:
    explicit LogLines(const QString& needle)
    {
        s_needle = needle;
        s_count = 0;
        s_previous = qInstallMessageHandler(&LogLines::handle);
    }
    ~LogLines() { qInstallMessageHandler(s_previous); }
    int count() const { return s_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (message.contains(s_needle))
            ++s_count;
        s_previous(type, context, message);
    }
    static inline QString s_needle;
    static inline int s_count = 0;
    static inline QtMessageHandler s_previous = nullptr;
};
} // namespace

class TestTransactionMonitor : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MonitorFixture> f;

    // A sent transaction, recorded as admitted to the pool and followed until it is mined once.
    QString sendAndMine(qint64* fee, qint64* minedHeight)
    {
        const QString hash = f->send(kAmount, 1, fee);
        if (hash.isEmpty())
            return hash;
        f->record(hash, QStringLiteral("MEMPOOL"), kAmount, *fee);
        f->monitor->start();
        f->monitor->trackTransaction(hash, QStringLiteral("out"));
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->fastTick();
        *minedHeight = f->head();
        return hash;
    }

    // A recorded send followed from the start, which the node then lets go of: recorded "DROPPED" by the next
    // fast tick.
    void followThenEvict(const QString& hash, const QString& reason = QStringLiteral("evicted"))
    {
        f->monitor->start();
        f->monitor->trackTransaction(hash, QStringLiteral("out"));
        f->dev(QStringLiteral("dev.evict"), { { QStringLiteral("hash"), hash }, { QStringLiteral("reason"), reason } });
        f->fastTick();
        QCOMPARE(f->row(hash).state, QStringLiteral("DROPPED"));
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<MonitorFixture>();
        QString error;
        QVERIFY2(f->setUp(&error), qPrintable(error));
    }

    void cleanup()
    {
        if (f && f->database)
            QCOMPARE(f->sqliteCheck(), QString());
        f.reset();
    }

    void followsASendToFinal()
    {
        qint64 fee = 0;
        const QString hash = f->send(kAmount, 1, &fee);
        QVERIFY(!hash.isEmpty());
        f->record(hash, QStringLiteral("MEMPOOL"), kAmount, fee);
        QSignalSpy mined(f->monitor.get(), &TransactionMonitor::transactionMined);
        QSignalSpy confirmed(f->monitor.get(), &TransactionMonitor::transactionConfirmed);
        QSignalSpy finalized(f->monitor.get(), &TransactionMonitor::transactionFinalized);

        f->monitor->start();
        f->monitor->trackTransaction(hash, QStringLiteral("out"));
        QCOMPARE(f->row(hash).state, QStringLiteral("MEMPOOL"));
        QCOMPARE(f->ledgerTypes(hash), kReservations);
        QVERIFY(timer(f->monitor.get(), "fastPollTimer")->isActive());

        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->fastTick();
        const qint64 height = f->head();
        WalletTx row = f->row(hash);
        QCOMPARE(row.state, QStringLiteral("CONFIRMED"));
        QCOMPARE(row.blockHeight, height);
        QVERIFY(!row.blockHash.isEmpty());
        QCOMPARE(row.confirmations, 1);
        QCOMPARE(mined.count(), 1);
        QCOMPARE(f->ledgerTypes(hash), QStringList());

        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 4 } });
        f->tick();
        QCOMPARE(f->row(hash).confirmations, 5);
        QCOMPARE(confirmed.count(), 1);
        QCOMPARE(confirmed.at(0).at(1).toInt(), 5);

        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->tick();
        QCOMPARE(f->row(hash).confirmations, 6);
        QCOMPARE(confirmed.count(), 1);

        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 4 } });
        f->fastTick();
        row = f->row(hash);
        QCOMPARE(row.state, QStringLiteral("FINAL"));
        QCOMPARE(row.confirmations, 10);
        QCOMPARE(finalized.count(), 1);
        QCOMPARE(f->ledgerTypes(hash), QStringList());
        // Out of the fast set: that fast tick found it empty and went back to normal polling.
        QVERIFY(!timer(f->monitor.get(), "fastPollTimer")->isActive());
        QVERIFY(timer(f->monitor.get(), "pollTimer")->isActive());

        // Settled: no longer tracked, so no tick asks the node about it again; its raw bytes were never lost.
        QVERIFY(!f->monitor->trackedTransactions().contains(hash));
        const int asked = f->calls(QStringLiteral("tx.getStatus"));
        f->tick();
        QCOMPARE(f->calls(QStringLiteral("tx.getStatus")), asked);
        row = f->row(hash);
        QCOMPARE(row.state, QStringLiteral("FINAL"));
        QCOMPARE(row.rawTx, MonitorFixture::rawOf(hash));
        QCOMPARE(f->ledgerTypes(hash), QStringList());
    }

    void reorganisations_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("shift");
        QTest::addColumn<bool>("emptyRequery");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("heightOffset");
        QTest::addColumn<QString>("reason");

        QTest::newRow("back to the pool") << "mempool" << 0 << false << "MEMPOOL" << -1 << "";
        QTest::newRow("re-included at the same height") << "reinclude" << 0 << false << "CONFIRMED" << 0 << "";
        QTest::newRow("re-included two blocks later") << "reinclude" << 2 << false << "CONFIRMED" << 2 << "";
        QTest::newRow("gone from the new chain")
            << "forget" << 0 << false << "DROPPED" << -1 << "Reorg: transaction not in new chain";
        QTest::newRow("dropped by the node") << "drop" << 0 << false << "REORGED" << -1 << "";
        QTest::newRow("no answer to the re-query") << "mempool" << 0 << true << "REORGED" << -1 << "";
    }

    void reorganisations()
    {
        QFETCH(QString, mode);
        QFETCH(int, shift);
        QFETCH(bool, emptyRequery);
        QFETCH(QString, state);
        QFETCH(int, heightOffset);
        QFETCH(QString, reason);

        qint64 fee = 0;
        qint64 minedHeight = 0;
        const QString hash = sendAndMine(&fee, &minedHeight);
        QVERIFY(!hash.isEmpty());
        const QString oldBlock = f->row(hash).blockHash;
        QCOMPARE(f->row(hash).state, QStringLiteral("CONFIRMED"));
        QSignalSpy reorged(f->monitor.get(), &TransactionMonitor::transactionReorged);

        f->dev(QStringLiteral("dev.reorg"),
            { { QStringLiteral("depth"), 1 }, { QStringLiteral("mode"), mode }, { QStringLiteral("shift"), shift } });
        if (emptyRequery) {
            // The tick's own check and the re-query each try all three status methods once.
            for (const char* method : { "tx.getStatus", "tx.getTransactionStatus", "tx.getTransactionByHash" })
                f->dev(QStringLiteral("dev.injectFault"),
                    { { QStringLiteral("method"), QLatin1String(method) },
                        { QStringLiteral("kind"), QStringLiteral("rpc_error") }, { QStringLiteral("count"), 2 } });
        }
        f->tick();

        const WalletTx row = f->row(hash);
        QCOMPARE(row.state, state);
        QCOMPARE(reorged.count(), 1);
        QCOMPARE(reorged.at(0).at(1).toLongLong(), minedHeight);
        QCOMPARE(reorged.at(0).at(2).toLongLong(), qlonglong(-1));
        QCOMPARE(row.failureReason, reason);
        if (heightOffset >= 0) {
            QCOMPARE(row.blockHeight, minedHeight + heightOffset);
            QVERIFY(row.blockHash != oldBlock);
        }
        QCOMPARE(f->ledgerTypes(hash), state == QLatin1String("MEMPOOL") ? kReservations : QStringList());

        // Whatever the reorganisation left, the transaction settles with the chain from here on.
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 12 } });
        f->tick();
        f->tick();
        const QString settled = f->row(hash).state;
        if (mode == QLatin1String("drop"))
            QCOMPARE(settled, QStringLiteral("DROPPED"));
        else if (mode == QLatin1String("forget"))
            QCOMPARE(settled, QStringLiteral("DROPPED"));
        else
            QCOMPARE(settled, QStringLiteral("FINAL"));
        QCOMPARE(f->ledgerTypes(hash), QStringList());
    }

    // The wallet is closed between the send being mined and a reorganisation that takes it out of the chain;
    // ten blocks later it starts again. The count of confirmations must not make the send final.
    void reorganisationWhileClosed_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("dropped by the reorganisation") << "drop"
                                                       << "dropped by chain reorganisation";
        QTest::newRow("forgotten by the node") << "forget"
                                               << "Reorg: transaction not in new chain";
        QTest::newRow("back in the pool, then evicted") << "evict"
                                                        << "evicted";
    }

    void reorganisationWhileClosed()
    {
        QFETCH(QString, mode);
        QFETCH(QString, reason);
        qint64 fee = 0;
        qint64 minedHeight = 0;
        const QString hash = sendAndMine(&fee, &minedHeight);
        QVERIFY(!hash.isEmpty());
        QCOMPARE(f->row(hash).state, QStringLiteral("CONFIRMED"));
        f->monitor.reset();

        f->dev(QStringLiteral("dev.reorg"),
            { { QStringLiteral("depth"), 1 },
                { QStringLiteral("mode"), mode == QLatin1String("evict") ? QStringLiteral("mempool") : mode } });
        if (mode == QLatin1String("evict"))
            f->dev(QStringLiteral("dev.evict"), { { QStringLiteral("hash"), hash } });
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 10 } });

        f->restart();
        QSignalSpy finalized(f->monitor.get(), &TransactionMonitor::transactionFinalized);
        for (int i = 0; i < 3; ++i) {
            f->tick();
            QVERIFY2(f->row(hash).state != QLatin1String("FINAL"), "a send out of the chain was made final");
        }
        const WalletTx row = f->row(hash);
        QCOMPARE(row.state, QStringLiteral("DROPPED"));
        QCOMPARE(row.failureReason, reason);
        QCOMPARE(finalized.count(), 0);
        QCOMPARE(f->ledgerTypes(hash), QStringList());
    }

    // A send still in its block across a restart is made final as before.
    void restartKeepsAMinedSendOnItsWay()
    {
        qint64 fee = 0;
        qint64 minedHeight = 0;
        const QString hash = sendAndMine(&fee, &minedHeight);
        QVERIFY(!hash.isEmpty());
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 12 } });
        f->restart();
        f->tick();
        QCOMPARE(f->row(hash).state, QStringLiteral("FINAL"));
        QCOMPARE(f->row(hash).blockHeight, minedHeight);
    }

    // A ledger write that fails takes the state change with it, and the next tick does both.
    void failedLedgerWriteKeepsTheOldState()
    {
        qint64 fee = 0;
        const QString hash = f->send(kAmount, 1, &fee);
        QVERIFY(!hash.isEmpty());
        f->record(hash, QStringLiteral("MEMPOOL"), kAmount, fee);
        f->monitor->start();
        const QString db = f->dir.filePath(QStringLiteral("wallet.db"));
        QString error;
        QVERIFY2(!SqliteShell::run(db,
                     QStringLiteral("CREATE TRIGGER injected BEFORE DELETE ON wallet_ledger_entry BEGIN "
                                    "SELECT RAISE(ABORT, 'injected fault'); END;"),
                     &error)
                      .isNull(),
            qPrintable(error));
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->fastTick();
        QCOMPARE(f->row(hash).state, QStringLiteral("MEMPOOL"));
        QCOMPARE(f->ledgerTypes(hash), kReservations);

        SqliteShell::run(db, QStringLiteral("DROP TRIGGER injected;"));
        f->fastTick();
        QCOMPARE(f->row(hash).state, QStringLiteral("CONFIRMED"));
        QCOMPARE(f->ledgerTypes(hash), QStringList());
    }

    void reminedBlockStaysWatched()
    {
        // Re-mined at the same height while the reorganisation is being handled: the new block must stay
        // recorded, so that a second reorganisation of that height is noticed too.
        qint64 fee = 0;
        qint64 minedHeight = 0;
        const QString hash = sendAndMine(&fee, &minedHeight);
        QVERIFY(!hash.isEmpty());
        QSignalSpy reorged(f->monitor.get(), &TransactionMonitor::transactionReorged);
        for (int round = 1; round <= 2; ++round) {
            const QString before = f->row(hash).blockHash;
            f->dev(QStringLiteral("dev.reorg"),
                { { QStringLiteral("depth"), 1 }, { QStringLiteral("mode"), QStringLiteral("reinclude") } });
            // The tick's own check learns nothing, so only the block check can notice the change.
            for (const char* method : { "tx.getStatus", "tx.getTransactionStatus", "tx.getTransactionByHash" })
                f->dev(QStringLiteral("dev.injectFault"),
                    { { QStringLiteral("method"), QLatin1String(method) },
                        { QStringLiteral("kind"), QStringLiteral("rpc_error") }, { QStringLiteral("count"), 1 } });
            f->tick();
            QCOMPARE(reorged.count(), round);
            QCOMPARE(f->row(hash).state, QStringLiteral("CONFIRMED"));
            QCOMPARE(f->row(hash).blockHeight, minedHeight);
            QVERIFY(f->row(hash).blockHash != before);
        }
    }

    // A "BROADCAST" row the node does not know: its stored bytes go out again, and what the node makes of them
    // decides the row. Bytes whose nonce a mined transfer took can never be mined: the row is dropped and its
    // reservation released.
    void unknownBroadcastIsSentAgain_data()
    {
        QTest::addColumn<QString>("nonceHolder");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("ledger");
        QTest::newRow("the node takes the bytes") << ""
                                                  << "MEMPOOL" << kReservations;
        QTest::newRow("nonce held by a pending transfer") << "pending"
                                                          << "BROADCAST" << kReservations;
        QTest::newRow("nonce used by a mined transfer") << "mined"
                                                        << "DROPPED" << QStringList();
    }

    void unknownBroadcastIsSentAgain()
    {
        QFETCH(QString, nonceHolder);
        QFETCH(QString, state);
        QFETCH(QStringList, ledger);
        QByteArray raw;
        const QString hash = f->sign(kAmount, 1, &raw);
        QVERIFY(!hash.isEmpty());
        if (!nonceHolder.isEmpty())
            QVERIFY(!f->send(kAmount + 1, 1).isEmpty()); // the same sender, so the same nonce
        if (nonceHolder == QLatin1String("mined"))
            f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->record(hash, QStringLiteral("BROADCAST"), kAmount, 21000, true, QStringLiteral("out"), raw);
        QSignalSpy dropped(f->monitor.get(), &TransactionMonitor::transactionDropped);
        f->monitor->start();
        f->dev(QStringLiteral("dev.callCounts"), { { QStringLiteral("reset"), true } });

        f->tick();
        QCOMPARE(f->calls(QStringLiteral("tx.sendRawTransaction")), 1);
        f->tick(); // the next check reads what the node made of the bytes
        const WalletTx row = f->row(hash);
        QCOMPARE(row.state, state);
        QCOMPARE(f->ledgerTypes(hash), ledger);
        QCOMPARE(dropped.count(), state == QLatin1String("DROPPED") ? 1 : 0);
        if (state == QLatin1String("DROPPED")) {
            QVERIFY2(row.failureReason.contains(QLatin1String("nonce too low")), qPrintable(row.failureReason));
            QCOMPARE(dropped.at(0).at(1).toString(), row.failureReason);
            QVERIFY(!f->monitor->trackedTransactions().contains(hash));
        }
        QCOMPARE(row.rawTx, raw);
    }

    // A refusal of the bytes for their nonce drops the row only once the node, asked again, says it does not
    // know them: they may have been mined meanwhile (the nonce used by this very transfer), and a question
    // the node does not answer proves nothing.
    void nonceRefusalIsCheckedAgainstTheNode_data()
    {
        QTest::addColumn<bool>("minedMeanwhile");
        QTest::addColumn<QString>("state");
        QTest::newRow("mined meanwhile") << true << "CONFIRMED";
        QTest::newRow("the second question unanswered") << false << "BROADCAST";
    }

    void nonceRefusalIsCheckedAgainstTheNode()
    {
        QFETCH(bool, minedMeanwhile);
        QFETCH(QString, state);
        QByteArray raw;
        const QString hash = f->sign(kAmount, 1, &raw, 0, minedMeanwhile);
        QVERIFY(!hash.isEmpty());
        if (!minedMeanwhile)
            QVERIFY(!f->send(kAmount + 1, 1).isEmpty()); // another transfer takes the nonce
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->record(hash, QStringLiteral("BROADCAST"), kAmount, 21000, true, QStringLiteral("out"), raw);
        QSignalSpy dropped(f->monitor.get(), &TransactionMonitor::transactionDropped);
        const auto fault = [this](const char* method, QJsonObject kind) {
            kind.insert(QStringLiteral("method"), QLatin1String(method));
            f->dev(QStringLiteral("dev.injectFault"), kind);
        };
        // The first question finds nothing, as it would a moment before the block; the bytes are refused for
        // their nonce; then the second question is answered as the chain stands, or not at all.
        fault("tx.getStatus",
            { { "kind", "non_object" }, { "body", R"({"jsonrpc":"2.0","id":1,"result":{"status":"not_found"}})" } });
        if (minedMeanwhile)
            fault("tx.sendRawTransaction", { { "kind", "rpc_error" }, { "message", "nonce too low" } });
        else {
            for (const char* method : { "tx.getStatus", "tx.getTransactionStatus", "tx.getTransactionByHash" })
                fault(method, { { "kind", "http" }, { "status", 503 }, { "count", 3 } });
        }
        f->monitor->start();
        f->dev(QStringLiteral("dev.callCounts"), { { QStringLiteral("reset"), true } });
        f->tick();
        QCOMPARE(f->calls(QStringLiteral("tx.sendRawTransaction")), 1);
        QCOMPARE(f->row(hash).state, state);
        QCOMPARE(dropped.count(), 0);
        if (minedMeanwhile) {
            QCOMPARE(f->ledgerTypes(hash), QStringList());
            return;
        }
        QCOMPARE(f->ledgerTypes(hash), kReservations);
        // Answered the next time: the nonce is another transfer's, and the node does not know these bytes.
        f->dev(QStringLiteral("dev.clearFaults"), {});
        f->clockMs += 600000;
        f->tick();
        f->tick();
        QCOMPARE(f->row(hash).state, QStringLiteral("DROPPED"));
        QCOMPARE(dropped.count(), 1);
    }

    // Sent again on the spacing of the error back-off, never on every tick; the drop and the release of the
    // reservation are one write, so a ledger write that fails leaves the row as it was for the next attempt.
    void rebroadcastsFollowTheBackoff()
    {
        QByteArray raw;
        const QString hash = f->sign(kAmount, 1, &raw);
        QVERIFY(!hash.isEmpty());
        QVERIFY(!f->send(kAmount + 1, 1).isEmpty());
        f->record(hash, QStringLiteral("BROADCAST"), kAmount, 21000, true, QStringLiteral("out"), raw);
        f->monitor->start();
        f->dev(QStringLiteral("dev.callCounts"), { { QStringLiteral("reset"), true } });
        const auto sent = [this] { return f->calls(QStringLiteral("tx.sendRawTransaction")); };

        // 10000, 20000, 40000 ms after each attempt: the normal interval doubled, as for node errors.
        const QList<std::pair<qint64, int>> schedule { { 0, 1 }, { 0, 1 }, { 9999, 1 }, { 1, 2 }, { 19999, 2 },
            { 1, 3 }, { 39999, 3 }, { 1, 4 } };
        for (const auto& [advance, expected] : schedule) {
            f->clockMs += advance;
            f->tick();
            QCOMPARE(sent(), expected);
            QCOMPARE(f->row(hash).state, QStringLiteral("BROADCAST"));
        }

        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        const QString db = f->dir.filePath(QStringLiteral("wallet.db"));
        QString error;
        QVERIFY2(!SqliteShell::run(db,
                     QStringLiteral("CREATE TRIGGER injected BEFORE DELETE ON wallet_ledger_entry BEGIN "
                                    "SELECT RAISE(ABORT, 'injected fault'); END;"),
                     &error)
                      .isNull(),
            qPrintable(error));
        QSignalSpy dropped(f->monitor.get(), &TransactionMonitor::transactionDropped);
        f->clockMs += 60000; // the fourth wait, 80000 ms, is held to a minute
        f->tick();
        QCOMPARE(sent(), 5);
        QCOMPARE(f->row(hash).state, QStringLiteral("BROADCAST"));
        QCOMPARE(f->ledgerTypes(hash), kReservations);
        QCOMPARE(dropped.count(), 0);

        SqliteShell::run(db, QStringLiteral("DROP TRIGGER injected;"));
        f->clockMs += 60000;
        f->tick();
        QCOMPARE(sent(), 6);
        QCOMPARE(f->row(hash).state, QStringLiteral("DROPPED"));
        QCOMPARE(f->ledgerTypes(hash), QStringList());
        QCOMPARE(dropped.count(), 1);
    }

    // A row whose broadcast never reached the node holds its funds back only while the node could still take
    // its bytes. Refused for good (their window has passed, or for a reason no block can change) and unknown to
    // the node, it is dropped with the node's reason and its reservation released; a refusal that can change
    // keeps it as it is, to be sent again.
    void refusedForGoodIsDropped_data()
    {
        QTest::addColumn<QString>("refusal"); // empty: the node's own answer to bytes whose window has passed
        QTest::addColumn<bool>("final");
        QTest::newRow("validity window passed") << "" << true;
        QTest::newRow("invalid signature") << "invalid signature" << true;
        QTest::newRow("wrong chain id") << "wrong chain id: expected 1, got 7" << true;
        QTest::newRow("balance can still come") << "insufficient balance" << false;
        QTest::newRow("a window the bytes do not close") << "outside validity window: the next block is 3" << false;
    }

    void refusedForGoodIsDropped()
    {
        QFETCH(QString, refusal);
        QFETCH(bool, final);
        QByteArray raw;
        // Valid up to two blocks ahead when the window is what closes, without a bound otherwise.
        const QString hash = f->sign(kAmount, 1, &raw, 0, false, refusal.isEmpty() ? f->head() + 2 : 0);
        QVERIFY(!hash.isEmpty());
        f->record(hash, QStringLiteral("BROADCAST"), kAmount, 21000, true, QStringLiteral("out"), raw);
        QSignalSpy dropped(f->monitor.get(), &TransactionMonitor::transactionDropped);
        QSignalSpy forGood(f->monitor.get(), &TransactionMonitor::transactionDroppedForGood);
        if (refusal.isEmpty())
            f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 4 } });
        else
            f->dev(QStringLiteral("dev.injectFault"),
                { { "method", "tx.sendRawTransaction" }, { "kind", "rpc_error" }, { "message", refusal } });
        f->monitor->start();
        f->dev(QStringLiteral("dev.callCounts"), { { QStringLiteral("reset"), true } });
        f->tick();
        QCOMPARE(f->calls(QStringLiteral("tx.sendRawTransaction")), 1);

        const WalletTx row = f->row(hash);
        QCOMPARE(row.rawTx, raw);
        if (!final) {
            QCOMPARE(row.state, QStringLiteral("BROADCAST"));
            QCOMPARE(f->ledgerTypes(hash), kReservations);
            QCOMPARE(f->database->getReservedBalance(MonitorFixture::kAccount, QStringLiteral("SVQ")), kAmount + 21000);
            QCOMPARE(dropped.count(), 0);
            QCOMPARE(forGood.count(), 0);
            QVERIFY(f->monitor->trackedTransactions().contains(hash));
            return;
        }
        QCOMPARE(row.state, QStringLiteral("DROPPED"));
        const QString said = refusal.isEmpty() ? QStringLiteral("outside validity window") : refusal;
        QVERIFY2(row.failureReason.contains(said), qPrintable(row.failureReason));
        QCOMPARE(f->ledgerTypes(hash), QStringList());
        QCOMPARE(f->database->getReservedBalance(MonitorFixture::kAccount, QStringLiteral("SVQ")), qint64(0));
        QCOMPARE(dropped.count(), 1);
        QCOMPARE(dropped.at(0).at(1).toString(), row.failureReason);
        // It can never be mined: nothing is left to ask about, and the user is told so.
        QCOMPARE(forGood.count(), 1);
        QVERIFY(!f->monitor->trackedTransactions().contains(hash));
    }

    // The node lost its pool (it was restarted): a send it held and the wallet recorded "MEMPOOL" is unknown to
    // it now. The stored bytes are sent again: taken, the send goes on to its block; refused for good, as once
    // its window has passed, the row is dropped and its funds are no longer held back.
    void sendLostFromThePool_data()
    {
        QTest::addColumn<int>("blocksWhileLost");
        QTest::addColumn<QString>("state");
        QTest::newRow("taken again and mined") << 0 << "CONFIRMED";
        QTest::newRow("its window passed meanwhile") << 4 << "DROPPED";
    }

    void sendLostFromThePool()
    {
        QFETCH(int, blocksWhileLost);
        QFETCH(QString, state);
        QByteArray raw;
        const QString hash = f->sign(kAmount, 1, &raw, 0, true, f->head() + 2);
        QVERIFY(!hash.isEmpty());
        f->record(hash, QStringLiteral("MEMPOOL"), kAmount, 21000, true, QStringLiteral("out"), raw);
        QSignalSpy dropped(f->monitor.get(), &TransactionMonitor::transactionDropped);
        f->monitor->start();
        f->monitor->trackTransaction(hash, QStringLiteral("out"));
        f->waitIdle();
        QCOMPARE(f->dev(QStringLiteral("dev.forget"), { { "hash", hash } }).toObject().value("status").toString(),
            QStringLiteral("not_found"));
        if (blocksWhileLost > 0)
            f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), blocksWhileLost } });
        f->dev(QStringLiteral("dev.callCounts"), { { QStringLiteral("reset"), true } });
        f->fastTick();
        QCOMPARE(f->calls(QStringLiteral("tx.sendRawTransaction")), 1);
        if (state == QLatin1String("DROPPED")) {
            const WalletTx row = f->row(hash);
            QCOMPARE(row.state, state);
            QVERIFY2(
                row.failureReason.contains(QLatin1String("outside validity window")), qPrintable(row.failureReason));
            QCOMPARE(f->ledgerTypes(hash), QStringList());
            QCOMPARE(f->database->getReservedBalance(MonitorFixture::kAccount, QStringLiteral("SVQ")), qint64(0));
            QCOMPARE(dropped.count(), 1);
            return;
        }
        QCOMPARE(f->row(hash).state, QStringLiteral("MEMPOOL"));
        QCOMPARE(f->ledgerTypes(hash), kReservations);
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->fastTick();
        QCOMPARE(f->row(hash).state, state);
        QCOMPARE(f->row(hash).blockHeight, f->head());
        QCOMPARE(f->ledgerTypes(hash), QStringList());
        QCOMPARE(dropped.count(), 0);
        QCOMPARE(f->calls(QStringLiteral("tx.sendRawTransaction")), 1);
    }

    // A call mined as failed is followed through reorganisations as a carried-out one is: back in the pool it is
    // followed again with its fee held back, mined again it is recorded in its new block (failed, or carried out
    // when the new chain lets it), and dropped by the new chain it is dropped with nothing charged; each move is
    // told, and from then on it settles with the chain.
    void failedCallThroughReorganisations_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("shift");
        QTest::addColumn<bool>("takerGone"); // the call that took the key first is not in the new chain
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("settled");
        QTest::newRow("back in the pool, fails again") << "mempool" << 0 << false << "FAILED"
                                                       << "FAILED";
        QTest::newRow("back in the pool, goes through") << "mempool" << 0 << true << "CONFIRMED"
                                                        << "FINAL";
        QTest::newRow("re-included a block later, fails again") << "reinclude" << 1 << false << "FAILED"
                                                                << "FAILED";
        QTest::newRow("dropped by the node") << "drop" << 0 << false << "DROPPED"
                                             << "DROPPED";
        QTest::newRow("gone from the new chain") << "forget" << 0 << false << "DROPPED"
                                                 << "DROPPED";
    }

    void failedCallThroughReorganisations()
    {
        QFETCH(QString, mode);
        QFETCH(int, shift);
        QFETCH(bool, takerGone);
        QFETCH(QString, state);
        QFETCH(QString, settled);
        // Another account takes the key first, in the same block: the claim fails there.
        const QString taker = f->sendCall(R"({"method":"set","args":["seat","taken"]})", 0, 2);
        QVERIFY(!taker.isEmpty());
        qint64 fee = 0;
        QByteArray raw;
        const QString hash = f->sendCall(R"({"method":"claim","args":["seat","ours"]})", kAmount, 1, &fee, &raw);
        QVERIFY(!hash.isEmpty());
        f->record(hash, QStringLiteral("MEMPOOL"), kAmount, fee, true, QStringLiteral("out"), raw);
        QSignalSpy failed(f->monitor.get(), &TransactionMonitor::transactionFailed);
        QSignalSpy undone(f->monitor.get(), &TransactionMonitor::failureUndone);
        QSignalSpy minedAfterAll(f->monitor.get(), &TransactionMonitor::minedAfterAll);
        QSignalSpy dropped(f->monitor.get(), &TransactionMonitor::transactionDropped);
        f->monitor->start();
        f->monitor->trackTransaction(hash, QStringLiteral("out"));
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->fastTick();
        const WalletTx first = f->row(hash);
        QCOMPARE(first.state, QStringLiteral("FAILED"));
        QCOMPARE(first.failureReason, QStringLiteral("claim: seat is taken"));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(f->ledgerTypes(hash), QStringList());

        f->dev(QStringLiteral("dev.reorg"),
            { { QStringLiteral("depth"), 1 }, { QStringLiteral("mode"), mode }, { QStringLiteral("shift"), shift } });
        if (takerGone)
            f->dev(QStringLiteral("dev.forget"), { { "hash", taker } });
        f->fastTick();
        QCOMPARE(undone.count(), 1);
        QCOMPARE(undone.at(0).at(0).toString(), hash);
        if (mode == QLatin1String("mempool")) {
            // Followed again, with its amount and fee held back until it is mined.
            QCOMPARE(f->row(hash).state, QStringLiteral("MEMPOOL"));
            QCOMPARE(f->ledgerTypes(hash), kReservations);
            QCOMPARE(f->database->getReservedBalance(MonitorFixture::kAccount, QStringLiteral("SVQ")), kAmount + fee);
            f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
            f->fastTick();
        } else if (mode == QLatin1String("drop")) {
            f->fastTick(); // the question after the reorganisation told nothing new; the next check does
        }
        const WalletTx row = f->row(hash);
        QCOMPARE(row.state, state);
        QCOMPARE(f->ledgerTypes(hash), QStringList());
        if (state == QLatin1String("FAILED")) {
            QVERIFY(row.blockHash != first.blockHash);
            QCOMPARE(row.blockHeight, f->head());
            QCOMPARE(row.failureReason, first.failureReason);
            QCOMPARE(failed.count(), 2);
        } else if (state == QLatin1String("CONFIRMED")) {
            QCOMPARE(row.blockHeight, f->head());
            QCOMPARE(row.failureReason, QString());
            QCOMPARE(minedAfterAll.count(), 1);
            QCOMPARE(minedAfterAll.at(0).at(1).toString(), QStringLiteral("FAILED"));
        } else {
            QCOMPARE(dropped.count(), 1);
            QCOMPARE(f->database->getReservedBalance(MonitorFixture::kAccount, QStringLiteral("SVQ")), qint64(0));
        }

        // From here on it settles with the chain.
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 12 } });
        f->tick();
        f->tick();
        QCOMPARE(f->row(hash).state, settled);
        QCOMPARE(f->ledgerTypes(hash), QStringList());
        if (settled != QLatin1String("DROPPED"))
            QVERIFY(!f->monitor->trackedTransactions().contains(hash));
        QCOMPARE(undone.count(), 1);
    }

    // A call reported dropped whose bytes reach a block after all and fail there is recorded failed in that
    // block, and told so, not left dropped.
    void droppedCallMinedAsFailedIsRecordedFailed()
    {
        qint64 fee = 0;
        QByteArray raw;
        const QString hash = f->sendCall(R"({"method":"set","args":[]})", kAmount, 1, &fee, &raw);
        QVERIFY(!hash.isEmpty());
        f->record(hash, QStringLiteral("MEMPOOL"), kAmount, fee, true, QStringLiteral("out"), raw);
        QSignalSpy failed(f->monitor.get(), &TransactionMonitor::transactionFailed);
        followThenEvict(hash);

        QString error;
        f->node.call(QStringLiteral("tx.sendRawTransaction"), QJsonArray { QString::fromLatin1(raw.toHex()) }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->tick();
        const WalletTx row = f->row(hash);
        QCOMPARE(row.state, QStringLiteral("FAILED"));
        QCOMPARE(row.blockHeight, f->head());
        QVERIFY2(row.failureReason.contains(QLatin1String("set takes a text key and a value")),
            qPrintable(row.failureReason));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(f->ledgerTypes(hash), QStringList());
    }

    // A hash the send screen could not record is followed in memory until it settles, with no database write
    // and one log line when the watch begins, not one per tick, and then no longer asked about.
    void unrecordedHashIsFollowedInMemory_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("mined ten blocks deep") << "final";
        QTest::newRow("evicted by the node") << "dropped";
        QTest::newRow("never known to the node") << "unknown";
    }

    void unrecordedHashIsFollowedInMemory()
    {
        QFETCH(QString, ending);
        const QString hash = ending == QLatin1String("unknown") ? QStringLiteral("0x") + QString(64, QLatin1Char('7'))
                                                                : f->send(kAmount, 1);
        QVERIFY(!hash.isEmpty());
        QSignalSpy added(f->database.get(), &WalletDatabase::transactionAdded);
        QSignalSpy updated(f->database.get(), &WalletDatabase::transactionUpdated);
        QSignalSpy ledger(f->database.get(), &WalletDatabase::ledgerUpdated);
        const LogLines lines(hash);
        f->monitor->start();
        f->monitor->trackTransaction(hash, QStringLiteral("out"));
        for (int i = 0; i < 3; ++i)
            f->tick();
        QVERIFY(f->monitor->trackedTransactions().contains(hash));
        QCOMPARE(lines.count(), 1);

        if (ending == QLatin1String("final"))
            f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 10 } });
        else if (ending == QLatin1String("dropped"))
            f->dev(QStringLiteral("dev.evict"), { { QStringLiteral("hash"), hash } });
        else
            f->clockMs += 600001; // unknown for more than ten minutes
        f->tick();
        QVERIFY(!f->monitor->trackedTransactions().contains(hash));
        QCOMPARE(lines.count(), 2);
        const int asked = f->calls(QStringLiteral("tx.getStatus"));
        f->tick();
        QCOMPARE(f->calls(QStringLiteral("tx.getStatus")), asked);
        QCOMPARE(added.count() + updated.count() + ledger.count(), 0);
        QCOMPARE(f->database->listTransactions(QString()).size(), 0);
    }

    // With the head (height and hash) where the last pass left it and no block recorded since, nothing below
    // it can have changed: the recorded blocks, kept for the life of the monitor, are not asked about. A new
    // head that replaces the block of final sends is still caught, and the sends stay final.
    void unchangedHeadAsksNoBlock()
    {
        QStringList hashes;
        // Only the test's own ticks ask the node: the monitor's timers do not fire within the test.
        f->monitor->setPollInterval(kTimersNeverFireMs);
        f->monitor->setFastPollInterval(kTimersNeverFireMs);
        f->monitor->start();
        for (int seed = 1; seed <= 3; ++seed) {
            qint64 fee = 0;
            const QString hash = f->send(kAmount, seed, &fee);
            QVERIFY(!hash.isEmpty());
            f->record(hash, QStringLiteral("MEMPOOL"), kAmount, fee);
            f->monitor->trackTransaction(hash, QStringLiteral("out"));
            hashes << hash;
        }
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->fastTick();
        const qint64 minedHeight = f->head();
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 10 } });
        f->tick();
        for (const QString& hash : std::as_const(hashes))
            QCOMPARE(f->row(hash).state, QStringLiteral("FINAL"));

        f->tick();
        f->dev(QStringLiteral("dev.callCounts"), { { QStringLiteral("reset"), true } });
        f->tick();
        f->fastTick();
        QCOMPARE(f->calls(QStringLiteral("chain.getBlockByNumber")), 0);
        QCOMPARE(f->calls(QStringLiteral("chain.getHead")), 2);

        QSignalSpy reorged(f->monitor.get(), &TransactionMonitor::transactionReorged);
        f->dev(QStringLiteral("dev.reorg"),
            { { QStringLiteral("depth"), int(f->head() - minedHeight + 1) },
                { QStringLiteral("mode"), QStringLiteral("reinclude") } });
        f->tick();
        QCOMPARE(reorged.count(), hashes.size());
        for (const QString& hash : std::as_const(hashes))
            QCOMPARE(f->row(hash).state, QStringLiteral("FINAL"));
    }

    // While the head stays where it was, a transfer already in a block is asked about no more: only the head
    // and the transfers not yet in a block are. After a new block, every tracked transfer and every recorded
    // block are asked about, as always.
    void requestsPerTick_data()
    {
        QTest::addColumn<bool>("newBlock");
        QTest::addColumn<int>("statuses");
        QTest::addColumn<int>("blocks");
        QTest::newRow("head unchanged") << false << 1 << 0;
        QTest::newRow("after a new block") << true << 3 << 1;
    }

    void requestsPerTick()
    {
        QFETCH(bool, newBlock);
        QFETCH(int, statuses);
        QFETCH(int, blocks);
        // Only the test's own ticks ask the node: the monitor's timers do not fire within the test.
        f->monitor->setPollInterval(kTimersNeverFireMs);
        f->monitor->setFastPollInterval(kTimersNeverFireMs);
        f->monitor->start();
        for (int seed = 1; seed <= 2; ++seed) {
            qint64 fee = 0;
            const QString hash = f->send(kAmount, seed, &fee);
            QVERIFY(!hash.isEmpty());
            f->record(hash, QStringLiteral("MEMPOOL"), kAmount, fee);
            f->monitor->trackTransaction(hash, QStringLiteral("out"));
        }
        QByteArray raw;
        const QString waiting = f->sign(kAmount, 3, &raw, kFarAhead, true);
        QVERIFY(!waiting.isEmpty());
        f->record(waiting, QStringLiteral("MEMPOOL"), kAmount, 21000, true, QStringLiteral("out"), raw);
        f->monitor->trackTransaction(waiting, QStringLiteral("out"));
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->tick();
        f->tick();

        if (newBlock)
            f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->dev(QStringLiteral("dev.callCounts"), { { QStringLiteral("reset"), true } });
        f->tick();
        const QJsonObject counts = f->dev(QStringLiteral("dev.callCounts")).toObject();
        QCOMPARE(counts.value(QStringLiteral("chain.getHead")).toInt(), 1);
        QCOMPARE(counts.value(QStringLiteral("tx.getStatus")).toInt(), statuses);
        QCOMPARE(counts.value(QStringLiteral("chain.getBlockByNumber")).toInt(), blocks);
        QCOMPARE(f->row(waiting).state, QStringLiteral("MEMPOOL"));
        QCOMPARE(f->row(waiting).confirmations, 0);
    }

    // A count of confirmations that found nothing to do is not run again at the same height, unless a row was
    // written since: a send recorded as already mined is counted at the next tick, head moved or not.
    void rowRecordedMinedIsCountedAtTheSameHead()
    {
        const QString hash = f->send(kAmount, 1);
        QVERIFY(!hash.isEmpty());
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 3 } });
        const QJsonObject status = f->node.call(QStringLiteral("tx.getStatus"), QJsonArray { hash }).toObject();
        f->monitor->start();
        f->tick();
        f->tick();

        WalletTx tx;
        tx.txid = hash;
        tx.direction = QStringLiteral("out");
        tx.fromAccountId = MonitorFixture::kAccount;
        tx.amount = kAmount;
        tx.fee = 21000;
        tx.state = QStringLiteral("CONFIRMED");
        tx.blockHash = status.value(QStringLiteral("blockHash")).toString();
        tx.blockHeight = status.value(QStringLiteral("blockNumber")).toInteger();
        tx.confirmations = 1;
        QVERIFY(f->database->applyTransactionState(tx, WalletDatabase::RowWrite::Insert));
        f->monitor->trackTransaction(hash, QStringLiteral("out"));
        f->tick();
        QCOMPARE(f->row(hash).confirmations, 3);
        QCOMPARE(f->row(hash).state, QStringLiteral("CONFIRMED"));
    }

    void eviction()
    {
        qint64 fee = 0;
        const QString hash = f->send(kAmount, 1, &fee);
        QVERIFY(!hash.isEmpty());
        f->record(hash, QStringLiteral("BROADCAST"), kAmount, fee);
        QSignalSpy dropped(f->monitor.get(), &TransactionMonitor::transactionDropped);
        f->monitor->start();
        f->tick();
        QCOMPARE(f->row(hash).state, QStringLiteral("MEMPOOL"));

        f->dev(QStringLiteral("dev.evict"),
            { { QStringLiteral("hash"), hash }, { QStringLiteral("reason"), QStringLiteral("pool full") } });
        f->fastTick();
        const WalletTx row = f->row(hash);
        QCOMPARE(row.state, QStringLiteral("DROPPED"));
        QCOMPARE(row.failureReason, QStringLiteral("pool full"));
        QCOMPARE(dropped.count(), 1);
        QCOMPARE(f->ledgerTypes(hash), QStringList());
        // Out of the fast set, so the fast tick went back to normal polling.
        QVERIFY(timer(f->monitor.get(), "pollTimer")->isActive());

        // Still followed, since the same bytes may yet be mined, but asked about only once a block comes: a tick
        // at the same head asks nothing, and nothing brings its reservations back.
        QVERIFY(f->monitor->trackedTransactions().contains(hash));
        const int asked = f->calls(QStringLiteral("tx.getStatus"));
        f->tick();
        QCOMPARE(f->calls(QStringLiteral("tx.getStatus")), asked);
        QCOMPARE(f->ledgerTypes(hash), QStringList());
        QCOMPARE(f->row(hash).rawTx, MonitorFixture::rawOf(hash));
    }

    // A contract call the chain cannot carry out is mined with status "failed" and its fee charged: the row is
    // "FAILED" in its block with the node's reason, its reservation released, the failure told (not a drop), and
    // the node is asked about it no more.
    void callFailedOnChainIsRecordedFailed()
    {
        qint64 fee = 0;
        const QString hash = f->sendCall(R"({"method":"set","args":[]})", kAmount, 1, &fee);
        QVERIFY(!hash.isEmpty());
        f->record(hash, QStringLiteral("MEMPOOL"), kAmount, fee);
        QSignalSpy failed(f->monitor.get(), &TransactionMonitor::transactionFailed);
        QSignalSpy dropped(f->monitor.get(), &TransactionMonitor::transactionDropped);
        f->monitor->start();
        f->monitor->trackTransaction(hash, QStringLiteral("out"));
        QCOMPARE(f->ledgerTypes(hash), kReservations);

        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->fastTick();
        const WalletTx row = f->row(hash);
        QCOMPARE(row.state, QStringLiteral("FAILED"));
        QVERIFY2(row.failureReason.contains(QLatin1String("set takes a text key and a value")),
            qPrintable(row.failureReason));
        QCOMPARE(row.blockHeight, f->head());
        QVERIFY(!row.blockHash.isEmpty());
        QCOMPARE(f->ledgerTypes(hash), QStringList());
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), hash);
        QCOMPARE(failed.at(0).at(1).toString(), row.failureReason);
        QCOMPARE(dropped.count(), 0);

        // Its block can still leave the chain: it is followed as deep as a final one, and then no more.
        QVERIFY(f->monitor->trackedTransactions().contains(hash));
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 9 } });
        f->tick();
        QCOMPARE(f->row(hash).state, QStringLiteral("FAILED"));
        QCOMPARE(f->row(hash).confirmations, 10);
        QCOMPARE(f->row(hash).blockHash, row.blockHash);
        QVERIFY(!f->monitor->trackedTransactions().contains(hash));
        const int asked = f->calls(QStringLiteral("tx.getStatus"));
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->tick();
        QCOMPARE(f->calls(QStringLiteral("tx.getStatus")), asked);
        QCOMPARE(f->row(hash).state, QStringLiteral("FAILED"));
        QCOMPARE(failed.count(), 1);
        f->restart();
        QVERIFY(!f->monitor->trackedTransactions().contains(hash));
    }

    // An evicted send is recorded "DROPPED", and asked about once per new block; when its stored bytes reach
    // the node again and are mined, the row follows the chain after all (CONFIRMED, then FINAL), and the
    // monitor says that the send reported dropped went through.
    void droppedSendMinedAfterAll()
    {
        QByteArray raw;
        const QString hash = f->sign(kAmount, 1, &raw, 0, true);
        QVERIFY(!hash.isEmpty());
        f->record(hash, QStringLiteral("MEMPOOL"), kAmount, 21000, true, QStringLiteral("out"), raw);
        QSignalSpy dropped(f->monitor.get(), &TransactionMonitor::transactionDropped);
        QSignalSpy minedAfterDrop(f->monitor.get(), &TransactionMonitor::minedAfterAll);
        QSignalSpy finalized(f->monitor.get(), &TransactionMonitor::transactionFinalized);
        followThenEvict(hash, QStringLiteral("pool full"));
        QCOMPARE(dropped.count(), 1);
        QCOMPARE(f->ledgerTypes(hash), QStringList());

        const int asked = f->calls(QStringLiteral("tx.getStatus"));
        f->tick();
        QCOMPARE(f->calls(QStringLiteral("tx.getStatus")), asked);
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->tick();
        QCOMPARE(f->calls(QStringLiteral("tx.getStatus")), asked + 1);
        QCOMPARE(f->row(hash).state, QStringLiteral("DROPPED"));

        // Another node's pool, or anyone who kept the bytes, sends them again.
        QString error;
        f->node.call(QStringLiteral("tx.sendRawTransaction"), QJsonArray { QString::fromLatin1(raw.toHex()) }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->tick();
        WalletTx row = f->row(hash);
        QCOMPARE(row.state, QStringLiteral("CONFIRMED"));
        QCOMPARE(row.blockHeight, f->head());
        QCOMPARE(row.failureReason, QString());
        QCOMPARE(minedAfterDrop.count(), 1);
        QCOMPARE(minedAfterDrop.at(0).at(0).toString(), hash);
        QCOMPARE(f->ledgerTypes(hash), QStringList());

        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 9 } });
        f->tick();
        row = f->row(hash);
        QCOMPARE(row.state, QStringLiteral("FINAL"));
        QCOMPARE(row.rawTx, raw);
        QCOMPARE(finalized.count(), 1);
        QCOMPARE(minedAfterDrop.count(), 1);
        QVERIFY(!f->monitor->trackedTransactions().contains(hash));
    }

    // Another send in a block keeps the fast timer going, and with it no normal tick comes: the dropped send
    // mined after all is still told on the fast ticks, not only once fast polling has ended.
    void droppedSendMinedWhileFastPollingGoesOn()
    {
        QByteArray raw;
        const QString hash = f->sign(kAmount, 1, &raw, 0, true);
        QVERIFY(!hash.isEmpty());
        f->record(hash, QStringLiteral("MEMPOOL"), kAmount, 21000, true, QStringLiteral("out"), raw);
        const QString other = f->send(kAmount, 2);
        QVERIFY(!other.isEmpty());
        f->record(other, QStringLiteral("MEMPOOL"), kAmount, 21000);
        QSignalSpy minedAfterDrop(f->monitor.get(), &TransactionMonitor::minedAfterAll);
        f->monitor->start();
        f->dev(QStringLiteral("dev.evict"),
            { { QStringLiteral("hash"), hash }, { QStringLiteral("reason"), QStringLiteral("pool full") } });
        f->fastTick();
        QCOMPARE(f->row(hash).state, QStringLiteral("DROPPED"));
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->fastTick();
        QCOMPARE(f->row(other).state, QStringLiteral("CONFIRMED")); // still fast: counting to final

        QString error;
        f->node.call(QStringLiteral("tx.sendRawTransaction"), QJsonArray { QString::fromLatin1(raw.toHex()) }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->fastTick();
        QCOMPARE(f->row(hash).state, QStringLiteral("CONFIRMED"));
        QCOMPARE(minedAfterDrop.count(), 1);
    }

    // Once another transfer of the account has used its nonce and the node has not mined these bytes, a dropped
    // send can never be mined: it is let go, and asked about no more.
    void droppedSendWhoseNonceIsTakenIsLetGo()
    {
        QByteArray raw;
        const QString hash = f->sign(kAmount, 1, &raw, 0, true);
        QVERIFY(!hash.isEmpty());
        f->record(hash, QStringLiteral("MEMPOOL"), kAmount, 21000, true, QStringLiteral("out"), raw);
        QSignalSpy forGood(f->monitor.get(), &TransactionMonitor::transactionDroppedForGood);
        followThenEvict(hash);

        // With the pool no longer holding it, the account's next transfer takes the same nonce.
        QByteArray takerRaw;
        const QString taker = f->sign(kAmount + 1, 1, &takerRaw, 0, true);
        QVERIFY(!taker.isEmpty() && taker != hash);
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->tick();
        QVERIFY(!f->monitor->trackedTransactions().contains(hash));
        QCOMPARE(f->row(hash).state, QStringLiteral("DROPPED"));
        QCOMPARE(forGood.count(), 1);

        const int asked = f->calls(QStringLiteral("tx.getStatus"));
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->tick();
        QCOMPARE(f->calls(QStringLiteral("tx.getStatus")), asked);
    }

    // A tick reads its rows once, but a row another writer moved while its check waited for the node is seen
    // as moved when the answer comes: a send that became "MEMPOOL" meanwhile is not seen entering the pool again.
    void rowMovedWhileItsCheckWaitsIsSeenMoved()
    {
        qint64 fee = 0;
        const QString hash = f->send(kAmount, 1, &fee);
        QVERIFY(!hash.isEmpty());
        f->record(hash, QStringLiteral("BROADCAST"), kAmount, fee);
        f->monitor->start();
        QSignalSpy seen(f->monitor.get(), &TransactionMonitor::transactionSeen);
        // The answer is held until the write below has been made.
        f->client->setTimeoutMs(120000);
        f->dev(QStringLiteral("dev.injectFault"),
            { { QStringLiteral("method"), QStringLiteral("tx.getStatus") },
                { QStringLiteral("kind"), QStringLiteral("delay") }, { QStringLiteral("ms"), 600000 } });
        f->dev(QStringLiteral("dev.callCounts"), { { QStringLiteral("reset"), true } });
        QMetaObject::invokeMethod(f->monitor.get(), "onPollTimer", Qt::DirectConnection);
        QTRY_VERIFY_WITH_TIMEOUT(f->calls(QStringLiteral("tx.getStatus")) >= 1, 60000);
        QVERIFY(f->monitor->isBusy());

        WalletTx moved = f->row(hash);
        moved.state = QStringLiteral("MEMPOOL");
        QVERIFY(f->database->applyTransactionState(moved, WalletDatabase::RowWrite::Update));
        QVERIFY(f->monitor->isBusy()); // the check still waits for its answer
        QCOMPARE(f->dev(QStringLiteral("dev.releaseDelays")).toInt(), 1);
        QVERIFY(f->waitIdle());
        QCOMPARE(seen.count(), 0);
        QCOMPARE(f->row(hash).state, QStringLiteral("MEMPOOL"));
        QCOMPARE(f->ledgerTypes(hash), kReservations);
    }

    // A pending report puts back a reservation that went missing, and writes nothing for a send whose
    // reservations are in place.
    void pendingReportRestoresAMissingReservation()
    {
        QStringList hashes;
        for (int seed = 1; seed <= 2; ++seed) {
            QByteArray raw;
            hashes << f->sign(kAmount, seed, &raw, kFarAhead, true);
            QVERIFY(!hashes.last().isEmpty());
            f->record(hashes.last(), QStringLiteral("MEMPOOL"), kAmount, 21000, true, QStringLiteral("out"), raw);
        }
        const QList<LedgerEntry> kept = f->database->getLedgerEntries(hashes.at(0));
        for (const LedgerEntry& entry : f->database->getLedgerEntries(hashes.at(1))) {
            if (entry.type == QLatin1String("FEE_RESERVED"))
                QVERIFY(f->database->deleteLedgerEntry(entry.entryId));
        }
        f->monitor->start();
        f->tick();
        QCOMPARE(f->ledgerTypes(hashes.at(1)), kReservations);
        const QList<LedgerEntry> after = f->database->getLedgerEntries(hashes.at(0));
        QCOMPARE(after.size(), kept.size());
        for (int i = 0; i < after.size(); ++i)
            QCOMPARE(after.at(i).entryId, kept.at(i).entryId);
    }

    void incomingCreditFollowsTheChain()
    {
        const QString hash = f->send(kAmount, 1);
        QVERIFY(!hash.isEmpty());
        f->record(hash, QStringLiteral("BROADCAST"), kAmount, 0, false, QStringLiteral("in"));
        f->monitor->start();
        f->tick();
        QCOMPARE(f->row(hash).state, QStringLiteral("MEMPOOL"));
        QCOMPARE(f->ledgerTypes(hash), QStringList { QStringLiteral("PENDING_IN") });
        f->tick();
        QCOMPARE(f->ledgerTypes(hash), QStringList { QStringLiteral("PENDING_IN") });

        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 1 } });
        f->fastTick();
        QCOMPARE(f->row(hash).state, QStringLiteral("CONFIRMED"));
        QCOMPARE(f->ledgerTypes(hash), QStringList { QStringLiteral("PENDING_IN") });

        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 9 } });
        f->tick();
        QCOMPARE(f->row(hash).state, QStringLiteral("FINAL"));
        QCOMPARE(f->ledgerTypes(hash), QStringList { QStringLiteral("AVAILABLE") });
        QCOMPARE(f->database->getBalance(MonitorFixture::kAccount, QStringLiteral("SVQ")), kAmount);
    }

    void settledRowsKeepTheirLedger_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<bool>("evict");
        QTest::addColumn<QStringList>("ledger");
        QTest::newRow("final send reported pending gets no reservation") << "out" << false << QStringList();
        QTest::newRow("final credit survives a rejection") << "in" << true << QStringList { "AVAILABLE" };
    }

    void settledRowsKeepTheirLedger()
    {
        QFETCH(QString, direction);
        QFETCH(bool, evict);
        QFETCH(QStringList, ledger);
        const QString hash = f->send(kAmount, 1);
        QVERIFY(!hash.isEmpty());
        f->record(hash, QStringLiteral("FINAL"), kAmount, 21000, false, direction);
        if (direction == QLatin1String("in")) {
            LedgerEntry credit;
            credit.txid = hash;
            credit.accountId = MonitorFixture::kAccount;
            credit.asset = QStringLiteral("SVQ");
            credit.type = QStringLiteral("AVAILABLE");
            credit.delta = kAmount;
            credit.stateVersion = f->database->nextStateVersion();
            QVERIFY(f->database->addLedgerEntry(credit));
        }
        if (evict)
            f->dev(QStringLiteral("dev.evict"), { { QStringLiteral("hash"), hash } });
        f->monitor->trackTransaction(hash, direction);
        f->tick();
        QCOMPARE(f->row(hash).state, QStringLiteral("FINAL"));
        QCOMPARE(f->ledgerTypes(hash), ledger);
    }

    void startupSets_data()
    {
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<int>("tracked");
        QTest::addColumn<bool>("fast");
        QTest::newRow("pool and confirmed poll fast")
            << QStringList { "MEMPOOL", "CONFIRMED", "BROADCAST" } << 3 << true;
        QTest::newRow("broadcast and reorged poll normally") << QStringList { "BROADCAST", "REORGED" } << 2 << false;
        QTest::newRow("settled rows are left out") << QStringList { "FINAL", "DROPPED", "FAILED" } << 0 << false;
    }

    void startupSets()
    {
        QFETCH(QStringList, states);
        QFETCH(int, tracked);
        QFETCH(bool, fast);
        int i = 0;
        for (const QString& state : states)
            f->record(QStringLiteral("0xfeed%1").arg(++i), state, kAmount, 21000, false);
        f->monitor->start();
        QCOMPARE(f->monitor->trackedTransactions().size(), tracked);
        QCOMPARE(timer(f->monitor.get(), "fastPollTimer")->isActive(), fast);
        QCOMPARE(timer(f->monitor.get(), "pollTimer")->isActive(), !fast);
        QCOMPARE(timer(f->monitor.get(), fast ? "fastPollTimer" : "pollTimer")->interval(), fast ? 2000 : 10000);
    }

    void trackBeforeAndAfterStart()
    {
        f->monitor->trackTransaction(QStringLiteral("0xabc"), QStringLiteral("out"));
        QCOMPARE(f->monitor->trackedTransactions(), QList<QString> { QStringLiteral("0xabc") });
        QVERIFY(!timer(f->monitor.get(), "pollTimer")->isActive());
        QVERIFY(!timer(f->monitor.get(), "fastPollTimer")->isActive());

        f->monitor->start();
        QVERIFY(timer(f->monitor.get(), "fastPollTimer")->isActive());
        f->monitor->stop();
        QVERIFY(!timer(f->monitor.get(), "fastPollTimer")->isActive());

        f->record(QStringLiteral("0xdef"), QStringLiteral("BROADCAST"), kAmount, 21000, false);
        f->monitor->start();
        QCOMPARE(f->monitor->trackedTransactions().size(), 2);
        f->monitor->trackTransaction(QStringLiteral("0xabc"), QStringLiteral("out"));
        QCOMPARE(f->monitor->trackedTransactions().size(), 2);
    }

    void fastPollingEndsAfterAMinuteIdle()
    {
        f->record(QStringLiteral("0xidle"), QStringLiteral("MEMPOOL"), kAmount, 21000, false);
        f->monitor->start();
        QTimer* fastTimer = timer(f->monitor.get(), "fastPollTimer");
        QVERIFY(fastTimer->isActive());

        f->clockMs += 60000;
        f->fastTick();
        QVERIFY2(fastTimer->isActive(), "exactly a minute is not yet idle");
        f->clockMs += 1;
        f->fastTick();
        QVERIFY(!fastTimer->isActive());
        QVERIFY(timer(f->monitor.get(), "pollTimer")->isActive());
        QCOMPARE(f->monitor->trackedTransactions().size(), 1);
    }

    void backoffAndConnectionSignals()
    {
        f->client->setRetryPolicy(0, 0);
        f->record(QStringLiteral("0xaway"), QStringLiteral("MEMPOOL"), kAmount, 21000, false);
        f->monitor->start();
        QTimer* fastTimer = timer(f->monitor.get(), "fastPollTimer");
        QSignalSpy errors(f->monitor.get(), &TransactionMonitor::error);
        QSignalSpy lost(f->monitor.get(), &TransactionMonitor::rpcConnectionLost);
        QSignalSpy restored(f->monitor.get(), &TransactionMonitor::rpcConnectionRestored);
        f->dev(QStringLiteral("dev.injectFault"),
            { { QStringLiteral("method"), QStringLiteral("*") }, { QStringLiteral("kind"), QStringLiteral("http") },
                { QStringLiteral("status"), 503 }, { QStringLiteral("count"), 1000 } });

        // Each failing tick counts two errors (the check and the head); the base is the normal interval.
        const QList<int> expected { 20000, 60000, 60000 };
        for (int i = 0; i < expected.size(); ++i) {
            f->fastTick();
            QCOMPARE(fastTimer->interval(), expected.at(i));
            QCOMPARE(lost.count(), i == 0 ? 0 : 1);
        }
        QCOMPARE(errors.count(), 6);
        QVERIFY(errors.at(0).at(0).toString().startsWith(QStringLiteral("Error checking transaction 0xaway: ")));
        QVERIFY(errors.at(1).at(0).toString().startsWith(QStringLiteral("Error updating confirmations: ")));
        QCOMPARE(restored.count(), 0);

        f->dev(QStringLiteral("dev.clearFaults"));
        f->fastTick();
        QCOMPARE(restored.count(), 1);
        QCOMPARE(lost.count(), 1);
        QCOMPARE(errors.count(), 6);
        QCOMPARE(fastTimer->interval(), 60000);
    }

    // The node takes every connection and answers nothing. Its silence counts as node errors (back-off,
    // connection lost), and a message box opened while a tick waits closes the moment it is answered.
    void unansweringNodeNeverHoldsAMessageBox()
    {
        const int budgetMs = 1200;
        f->client->setRetryPolicy(0, 0);
        f->client->setTimeoutMs(budgetMs);
        QVERIFY(f->client->rpcCallSync(QStringLiteral("chain.getHead"), QJsonArray()).isObject());
        // Held before the monitor starts: a tick begun before the node stopped answering would end on answers
        // of its own and mix its errors with those of the ticks the node holds.
        f->dev(QStringLiteral("dev.injectFault"),
            { { QStringLiteral("method"), QStringLiteral("*") }, { QStringLiteral("kind"), QStringLiteral("delay") },
                { QStringLiteral("ms"), 600000 }, { QStringLiteral("count"), 1000 } });
        f->record(QStringLiteral("0xsilent"), QStringLiteral("MEMPOOL"), kAmount, 21000, false);
        f->monitor->setPollInterval(200);
        f->monitor->setFastPollInterval(100);
        QSignalSpy errors(f->monitor.get(), &TransactionMonitor::error);
        QSignalSpy lost(f->monitor.get(), &TransactionMonitor::rpcConnectionLost);
        QSignalSpy restored(f->monitor.get(), &TransactionMonitor::rpcConnectionRestored);
        f->monitor->start();
        QTimer* fastTimer = timer(f->monitor.get(), "fastPollTimer");

        // The fast timer fires while the box is up; the box is answered once a tick waits on the node, and
        // closes while that tick still waits: no tick ends between the answer and the box's return.
        int errorsAtAnswer = -1;
        ModalDriver::onNextModal([&](QWidget* modal) {
            auto* poll = new QTimer(modal);
            QObject::connect(poll, &QTimer::timeout, modal, [&, modal, poll] {
                if (!f->monitor->isBusy())
                    return;
                poll->stop();
                errorsAtAnswer = int(errors.count());
                qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
            });
            poll->start(10);
        });
        QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm Transaction"), QStringLiteral("Send?"),
            QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.exec(), int(QMessageBox::Yes));
        QVERIFY(errorsAtAnswer >= 0);
        QCOMPARE(int(errors.count()), errorsAtAnswer);
        QVERIFY(f->monitor->isBusy());

        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 20000);
        QVERIFY(errors.count() >= 3);
        QVERIFY2(errors.at(0).at(0).toString().startsWith(QStringLiteral("Error checking transaction 0xsilent: ")),
            qPrintable(errors.at(0).at(0).toString()));
        QVERIFY(errors.at(1).at(0).toString().startsWith(QStringLiteral("Error updating confirmations: ")));
        QCOMPARE(fastTimer->interval(), std::min(60000, 200 << (errors.count() - 1)));

        f->dev(QStringLiteral("dev.clearFaults"));
        QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 30000);
        QCOMPARE(lost.count(), 1);
    }

    // A node slow enough that the fast timer fires several times while one tick waits: the ticks that would
    // start meanwhile are let go, so the node is asked once per tick and never by two ticks at once.
    void oneTickAtATime()
    {
        f->record(QStringLiteral("0xslow"), QStringLiteral("MEMPOOL"), kAmount, 21000, false);
        f->monitor->setFastPollInterval(50);
        f->monitor->start();
        f->dev(QStringLiteral("dev.callCounts"), { { QStringLiteral("reset"), true } });
        // The node holds the next status request until the test lets it go.
        f->dev(QStringLiteral("dev.injectFault"),
            { { QStringLiteral("method"), QStringLiteral("tx.getStatus") },
                { QStringLiteral("kind"), QStringLiteral("delay") }, { QStringLiteral("ms"), 600000 } });
        QSignalSpy fired(timer(f->monitor.get(), "fastPollTimer"), &QTimer::timeout);
        QSignalSpy ticks(f->monitor.get(), &TransactionMonitor::tickFinished);
        QTRY_VERIFY_WITH_TIMEOUT(f->calls(QStringLiteral("tx.getStatus")) == 1, 20000);
        // The fast timer goes on firing while that tick waits; none of its firings starts another tick.
        const int firedBefore = fired.count();
        QTRY_VERIFY_WITH_TIMEOUT(fired.count() >= firedBefore + 5, 20000);
        QCOMPARE(ticks.count(), 0);
        QCOMPARE(f->calls(QStringLiteral("tx.getStatus")), 1);
        QCOMPARE(f->calls(QStringLiteral("chain.getHead")), 1);

        QCOMPARE(f->dev(QStringLiteral("dev.releaseDelays")).toInt(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 20000);
        f->monitor->stop();
        QVERIFY(f->waitIdle());
        // One head and one status request for each tick, the held one included.
        const int asked = f->calls(QStringLiteral("tx.getStatus"));
        QCOMPARE(asked, ticks.count());
        QCOMPARE(f->calls(QStringLiteral("chain.getHead")), asked);
    }
};

SOLVANE_TEST(TestTransactionMonitor)
#include "TestTransactionMonitor.moc"
