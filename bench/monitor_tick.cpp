// Cost of the transaction monitor's normal tick on the local devnet node, against bare keep-alive JSON-RPC
// POSTs (one connection, each request sent once the previous answer is in) of the requests that tick cannot
// do without, to the same node. Three cases, each run in alternating pairs (the wallet's tick, then its
// anchors) with its goal, the ratio's median and minimum, and whether the goal was met:
//  1. N tracked transfers, half mined over a few blocks, half pending: a tick with nothing new, against one
//     head query plus one status query per pending transfer (goal: at most 1.5x);
//  2. the same after one new block, against one head query plus one status query per tracked transfer and one
//     block query per block a transfer was mined in (goal: at most 1.5x);
//  3. N transfers that have all gone final: a tick with nothing new, against one head POST (goal: at most 1.5x),
//     with one head query through the wallet's own node client beside it.
// Beside cases 1 and 2, the same requests through a bare QNetworkAccessManager, 12 at once as the monitor has
// them: the network stack every wallet request goes through, which the design fixes; after a block the tick's
// goal against it is at most 1.2x. Each tick's requests are counted by the node and printed per method, with
// the wallet's processor time over the tick.
// Usage: bench_monitor_tick [N] [pairs]   (default 1000 transfers, 9 pairs)

#include "DevnetProcess.h"
#include "PairedRuns.h"

#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "node/SolvaneRpcClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {
const int kDefaultTracked = 1000;
const int kDefaultPairs = 9;
const double kPostsGoal = 1.5;
const double kManagerGoal = 1.2;
// Cases 1 and 2 mine a block per pair: their mined transfers must never reach the threshold.
const int kUnreachedThreshold = 1000000;
const int kSetupLimitMs = 600000;
const int kIdleIntervalMs = 3600000;
const int kThreshold = 10;
// An idle tick over settled transfers is a single request: its pairs are that many times more, to rise above
// the timer's noise.
const int kSettledRepeats = 20;
const int kChecksInFlight = 12; // as the monitor has them out

struct Chain {
    QStringList mined;
    QStringList pending;
    qint64 amount = 0;
    qint64 feeReserve = 0;
};

bool putOnChain(const DevnetProcess& node, int mined, int pending, int seedBase, Chain* chain)
{
    QProcess script;
    script.setProcessEnvironment(DevnetProcess::pythonEnvironment());
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(DevnetProcess::python(),
        { DevnetProcess::sourceDir() + QStringLiteral("/bench/monitor_tick_chain.py"), node.url(),
            QString::number(mined), QString::number(pending), QString::number(seedBase) });
    if (!script.waitForFinished(kSetupLimitMs) || script.exitCode() != 0)
        return false;
    const QJsonObject made = QJsonDocument::fromJson(script.readAllStandardOutput()).object();
    for (const QJsonValue& hash : made.value(QLatin1String("mined")).toArray())
        chain->mined << hash.toString();
    for (const QJsonValue& hash : made.value(QLatin1String("pending")).toArray())
        chain->pending << hash.toString();
    chain->amount = made.value(QStringLiteral("amount")).toInteger();
    chain->feeReserve = made.value(QStringLiteral("fee_reserve")).toInteger();
    return chain->mined.size() == mined && chain->pending.size() == pending;
}

// Recorded as the send screen records a transfer whose broadcast went out: with its reservation.
void record(WalletDatabase* database, const Chain& chain)
{
    for (const QString& hash : chain.mined + chain.pending) {
        WalletTx tx;
        tx.txid = hash;
        tx.direction = QStringLiteral("out");
        tx.fromAccountId = QStringLiteral("bench-account");
        tx.toAddress = QStringLiteral("slvn1benchrecipient");
        tx.amount = chain.amount;
        tx.fee = chain.feeReserve;
        tx.state = QStringLiteral("BROADCAST");
        tx.rawTx = QByteArray(1500, '\x5a');
        database->applyTransactionState(tx, WalletDatabase::RowWrite::Insert);
    }
}

double processCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

