// Typing one 40-character argument into the contract screen's arguments editor, key by key (QTest key
// clicks, between the quotes of [""] so that every prefix is a call the bridge can encode), with the real
// wallet bridge behind the screen, against the same keys typed into a bare QLineEdit (goal: at most 1.5x)
// and, for scale, into a bare QPlainTextEdit. Each is timed twice: the keys alone, and the keys with the
// pending events (layout, paint, timers) processed after each one. Also printed: the time until the preview
// of the whole text shows, the longest time the GUI thread went without running a 10 ms heartbeat from the
// first key until then, and how many bridge processes the typed text cost (goal: 1), counted through a
// wrapper around the interpreter.
// Usage: bench_contract_typing [runs]

#include "DevnetProcess.h"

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
#include <functional>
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

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values.at(values.size() / 2);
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

struct Figures {
    QList<double> keysMs;
    QList<double> keysWithEventsMs;
};

void bareRun(Figures* figures, const std::function<QWidget*()>& make)
{
    for (bool processEachKey : { false, true }) {
        std::unique_ptr<QWidget> widget(make());
        widget->show();
        QTest::qWait(50);
        widget->setFocus();
        (processEachKey ? figures->keysWithEventsMs : figures->keysMs) << typeInto(widget.get(), processEachKey);
    }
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
    Figures screen;
    Figures bareLine;
    Figures bareText;
    QList<double> previewMs;
    QList<double> gapMs;
    QList<double> processes;
    for (int run = 0; run < runs; ++run) {
        for (bool processEachKey : { false, true }) {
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
            (processEachKey ? screen.keysWithEventsMs : screen.keysMs) << typeInto(args, processEachKey);
            QDeadlineTimer deadline(kPreviewWaitMs);
            while (!output->toPlainText().contains(wantedHex) && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!output->toPlainText().contains(wantedHex)) {
                std::fprintf(
                    stderr, "the preview of the typed text never showed: %s\n", qPrintable(output->toPlainText()));
                return 1;
            }
            previewMs << sinceFirstKey.nsecsElapsed() / 1e6;
            heartbeat.stop();
            gapMs << qMax(longestGapNs, sinceBeat.nsecsElapsed()) / 1e6;
            // A check still under way would count late.
            QTest::qWait(1000);
            processes << startsIn(countFile) - before;
        }
        bareRun(&bareLine, [] { return new QLineEdit(); });
        bareRun(&bareText, [] { return new QPlainTextEdit(); });
    }

    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    const double keys = median(screen.keysMs);
    const double keysEvents = median(screen.keysWithEventsMs);
    std::printf("runs:                                   %d (medians)\n", runs);
    std::printf(
        "40 keys into the arguments:             %9.2f ms  (events after each key: %9.2f ms)\n", keys, keysEvents);
    std::printf("40 keys into a bare QLineEdit:          %9.2f ms  (events after each key: %9.2f ms)\n",
        median(bareLine.keysMs), median(bareLine.keysWithEventsMs));
    std::printf("40 keys into a bare QPlainTextEdit:     %9.2f ms  (events after each key: %9.2f ms)\n",
        median(bareText.keysMs), median(bareText.keysWithEventsMs));
    std::printf("preview of the whole text shown after:  %9.1f ms from the first key\n", median(previewMs));
    std::printf("longest GUI-thread gap meanwhile:       %9.1f ms (largest of all runs %.1f ms)\n", median(gapMs),
        gapMs.isEmpty() ? 0.0 : *std::max_element(gapMs.begin(), gapMs.end()));
    std::printf("bridge processes for the typed text:    %9.0f (goal 1)\n", median(processes));
    const double lineRatio = ratio(keys, median(bareLine.keysMs));
    std::printf("ratio to QLineEdit:                     %9.2fx (goal at most %.1fx: %s); events after each key "
                "%.2fx\n",
        lineRatio, kGoalRatio, lineRatio <= kGoalRatio ? "met" : "missed",
        ratio(keysEvents, median(bareLine.keysWithEventsMs)));
    std::printf("ratio to QPlainTextEdit:                %9.2fx; events after each key %.2fx\n",
        ratio(keys, median(bareText.keysMs)), ratio(keysEvents, median(bareText.keysWithEventsMs)));
    return 0;
}
