// One "validate_address" through the bridge runner against a bare start of the same interpreter, in
// alternating pairs, so the bridge's own import and start-up cost shows as a ratio (goal: at most 1.5x).
// Usage: bench_bridge_validate [runs]

#include "PairedRuns.h"

#include "wallet/SolvaneWalletBackend.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {
constexpr int kDefaultRuns = 20;
constexpr int kLimitMs = 60000;
constexpr double kGoalRatio = 1.5;
const char kAddress[] = "slvn1rex7as4jfea32t320c8u3vtwvzpsm8qcvutukc";

bool validateOnce(const SolvaneWalletBackend& backend)
{
    const QJsonObject reply
        = backend.call(QStringLiteral("validate_address"), { { "address", QLatin1String(kAddress) } }, kLimitMs);
    return reply.value(QStringLiteral("ok")).toBool();
}

bool bareOnce(const QString& python)
{
    QProcess process;
    process.start(python, { QStringLiteral("-I"), QStringLiteral("-c"), QStringLiteral("pass") });
    return process.waitForFinished(kLimitMs) && process.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : kDefaultRuns;

    if (qEnvironmentVariableIsEmpty("SOLVANE_REPO_ROOT"))
        qputenv("SOLVANE_REPO_ROOT", SOLVANE_SOURCE_DIR);
    const QString python = SolvaneWalletBackend::findPythonInterpreter();
    if (python.isEmpty()) {
        std::fprintf(stderr, "no Python interpreter found\n");
        return 1;
    }

    QTemporaryDir dir;
    SolvaneWalletBackend backend;
    backend.setWalletFile(dir.filePath(QStringLiteral("wallets.json")));

    // One untimed run each, so the file-system cache is warm for both.
    if (!validateOnce(backend)) {
        std::fprintf(stderr, "validate_address failed: %s\n", qPrintable(backend.lastError()));
        return 1;
    }
    bareOnce(python);

    const PairedRuns::Result result = PairedRuns::run(
        runs, [&backend] { return PairedRuns::timedMs([&backend] { return validateOnce(backend); }); },
        [&python] { return PairedRuns::timedMs([&python] { return bareOnce(python); }); });

    std::printf("interpreter: %s\n", qPrintable(python));
    PairedRuns::print("validate_address through the bridge runner", result, kGoalRatio,
        "a bare `python -I -c pass` of the same interpreter", "ms");
    return result.ok ? 0 : 1;
}
