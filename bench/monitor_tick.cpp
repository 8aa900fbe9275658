// Cost of one normal tick of the transaction monitor with N tracked transactions against the local devnet
// node: every transaction's status query, the head query and the block checks, all blocking in nested
// event loops as on the GUI thread. Prints the total and the cost per transaction.
// Usage: bench_monitor_tick [N]   (default 1000)

#include "DevnetProcess.h"

#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "node/SolvaneRpcClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {
const int kDefaultTracked = 1000;
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int tracked = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultTracked;
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));

    DevnetProcess node;
    if (!node.start({ QStringLiteral("--block-interval"), QStringLiteral("0") })) {
        std::fprintf(stderr, "%s\n", qPrintable(node.errorText()));
        return 1;
    }
    QTemporaryDir dir;
    WalletDatabase database(dir.filePath(QStringLiteral("wallet.db")));
    if (!database.initialize())
        return 1;
    for (int i = 0; i < tracked; ++i) {
        WalletTx tx;
        tx.txid = QStringLiteral("0xbench%1").arg(i, 8, 10, QLatin1Char('0'));
        tx.direction = QStringLiteral("out");
        tx.fromAccountId = QStringLiteral("bench-account");
        tx.amount = 1;
        tx.state = QStringLiteral("BROADCAST");
        database.addTransaction(tx);
    }

    SolvaneRpcClient client;
    client.setEndpoint(node.url());
    TransactionMonitor monitor(&client, &database);
    monitor.start();

    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(&monitor, "onPollTimer", Qt::DirectConnection);
    const double totalMs = timer.nsecsElapsed() / 1e6;
    std::printf("one normal tick, %d tracked transactions: %.1f ms in all, %.3f ms per transaction\n", tracked, totalMs,
        totalMs / tracked);
    return 0;
}