QByteArray envelope(const QString& method, const QJsonArray& params, int id)
{
    const QJsonObject request { { QStringLiteral("jsonrpc"), QStringLiteral("2.0") },
        { QStringLiteral("method"), method }, { QStringLiteral("params"), params }, { QStringLiteral("id"), id } };
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

QList<QByteArray> bodies(const QStringList& statusHashes, const QList<qint64>& blockHeights)
{
    QList<QByteArray> result { envelope(QStringLiteral("chain.getHead"), QJsonArray(), 1) };
    for (const QString& hash : statusHashes)
        result << envelope(QStringLiteral("tx.getStatus"), QJsonArray { hash }, int(result.size()) + 1);
    for (const qint64 height : blockHeights)
        result << envelope(QStringLiteral("chain.getBlockByNumber"), QJsonArray { QString::number(height), false },
            int(result.size()) + 1);
    return result;
}

// The POSTs on one kept-alive connection. Sequential: each request leaves once the previous answer is
// complete. Pipelined: every request is written at once and the answers are read as they come.
double barePostsMs(const QUrl& url, const QList<QByteArray>& posts, bool pipelined)
{
    QTcpSocket socket;
    socket.connectToHost(url.host(), url.port());
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!socket.waitForConnected(5000))
        return -1;
    const auto request = [&url](const QByteArray& body) {
        return "POST " + url.path().toLatin1() + " HTTP/1.1\r\nHost: " + url.host().toLatin1() + ":"
            + QByteArray::number(url.port()) + "\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    QByteArray buffer;
    int next = 0;
    int done = 0;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        buffer += socket.readAll();
        for (;;) {
            const int headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            const int at = buffer.toLower().indexOf("content-length:");
            const int length = buffer.mid(at + 15, buffer.indexOf("\r\n", at) - at - 15).trimmed().toInt();
            if (buffer.size() < headerEnd + 4 + length)
                return;
            buffer.remove(0, headerEnd + 4 + length);
            if (++done == posts.size()) {
                loop.quit();
                return;
            }
            if (next < posts.size())
                socket.write(request(posts.at(next++)));
        }
    });
    while (next < posts.size()) {
        socket.write(request(posts.at(next++)));
        if (!pipelined)
            break;
    }
    loop.exec();
    return clock.nsecsElapsed() / 1e6;
}

// The same POSTs through a bare QNetworkAccessManager, as many at once as the monitor has out: what the network
// stack costs by itself, below which no tick can go. The manager lives across runs, so that its connections are
// kept alive as the wallet's client keeps its own.
double managerPostsMs(
    QNetworkAccessManager& manager, const QUrl& url, const QList<QByteArray>& posts, int inFlight, double* cpuMs)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    int next = 0;
    int done = 0;
    QEventLoop loop;
    std::function<void()> post = [&] {
        QNetworkReply* reply = manager.post(request, posts.at(next++));
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
            reply->readAll();
            reply->deleteLater();
            if (++done == posts.size())
                loop.quit();
            else if (next < posts.size())
                post();
        });
    };
    const double cpuBefore = processCpuMs();
    QElapsedTimer clock;
    clock.start();
    while (next < std::min<int>(inFlight, posts.size()))
        post();
    loop.exec();
    *cpuMs = processCpuMs() - cpuBefore;
    return clock.nsecsElapsed() / 1e6;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

struct Timed {
    double ms = 0;
    double cpu = 0;
};

// One head query through the wallet's own node client, as a tick makes it.
Timed clientHeadMs(SolvaneRpcClient* client, int repeats)
{
    QList<double> times;
    QList<double> cpu;
    for (int i = 0; i < repeats; ++i) {
        QEventLoop loop;
        const double cpuBefore = processCpuMs();
        QElapsedTimer clock;
        clock.start();
        client->getHeadJsonAsync(&loop, [&loop](const QJsonObject&, SolvaneRpcClient::CallOutcome) { loop.quit(); });
        loop.exec();
        times << clock.nsecsElapsed() / 1e6;
        cpu << processCpuMs() - cpuBefore;
    }
    return { median(times), median(cpu) };
}

// One normal tick, timed from the timer's slot until the tick has done all of its work; *cpuMs gets the
// wallet's own processor time over it (every thread of the process, the network manager's included).
double tickMs(TransactionMonitor* monitor, double* cpuMs = nullptr)
{
    QEventLoop loop;
    QObject::connect(monitor, &TransactionMonitor::tickFinished, &loop, &QEventLoop::quit);
    const double cpuBefore = processCpuMs();
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(monitor, "onPollTimer", Qt::DirectConnection);
    if (monitor->isBusy())
        loop.exec();
    const double elapsed = clock.nsecsElapsed() / 1e6;
    if (cpuMs)
        *cpuMs = processCpuMs() - cpuBefore;
    return elapsed;
}

