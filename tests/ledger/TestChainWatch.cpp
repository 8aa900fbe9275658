/*
 * Tests ChainWatch and PollSchedule with data-driven Qt Test slots. ChainWatch is checked on
 * confirmation counts near the integer limits, on the rule that a verified head stops counting
 * once any block is recorded or replaced after the pass, on reading the head from a node's JSON
 * reply, and on a remembered count. PollSchedule is checked on back-off, on which of its two
 * timers runs, on reporting a lost and restored connection, and on idle fast polling. Each
 * ChainWatch test builds it over a local block map. Each PollSchedule test builds a fresh
 * Schedule, so no timers or counters carry over between tests.
 */
#include "TestRegistry.h"

#include "ledger/ChainWatch.h"
#include "ledger/PollSchedule.h"

#include <QJsonObject>
#include <QTest>
#include <QTimer>

#include <functional>
#include <limits>

namespace {
using WatchSteps = std::function<void(ChainWatch& watch)>;
} // namespace

// Registers the step lambdas as a metatype, so they can be a data column that QFETCH reads back.
Q_DECLARE_METATYPE(WatchSteps)

class TestChainWatch : public QObject
{
    Q_OBJECT

private:
    // The members a monitor lends its schedule.
    struct Schedule {
        // Parent of both timers, so they are deleted along with the Schedule.
        QObject owner;
        QTimer* pollTimer = new QTimer(&owner);
        QTimer* fastPollTimer = new QTimer(&owner);
        bool running = false;
        int pollInterval = PollSchedule::kDefaultPollIntervalMs;
        int fastPollInterval = PollSchedule::kDefaultFastPollIntervalMs;
        int consecutiveErrors = 0;
        bool connectionLost = false;
        qint64 lastActivityTime = 0;
        // Declared last so that every member it is built from is initialised before it.
        PollSchedule schedule { { pollTimer, fastPollTimer, running, pollInterval, fastPollInterval, consecutiveErrors,
            connectionLost, lastActivityTime } };
    };

private Q_SLOTS:
    void confirmationsFollowTheHead_data()
    {
        QTest::addColumn<qint64>("head");
        QTest::addColumn<qint64>("block");
        QTest::addColumn<int>("confirmations");

        // The last three rows use the 64-bit extremes, where the difference between head and block
        // no longer fits an int.
        const qint64 maxHeight = std::numeric_limits<qint64>::max();
        QTest::newRow("block is the head") << qint64(100) << qint64(100) << 1;
        // Confirmations are the head minus the block plus one: 109 - 100 + 1 = 10.
        QTest::newRow("nine above") << qint64(109) << qint64(100) << 10;
        QTest::newRow("genesis block") << qint64(0) << qint64(0) << 1;
        // 99 - 100 + 1 = 0: a block above the head has no confirmations.
        QTest::newRow("block above the head") << qint64(99) << qint64(100) << 0;
        QTest::newRow("span beyond int") << maxHeight - 1 << qint64(0) << std::numeric_limits<int>::max();
        // Here head - block + 1 would overflow qint64, yet the result must still clamp to INT_MAX.
        QTest::newRow("span at the 64-bit limit") << maxHeight << qint64(0) << std::numeric_limits<int>::max();
        // A span far below zero clamps to INT_MIN.
        QTest::newRow("far below") << qint64(0) << maxHeight << std::numeric_limits<int>::min();
    }

    void confirmationsFollowTheHead()
    {
        QFETCH(qint64, head);
        QFETCH(qint64, block);
        QFETCH(int, confirmations);
        QCOMPARE(ChainWatch::confirmationsAt(head, block), confirmations);
    }

