// Cost of the transaction monitor's normal tick on the local devnet node, against bare keep-alive JSON-RPC
// POSTs (one connection, each request sent once the previous answer is in) of the requests that tick cannot
// do without, to the same node. Three cases:
//  1. N tracked transfers, half mined over a few blocks, half pending: a tick with nothing new, against one
//     head query plus one status query per pending transfer;
//  2. the same after one new block, against one head query plus one status query per tracked transfer and one
//     block query per block a transfer was mined in (pipelined POSTs are printed beside it: the node's pace);
//  3. N transfers that have all gone final: a tick with nothing new, against one head POST and one head query
//     through the wallet's own node client.
// Beside cases 1 and 2, the same POSTs through a bare QNetworkAccessManager, 12 at once as the monitor has
// them: the network stack's own cost, below which no tick that goes through it can get. Each tick's requests
// are counted by the node and printed per method, with the wallet's processor time over the tick.
// Usage: bench_monitor_tick [N]   (default 1000)

#include "DevnetProcess.h"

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
const int kSetupLimitMs = 600000;
const int kIdleIntervalMs = 3600000;
const int kThreshold = 10;
// Repeats of each timed case; the median is printed. An idle tick over settled transfers is a single
// request, so it is repeated more to rise above the timer's noise.
const int kRepeats = 5;
const int kSettledRepeats = 200;
// The mined transfers of cases 1 and 2 are six confirmations deep: three blocks more stay below ten.
const int kBlockRepeats = 3;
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
// stack costs by itself, below which no tick can go.
double managerPostsMs(const QUrl& url, const QList<QByteArray>& posts, int inFlight, double* cpuMs)
{
    QNetworkAccessManager manager;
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

Timed managerMs(const QUrl& url, const QList<QByteArray>& posts, int repeats)
{
    QList<double> times;
    QList<double> cpu;
    for (int i = 0; i < repeats; ++i) {
        double cpuMs = 0;
        times << managerPostsMs(url, posts, kChecksInFlight, &cpuMs);
        cpu << cpuMs;
    }
    return { median(times), median(cpu) };
}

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

void reportBeside(const char* what, const Timed& other, double tickMs)
{
    std::printf("    %s: %.2f ms (cpu %.2f ms), ratio %.2fx\n", what, other.ms, other.cpu, tickMs / other.ms);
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

struct Measured {
    double tick = 0;
    double cpu = 0;
    QString requests;
};

// `repeats` ticks, each after `before` (a block mined, or nothing), with the node's count of their requests.
Measured measureTicks(
    DevnetProcess& node, TransactionMonitor* monitor, int repeats, const std::function<void()>& before)
{
    const QJsonObject reset { { QStringLiteral("reset"), true } };
    QList<double> times;
    QList<double> cpu;
    QJsonObject total;
    for (int i = 0; i < repeats; ++i) {
        if (before)
            before();
        node.call(QStringLiteral("dev.callCounts"), reset); // what `before` asked is not the tick's
        double cpuMs = 0;
        times << tickMs(monitor, &cpuMs);
        cpu << cpuMs;
        const QJsonObject counts = node.call(QStringLiteral("dev.callCounts"), reset).toObject();
        for (auto it = counts.begin(); it != counts.end(); ++it)
            total.insert(it.key(), total.value(it.key()).toInt() + it.value().toInt());
    }
    return { median(times), median(cpu), countsText(total, repeats) };
}

double bareMs(const QUrl& url, const QList<QByteArray>& posts, bool pipelined, int repeats)
{
    QList<double> times;
    for (int i = 0; i < repeats; ++i) {
        const double ms = barePostsMs(url, posts, pipelined);
        if (ms <= 0)
            return -1;
        times << ms;
    }
    return median(times);
}

void report(const QString& name, const Measured& tick, double bare, const QString& bareName)
{
    std::printf("%s\n    monitor %9.2f ms (wallet cpu %.2f ms)   %s %9.2f ms   ratio %.2fx\n    %s\n", qPrintable(name),
        tick.tick, tick.cpu, qPrintable(bareName), bare, tick.tick / bare, qPrintable(tick.requests));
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
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int tracked = argc > 1 ? std::max(2, std::atoi(argv[1])) : kDefaultTracked;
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
    // Only the ticks run here.
    monitor->setPollInterval(kIdleIntervalMs);
    monitor->setFastPollInterval(kIdleIntervalMs);
    monitor->setConfirmationThreshold(kThreshold);
    monitor->start();
    tickMs(monitor.get()); // the first tick moves every row to what the node says
    tickMs(monitor.get()); // and the next one finds the chain as the first one left it

    std::printf("%d tracked transfers (%lld mined, %lld pending)\n", tracked,
        static_cast<long long>(mixed.mined.size()), static_cast<long long>(mixed.pending.size()));
    const QList<qint64> blocks = minedHeights(node, mixed.mined);
    const Measured quiet = measureTicks(node, monitor.get(), kRepeats, {});
    const double bareQuiet = bareMs(url, bodies(mixed.pending, {}), false, kRepeats);
    const Timed managerQuiet = managerMs(url, bodies(mixed.pending, {}), kRepeats);
    const Measured afterBlock = measureTicks(node, monitor.get(), kBlockRepeats, [&node] { mine(node, 1); });
    const QList<QByteArray> blockPosts = bodies(mixed.mined + mixed.pending, blocks);
    const double bareBlock = bareMs(url, blockPosts, false, kRepeats);
    const double bareBlockPipelined = bareMs(url, blockPosts, true, kRepeats);
    const Timed managerBlock = managerMs(url, blockPosts, kRepeats);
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
    const Measured idleFinal = measureTicks(node, monitor.get(), kSettledRepeats, {});
    const double bareHead = bareMs(url, bodies({}, {}), false, kSettledRepeats);
    const Timed clientHead = clientHeadMs(&client, kSettledRepeats);

    if (bareQuiet <= 0 || bareBlock <= 0 || bareHead <= 0) {
        std::fprintf(stderr, "the bare POSTs could not reach the node\n");
        return 1;
    }
    report(QStringLiteral("1. tick, nothing new (%1 confirmed, %2 pending)")
               .arg(mixed.mined.size())
               .arg(mixed.pending.size()),
        quiet, bareQuiet, QStringLiteral("bare: head + %1 status POSTs").arg(mixed.pending.size()));
    reportBeside("the same POSTs through a bare QNetworkAccessManager, 12 at once", managerQuiet, quiet.tick);
    report(QStringLiteral("2. tick after one new block"), afterBlock, bareBlock,
        QStringLiteral("bare: head + %1 status + %2 block POSTs").arg(tracked).arg(blocks.size()));
    std::printf("    the same bare POSTs pipelined: %.2f ms, ratio %.2fx\n", bareBlockPipelined,
        afterBlock.tick / bareBlockPipelined);
    reportBeside("the same POSTs through a bare QNetworkAccessManager, 12 at once", managerBlock, afterBlock.tick);
    report(QStringLiteral("3. tick, nothing new (%1 of %2 transfers final)").arg(finals).arg(tracked), idleFinal,
        bareHead, QStringLiteral("bare: one head POST"));
    reportBeside("one head query through the wallet's node client", clientHead, idleFinal.tick);
    return 0;
}
