// Typing one 40-character argument into the contract screen's arguments editor, key by key (QTest key
// clicks, between the quotes of [""] so that every prefix is a call the bridge can encode), with the real
// wallet bridge behind the screen, against the same keys typed into a bare QLineEdit (goal: at most 1.5x)
// in alternating pairs and, for scale, into a bare QPlainTextEdit right after each. Each is timed twice: the
// keys alone, and the keys with the pending events (layout, paint, timers) processed after each one. Also
// printed: the time until the preview of the whole text shows, the longest time the GUI thread went without
// running a 10 ms heartbeat from the first key until then, and how many bridge processes the typed text cost
// (goal: 1), counted through a wrapper around the interpreter.
// Usage: bench_contract_typing [runs]

#include "DevnetProcess.h"
#include "PairedRuns.h"

#include "node/SolvaneRpcClient.h"
#include "ui/transactions/ContractInteractionWidget.h"
#include "wallet/SolvaneWalletBackend.h"
#include "wallet/WalletEngine.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {
constexpr int kDefaultRuns = 3;
constexpr int kPreviewWaitMs = 60000;
constexpr double kGoalRatio = 1.5;
constexpr int kHeartbeatMs = 10;
const char kArgument[] = "greetings from the contract screen bench";
const char kAbi[] = R"([{"type": "function", "name": "set", "inputs": [{"name": "value", "type": "string"}]}])";