    // Which steps leave the recorded blocks verified at head 120/"h120": a pass that asked about every
    // block at that head counts only while no block was recorded or replaced after it.
    void verifiedOnlyWhileNothingChanged_data()
    {
        QTest::addColumn<WatchSteps>("steps");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<QList<qint64>>("heights");

        const ChainBlock head { 120, QStringLiteral("h120") };
        // The generation is read after the block is recorded, so the pass covers it.
        QTest::newRow("verified at this head") << WatchSteps([head](ChainWatch& watch) {
            watch.recordBlock(100, QStringLiteral("a"));
            watch.markVerified(head, watch.generation());
        }) << true << QList<qint64> { 100 };
        // Recording the same hash again at the same height must not advance the generation.
        QTest::newRow("same block recorded again changes nothing") << WatchSteps([head](ChainWatch& watch) {
            watch.recordBlock(100, QStringLiteral("a"));
            watch.markVerified(head, watch.generation());
            watch.recordBlock(100, QStringLiteral("a"));
        }) << true << QList<qint64> { 100 };
        QTest::newRow("block replaced at its height") << WatchSteps([head](ChainWatch& watch) {
            watch.recordBlock(100, QStringLiteral("a"));
            watch.markVerified(head, watch.generation());
            watch.recordBlock(100, QStringLiteral("b"));
        }) << false << QList<qint64> { 100 };
        QTest::newRow("new block recorded") << WatchSteps([head](ChainWatch& watch) {
            watch.recordBlock(100, QStringLiteral("a"));
            watch.markVerified(head, watch.generation());
            watch.recordBlock(101, QStringLiteral("c"));
        }) << false << QList<qint64> { 100, 101 };
        // The generation is taken before the block is recorded, so the pass is stale.
        QTest::newRow("pass began before a block was recorded") << WatchSteps([head](ChainWatch& watch) {
            const quint64 before = watch.generation();
            watch.recordBlock(100, QStringLiteral("a"));
            watch.markVerified(head, before);
        }) << false << QList<qint64> { 100 };
        QTest::newRow("chain moved under a transaction") << WatchSteps([head](ChainWatch& watch) {
            watch.recordBlock(100, QStringLiteral("a"));
            watch.markVerified(head, watch.generation());
            watch.chainMoved();
        }) << false << QList<qint64> { 100 };
        // A head with an empty hash is unknown and is never marked as verified.
        QTest::newRow("unknown head never counts") << WatchSteps([](ChainWatch& watch) {
            watch.markVerified(ChainBlock { 120, QString() }, watch.generation());
        }) << false << QList<qint64> {};
        // Neither call records anything: height -1 and an empty hash are both rejected, so the
        // earlier mark still holds.
        QTest::newRow("block without hash or height is not recorded") << WatchSteps([head](ChainWatch& watch) {
            watch.markVerified(head, watch.generation());
            watch.recordBlock(-1, QStringLiteral("a"));
            watch.recordBlock(100, QString());
        }) << true << QList<qint64> {};
        // Forgetting block "a" removes height 100 and leaves 101 recorded.
        QTest::newRow("forgotten block that was left") << WatchSteps([head](ChainWatch& watch) {
            watch.recordBlock(100, QStringLiteral("a"));
            watch.recordBlock(101, QStringLiteral("c"));
            watch.forgetBlock(ChainBlock { 100, QStringLiteral("a") });
            watch.markVerified(head, watch.generation());
        }) << true << QList<qint64> { 101 };
        // Forgetting by the old hash "a" leaves block "b", which replaced it at height 100.
        QTest::newRow("re-mined block at the height is kept") << WatchSteps([head](ChainWatch& watch) {
            watch.recordBlock(100, QStringLiteral("a"));
            watch.recordBlock(100, QStringLiteral("b"));
            watch.forgetBlock(ChainBlock { 100, QStringLiteral("a") });
            watch.markVerified(head, watch.generation());
        }) << true << QList<qint64> { 100 };
    }

    void verifiedOnlyWhileNothingChanged()
    {
        QFETCH(WatchSteps, steps);
        QFETCH(bool, verified);
        QFETCH(QList<qint64>, heights);

        QMap<qint64, ChainBlock> blocks;
        ChainWatch watch(blocks);
        steps(watch);
        QCOMPARE(watch.verifiedAt(ChainBlock { 120, QStringLiteral("h120") }), verified);
        // Being verified at one head never carries over to another head.
        QVERIFY(!watch.verifiedAt(ChainBlock { 121, QStringLiteral("h121") }));
        QCOMPARE(watch.recordedHeights(), heights);
    }

    void headReadFromTheNodesReply_data()
    {
        QTest::addColumn<QJsonObject>("head");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<qint64>("height");
        QTest::addColumn<QString>("hash");

        QTest::newRow("number and hash") << QJsonObject { { "height", 120 }, { "hash", "h120" } } << true << qint64(120)
                                         << "h120";
        QTest::newRow("decimal text") << QJsonObject { { "height", "120" }, { "hash", "h120" } } << true << qint64(120)
                                      << "h120";
        QTest::newRow("genesis") << QJsonObject { { "height", 0 }, { "hash", "g" } } << true << qint64(0) << "g";
        // The reply is usable, but a negative height reads as -1, so the head is not a known
        // block.
        QTest::newRow("negative height: no block")
            << QJsonObject { { "height", -3 }, { "hash", "h" } } << true << qint64(-1) << "h";
        // With no height at all, readHeadHeight reports the reply as unusable.
        QTest::newRow("no height") << QJsonObject { { "hash", "h" } } << false << qint64(-1) << "h";
        // A hash that is not a string reads as empty.
        QTest::newRow("hash not a text") << QJsonObject { { "height", 7 }, { "hash", 7 } } << true << qint64(7)
                                         << QString();
        QTest::newRow("empty reply") << QJsonObject() << false << qint64(-1) << QString();
    }

    void headReadFromTheNodesReply()
    {
        QFETCH(QJsonObject, head);
        QFETCH(bool, usable);
        QFETCH(qint64, height);
        QFETCH(QString, hash);

        qint64 read = -99;
        QCOMPARE(ChainWatch::readHeadHeight(head, &read), usable);
        const ChainBlock block = ChainWatch::headOf(head);
        QCOMPARE(block.height, height);
        QCOMPARE(block.hash, hash);
        QCOMPARE(block.isKnown(), height >= 0 && !hash.isEmpty());
    }

