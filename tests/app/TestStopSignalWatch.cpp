#include "TestRegistry.h"

#include "app/StopSignalWatch.h"

#include <QCoreApplication>
#include <QList>
#include <QTest>
#include <QThread>

#include <csignal>
#include <pthread.h>
#include <unistd.h>

// The signals that ask the wallet to stop come to the GUI thread as one Qt signal each, from whichever
// thread the kernel picked to run the handler; nothing else about the process's signals changes: one that
// was ignored stays ignored, and the handlers that were there before the watch come back after it.
namespace {
const int kWaitMs = 30000;

void earlierHandler(int /*signal*/) { }

struct sigaction dispositionOf(int signal)
{
    struct sigaction current = {};
    ::sigaction(signal, nullptr, &current);
    return current;
}

// The signal, raised in a thread of its own: the handler runs there, away from the GUI thread.
void raiseInAnotherThread(int signal)
{
    QThread* thread = QThread::create([signal] { ::pthread_kill(::pthread_self(), signal); });
    thread->start();
    thread->wait();
    delete thread;
}
} // namespace

class TestStopSignalWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // As a wallet started from a terminal has them, whatever started this test.
        for (int signal : { SIGTERM, SIGHUP, SIGINT })
            ::signal(signal, SIG_DFL);
    }

    void eachSignalComesOnTheGuiThread_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("inAnotherThread");
        QTest::addColumn<int>("times");
        QTest::newRow("SIGTERM (a logout, kill)") << int(SIGTERM) << false << 1;
        QTest::newRow("SIGHUP (the terminal closed)") << int(SIGHUP) << false << 1;
        QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT) << false << 1;
        QTest::newRow("SIGTERM handled in a pool thread") << int(SIGTERM) << true << 1;
        QTest::newRow("SIGINT twice before the loop turns") << int(SIGINT) << false << 2;
    }

    void eachSignalComesOnTheGuiThread()
    {
        QFETCH(int, signal);
        QFETCH(bool, inAnotherThread);
        QFETCH(int, times);
        StopSignalWatch watch;
        QVERIFY(watch.isWatching());
        QList<int> seen;
        bool allOnGuiThread = true;
        connect(&watch, &StopSignalWatch::stopRequested, this, [&](int number) {
            seen << number;
            allOnGuiThread = allOnGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        for (int i = 0; i < times; ++i) {
            if (inAnotherThread)
                raiseInAnotherThread(signal);
            else
                QCOMPARE(::kill(::getpid(), signal), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), times, kWaitMs);
        QCOMPARE(seen, QList<int>(times, signal));
        QVERIFY(allOnGuiThread);
    }

    // A wallet started in the background of a script ignores SIGINT, as such programs do; it keeps doing so.
    void ignoredSignalStaysIgnored()
    {
        const struct sigaction before = dispositionOf(SIGINT);
        ::signal(SIGINT, SIG_IGN);
        {
            StopSignalWatch watch;
            QVERIFY(watch.isWatching());
            QVERIFY(dispositionOf(SIGINT).sa_handler == SIG_IGN);
            QVERIFY(dispositionOf(SIGTERM).sa_handler != SIG_DFL);
        }
        QVERIFY(dispositionOf(SIGINT).sa_handler == SIG_IGN);
        ::sigaction(SIGINT, &before, nullptr);
    }

    void earlierHandlersComeBack()
    {
        const struct sigaction before = dispositionOf(SIGHUP);
        ::signal(SIGHUP, earlierHandler);
        {
            StopSignalWatch watch;
            QVERIFY(watch.isWatching());
            QVERIFY(dispositionOf(SIGHUP).sa_handler != earlierHandler);
        }
        QVERIFY(dispositionOf(SIGHUP).sa_handler == earlierHandler);
        QVERIFY(dispositionOf(SIGTERM).sa_handler == SIG_DFL);
        ::sigaction(SIGHUP, &before, nullptr);
    }

    // A second watch would take the handler from the first and give it back to nobody when it goes.
    void secondWatchLeavesTheFirstInCharge()
    {
        StopSignalWatch first;
        QList<int> seen;
        connect(&first, &StopSignalWatch::stopRequested, this, [&](int number) { seen << number; });
        {
            StopSignalWatch second;
            QVERIFY(!second.isWatching());
        }
        QCOMPARE(::kill(::getpid(), SIGTERM), 0);
        QTRY_COMPARE_WITH_TIMEOUT(seen, QList<int> { SIGTERM }, kWaitMs);
    }
};

SOLVANE_TEST(TestStopSignalWatch)
#include "TestStopSignalWatch.moc"
