/*
 * Tests WalletStoreLock against the lock taken by the Python bridge on the same store, using
 * python processes run with -c. kProbe tries flock on "<store>.lock" without waiting and prints
 * whether the lock is free, and kHolder holds the bridge's StoreLock until told to let go. Cases
 * check which lock modes block each other across the two languages, that the lock file is created
 * with mode 0600, that the lock is released when the object is destroyed, that waiting gives up
 * after its timeout with a fixed message, and that an unusable lock path is reported.
 */
#include "TestRegistry.h"

#include "wallet/WalletStoreLock.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {
// Holds the bridge's own lock (python/solvane/storefile.py) until a line comes on its input, and then for
// the given seconds more.
const char kHolder[] = R"(
import sys, time
sys.path.insert(0, sys.argv[1])
from solvane.storefile import StoreLock
with StoreLock(sys.argv[2], True):
    print("held", flush=True)
    sys.stdin.readline()
    time.sleep(float(sys.argv[3]))
)";

// Tries the bridge's lock without waiting; prints "free" or "busy".
const char kProbe[] = R"(
import fcntl, os, sys
fd = os.open(sys.argv[1] + ".lock", os.O_RDWR | os.O_CREAT, 0o600)
try:
    fcntl.flock(fd, (fcntl.LOCK_EX if sys.argv[2] == "exclusive" else fcntl.LOCK_SH) | fcntl.LOCK_NB)
    print("free")
except BlockingIOError:
    print("busy")
)";

QString python()
{
    // SOLVANE_PYTHON and SOLVANE_SOURCE_DIR must be string literals from the build, since both are
    // pasted into QStringLiteral.
    return QStringLiteral(SOLVANE_PYTHON);
}

QString bridgeTree()
{
    return QStringLiteral(SOLVANE_SOURCE_DIR "/python");
}

QString probe(const QString& store, const QString& mode)
{
    QProcess process;
    process.start(python(), { QStringLiteral("-c"), QString::fromLatin1(kProbe), store, mode });
    // A probe that has not exited within 10 s returns "timeout", which matches no expected row.
    if (!process.waitForFinished(10000))
        return QStringLiteral("timeout");
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}
} // namespace

class TestWalletStoreLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bridgeSeesOurLock_data()
    {
        QTest::addColumn<int>("ours");
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QString>("expected");
        QTest::newRow("exclusive blocks a reader") << int(WalletStoreLock::Mode::Exclusive) << "shared"
                                                   << "busy";
        QTest::newRow("exclusive blocks a writer") << int(WalletStoreLock::Mode::Exclusive) << "exclusive"
                                                   << "busy";
        QTest::newRow("shared admits a reader") << int(WalletStoreLock::Mode::Shared) << "shared"
                                                << "free";
        QTest::newRow("shared blocks a writer") << int(WalletStoreLock::Mode::Shared) << "exclusive"
                                                << "busy";
    }

    void bridgeSeesOurLock()
    {
        QFETCH(int, ours);
        QFETCH(QString, theirs);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString store = dir.filePath(QStringLiteral("wallets.json"));
        {
            WalletStoreLock lock(store, WalletStoreLock::Mode(ours));
            QVERIFY2(lock.isLocked(), qPrintable(lock.errorString()));
            QCOMPARE(probe(store, theirs), expected);
            // The stat buffer is zero-initialised before the call fills it.
            struct stat info {
            };
            QCOMPARE(::stat(QFile::encodeName(WalletStoreLock::lockFilePath(store)).constData(), &info), 0);
            // Only the permission bits are compared, so the file type bits in st_mode do not
            // matter.
            QCOMPARE(info.st_mode & 0777, mode_t(0600));
        }
        // Once the lock object leaves its block, the same probe must find the lock free.
        QCOMPARE(probe(store, theirs), QStringLiteral("free"));
    }

    void waitsBoundedForTheBridge()
    {
        QTemporaryDir dir;
        const QString store = dir.filePath(QStringLiteral("wallets.json"));
        QProcess holder;
        holder.start(python(),
            { QStringLiteral("-c"), QString::fromLatin1(kHolder), bridgeTree(), store, QStringLiteral("0.3") });
        // Waiting for "held" ensures the bridge owns the lock before the C++ side tries for it.
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

        // The holder keeps the lock until it reads a line, so a 200 ms wait must fail.
        WalletStoreLock refused(store, WalletStoreLock::Mode::Shared, 200);
        QVERIFY(!refused.isLocked());
        QCOMPARE(refused.errorString(),
            QStringLiteral("The wallet store is busy: another wallet operation did not finish."));

        // Released while we wait: the lock is ours once the holder lets go.
        holder.write("go\n");
        QVERIFY(holder.waitForBytesWritten(10000));
        WalletStoreLock taken(store, WalletStoreLock::Mode::Exclusive, 10000);
        QVERIFY2(taken.isLocked(), qPrintable(taken.errorString()));
        QVERIFY(holder.waitForFinished(10000));
    }

    void unusableLockFileIsReported()
    {
        QTemporaryDir dir;
        // The lock file cannot be created in a folder that does not exist, so locking fails at
        // once with the prefixed error text.
        const QString store = dir.filePath(QStringLiteral("missing-folder/wallets.json"));
        WalletStoreLock lock(store, WalletStoreLock::Mode::Exclusive, 100);
        QVERIFY(!lock.isLocked());
        QVERIFY(lock.errorString().startsWith(QStringLiteral("Cannot lock the wallet store (")));
    }
};

SOLVANE_TEST(TestWalletStoreLock)
#include "TestWalletStoreLock.moc"
