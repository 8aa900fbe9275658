// One blocking JSON-RPC round trip of the wallet's client to the local devnet node against a raw HTTP POST
// of the same body from Python's urllib on loopback, in alternating pairs (one call of each), so the
// client's own cost shows as a ratio (goal: at most 1.5x).
// Usage: bench_rpc_roundtrip [runs]

#include "DevnetProcess.h"
#include "PairedRuns.h"

#include "node/SolvaneRpcClient.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cstdio>

namespace {
constexpr int kDefaultRuns = 200;
constexpr int kLimitMs = 120000;
constexpr double kGoalRatio = 1.5;
const char kMethod[] = "chain.getHead";

// One POST for each line read; it answers with that POST's time in ms, so neither the interpreter's start
// nor the pipe is counted.
const char kPythonClient[] = R"(
import sys, time, urllib.request
url, body = sys.argv[1], sys.argv[2].encode()
def once():
    req = urllib.request.Request(url, data=body, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as reply:
        reply.read()
once()
print("ready", flush=True)
for _ in sys.stdin:
    start = time.perf_counter()
    once()
    print((time.perf_counter() - start) * 1000.0, flush=True)
)";

double pythonOnce(QProcess& python)
{
    python.write("go\n");
    while (!python.canReadLine()) {
        if (!python.waitForReadyRead(kLimitMs))
            return -1.0;
    }
    bool ok = false;
    const double ms = python.readLine().trimmed().toDouble(&ok);
    return ok ? ms : -1.0;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : kDefaultRuns;

    DevnetProcess devnet;
    if (!devnet.start({ QStringLiteral("--block-interval"), QStringLiteral("0") })) {
        std::fprintf(stderr, "%s\n", qPrintable(devnet.errorText()));
        return 1;
    }

    SolvaneRpcClient client;
    client.setEndpoint(devnet.url());
    if (client.rpcCallSync(QLatin1String(kMethod), QJsonArray()).isNull()) {
        std::fprintf(stderr, "the devnet node did not answer %s\n", kMethod);
        return 1;
    }

    const QJsonObject envelope { { QStringLiteral("jsonrpc"), QStringLiteral("2.0") },
        { QStringLiteral("method"), QLatin1String(kMethod) }, { QStringLiteral("params"), QJsonArray() },
        { QStringLiteral("id"), 1 } };
    QProcess python;
    python.setProcessEnvironment(DevnetProcess::pythonEnvironment());
    python.start(DevnetProcess::python(),
        { QStringLiteral("-c"), QLatin1String(kPythonClient), devnet.url(),
            QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact)) });
    while (!python.canReadLine() && python.waitForReadyRead(kLimitMs)) { }
    if (python.readLine().trimmed() != "ready") {
        std::fprintf(stderr, "python client failed: %s\n", python.readAllStandardError().constData());
        return 1;
    }

    const PairedRuns::Result result = PairedRuns::run(
        runs,
        [&client] {
            return PairedRuns::timedMs(
                [&client] { return !client.rpcCallSync(QLatin1String(kMethod), QJsonArray()).isNull(); });
        },
        [&python] { return pythonOnce(python); });
    python.closeWriteChannel();
    python.waitForFinished(kLimitMs);

    PairedRuns::print("one blocking rpcCallSync(\"chain.getHead\") to the devnet node on loopback", result, kGoalRatio,
        "a raw urllib POST of the same body from the project's Python", "ms");
    return result.ok ? 0 : 1;
}