QString countsText(const QJsonObject& counts, int ticks)
{
    QStringList parts;
    int total = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        const int perTick = it.value().toInt() / std::max(1, ticks);
        total += perTick;
        parts << QStringLiteral("%1 %2").arg(perTick).arg(it.key());
    }
    return QStringLiteral("%1 requests per tick (%2)")
        .arg(total)
        .arg(parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", ")));
}

QList<qint64> minedHeights(DevnetProcess& node, const QStringList& hashes)
{
    QSet<qint64> heights;
    for (const QString& hash : hashes) {
        const QJsonObject status = node.call(QStringLiteral("tx.getStatus"), QJsonArray { hash }).toObject();
        heights.insert(status.value(QStringLiteral("blockNumber")).toInteger(-1));
    }
    QList<qint64> sorted(heights.begin(), heights.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

void mine(DevnetProcess& node, int blocks)
{
    node.call(QStringLiteral("dev.mine"), QJsonObject { { QStringLiteral("blocks"), blocks } });
}

// A case's rounds, each one wallet run and its anchors' runs, gathered as PairedRuns results.
struct Rounds {
    PairedRuns::Result posts;
    PairedRuns::Result manager;
    QList<double> cpu;
    QList<double> managerCpu;
    QJsonObject counts;

    void add(double tick, double cpu, double post, double viaManager, double viaManagerCpu)
    {
        for (auto [result, anchor] : { std::pair { &posts, post }, std::pair { &manager, viaManager } }) {
            if (tick < 0 || anchor < 0) {
                result->ok = false;
                continue;
            }
            result->add(tick, anchor);
        }
        this->cpu << cpu;
        managerCpu << viaManagerCpu;
    }
};

// `pairs` rounds of: `before` (a block mined, or nothing; untimed), then one tick and the anchors, the tick
// first in even rounds and last in odd ones (the anchors leave the node as they found it).
Rounds measure(DevnetProcess& node, TransactionMonitor* monitor, int pairs, const std::function<void()>& before,
    const QUrl& url, const QList<QByteArray>& posts, QNetworkAccessManager* manager)
{
    const QJsonObject reset { { QStringLiteral("reset"), true } };
    Rounds rounds;
    for (int i = 0; i < pairs; ++i) {
        if (before)
            before();
        double cpuMs = 0;
        double tick = 0;
        const auto runTick = [&] {
            node.call(QStringLiteral("dev.callCounts"), reset); // what came before is not the tick's
            tick = tickMs(monitor, &cpuMs);
            const QJsonObject counts = node.call(QStringLiteral("dev.callCounts"), reset).toObject();
            for (auto it = counts.begin(); it != counts.end(); ++it)
                rounds.counts.insert(it.key(), rounds.counts.value(it.key()).toInt() + it.value().toInt());
        };
        if (i % 2 == 0)
            runTick();
        const double post = barePostsMs(url, posts, false);
        double managerCpu = 0;
        const double viaManager = manager ? managerPostsMs(*manager, url, posts, kChecksInFlight, &managerCpu) : 1.0;
        if (i % 2 != 0)
            runTick();
        rounds.add(tick, cpuMs, post, viaManager, managerCpu);
    }
    return rounds;
}

void printRequests(const Rounds& rounds, int pairs)
{
    std::printf("  tick:    wallet cpu %.2f ms (median); %s\n", PairedRuns::Result::median(rounds.cpu),
        qPrintable(countsText(rounds.counts, pairs)));
}

void printBeside(const char* what, const Rounds& rounds)
{
    const PairedRuns::Result& result = rounds.manager;
    std::printf("  beside:  %s: %.3f ms (cpu %.2f ms), ratio median %.2fx, min %.2fx\n", what, result.anchorMedian(),
        PairedRuns::Result::median(rounds.managerCpu), result.medianRatio(), result.minRatio());
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int tracked = argc > 1 ? std::max(2, std::atoi(argv[1])) : kDefaultTracked;
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultPairs;
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));

    DevnetProcess node;
    if (!node.start({ QStringLiteral("--block-interval"), QStringLiteral("0") })) {
        std::fprintf(stderr, "%s\n", qPrintable(node.errorText()));
        return 1;
    }
    const QUrl url(node.url());
    SolvaneRpcClient client;
    client.setEndpoint(node.url());

    // Cases 1 and 2: half mined, half pending.
    Chain mixed;
    if (!putOnChain(node, (tracked + 1) / 2, tracked / 2, 10, &mixed)) {
        std::fprintf(stderr, "monitor_tick_chain.py failed\n");
        return 1;
    }
    QTemporaryDir dir;
    WalletDatabase database(dir.filePath(QStringLiteral("mixed.db")));
    if (!database.initialize())
        return 1;
    record(&database, mixed);
    auto monitor = std::make_unique<TransactionMonitor>(&client, &database);
    // Only the ticks run here; the mined transfers stay below the threshold however many blocks the pairs mine.
    monitor->setPollInterval(kIdleIntervalMs);
    monitor->setFastPollInterval(kIdleIntervalMs);
    monitor->setConfirmationThreshold(kUnreachedThreshold);
    monitor->start();
    tickMs(monitor.get()); // the first tick moves every row to what the node says
    tickMs(monitor.get()); // and the next one finds the chain as the first one left it

    std::printf("%d tracked transfers (%lld mined, %lld pending), %d alternated pairs\n", tracked,
        static_cast<long long>(mixed.mined.size()), static_cast<long long>(mixed.pending.size()), pairs);
    const QList<qint64> blocks = minedHeights(node, mixed.mined);
    QNetworkAccessManager manager;
    double warmCpu = 0;
    managerPostsMs(manager, url, bodies(mixed.pending, {}), kChecksInFlight, &warmCpu);
    const Rounds quiet = measure(node, monitor.get(), pairs, {}, url, bodies(mixed.pending, {}), &manager);
    const Rounds afterBlock = measure(
        node, monitor.get(), pairs, [&node] { mine(node, 1); }, url, bodies(mixed.mined + mixed.pending, blocks),
        &manager);
    monitor.reset();

    // Case 3: every transfer final.
    Chain settled;
    if (!putOnChain(node, tracked, 0, 60, &settled)) {
        std::fprintf(stderr, "monitor_tick_chain.py failed\n");
        return 1;
    }
    WalletDatabase finalDatabase(dir.filePath(QStringLiteral("final.db")));
    if (!finalDatabase.initialize())
        return 1;
    record(&finalDatabase, settled);
    monitor = std::make_unique<TransactionMonitor>(&client, &finalDatabase);
    monitor->setPollInterval(kIdleIntervalMs);
    monitor->setFastPollInterval(kIdleIntervalMs);
    monitor->setConfirmationThreshold(kThreshold);
    monitor->start();
    tickMs(monitor.get());
    mine(node, kThreshold);
    tickMs(monitor.get());
    tickMs(monitor.get());
    int finals = 0;
    for (const WalletTx& row : finalDatabase.listTransactions(QString()))
        finals += row.state == QLatin1String("FINAL") ? 1 : 0;
    const Rounds idleFinal = measure(node, monitor.get(), pairs * kSettledRepeats, {}, url, bodies({}, {}), nullptr);
    const Timed clientHead = clientHeadMs(&client, pairs * kSettledRepeats);

    PairedRuns::print(qPrintable(QStringLiteral("1. tick, nothing new (%1 confirmed, %2 pending)")
                                     .arg(mixed.mined.size())
                                     .arg(mixed.pending.size())),
        quiet.posts, kPostsGoal,
        qPrintable(QStringLiteral("keep-alive POSTs on one connection: head + %1 status").arg(mixed.pending.size())),
        "ms");
    printBeside("the same requests through a bare QNetworkAccessManager, 12 at once", quiet);
    printRequests(quiet, pairs);
    PairedRuns::print("2. tick after one new block", afterBlock.posts, kPostsGoal,
        qPrintable(QStringLiteral("keep-alive POSTs on one connection: head + %1 status + %2 block")
                       .arg(tracked)
                       .arg(blocks.size())),
        "ms");
    PairedRuns::print("   the same tick against a bare QNetworkAccessManager (what the design fixes)",
        afterBlock.manager, kManagerGoal, "the same requests through a bare QNetworkAccessManager, 12 at once", "ms");
    std::printf("  manager: cpu %.2f ms (median)\n", PairedRuns::Result::median(afterBlock.managerCpu));
    printRequests(afterBlock, pairs);
    PairedRuns::print(
        qPrintable(QStringLiteral("3. tick, nothing new (%1 of %2 transfers final)").arg(finals).arg(tracked)),
        idleFinal.posts, kPostsGoal, "one keep-alive head POST", "ms");
    std::printf("  beside:  one head query through the wallet's node client: %.3f ms (cpu %.3f ms)\n", clientHead.ms,
        clientHead.cpu);
    printRequests(idleFinal, pairs * kSettledRepeats);
    return quiet.posts.ok && afterBlock.posts.ok && idleFinal.posts.ok ? 0 : 1;
}