    void countRememberedUntilAnythingDiffers()
    {
        QMap<qint64, ChainBlock> blocks;
        ChainWatch watch(blocks);
        // Before rememberCount is called, no triple counts as unchanged.
        QVERIFY(!watch.countUnchanged(0, 10, 0));
        watch.rememberCount(120, 10, 7);
        QVERIFY(watch.countUnchanged(120, 10, 7));
        // A change in any one of the three values breaks the match.
        QVERIFY(!watch.countUnchanged(121, 10, 7));
        QVERIFY(!watch.countUnchanged(120, 12, 7));
        QVERIFY(!watch.countUnchanged(120, 10, 8));
        watch.forgetCount();
        QVERIFY(!watch.countUnchanged(120, 10, 7));
    }

    void backoffDoublesUpToAMinute_data()
    {
        QTest::addColumn<int>("pollInterval");
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("backoff");

        // The expected values double from the interval on each further failure, up to 60000:
        // 10000, 20000, 40000, then 80000 capped to 60000.
        QTest::newRow("first failure: the interval") << 10000 << 1 << qint64(10000);
        QTest::newRow("second: doubled") << 10000 << 2 << qint64(20000);
        QTest::newRow("third") << 10000 << 3 << qint64(40000);
        QTest::newRow("fourth: capped") << 10000 << 4 << qint64(60000);
        QTest::newRow("very many: capped, no overflow") << 10000 << std::numeric_limits<int>::max() << qint64(60000);
        // Intervals below 1 act as 1: zero gives 1 at the first failure, and -5 gives 1, 2, 4 by
        // the third.
        QTest::newRow("zero interval never backs off to zero") << 0 << 1 << qint64(1);
        QTest::newRow("negative interval") << -5 << 3 << qint64(4);
        QTest::newRow("interval above the cap") << 120000 << 1 << qint64(60000);
    }

    void backoffDoublesUpToAMinute()
    {
        QFETCH(int, pollInterval);
        QFETCH(int, failures);
        QFETCH(qint64, backoff);

        Schedule s;
        s.schedule.setPollInterval(pollInterval);
        QCOMPARE(s.schedule.backoffMs(failures), backoff);
    }

    void oneTimerRunsAtATime()
    {
        Schedule s;
        PollSchedule& schedule = s.schedule;
        QTimer* normal = s.pollTimer;
        QTimer* fast = s.fastPollTimer;

        // The schedule is not running yet, so switching starts no timer.
        schedule.switchToFast();
        QVERIFY(!normal->isActive() && !fast->isActive()); // stopped: nothing starts

        // A normal start runs only the normal timer, at its default interval.
        schedule.start(false, 0);
        QVERIFY(normal->isActive() && !fast->isActive());
        QCOMPARE(normal->interval(), 10000);
        // Switching stops one timer before starting the other, so both never run at once.
        schedule.switchToFast();
        QVERIFY(!normal->isActive() && fast->isActive());
        QCOMPARE(fast->interval(), 2000);
        schedule.switchToNormal();
        QVERIFY(normal->isActive() && !fast->isActive());
        schedule.stop();
        QVERIFY(!normal->isActive() && !fast->isActive());
    }

    void connectionLostOnceAndRestored()
    {
        Schedule s;
        PollSchedule& schedule = s.schedule;
        schedule.start(true, 0);
        int failures = 0;
        QList<bool> lost;
        // Four failures, each followed by a back-off.
        for (int i = 0; i < 4; ++i) {
            lost << schedule.recordFailure(&failures);
            schedule.backOff(failures);
        }
        // Only the third failure reports the loss, and the fourth does not report it again.
        QCOMPARE(lost, (QList<bool> { false, false, true, false }));
        QCOMPARE(failures, 4);
        // The running (fast) timer carries the back-off of the normal interval.
        QCOMPARE(s.fastPollTimer->interval(), 60000);
        // Only the first success after the loss reports the restoration.
        QVERIFY(schedule.recordSuccess());
        QVERIFY(!schedule.recordSuccess());
        // A success leaves the stretched interval in force.
        QCOMPARE(s.fastPollTimer->interval(), 60000);
        // After a success the failure count starts again at 1, and no loss is reported.
        QVERIFY(!schedule.recordFailure(&failures));
        QCOMPARE(failures, 1);
    }

    void fastPollingIdleAfterAMinute()
    {
        Schedule s;
        PollSchedule& schedule = s.schedule;
        // Activity starts at 1000, so idleness begins strictly after 60000 ms more.
        schedule.start(true, 1000);
        // 61000 - 1000 is exactly 60000, which is not yet idle.
        QVERIFY(!schedule.fastPollingIdle(61000));
        QVERIFY(schedule.fastPollingIdle(61001));
        // New activity moves the start: 121000 - 61000 = 60000, again not idle.
        schedule.markActivity(61000);
        QVERIFY(!schedule.fastPollingIdle(121000));
    }
};

SOLVANE_TEST(TestChainWatch)
#include "TestChainWatch.moc"