bool makeStore(const QString& python, const QString& path)
{
    QProcess process;
    process.setProcessEnvironment(DevnetProcess::pythonEnvironment());
    process.start(python, { QStringLiteral(SOLVANE_SOURCE_DIR "/bench/make_store.py"), QStringLiteral("1"), path });
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        std::fprintf(stderr, "make_store.py failed: %s\n", process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// An interpreter that notes each start in `countFile` before it runs the real one.
bool writeCountingInterpreter(const QString& path, const QString& python, const QString& countFile)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("#!/bin/sh\necho started >> '%1'\nexec '%2' \"$@\"\n").arg(countFile, python).toUtf8());
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

int startsIn(const QString& countFile)
{
    QFile file(countFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().count('\n');
}

// The time of the keys typed into `target`, with the pending events processed after each key or not.
double typeInto(QWidget* target, bool processEachKey)
{
    const QString text = QString::fromLatin1(kArgument);
    QElapsedTimer timer;
    timer.start();
    if (!processEachKey) {
        QTest::keyClicks(target, text);
    } else {
        for (const QChar key : text) {
            QTest::keyClick(target, key.toLatin1());
            QCoreApplication::processEvents();
        }
    }
    return timer.nsecsElapsed() / 1e6;
}

// The keys into a bare widget of its own.
double bareOnce(QWidget* widget, bool processEachKey)
{
    const std::unique_ptr<QWidget> owned(widget);
    widget->show();
    QTest::qWait(50);
    widget->setFocus();
    return typeInto(widget, processEachKey);
}
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("SolvaneBench"));
    QCoreApplication::setApplicationName(QStringLiteral("ContractTyping"));
    const int runs = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : kDefaultRuns;
    if (qEnvironmentVariableIsEmpty("SOLVANE_REPO_ROOT"))
        qputenv("SOLVANE_REPO_ROOT", SOLVANE_SOURCE_DIR);
    const QString python = SolvaneWalletBackend::findPythonInterpreter();

    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("wallets.json"));
    const QString countFile = dir.filePath(QStringLiteral("starts.txt"));
    const QString counting = dir.filePath(QStringLiteral("python"));
    if (!makeStore(python, store) || !writeCountingInterpreter(counting, python, countFile))
        return 1;
    qputenv("SOLVANE_WALLET_PYTHON", counting.toLocal8Bit());
    SolvaneRpcClient client;
    WalletEngine engine(&client);
    if (!engine.openWallet(store)) {
        std::fprintf(stderr, "the store did not open: %s\n", qPrintable(engine.lastError()));
        return 1;
    }

    const QString argument = QString::fromLatin1(kArgument);
    const QString wantedHex = QString::fromLatin1(argument.toUtf8().toHex());
    std::printf("runs: %d\n", runs);
    QList<double> previewMs;
    QList<double> gapMs;
    QList<double> processes;
    for (const bool processEachKey : { false, true }) {
        QList<double> screenMs;
        QList<double> plainTextMs;
        const PairedRuns::Result result = PairedRuns::run(
            runs,
            [&]() -> double {
                // A screen of its own per run, so no preview is remembered from the run before.
                auto widget = std::make_unique<ContractInteractionWidget>(&engine);
                widget->show();
                auto* abi = widget->findChild<QPlainTextEdit*>(QStringLiteral("abiEdit"));
                auto* args = widget->findChild<QPlainTextEdit*>(QStringLiteral("argsEdit"));
                auto* output = widget->findChild<QPlainTextEdit*>(QStringLiteral("outputView"));
                abi->setPlainText(QString::fromLatin1(kAbi));
                args->setPlainText(QStringLiteral("[\"\"]"));
                // The preview of the empty argument, before the keys are counted.
                QDeadlineTimer settle(kPreviewWaitMs);
                while (!output->toPlainText().startsWith(QLatin1String("Calldata preview:")) && !settle.hasExpired())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                QTest::qWait(1000);
                args->setFocus();
                QTextCursor cursor = args->textCursor();
                cursor.setPosition(2);
                args->setTextCursor(cursor);

                const int before = startsIn(countFile);
                QElapsedTimer sinceFirstKey;
                sinceFirstKey.start();
                QElapsedTimer sinceBeat;
                qint64 longestGapNs = 0;
                QTimer heartbeat;
                heartbeat.setInterval(kHeartbeatMs);
                QObject::connect(
                    &heartbeat, &QTimer::timeout, [&] { longestGapNs = qMax(longestGapNs, sinceBeat.restart()); });
                sinceBeat.start();
                heartbeat.start();
                const double keysMs = typeInto(args, processEachKey);
                QDeadlineTimer deadline(kPreviewWaitMs);
                while (!output->toPlainText().contains(wantedHex) && !deadline.hasExpired())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                if (!output->toPlainText().contains(wantedHex)) {
                    std::fprintf(
                        stderr, "the preview of the typed text never showed: %s\n", qPrintable(output->toPlainText()));
                    return -1.0;
                }
                previewMs << sinceFirstKey.nsecsElapsed() / 1e6;
                heartbeat.stop();
                gapMs << qMax(longestGapNs, sinceBeat.nsecsElapsed()) / 1e6;
                // A check still under way would count late.
                QTest::qWait(1000);
                processes << startsIn(countFile) - before;
                screenMs << keysMs;
                return keysMs;
            },
            [&] {
                const double lineMs = bareOnce(new QLineEdit(), processEachKey);
                plainTextMs << bareOnce(new QPlainTextEdit(), processEachKey);
                return lineMs;
            });
        const char* what = processEachKey ? "40 keys into the contract screen's arguments, each key's events processed"
                                          : "40 keys into the contract screen's arguments, the keys alone";
        PairedRuns::print(what, result, kGoalRatio, "the same keys into a bare QLineEdit", "ms");
        const PairedRuns::Result plainText = PairedRuns::fromPairs(screenMs, plainTextMs);
        std::printf("  for scale, a bare QPlainTextEdit: %.3f ms, ratio median %.2fx\n", plainText.anchorMedian(),
            plainText.medianRatio());
        if (!result.ok)
            return 1;
    }
    const double started = PairedRuns::Result::median(processes);
    std::printf("preview of the whole text shown after: %.1f ms from the first key (median)\n",
        PairedRuns::Result::median(previewMs));
    std::printf(
        "bridge processes for the typed text: %.0f (median; goal 1: %s)\n", started, started <= 1 ? "met" : "missed");
    std::printf("longest GUI-thread gap meanwhile: %.1f ms (median; largest of all runs %.1f ms)\n",
        PairedRuns::Result::median(gapMs), gapMs.isEmpty() ? 0.0 : *std::max_element(gapMs.begin(), gapMs.end()));
    return 0;
}
