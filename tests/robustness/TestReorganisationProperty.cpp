#include "MonitorFixture.h"
#include "Robustness.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QRandomGenerator>
#include <QTest>

#include <cstdio>

namespace {
const int kThreshold = 10;
const int kMaxReorgDepth = 3;
const QStringList kReorgModes { QStringLiteral("mempool"), QStringLiteral("drop"), QStringLiteral("reinclude"),
    QStringLiteral("forget") };

// What the wallet must hold for one of its sends: its row's state, the block it is in and its ledger rows.
struct Expected {
    QString state;
    qint64 blockHeight = -1;
    QString blockHash;
    int confirmations = 0;
    QString failureReason;
    QStringList ledger; // "TYPE DELTA", sorted
};

QString describe(const Expected& e)
{
    return QStringLiteral("%1 height %2 hash %3 conf %4 reason '%5' ledger [%6]")
        .arg(e.state)
        .arg(e.blockHeight)
        .arg(e.blockHash)
        .arg(e.confirmations)
        .arg(e.failureReason, e.ledger.join(QStringLiteral(", ")));
}
} // namespace

// Seeded random runs of sends, mining, reorganisations of every mode the node offers, evictions and wallet
// restarts. The model is the ledger as the chain has it: after every step the wallet polls until it has
// nothing more to change, and then each of its sends must stand in wallet.db as the node's answer says, with
// the ledger rows that state calls for, and the file must pass SQLite's own checks.
class TestReorganisationProperty : public QObject
{
    Q_OBJECT

private:
    struct Send {
        QString hash;
        qint64 amount = 0;
        qint64 fee = 0;
        Expected last; // what the model held after the previous step
    };

    std::unique_ptr<MonitorFixture> f;
    QList<Send> m_sends;
    QStringList m_log;

    // The node's word on one send, turned into what the wallet must hold, given what it held before: a final
    // or dropped row never moves again, and a send that the node has forgotten was dropped by the wallet only
    // if the wallet had seen it in a block (a pool transaction the node forgets is left for the node to tell).
    Expected model(const Send& send, qint64 head)
    {
        if (send.last.state == QLatin1String("FINAL") || send.last.state == QLatin1String("DROPPED"))
            return send.last;
        QString error;
        const QJsonObject status
            = f->node.call(QStringLiteral("tx.getStatus"), QJsonArray { send.hash }, &error).toObject();
        const QString word = status.value(QStringLiteral("status")).toString();
        Expected e;
        const auto reserved = [&] {
            e.ledger = QStringList { QStringLiteral("FEE_RESERVED %1").arg(-send.fee),
                QStringLiteral("PENDING_OUT %1").arg(-send.amount) };
        };
        if (word == QLatin1String("pending")) {
            e.state = QStringLiteral("MEMPOOL");
            reserved();
        } else if (word == QLatin1String("dropped")) {
            e.state = QStringLiteral("DROPPED");
            e.failureReason = status.value(QStringLiteral("reason")).toString();
        } else if (word == QLatin1String("not_found")) {
            if (send.last.state == QLatin1String("CONFIRMED") || send.last.state == QLatin1String("REORGED")) {
                e.state = QStringLiteral("DROPPED");
                e.failureReason = QStringLiteral("Reorg: transaction not in new chain");
            } else {
                e = send.last;
            }
        } else {
            const qint64 height = status.value(QStringLiteral("blockNumber")).toInteger(-1);
            e.blockHeight = height;
            e.blockHash = status.value(QStringLiteral("blockHash")).toString();
            e.confirmations = int(head - height + 1);
            e.state = e.confirmations >= kThreshold ? QStringLiteral("FINAL") : QStringLiteral("CONFIRMED");
        }
        return e;
    }

    Expected held(const QString& hash)
    {
        const WalletTx row = f->row(hash);
        Expected e;
        e.state = row.state;
        e.failureReason = row.failureReason;
        if (row.state == QLatin1String("CONFIRMED") || row.state == QLatin1String("FINAL")) {
            e.blockHeight = row.blockHeight;
            e.blockHash = row.blockHash;
            e.confirmations = row.confirmations;
        }
        for (const LedgerEntry& entry : f->database->getLedgerEntries(hash))
            e.ledger << QStringLiteral("%1 %2").arg(entry.type).arg(entry.delta);
        e.ledger.sort();
        return e;
    }

    static bool matches(const Expected& model, const Expected& wallet)
    {
        if (model.state != wallet.state || model.ledger != wallet.ledger)
            return false;
        if (model.state == QLatin1String("DROPPED"))
            return model.failureReason == wallet.failureReason;
        if (model.state == QLatin1String("CONFIRMED"))
            return model.blockHeight == wallet.blockHeight && model.blockHash == wallet.blockHash
                && model.confirmations == wallet.confirmations;
        if (model.state == QLatin1String("FINAL"))
            // The block of a final row is where it became final; it cannot have moved since.
            return model.blockHash.isEmpty() || model.blockHash == wallet.blockHash;
        return true;
    }

