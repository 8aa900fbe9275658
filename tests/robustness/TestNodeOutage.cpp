#include "DevnetProcess.h"
#include "ModalDriver.h"
#include "Robustness.h"
#include "TestRegistry.h"

#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "node/RpcSettings.h"
#include "node/SolvaneRpcClient.h"
#include "ui/WalletWidget.h"
#include "wallet/WalletEngine.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {
const int kWaitMs = 30000;
const int kFastPollMs = 100;
const int kPollMs = 200;

QString labelText(const QWidget& root, const char* name)
{
    auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QString::fromLatin1(name));
}

bool bannerShown(const QWidget& root)
{
    auto* banner = root.findChild<QFrame*>(QStringLiteral("connectionBanner"));
    return banner && !banner->isHidden();
}

QString couldNotContact()
{
    return QStringLiteral("The wallet could not contact ") + RpcSettings::canonicalRpcUrl()
        + QStringLiteral(". Check internet access and retry.");
}

QString couldNotComplete(const QString& error)
{
    return QStringLiteral("The wallet could not complete a request to ") + RpcSettings::canonicalRpcUrl()
        + QStringLiteral(".\n\n") + error;
}

QString serverSideOutage(const QString& error)
{
    return error + QStringLiteral("\n\nThe wallet reached ") + RpcSettings::canonicalRpcUrl()
        + QStringLiteral(", but the service behind it failed. This is a server-side outage; retry again shortly.");
}

// A timer that asks to run every 10 ms, on the GUI thread: it counts its runs inside an event loop nested
// deeper than the test's own loops (the code waiting on the GUI thread), and notes, for the report only,
// the longest time between two runs.
class Heartbeat : public QObject
{
public:
    Heartbeat()
        : m_baseLevel(QThread::currentThread()->loopLevel())
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longestMs = qMax(m_longestMs, m_sinceLast.restart());
            if (QThread::currentThread()->loopLevel() > m_baseLevel + m_ownLoops)
                ++m_nestedRuns;
        });
        m_sinceLast.start();
        m_timer.start();
    }
    qint64 longestGapMs() const { return qMax(m_longestMs, m_sinceLast.elapsed()); }
    int nestedRuns() const { return m_nestedRuns; }
    // The test runs that many event loops of its own (a message box's) around what it does next.
    void setOwnLoops(int loops) { m_ownLoops = loops; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    qint64 m_longestMs = 0;
    const int m_baseLevel;
    int m_ownLoops = 0;
    int m_nestedRuns = 0;
};
} // namespace

// The whole window on a node that goes away in each of the ways a hosted node can, and comes back: the
// banner tells each way apart, the monitor counts the failures, backs off and says when the node is back, the
// window keeps handling events throughout, and a message box answered meanwhile closes at once.
class TestNodeOutage : public QObject
{
    Q_OBJECT

private:
    DevnetProcess m_node;
    int m_port = 0;

    void fault(const QJsonObject& params)
    {
        QJsonObject all = params;
        all.insert(QStringLiteral("method"), QStringLiteral("*"));
        all.insert(QStringLiteral("count"), 1000000);
        QString error;
        m_node.call(QStringLiteral("dev.injectFault"), all, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY2(
            m_node.start({ QStringLiteral("--block-interval"), QStringLiteral("0") }), qPrintable(m_node.errorText()));
        m_port = m_node.port();
    }

    void cleanup() { m_node.stop(); }

    void outageAndReturn_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("title"); // of the banner once the user retries during the outage
        QTest::addColumn<QString>("details"); // empty: only the prefix of the could-not-complete text is known

        QTest::newRow("node process gone") << "gone"
                                           << "Cannot reach the Solvane network."
                                           << couldNotComplete(QStringLiteral("Hosted RPC connection was refused."));
        QTest::newRow("server outage") << "http"
                                       << "Hosted RPC temporarily unavailable."
                                       << serverSideOutage(
                                              QStringLiteral("Hosted RPC unavailable (HTTP 503 Service Unavailable)."));
        QTest::newRow("connection dropped without an answer") << "close"
                                                              << "Cannot reach the Solvane network." << QString();
        QTest::newRow("node answers nothing")
            << "silent"
            << "Cannot reach the Solvane network." << couldNotComplete(QStringLiteral("Hosted RPC request timed out."));
    }

