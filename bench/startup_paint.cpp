// Start to first paint of the whole wallet (offscreen, one process per run) on a store of 100 and of 1,000
// accounts, against a bare QMainWindow of the same size that makes one bridge call ("list_wallets" on the
// same store) before it is shown, in alternating pairs (goals: at most 1.5x at 100 accounts, at most 2x at
// 1,000; peak RSS at most 1.5x of the bare window's). Each side runs in a child process of this program; the
// time is taken from the start of the child to the end of its window's first paint. The peak RSS is the
// child's own, read after it has run on for a while past the paint, so the start-up work that follows the
// paint counts. Run it under tests/harness/with-devnet so that the wallet's fixed endpoint answers; without
// it the node is simply unreachable.
// Usage: bench_startup_paint [runs] [accounts ...]

#include "DevnetProcess.h"
#include "PairedRuns.h"

#include "app/WalletMain.h"
#include "wallet/SolvaneWalletBackend.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonObject>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

namespace {
constexpr int kDefaultRuns = 3;
constexpr int kSettleMs = 3000;
constexpr int kChildLimitMs = 120000;
constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 680;
constexpr int kBridgeLimitMs = 60000;
constexpr double kGoalAt100 = 1.5;
constexpr double kGoalAbove100 = 2.0;
constexpr double kRssGoal = 1.5;

long peakRssKb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Notes the first paint of a main window, then reports once that paint pass is over, runs on for a while
// and reports the peak RSS before it ends the event loop.
class PaintWatch : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_seen || event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        if (!qobject_cast<QMainWindow*>(static_cast<QWidget*>(watched)->window()))
            return false;
        m_seen = true;
        QMetaObject::invokeMethod(
            qApp,
            [] {
                std::printf("painted\n");
                std::fflush(stdout);
                QTimer::singleShot(kSettleMs, qApp, [] {
                    std::printf("rss %ld\n", peakRssKb());
                    std::fflush(stdout);
                    QCoreApplication::quit();
                });
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    bool m_seen = false;
};

int runChild(const char* mode, int argc, char** argv)
{
    QApplication app(argc, argv);
    PaintWatch watch;
    app.installEventFilter(&watch);
    if (std::strcmp(mode, "--wallet") == 0)
        return walletMain(argc, argv);

    SolvaneWalletBackend backend;
    backend.setWalletFile(QDir(qEnvironmentVariable("SOLVANE_WALLET_DATA_DIR")).filePath("wallets.json"));
    const QJsonObject reply = backend.call(QStringLiteral("list_wallets"), QJsonObject(), kBridgeLimitMs);
    if (!reply.value(QStringLiteral("ok")).toBool()) {
        std::fprintf(stderr, "list_wallets failed: %s\n", qPrintable(backend.lastError()));
        return 1;
    }
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Solvane Wallet"));
    window.resize(kWindowWidth, kWindowHeight);
    window.show();
    return app.exec();
}

struct Sample {
    double paintMs = -1;
    double rssMb = -1;
};

Sample runOnce(const QString& self, const QString& mode, const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("SOLVANE_WALLET_DATA_DIR"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/share"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Sample sample;
    QElapsedTimer timer;
    timer.start();
    child.start(self, { mode });
    QByteArray output;
    while (child.state() != QProcess::NotRunning || child.bytesAvailable() > 0) {
        if (!child.waitForReadyRead(kChildLimitMs) && child.state() == QProcess::NotRunning && !child.canReadLine())
            break;
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line == "painted")
                sample.paintMs = timer.nsecsElapsed() / 1e6;
            else if (line.startsWith("rss "))
                sample.rssMb = line.mid(4).toDouble() / 1024.0;
        }
        if (timer.elapsed() > kChildLimitMs)
            break;
    }
    if (!child.waitForFinished(kChildLimitMs))
        child.kill();
    child.waitForFinished();
    return sample;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--wallet") == 0 || std::strcmp(argv[1], "--bare") == 0))
        return runChild(argv[1], argc, argv);

    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("SOLVANE_REPO_ROOT"))
        qputenv("SOLVANE_REPO_ROOT", SOLVANE_SOURCE_DIR);
    const int runs = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : kDefaultRuns;
    QList<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes << QByteArray(argv[i]).toInt();
    if (sizes.isEmpty())
        sizes = { 100, 1000 };
    const QString python = SolvaneWalletBackend::findPythonInterpreter();
    const QString self = QCoreApplication::applicationFilePath();

    for (const int accounts : sizes) {
        QTemporaryDir home;
        QDir().mkpath(home.filePath(QStringLiteral("data")));
        QProcess make;
        make.setProcessEnvironment(DevnetProcess::pythonEnvironment());
        make.start(python,
            { QStringLiteral(SOLVANE_SOURCE_DIR "/bench/make_store.py"), QString::number(accounts),
                home.filePath(QStringLiteral("data/wallets.json")) });
        if (!make.waitForFinished(kChildLimitMs) || make.exitCode() != 0) {
            std::fprintf(stderr, "make_store.py failed\n");
            return 1;
        }
        runOnce(self, QStringLiteral("--wallet"), home.path()); // warm-up of both, not counted
        runOnce(self, QStringLiteral("--bare"), home.path());
        QList<double> walletRss;
        QList<double> bareRss;
        const PairedRuns::Result paint = PairedRuns::run(
            runs,
            [&] {
                const Sample wallet = runOnce(self, QStringLiteral("--wallet"), home.path());
                walletRss << wallet.rssMb;
                return wallet.paintMs;
            },
            [&] {
                const Sample bare = runOnce(self, QStringLiteral("--bare"), home.path());
                bareRss << bare.rssMb;
                return bare.paintMs;
            });
        if (!paint.ok) {
            std::fprintf(stderr, "a child did not paint\n");
            return 1;
        }
        const double goal = accounts <= 100 ? kGoalAt100 : kGoalAbove100;
        const QByteArray what = QByteArray::number(accounts) + " accounts: start to first paint";
        PairedRuns::print(what.constData(), paint, goal, "a bare QMainWindow after one list_wallets bridge call", "ms");
        const QByteArray rssWhat = QByteArray::number(accounts) + " accounts: peak RSS";
        PairedRuns::print(
            rssWhat.constData(), PairedRuns::fromPairs(walletRss, bareRss), kRssGoal, "the bare window's", "MB");
    }
    return 0;
}