    QString snapshot()
    {
        QStringList lines;
        for (const Send& send : qAsConst(m_sends))
            lines << describe(held(send.hash));
        return lines.join(QLatin1Char('\n'));
    }

    // Ticks until a tick changes nothing in the database (at most a few: every move takes one or two).
    void settle()
    {
        QString before = snapshot();
        for (int i = 0; i < 4; ++i) {
            f->tick();
            const QString after = snapshot();
            if (after == before)
                return;
            before = after;
        }
    }

    QString step(QRandomGenerator& random)
    {
        const qint64 head = f->head();
        const int roll = random.bounded(100);
        if (roll < 30) {
            qint64 fee = 0;
            const qint64 amount = 1'000'000'000 + random.bounded(1000);
            const QString hash = f->send(amount, 1 + random.bounded(3), &fee);
            if (hash.isEmpty())
                return QStringLiteral("send failed");
            f->record(hash, QStringLiteral("BROADCAST"), amount, fee);
            f->monitor->trackTransaction(hash, QStringLiteral("out"));
            Send send { hash, amount, fee, {} };
            send.last.state = QStringLiteral("BROADCAST");
            m_sends << send;
            return QStringLiteral("send %1").arg(hash.left(12));
        }
        if (roll < 58) {
            const int blocks = 1 + random.bounded(3);
            f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), blocks } });
            return QStringLiteral("mine %1").arg(blocks);
        }
        if (roll < 83 && head >= 1) {
            const int depth = 1 + random.bounded(int(qMin<qint64>(kMaxReorgDepth, head)));
            const QString mode = kReorgModes.at(random.bounded(kReorgModes.size()));
            const int shift = random.bounded(3);
            f->dev(QStringLiteral("dev.reorg"),
                { { QStringLiteral("depth"), depth }, { QStringLiteral("mode"), mode },
                    { QStringLiteral("shift"), shift } });
            return QStringLiteral("reorg depth %1 %2 shift %3").arg(depth).arg(mode).arg(shift);
        }
        if (roll < 92) {
            QStringList pending;
            for (const Send& send : qAsConst(m_sends)) {
                QString error;
                const QJsonObject status
                    = f->node.call(QStringLiteral("tx.getStatus"), QJsonArray { send.hash }, &error).toObject();
                if (status.value(QStringLiteral("status")).toString() == QLatin1String("pending"))
                    pending << send.hash;
            }
            if (pending.isEmpty())
                return QStringLiteral("nothing to evict");
            const QString hash = pending.at(random.bounded(pending.size()));
            f->dev(QStringLiteral("dev.evict"),
                { { QStringLiteral("hash"), hash }, { QStringLiteral("reason"), QStringLiteral("evicted by test") } });
            return QStringLiteral("evict %1").arg(hash.left(12));
        }
        f->restart();
        return QStringLiteral("restart");
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<MonitorFixture>();
        QString error;
        QVERIFY2(f->setUp(&error), qPrintable(error));
        m_sends.clear();
        m_log.clear();
    }

    void cleanup()
    {
        // Printed past the test library's cap on messages, which the monitor's own warnings reach in a long run.
        if (QTest::currentTestFailed())
            std::fprintf(stderr, "steps:\n%s\n", qPrintable(m_log.join(QLatin1Char('\n'))));
        f.reset();
    }

    void walletFollowsTheChain()
    {
        QRandomGenerator random(Robustness::seed());
        const int steps = Robustness::cases(30, 400);
        f->monitor->start();
        f->dev(QStringLiteral("dev.mine"), { { QStringLiteral("blocks"), 2 } });
        int reorgs = 0;
        for (int i = 0; i < steps; ++i) {
            const QString what = step(random);
            m_log << QStringLiteral("%1: %2").arg(i).arg(what);
            reorgs += what.startsWith(QLatin1String("reorg")) ? 1 : 0;
            settle();
            const qint64 head = f->head();
            for (Send& send : m_sends) {
                const Expected expected = model(send, head);
                const Expected wallet = held(send.hash);
                QVERIFY2(matches(expected, wallet),
                    qPrintable(QStringLiteral("step %1 (%2), send %3:\n  model  %4\n  wallet %5")
                                   .arg(i)
                                   .arg(what, send.hash, describe(expected), describe(wallet))));
                send.last = wallet;
            }
            const QString check = f->sqliteCheck();
            QVERIFY2(check.isEmpty(), qPrintable(QStringLiteral("step %1 (%2): %3").arg(i).arg(what, check)));
        }
        QStringList states;
        for (const Send& send : qAsConst(m_sends))
            states << send.last.state;
        Robustness::report(QStringLiteral("%1 steps, %2 reorganisations, %3 sends; final states: %4")
                               .arg(steps)
                               .arg(reorgs)
                               .arg(m_sends.size())
                               .arg(states.join(QLatin1Char(' '))));
    }
};

SOLVANE_TEST(TestReorganisationProperty)
#include "TestReorganisationProperty.moc"
