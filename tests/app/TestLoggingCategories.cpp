/*
 * Checks that the wallet's logging categories obey QT_LOGGING_RULES the way a user at a terminal
 * would see them. The parameterised test starts this same test binary again with a chosen rules
 * value and a marker variable, asking it to run only emitLinesInChild. That child writes a debug,
 * an info and a warning probe line for each area, plus one real debug line from the node client.
 * The parent merges the child's stdout and stderr and checks which expected lines appear and which
 * must not. Without the marker, emitLinesInChild skips itself, so an ordinary run of the suite
 * stays quiet.
 */
#include "TestRegistry.h"

#include "app/AppLogging.h"
#include "ledger/LedgerLogging.h"
#include "node/NodeLogging.h"
#include "node/SolvaneRpcClient.h"
#include "wallet/WalletLogging.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

namespace {
// Set only by the parent in the child's environment; emitLinesInChild checks for it to tell a
// launched child from an ordinary run.
const char* const kChildVariable = "SOLVANE_LOGGING_CHILD";

// Pairs a category accessor with the word added to each probe line, so a line missing from the
// output names the area it came from.
struct Area {
    const QLoggingCategory& (*category)();
    const char* name;
};

const Area kAreas[] = {
    { lcApp, "app" },
    { lcNode, "node" },
    { lcWallet, "wallet" },
    { lcLedger, "ledger" },
};
} // namespace

// What a person starting the wallet from a terminal sees: warnings only, unless QT_LOGGING_RULES asks for more.
// The rules are read from the environment when the process starts, so each case runs this test binary afresh.
class TestLoggingCategories : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emitLinesInChild()
    {
        if (!qEnvironmentVariableIsSet(kChildVariable))
            QSKIP("runs only as the child of terminalSeesWhatTheRulesAllow");
        for (const Area& area : kAreas) {
            // noquote keeps the area name unquoted, so the output holds exactly "probe debug app"
            // and the like, which are the strings the parent searches for.
            qCDebug(area.category).noquote() << "probe debug" << area.name;
            qCInfo(area.category).noquote() << "probe info" << area.name;
            qCWarning(area.category).noquote() << "probe warning" << area.name;
        }
        // A real debug line of the node client, to show the code's own lines go through the category.
        SolvaneRpcClient client;
        // The parent's tables expect this call's debug line, starting with the text listed in
        // allDebug, to appear or stay hidden together with the node area's debug probe.
        client.setEndpoint(QStringLiteral("http://127.0.0.1:9/rpc"));
    }

    void terminalSeesWhatTheRulesAllow_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidden");
        const QStringList warnings { "probe warning app", "probe warning node", "probe warning wallet",
            "probe warning ledger" };
        const QStringList allDebug { "probe debug app", "probe debug node", "probe debug wallet", "probe debug ledger",
            "RPC endpoint set to:" };
        const QStringList allInfo { "probe info app", "probe info node", "probe info wallet", "probe info ledger" };
        // With no rules at all only warnings may show, so every category must default to warning
        // level.
        QTest::newRow("no rules: warnings only") << QString() << warnings << (allDebug + allInfo);
        // A rule that names only the node's debug level turns on that area's debug lines and the
        // client's line, but not node info or other areas.
        QTest::newRow("one area's debug")
            << "solvane.node.debug=true" << (warnings + QStringList { "probe debug node", "RPC endpoint set to:" })
            << QStringList { "probe debug app", "probe debug wallet", "probe debug ledger", "probe info node" };
        QTest::newRow("every area, every level")
            << "solvane.*=true" << (warnings + allDebug + allInfo) << QStringList();
        // Debug and info are already off by default, so turning warnings off as well must leave
        // the output free of every probe line.
        QTest::newRow("warnings can be silenced too")
            << "solvane.*.warning=false" << QStringList() << (warnings + allDebug + allInfo);
    }

    void terminalSeesWhatTheRulesAllow()
    {
        QFETCH(QString, rules);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
        // Drops any QT_LOGGING_RULES inherited from the caller so only the row's rules apply; an
        // empty rules value then means no rules are set.
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        if (!rules.isEmpty())
            env.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
        QProcess child;
        child.setProcessEnvironment(env);
        // qCDebug and its relatives write to stderr, so both channels are merged into the single
        // buffer that readAll returns.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The test-class and function names as arguments make the child run only that one slot.
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("TestLoggingCategories"), QStringLiteral("emitLinesInChild") });
        // Fails after 60 seconds instead of hanging on a child that never exits.
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAll());
        // A nonzero exit code means a check failed inside the child, so its output could not be
        // trusted.
        QCOMPARE(child.exitCode(), 0);
        for (const QString& line : shown)
            QVERIFY2(output.contains(line), qPrintable(line + QStringLiteral(" missing in:\n") + output));
        for (const QString& line : hidden)
            QVERIFY2(!output.contains(line), qPrintable(line + QStringLiteral(" shown in:\n") + output));
    }
};

SOLVANE_TEST(TestLoggingCategories)
#include "TestLoggingCategories.moc"
