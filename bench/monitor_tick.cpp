// Cost of one normal tick of the transaction monitor over N tracked transfers on the local devnet node
// (half mined over a few blocks, half pending), against N bare keep-alive JSON-RPC POSTs of the same status
// query to the same node. Two ticks are timed: one in which nothing is new, and one after one new block (every
// mined transfer gains a confirmation). Prints both sides and the ratio per transaction.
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
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
const int kDefaultTracked = 1000;
const int kSetupLimitMs = 600000;
const int kIdleIntervalMs = 3600000;

// N POSTs on one kept-alive connection. Sequential: each request leaves once the previous answer is complete.
// Pipelined: every request is written at once and the answers are read as they come: the node's own pace.
double barePostsMs(const QUrl& url, const QList<QByteArray>& bodies, bool pipelined)
{
    const int connections = 1;
    struct Lane {
        std::unique_ptr<QTcpSocket> socket;
        QByteArray buffer;
    };
    QList<std::shared_ptr<Lane>> lanes;
    int next = 0;
    int done = 0;
    QEventLoop loop;
    const auto request = [&url](const QByteArray& body) {
        return "POST " + url.path().toLatin1() + " HTTP/1.1\r\nHost: " + url.host().toLatin1() + ":"
            + QByteArray::number(url.port()) + "\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    for (int i = 0; i < connections; ++i) {
        auto lane = std::make_shared<Lane>();
        lane->socket = std::make_unique<QTcpSocket>();
        lane->socket->connectToHost(url.host(), url.port());
        lane->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (!lane->socket->waitForConnected(5000))
            return -1;
        lanes.append(lane);
    }
    QElapsedTimer clock;
    clock.start();
    for (const auto& lane : lanes) {
        QTcpSocket* socket = lane->socket.get();
        QObject::connect(socket, &QTcpSocket::readyRead, &loop, [&, lane, socket] {
            lane->buffer += socket->readAll();
            for (;;) {
                const int headerEnd = lane->buffer.indexOf("\r\n\r\n");
                if (headerEnd < 0)
                    return;
                const int at = lane->buffer.toLower().indexOf("content-length:");
                const int length
                    = lane->buffer.mid(at + 15, lane->buffer.indexOf("\r\n", at) - at - 15).trimmed().toInt();
                if (lane->buffer.size() < headerEnd + 4 + length)
                    return;
                lane->buffer.remove(0, headerEnd + 4 + length);
                if (++done == bodies.size()) {
                    loop.quit();
                    return;
                }
                if (next < bodies.size())
                    socket->write(request(bodies.at(next++)));
            }
        });
        while (next < bodies.size()) {
            socket->write(request(bodies.at(next++)));
            if (!pipelined)
                break;
        }
    }
    loop.exec();
    return clock.nsecsElapsed() / 1e6;
}

QList<QByteArray> statusBodies(const QStringList& hashes)
{
    QList<QByteArray> bodies;
    int id = 1;
    for (const QString& hash : hashes) {
        const QJsonObject envelope { { QStringLiteral("jsonrpc"), QStringLiteral("2.0") },
            { QStringLiteral("method"), QStringLiteral("tx.getStatus") },
            { QStringLiteral("params"), QJsonArray { hash } }, { QStringLiteral("id"), id++ } };
        bodies.append(QJsonDocument(envelope).toJson(QJsonDocument::Compact));
    }
    return bodies;
}

// One normal tick, timed from the timer's slot until the tick has done all of its work.
double tickMs(TransactionMonitor* monitor)
{
    QEventLoop loop;
    QObject::connect(monitor, &TransactionMonitor::tickFinished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(monitor, "onPollTimer", Qt::DirectConnection);
    if (monitor->isBusy())
        loop.exec();
    return clock.nsecsElapsed() / 1e6;
}

void report(const char* name, int tracked, double tick, double bare, const char* bareName)
{
    std::printf("%-34s monitor %8.1f ms (%.3f ms/tx)   %s %8.1f ms (%.3f ms/tx)   ratio %.2fx\n", name, tick,
        tick / tracked, bareName, bare, bare / tracked, tick / bare);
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
    QProcess chain;
    chain.setProcessEnvironment(DevnetProcess::pythonEnvironment());
    chain.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    chain.start(DevnetProcess::python(),
        { DevnetProcess::sourceDir() + QStringLiteral("/bench/monitor_tick_chain.py"), node.url(),
            QString::number(tracked) });
    if (!chain.waitForFinished(kSetupLimitMs) || chain.exitCode() != 0) {
        std::fprintf(stderr, "monitor_tick_chain.py failed\n");
        return 1;
    }
    const QJsonObject made = QJsonDocument::fromJson(chain.readAllStandardOutput()).object();
    QStringList hashes;
    for (const char* group : { "mined", "pending" }) {
        for (const QJsonValue& hash : made.value(QLatin1String(group)).toArray())
            hashes << hash.toString();
    }
    if (hashes.size() != tracked) {
        std::fprintf(stderr, "expected %d transfers, got %lld\n", tracked, static_cast<long long>(hashes.size()));
        return 1;
    }

    // Recorded as the send screen records a transfer whose broadcast went out: with its reservation.
    QTemporaryDir dir;
    WalletDatabase database(dir.filePath(QStringLiteral("wallet.db")));
    if (!database.initialize())
        return 1;
    for (const QString& hash : hashes) {
        WalletTx tx;
        tx.txid = hash;
        tx.direction = QStringLiteral("out");
        tx.fromAccountId = QStringLiteral("bench-account");
        tx.toAddress = QStringLiteral("slvn1benchrecipient");
        tx.amount = made.value(QStringLiteral("amount")).toInteger();
        tx.fee = made.value(QStringLiteral("fee_reserve")).toInteger();
        tx.state = QStringLiteral("BROADCAST");
        tx.rawTx = QByteArray(1500, '\x5a');
        database.applyTransactionState(tx, WalletDatabase::RowWrite::Insert);
    }

    SolvaneRpcClient client;
    client.setEndpoint(node.url());
    TransactionMonitor monitor(&client, &database);
    // Only the ticks timed here run.
    monitor.setPollInterval(kIdleIntervalMs);
    monitor.setFastPollInterval(kIdleIntervalMs);
    monitor.start();
    tickMs(&monitor); // the first tick moves every row to what the node says

    const QList<QByteArray> bodies = statusBodies(hashes);
    const QUrl url(node.url());
    const double quiet = tickMs(&monitor);
    const double bareOne = barePostsMs(url, bodies, false);
    const double bareMany = barePostsMs(url, bodies, true);
    node.call(QStringLiteral("dev.mine"), QJsonObject { { QStringLiteral("blocks"), 1 } });
    const double afterBlock = tickMs(&monitor);
    if (bareOne <= 0 || bareMany <= 0) {
        std::fprintf(stderr, "the bare POSTs could not reach the node\n");
        return 1;
    }

    std::printf("%d tracked transactions (%lld mined, %lld pending)\n", tracked,
        static_cast<long long>(made.value(QStringLiteral("mined")).toArray().size()),
        static_cast<long long>(made.value(QStringLiteral("pending")).toArray().size()));
    report("tick, nothing new", tracked, quiet, bareOne, "bare POSTs, sequential");
    report("tick after one new block", tracked, afterBlock, bareOne, "bare POSTs, sequential");
    report("tick, nothing new", tracked, quiet, bareMany, "bare POSTs, pipelined ");
    report("tick after one new block", tracked, afterBlock, bareMany, "bare POSTs, pipelined ");
    return 0;
}