    void outageAndReturn()
    {
        QFETCH(QString, how);
        QFETCH(QString, title);
        QFETCH(QString, details);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        SolvaneRpcClient client;
        client.setEndpoint(m_node.url());
        client.setRetryPolicy(0, 0);
        client.setTimeoutMs(800);
        WalletDatabase database(dir.filePath(QStringLiteral("wallet.db")));
        QVERIFY(database.initialize());
        WalletTx tx;
        tx.txid = QStringLiteral("0xoutage");
        tx.direction = QStringLiteral("out");
        tx.fromAccountId = QStringLiteral("account-1");
        tx.amount = 1000;
        tx.fee = 21;
        tx.state = QStringLiteral("MEMPOOL");
        QVERIFY(database.applyTransactionState(tx, WalletDatabase::RowWrite::Insert));
        TransactionMonitor monitor(&client, &database);
        monitor.setPollInterval(kPollMs);
        monitor.setFastPollInterval(kFastPollMs);
        WalletEngine engine(&client);
        WalletWidget widget(&engine, &client, &database, &monitor);
        widget.show();
        QTRY_COMPARE_WITH_TIMEOUT(labelText(widget, "rpcStatusLabel"), QStringLiteral("RPC: Connected"), kWaitMs);

        QSignalSpy lost(&monitor, &TransactionMonitor::rpcConnectionLost);
        QSignalSpy restored(&monitor, &TransactionMonitor::rpcConnectionRestored);
        monitor.start();
        QTimer* fastTimer = monitor.findChild<QTimer*>(QStringLiteral("fastPollTimer"));
        QVERIFY(fastTimer && fastTimer->isActive());
        const int cycles = Robustness::cases(1, 10);
        for (int cycle = 1; cycle <= cycles; ++cycle) {
            if (how == QLatin1String("gone"))
                m_node.stop();
            else if (how == QLatin1String("http"))
                fault({ { QStringLiteral("kind"), QStringLiteral("http") }, { QStringLiteral("status"), 503 } });
            else if (how == QLatin1String("close"))
                fault({ { QStringLiteral("kind"), QStringLiteral("close") } });
            else
                fault({ { QStringLiteral("kind"), QStringLiteral("delay") }, { QStringLiteral("ms"), 600000 } });
            // Started once the test's own waits on the node are over.
            auto heartbeat = std::make_unique<Heartbeat>();

            // The monitor's failures take the connection down: the banner says so, and the monitor backs off.
            QTRY_COMPARE_WITH_TIMEOUT(lost.count(), cycle, kWaitMs);
            if (how != QLatin1String("silent")) {
                // A node that answers nothing only runs out the monitor's own waits, which leave the client's
                // connection state as it was; the user learns of it from the retry below.
                QTRY_COMPARE_WITH_TIMEOUT(
                    labelText(widget, "rpcStatusLabel"), QStringLiteral("RPC: Unreachable"), kWaitMs);
                QVERIFY(bannerShown(widget));
                QCOMPARE(
                    labelText(widget, "connectionBannerTitle"), QStringLiteral("Cannot reach the Solvane network."));
                QCOMPARE(labelText(widget, "connectionBannerDetails"), couldNotContact());
            }
            QVERIFY2(fastTimer->interval() >= 2 * kPollMs, qPrintable(QString::number(fastTimer->interval())));

            // The user asks again: the probe's own failure names what went wrong.
            auto* retry = widget.findChild<QPushButton*>(QStringLiteral("connectionBannerRetry"));
            QVERIFY(retry);
            retry->click();
            QTRY_COMPARE_WITH_TIMEOUT(labelText(widget, "rpcStatusLabel"), QStringLiteral("RPC: Error"), kWaitMs);
            QCOMPARE(labelText(widget, "connectionBannerTitle"), title);
            if (details.isEmpty())
                QVERIFY2(labelText(widget, "connectionBannerDetails").startsWith(couldNotComplete(QString())),
                    qPrintable(labelText(widget, "connectionBannerDetails")));
            else
                QCOMPARE(labelText(widget, "connectionBannerDetails"), details);

            // A message box answered while the node is away closes the moment it is answered: no wait of the
            // code runs inside the box's own loop. A node that answers nothing has a monitor tick waiting on it
            // when the box is answered; the others fail each tick at once.
            const bool tickWaits = how == QLatin1String("silent");
            bool answered = false;
            ModalDriver::onNextModal([&](QWidget* modal) {
                auto* poll = new QTimer(modal);
                QObject::connect(poll, &QTimer::timeout, modal, [&, modal, poll] {
                    if (tickWaits && !monitor.isBusy())
                        return;
                    poll->stop();
                    answered = true;
                    qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
                });
                poll->start(10);
            });
            QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm Transaction"), QStringLiteral("Send?"),
                QMessageBox::Yes | QMessageBox::No, &widget);
            heartbeat->setOwnLoops(1);
            QCOMPARE(box.exec(), int(QMessageBox::Yes));
            heartbeat->setOwnLoops(0);
            QVERIFY(answered);

            // The node comes back: the monitor says so at its next answer and the banner goes away. Starting the
            // node blocks this thread in the test's own wait, which the heartbeat must not count.
            qint64 gap = heartbeat->longestGapMs();
            int nestedRuns = heartbeat->nestedRuns();
            heartbeat.reset();
            if (how == QLatin1String("gone")) {
                QVERIFY2(m_node.start({ QStringLiteral("--block-interval"), QStringLiteral("0"),
                             QStringLiteral("--port"), QString::number(m_port) }),
                    qPrintable(m_node.errorText()));
                QCOMPARE(m_node.port(), m_port);
                heartbeat = std::make_unique<Heartbeat>();
            } else {
                QString error;
                m_node.call(QStringLiteral("dev.clearFaults"), QJsonObject(), &error);
                QVERIFY2(error.isEmpty(), qPrintable(error));
                heartbeat = std::make_unique<Heartbeat>();
            }
            // Backed off to at most a minute; the test's intervals keep that to a few seconds.
            QTRY_COMPARE_WITH_TIMEOUT(restored.count(), cycle, kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(labelText(widget, "rpcStatusLabel"), QStringLiteral("RPC: Connected"), kWaitMs);
            QVERIFY(!bannerShown(widget));
            QCOMPARE(lost.count(), cycle);

            // No node query held the GUI thread in a wait of its own.
            gap = qMax(gap, heartbeat->longestGapMs());
            nestedRuns += heartbeat->nestedRuns();
            Robustness::report(QStringLiteral("%1, outage %2: longest gap of the GUI thread %3 ms")
                                   .arg(QString::fromLatin1(QTest::currentDataTag()))
                                   .arg(cycle)
                                   .arg(gap));
            QCOMPARE(nestedRuns, 0);
        }
        monitor.stop();
    }
};

SOLVANE_TEST(TestNodeOutage)
#include "TestNodeOutage.moc"
