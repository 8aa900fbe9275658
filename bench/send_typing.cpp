// Typing one 43-character address into the send screen's recipient field, key by key (QTest key clicks),
// with the real wallet bridge and a devnet node behind the screen, against the same keys typed into a bare
// QLineEdit (goal: at most 1.5x), in alternating pairs. Two ways: the keys alone, and each key followed by
// processing the events it posted (layout, paint), as a user's keys are. The GUI thread's time for the keys
// is what is compared; the time until the bridge's verdict is shown beside the field is printed as well.
// Usage: bench_send_typing [runs]

#include "DevnetProcess.h"
#include "PairedRuns.h"

#include "node/SolvaneRpcClient.h"
#include "ui/transactions/SendWidget.h"
#include "wallet/SolvaneWalletBackend.h"
#include "wallet/WalletEngine.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {
constexpr int kDefaultRuns = 5;
constexpr int kVerdictWaitMs = 60000;
constexpr double kGoalRatio = 1.5;

QStringList makeStore(const QString& python, int accounts, const QString& path)
{
    QProcess process;
    process.setProcessEnvironment(DevnetProcess::pythonEnvironment());
    process.start(
        python, { QStringLiteral(SOLVANE_SOURCE_DIR "/bench/make_store.py"), QString::number(accounts), path });
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        std::fprintf(stderr, "make_store.py failed: %s\n", process.readAllStandardError().constData());
        return {};
    }
    return QString::fromLatin1(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The keys, and with `settle` the events each key posted, processed before the next key.
void typeInto(QLineEdit* edit, const QString& text, bool settle)
{
    for (const QChar c : text) {
        QTest::keyClick(edit, c.toLatin1());
        if (settle)
            QCoreApplication::processEvents();
    }
}
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("SolvaneBench"));
    QCoreApplication::setApplicationName(QStringLiteral("SendTyping"));
    const int runs = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : kDefaultRuns;
    if (qEnvironmentVariableIsEmpty("SOLVANE_REPO_ROOT"))
        qputenv("SOLVANE_REPO_ROOT", SOLVANE_SOURCE_DIR);
    const QString python = SolvaneWalletBackend::findPythonInterpreter();

    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("wallets.json"));
    const QStringList addresses = makeStore(python, runs + 1, store);
    if (addresses.size() != runs + 1)
        return 1;
    DevnetProcess node;
    if (!node.start({ QStringLiteral("--block-interval"), QStringLiteral("0") })) {
        std::fprintf(stderr, "devnet: %s\n", qPrintable(node.errorText()));
        return 1;
    }
    SolvaneRpcClient client;
    client.setEndpoint(node.url());
    WalletEngine engine(&client);
    engine.setRpcEndpoint(node.url());
    if (!engine.openWallet(store)) {
        std::fprintf(stderr, "the store did not open: %s\n", qPrintable(engine.lastError()));
        return 1;
    }

    QList<double> verdictMs;
    for (const bool settle : { false, true }) {
        // Each side counts its own runs, so that both type the same address in a pair whichever goes first.
        int walletPair = 0;
        int barePair = 0;
        const PairedRuns::Result result = PairedRuns::run(
            runs,
            [&] {
                const QString& address = addresses.at(1 + walletPair++);
                // A screen of its own per run, so no verdict is remembered from the run before.
                auto screen = std::make_unique<SendWidget>(&engine, &client, nullptr, nullptr);
                screen->show();
                QTest::qWait(200);
                auto* edit = screen->findChild<QLineEdit*>(QStringLiteral("recipientEdit"));
                auto* status = screen->findChild<QLabel*>(QStringLiteral("recipientStatusLabel"));
                edit->setFocus();
                const double typed = PairedRuns::timedMs([&] {
                    typeInto(edit, address, settle);
                    return true;
                });
                const double verdict = PairedRuns::timedMs([&] {
                    QDeadlineTimer deadline(kVerdictWaitMs);
                    while (status->text() != QLatin1String("Valid") && !deadline.hasExpired())
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                    return status->text() == QLatin1String("Valid");
                });
                if (edit->text() != address || verdict < 0) {
                    std::fprintf(stderr, "the screen did not take the address: %s / %s\n", qPrintable(edit->text()),
                        qPrintable(status->text()));
                    return -1.0;
                }
                if (settle)
                    verdictMs << typed + verdict;
                return typed;
            },
            [&] {
                const QString& address = addresses.at(1 + barePair++);
                QLineEdit bare;
                bare.show();
                QTest::qWait(50);
                bare.setFocus();
                return PairedRuns::timedMs([&] {
                    typeInto(&bare, address, settle);
                    return true;
                });
            });
        PairedRuns::print(settle ? "43 keys into the send screen's recipient field, each key's events processed"
                                 : "43 keys into the send screen's recipient field, the keys alone",
            result, kGoalRatio, "the same keys into a bare QLineEdit", "ms");
        if (!result.ok)
            return 1;
    }
    std::printf("the bridge's verdict shown after: %.1f ms from the first key (median)\n",
        PairedRuns::Result::median(verdictMs));
    return 0;
}
