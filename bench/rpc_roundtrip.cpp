// One blocking JSON-RPC round trip of the wallet's client to the local devnet node against a raw HTTP POST
// of the same body from Python's urllib on loopback, so the client's own cost shows as a ratio.
// Usage: bench_rpc_roundtrip [runs]

#include "DevnetProcess.h"

#include "node/SolvaneRpcClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cstdio>

namespace {
constexpr int kDefaultRuns = 200;
constexpr int kLimitMs = 120000;
const char kMethod[] = "chain.getHead";

// Times the POSTs inside Python, so the interpreter's start-up is not counted; prints the mean in ms.
const char kPythonClient[] = R"(
import sys, time, urllib.request
url, body, runs = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3])
def once():
    req = urllib.request.Request(url, data=body, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as reply:
        reply.read()
once()
start = time.perf_counter()
for _ in range(runs):
    once()
print((time.perf_counter() - start) / runs * 1000.0)
)";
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
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < runs; ++i) {
        if (client.rpcCallSync(QLatin1String(kMethod), QJsonArray()).isNull()) {
            std::fprintf(stderr, "call %d failed\n", i);
            return 1;
        }
    }
    const double clientMs = static_cast<double>(timer.nsecsElapsed()) / runs / 1e6;

    const QJsonObject envelope { { QStringLiteral("jsonrpc"), QStringLiteral("2.0") },
        { QStringLiteral("method"), QLatin1String(kMethod) }, { QStringLiteral("params"), QJsonArray() },
        { QStringLiteral("id"), 1 } };
    QProcess python;
    python.setProcessEnvironment(DevnetProcess::pythonEnvironment());
    python.start(DevnetProcess::python(),
        { QStringLiteral("-c"), QLatin1String(kPythonClient), devnet.url(),
            QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact)), QString::number(runs) });
    if (!python.waitForFinished(kLimitMs) || python.exitCode() != 0) {
        std::fprintf(stderr, "python client failed: %s\n", python.readAllStandardError().constData());
        return 1;
    }
    bool ok = false;
    const double rawMs = python.readAllStandardOutput().trimmed().toDouble(&ok);
    if (!ok || rawMs <= 0) {
        std::fprintf(stderr, "python client printed no time\n");
        return 1;
    }

    std::printf("runs:               %d\n", runs);
    std::printf("rpcCallSync:        %.3f ms\n", clientMs);
    std::printf("python urllib POST: %.3f ms\n", rawMs);
    std::printf("ratio:              %.2fx\n", clientMs / rawMs);
    return 0;
}
