#include "DevnetProcess.h"
#include "StoreFixture.h"
#include "TestRegistry.h"

#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "node/SolvaneRpcClient.h"
#include "ui/DroppedPaymentNotice.h"
#include "ui/WalletWidget.h"
#include "ui/transactions/TransactionHistoryWidget.h"
#include "wallet/WalletEngine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFrame>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

// What the transaction monitor finds, where the user is: a dropped send told above the status strip, and the
// history screen fetching again when a transaction it shows moves. The real bridge, node, database and monitor.
namespace {
const QString kOutsider = QStringLiteral("slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3x");
const qint64 kAmount = 1'500'000'000;
const qint64 kFeeReserve = 21000;
const int kWaitMs = 60000;
const int kIdleIntervalMs = 3600000;

// The cell texts of the history table's column named `header`, one per row.
QStringList column(QTableWidget* table, const QString& header)
{
    int index = -1;
    for (int c = 0; c < table->columnCount(); ++c) {
        if (table->horizontalHeaderItem(c) && table->horizontalHeaderItem(c)->text() == header)
            index = c;
    }
    QStringList texts;
    for (int row = 0; index >= 0 && row < table->rowCount(); ++row)
        texts << (table->item(row, index) ? table->item(row, index)->text() : QString());
    return texts;
}

// The two texts of the notice above the status strip.
QString noticeTitle(const QWidget* notice)
{
    return notice->findChild<QLabel*>(QStringLiteral("dropNoticeTitle"))->text();
}

QString noticeDetails(const QWidget* notice)
{
    return notice->findChild<QLabel*>(QStringLiteral("dropNoticeDetails"))->text();
}

int fetches(const StoreFixture& fixture)
{
    return int(fixture.takeOps().count(QStringLiteral("fetch_history")));
}
} // namespace

class TestMonitorOnScreen : public QObject
{
    Q_OBJECT

private:
    DevnetProcess m_node;
    std::unique_ptr<StoreFixture> m_fixture;
    std::unique_ptr<SolvaneRpcClient> m_client;
    std::unique_ptr<WalletEngine> m_engine;
    std::unique_ptr<WalletDatabase> m_database;
    std::unique_ptr<TransactionMonitor> m_monitor;
    QString m_address;

    QJsonValue dev(const QString& method, const QJsonObject& params) { return rpc(method, params); }

    QJsonValue rpc(const QString& method, const QJsonValue& params)
    {
        QString error;
        const QJsonValue result = m_node.call(method, params, &error);
        if (!error.isEmpty())
            qWarning("%s failed: %s", qPrintable(method), qPrintable(error));
        return result;
    }

    // A transfer sent through the bridge from the store's account, recorded as the send screen records it; with
    // a call, to the node's built-in contract with that call data.
    QString sendAndRecord(const QString& state, const QByteArray& call = {}, qint64 validUntil = 0)
    {
        QString error;
        QJsonObject request { { "from_address", m_address }, { "to_address", kOutsider }, { "amount", "1.500000000" },
            { "gas_limit", 21000 }, { "max_fee", 1 } };
        if (validUntil > 0)
            request.insert("valid_until", validUntil);
        if (!call.isEmpty()) {
            request.insert(
                "to_address", rpc(QStringLiteral("contract.getInfo"), QJsonArray()).toObject().value("address"));
            request.insert("data_hex", QString::fromLatin1(call.toHex()));
            request.insert("gas_limit", 21000 + 16 * int(call.size()));
        }
        const QJsonObject reply = m_engine->submitTransaction(request, &error);
        const QString hash = reply.value(QStringLiteral("tx_hash")).toString();
        if (hash.isEmpty()) {
            qWarning("send failed: %s", qPrintable(error));
            return hash;
        }
        WalletTx tx;
        tx.txid = hash;
        tx.direction = QStringLiteral("out");
        tx.fromAccountId = QStringLiteral("account-1");
        tx.toAddress = request.value("to_address").toString();
        tx.amount = kAmount;
        tx.fee = kFeeReserve;
        tx.state = state;
        tx.rawTx = QByteArray::fromHex(reply.value(QStringLiteral("raw_transaction")).toString().toLatin1());
        if (!m_database->applyTransactionState(tx, WalletDatabase::RowWrite::Insert, &error)) {
            qWarning("record failed: %s", qPrintable(error));
            return QString();
        }
        return hash;
    }

    // The main widget on screen, over the test's engine, node, database and monitor.
    std::unique_ptr<WalletWidget> showWindow()
    {
        auto widget = std::make_unique<WalletWidget>(m_engine.get(), m_client.get(), m_database.get(), m_monitor.get());
        widget->resize(960, 680);
        widget->show();
        return widget;
    }

    // A wait that runs out fails the running test: the rows read after it would be those of a tick not ended.
    bool waitIdle()
    {
        QDeadlineTimer deadline(kWaitMs);
        while (m_monitor->isBusy() && !deadline.hasExpired())
            QTest::qWait(2);
        if (!m_monitor->isBusy())
            return true;
        const QByteArray message = "the monitor was still busy after " + QByteArray::number(kWaitMs) + " ms";
        QTest::qFail(message.constData(), __FILE__, __LINE__);
        return false;
    }

    bool tick()
    {
        if (!waitIdle())
            return false;
        QMetaObject::invokeMethod(m_monitor.get(), "onPollTimer", Qt::DirectConnection);
        return waitIdle();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
        QVERIFY2(
            m_node.start({ QStringLiteral("--block-interval"), QStringLiteral("0") }), qPrintable(m_node.errorText()));
    }

    void init()
    {
        QSettings().clear();
        m_fixture = std::make_unique<StoreFixture>();
        QVERIFY(m_fixture->isValid());
        m_client = std::make_unique<SolvaneRpcClient>();
        m_client->setEndpoint(m_node.url());
        m_engine = std::make_unique<WalletEngine>(m_client.get());
        m_engine->setRpcEndpoint(m_node.url());
        QVERIFY(m_fixture->open(*m_engine));
        const QStringList addresses = m_fixture->createAccounts(*m_engine, { "Main" });
        QCOMPARE(addresses.size(), 1);
        m_address = addresses.first();
        dev(QStringLiteral("dev.fund"), { { "address", m_address }, { "amount", "100000000000" } });
        m_database = std::make_unique<WalletDatabase>(m_fixture->filePath(QStringLiteral("wallet.db")));
        QVERIFY(m_database->initialize());
        m_monitor = std::make_unique<TransactionMonitor>(m_client.get(), m_database.get());
        m_monitor->setPollInterval(kIdleIntervalMs);
        m_monitor->setFastPollInterval(kIdleIntervalMs);
        m_monitor->start();
    }

    void cleanup()
    {
        if (m_monitor)
            waitIdle(); // a run-out wait fails the test here too; the rest of the cleanup still runs
        m_monitor.reset();
        m_database.reset();
        m_engine.reset();
        m_client.reset();
        m_fixture.reset();
    }

    // A send the monitor marks "DROPPED" is told where the user is: amount, recipient, the start of the hash,
    // the node's reason and that its funds are free again, until dismissed. A final send that the node calls
    // dropped stays final, and nothing is told.
    void droppedPaymentIsTold_data()
    {
        QTest::addColumn<QString>("recordedAs");
        QTest::addColumn<bool>("told");
        QTest::newRow("evicted from the pool") << "MEMPOOL" << true;
        QTest::newRow("final send the node calls dropped") << "FINAL" << false;
    }

    void droppedPaymentIsTold()
    {
        QFETCH(QString, recordedAs);
        QFETCH(bool, told);
        const auto window = showWindow();
        auto* notice = window->findChild<QFrame*>(QStringLiteral("dropNotice"));
        QVERIFY(notice);
        QVERIFY(notice->isHidden());

        const QString hash = sendAndRecord(recordedAs);
        QVERIFY(!hash.isEmpty());
        dev(QStringLiteral("dev.evict"), { { "hash", hash }, { "reason", "pool full" } });
        QSignalSpy dropped(m_monitor.get(), &TransactionMonitor::transactionDropped);
        m_monitor->trackTransaction(hash, QStringLiteral("out"));
        QVERIFY(waitIdle());
        // A drop the database did not take (a final row keeps its state) is not announced at all.
        QCOMPARE(dropped.count(), told ? 1 : 0);
        QCoreApplication::processEvents(); // the notice hears the monitor through a queued connection
        QCOMPARE(m_database->getTransaction(hash).state, told ? QStringLiteral("DROPPED") : recordedAs);
        QCOMPARE(!notice->isHidden(), told);
        if (!told)
            return;

        // It promises no more than the wallet knows: the node let it go, and it can still be mined.
        const QString details = noticeDetails(notice);
        for (const QString& part : { QStringLiteral("1.500000000 SVQ"), kOutsider, hash.left(10) + QChar(0x2026),
                 QStringLiteral("pool full"), QStringLiteral("can still be mined") })
            QVERIFY2(details.contains(part), qPrintable(details));
        QVERIFY2(!details.contains(QLatin1String("available again")), qPrintable(details));
        QVERIFY(!details.contains(hash));
        notice->findChild<QPushButton*>(QStringLiteral("dropNoticeDismiss"))->click();
        QVERIFY(notice->isHidden());
    }

    // A payment the node lost from its pool, whose bytes it then refuses for good: the user is told it was
    // dropped and can no longer be mined, never that it still can be.
    void paymentRefusedForGoodIsToldSo()
    {
        const auto window = showWindow();
        auto* notice = window->findChild<QFrame*>(QStringLiteral("dropNotice"));
        const qint64 head = rpc(QStringLiteral("chain.getHead"), QJsonArray()).toObject().value("height").toInteger();
        const QString hash = sendAndRecord(QStringLiteral("MEMPOOL"), {}, head + 2);
        QVERIFY(!hash.isEmpty());
        m_monitor->trackTransaction(hash, QStringLiteral("out"));
        QVERIFY(waitIdle());
        dev(QStringLiteral("dev.forget"), QJsonObject { { "hash", hash } });
        dev(QStringLiteral("dev.mine"), QJsonObject { { "blocks", 4 } });
        QVERIFY(tick());
        QCOMPARE(m_database->getTransaction(hash).state, QStringLiteral("DROPPED"));
        QCoreApplication::processEvents(); // the notice hears the monitor through a queued connection
        QCOMPARE(noticeTitle(notice), QStringLiteral("A payment was dropped"));
        const QString details = noticeDetails(notice);
        for (const char* part : { "outside validity window", "can no longer be mined", "nothing was charged" })
            QVERIFY2(details.contains(QLatin1String(part)), qPrintable(details));
        QVERIFY2(!details.contains(QLatin1String("can still be mined")), qPrintable(details));
        QCOMPARE(details.count(QLatin1Char('\n')), 0);
    }

    // A contract call the chain cannot carry out is mined as failed: the user is told it failed on chain and its
    // fee was charged, as the History tab says FAILED, never that it was dropped with its funds free again.
    void failedPaymentIsToldFailed()
    {
        const auto window = showWindow();
        auto* notice = window->findChild<QFrame*>(QStringLiteral("dropNotice"));
        const QString hash = sendAndRecord(QStringLiteral("MEMPOOL"), R"({"method":"set","args":[]})");
        QVERIFY(!hash.isEmpty());
        m_monitor->trackTransaction(hash, QStringLiteral("out"));
        QVERIFY(waitIdle());
        dev(QStringLiteral("dev.mine"), QJsonObject { { "blocks", 1 } });
        QVERIFY(tick());
        QCOMPARE(m_database->getTransaction(hash).state, QStringLiteral("FAILED"));
        QCoreApplication::processEvents(); // the notice hears the monitor through a queued connection
        QVERIFY(!notice->isHidden());
        QCOMPARE(noticeTitle(notice), QStringLiteral("A payment failed on chain"));
        const QString details = noticeDetails(notice);
        for (const QString& part : { hash.left(10) + QChar(0x2026), QStringLiteral("failed on chain"),
                 QStringLiteral("set takes a text key and a value"), QStringLiteral("its fee was charged") })
            QVERIFY2(details.contains(part), qPrintable(details));
        for (const char* wrong : { "dropped", "available again" })
            QVERIFY2(!details.contains(QLatin1String(wrong)), qPrintable(details));
    }

    // A send told dropped whose stored bytes reach the node again and are mined: the user is told that the
    // payment reported dropped went through after all, in place of the drop.
    void droppedPaymentMinedAfterAllIsTold()
    {
        const auto window = showWindow();
        auto* notice = window->findChild<QFrame*>(QStringLiteral("dropNotice"));
        const auto title = [notice] { return noticeTitle(notice); };
        const auto details = [notice] { return noticeDetails(notice); };
        const QString hash = sendAndRecord(QStringLiteral("MEMPOOL"));
        QVERIFY(!hash.isEmpty());
        dev(QStringLiteral("dev.evict"), QJsonObject { { "hash", hash } });
        m_monitor->trackTransaction(hash, QStringLiteral("out"));
        QVERIFY(waitIdle());
        QCoreApplication::processEvents();
        QCOMPARE(title(), QStringLiteral("A payment was dropped"));

        const QByteArray raw = m_database->getTransaction(hash).rawTx;
        rpc(QStringLiteral("tx.sendRawTransaction"), QJsonArray { QString::fromLatin1(raw.toHex()) });
        dev(QStringLiteral("dev.mine"), QJsonObject { { "blocks", 1 } });
        QVERIFY(tick());
        QCOMPARE(m_database->getTransaction(hash).state, QStringLiteral("CONFIRMED"));
        QCoreApplication::processEvents();
        QCOMPARE(title(), QStringLiteral("A payment reported dropped went through"));
        QVERIFY2(details().contains(QLatin1String("went through after all")), qPrintable(details()));
        QVERIFY2(details().contains(hash.left(10)), qPrintable(details()));
        QVERIFY2(!details().contains(QLatin1String("was dropped")), qPrintable(details()));
        QCOMPARE(details().count(QLatin1Char('\n')), 0);
    }

    // A call told failed on chain whose block leaves the chain: the user is told it is on its way again (its fee
    // no longer charged), and then that it went through after all when the new chain lets it.
    void failedPaymentUndoneAndMinedIsTold()
    {
        const auto window = showWindow();
        auto* notice = window->findChild<QFrame*>(QStringLiteral("dropNotice"));
        const auto title = [notice] { return noticeTitle(notice); };
        const auto details = [notice] { return noticeDetails(notice); };
        // Another account takes the key first; the claim then fails in the same block.
        const QString other = m_fixture->createAccounts(*m_engine, { "Other" }).value(0);
        QVERIFY(!other.isEmpty());
        dev(QStringLiteral("dev.fund"), { { "address", other }, { "amount", "100000000000" } });
        const QByteArray set = R"({"method":"set","args":["seat","taken"]})";
        QString error;
        const QJsonObject taken = m_engine->submitTransaction(
            { { "from_address", other },
                { "to_address", rpc(QStringLiteral("contract.getInfo"), QJsonArray()).toObject().value("address") },
                { "amount", "0.000000000" }, { "gas_limit", 21000 + 16 * int(set.size()) }, { "max_fee", 1 },
                { "data_hex", QString::fromLatin1(set.toHex()) } },
            &error);
        const QString taker = taken.value(QStringLiteral("tx_hash")).toString();
        QVERIFY2(!taker.isEmpty(), qPrintable(error));
        const QString hash = sendAndRecord(QStringLiteral("MEMPOOL"), R"({"method":"claim","args":["seat","ours"]})");
        QVERIFY(!hash.isEmpty());
        m_monitor->trackTransaction(hash, QStringLiteral("out"));
        QVERIFY(waitIdle());
        dev(QStringLiteral("dev.mine"), QJsonObject { { "blocks", 1 } });
        QVERIFY(tick());
        QCOMPARE(m_database->getTransaction(hash).state, QStringLiteral("FAILED"));
        QCoreApplication::processEvents(); // the notice hears the monitor through a queued connection
        QCOMPARE(title(), QStringLiteral("A payment failed on chain"));

        dev(QStringLiteral("dev.reorg"), QJsonObject { { "depth", 1 }, { "mode", "mempool" } });
        dev(QStringLiteral("dev.forget"), QJsonObject { { "hash", taker } });
        QVERIFY(tick());
        QCOMPARE(m_database->getTransaction(hash).state, QStringLiteral("MEMPOOL"));
        QCoreApplication::processEvents();
        QCOMPARE(title(), QStringLiteral("A payment reported failed is on its way again"));
        for (const char* part : { "reported failed on chain, left its block", "no longer charged" })
            QVERIFY2(details().contains(QLatin1String(part)), qPrintable(details()));
        QVERIFY2(!details().contains(QLatin1String("its fee was charged")), qPrintable(details()));

        dev(QStringLiteral("dev.mine"), QJsonObject { { "blocks", 1 } });
        QVERIFY(tick());
        const WalletTx row = m_database->getTransaction(hash);
        QCOMPARE(row.state, QStringLiteral("CONFIRMED"));
        QCoreApplication::processEvents();
        QCOMPARE(title(), QStringLiteral("A payment reported failed went through"));
        QVERIFY2(
            details().contains(QStringLiteral("went through after all: it was mined in block %1").arg(row.blockHeight)),
            qPrintable(details()));
        QCOMPARE(details().count(QLatin1Char('\n')), 0);
    }

    // The notice gathers the drops until it is dismissed: each payment told once, the newest three listed and
    // the older ones counted; after Dismiss it starts again with the next drop.
    void noticeGathersDropsUntilDismissed()
    {
        DroppedPaymentNotice notice;
        const auto payment = [](int i) {
            WalletTx tx;
            tx.txid = QStringLiteral("0x%1").arg(i, 64, 10, QLatin1Char('0'));
            tx.toAddress = kOutsider;
            tx.amount = kAmount * i;
            tx.state = QStringLiteral("DROPPED");
            return tx;
        };
        const auto title = [&notice] { return noticeTitle(&notice); };
        const auto details = [&notice] { return noticeDetails(&notice); };
        notice.addPayment(payment(1));
        notice.addPayment(payment(1));
        QCOMPARE(title(), QStringLiteral("A payment was dropped"));
        QCOMPARE(details().count(QLatin1Char('\n')), 0);
        for (int i = 2; i <= 5; ++i)
            notice.addPayment(payment(i));
        QCOMPARE(title(), QStringLiteral("5 payments were dropped"));
        const QStringList lines = details().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(0), QStringLiteral("2 earlier payments were dropped as well."));
        QVERIFY(lines.at(1).startsWith(QStringLiteral("4.500000000 SVQ")));
        QVERIFY(lines.at(3).startsWith(QStringLiteral("7.500000000 SVQ")));
        QVERIFY(!notice.isHidden());

        notice.dismiss();
        QVERIFY(notice.isHidden());
        notice.addPayment(payment(5)); // already told
        QVERIFY(notice.isHidden());
        notice.addPayment(payment(6));
        QCOMPARE(title(), QStringLiteral("A payment was dropped"));
        QVERIFY(details().startsWith(QStringLiteral("9.000000000 SVQ")));
    }

    // Each outcome in its own words; a payment told dropped and then mined has its line replaced, and a mix of
    // outcomes is titled as such.
    void noticeTellsEachOutcome()
    {
        using Outcome = DroppedPaymentNotice::Outcome;
        DroppedPaymentNotice notice;
        const auto payment = [](int i, const char* reason) {
            WalletTx tx;
            tx.txid = QStringLiteral("0x%1").arg(i, 64, 10, QLatin1Char('0'));
            tx.toAddress = kOutsider;
            tx.amount = kAmount;
            tx.failureReason = QLatin1String(reason);
            return tx;
        };
        const auto title = [&notice] { return noticeTitle(&notice); };
        WalletTx dropped = payment(1, "pool full");
        notice.addPayment(dropped);
        notice.addPayment(payment(2, "out of gas"), Outcome::FailedOnChain);
        QCOMPARE(title(), QStringLiteral("2 payments need your attention"));
        QCOMPARE(notice.lines().size(), 2);
        QVERIFY(notice.lines().at(1).contains(QLatin1String("failed on chain: out of gas")));

        dropped.blockHeight = 12;
        notice.addPayment(dropped, Outcome::MinedAfterDrop);
        notice.addPayment(dropped, Outcome::MinedAfterDrop); // told already: the same line
        QStringList lines = notice.lines();
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).contains(QLatin1String("failed on chain")));
        QVERIFY2(lines.at(1).contains(QLatin1String("went through after all: it was mined in block 12")),
            qPrintable(lines.at(1)));
        QVERIFY(!lines.join(QLatin1Char(' ')).contains(QLatin1String("pool full")));

        // A reorganisation can take a payment out again: what is told of it last is what stands.
        notice.addPayment(dropped);
        lines = notice.lines();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(1).contains(QLatin1String("was dropped by the node: pool full")), qPrintable(lines.at(1)));

        WalletTx failed = payment(2, "out of gas");
        notice.addPayment(failed, Outcome::FailureUndone);
        QCOMPARE(notice.lines().size(), 2);
        QVERIFY2(notice.lines().at(1).contains(QLatin1String("reported failed on chain, left its block")),
            qPrintable(notice.lines().at(1)));
        failed.blockHeight = 15;
        notice.addPayment(failed, Outcome::MinedAfterFailure);
        notice.dismiss();
        notice.addPayment(failed, Outcome::MinedAfterFailure); // told already, though dismissed
        QVERIFY(notice.isHidden());
        notice.addPayment(failed, Outcome::FailedOnChain); // mined as failed again in yet another block
        QCOMPARE(title(), QStringLiteral("A payment failed on chain"));
        QCOMPARE(notice.lines().size(), 1);

        // Told dropped, and then that it can never be mined: one line, and a drop still.
        notice.dismiss();
        WalletTx gone = payment(3, "evicted");
        notice.addPayment(gone);
        notice.addPayment(gone, Outcome::DroppedForGood);
        QCOMPARE(title(), QStringLiteral("A payment was dropped"));
        QCOMPARE(notice.lines().size(), 1);
        QVERIFY2(
            notice.lines().at(0).contains(QLatin1String("dropped by the node: evicted. It can no longer be mined")),
            qPrintable(notice.lines().at(0)));
    }

    // On the History tab, a shown transaction that the monitor sees mined is shown mined without a Refresh.
    void historyFollowsTheMonitor()
    {
        const auto window = showWindow();
        const QString hash = sendAndRecord(QStringLiteral("MEMPOOL"));
        QVERIFY(!hash.isEmpty());
        auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("walletTabs"));
        auto* history = window->findChild<TransactionHistoryWidget*>();
        auto* table = history->findChild<QTableWidget*>(QStringLiteral("historyTable"));
        tabs->setCurrentWidget(history);
        QTRY_COMPARE_WITH_TIMEOUT(column(table, QStringLiteral("Status")), QStringList { "MEMPOOL" }, kWaitMs);

        m_monitor->trackTransaction(hash, QStringLiteral("out"));
        QVERIFY(waitIdle());
        dev(QStringLiteral("dev.mine"), { { "blocks", 1 } });
        QVERIFY(tick());
        QCOMPARE(m_database->getTransaction(hash).state, QStringLiteral("CONFIRMED"));
        QTRY_COMPARE_WITH_TIMEOUT(column(table, QStringLiteral("Status")), QStringList { "CONFIRMED" }, kWaitMs);
    }

    // Only a change of a transaction the screen shows, while it shows, fetches again; a burst of changes
    // fetches once.
    void historyFetchesForItsOwnRows_data()
    {
        QTest::addColumn<bool>("ownRow");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<int>("fetched");
        QTest::newRow("a shown row moves") << true << true << 1;
        QTest::newRow("another transaction moves") << false << true << 0;
        QTest::newRow("the screen is hidden") << true << false << 0;
    }

    void historyFetchesForItsOwnRows()
    {
        QFETCH(bool, ownRow);
        QFETCH(bool, visible);
        QFETCH(int, fetched);
        const QString hash = sendAndRecord(QStringLiteral("MEMPOOL"));
        QVERIFY(!hash.isEmpty());
        TransactionHistoryWidget history(m_engine.get());
        history.show();
        auto* refreshButton = history.findChild<QPushButton*>(QStringLiteral("refreshButton"));
        history.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(refreshButton->isEnabled(), kWaitMs);
        QCOMPARE(history.findChild<QTableWidget*>(QStringLiteral("historyTable"))->rowCount(), 1);
        fetches(*m_fixture);
        if (!visible)
            history.hide();

        const QString changed = ownRow ? hash.toUpper().replace(QLatin1String("0X"), QLatin1String("0x"))
                                       : QStringLiteral("0x") + QString(64, QLatin1Char('5'));
        for (int i = 0; i < 3; ++i)
            history.noteTransactionChanged(changed);
        // The screen's pause before a refresh has ended, and the refresh it started with it.
        const QList<QTimer*> timers = history.findChildren<QTimer*>();
        QTRY_VERIFY_WITH_TIMEOUT(refreshButton->isEnabled()
                && std::none_of(timers.begin(), timers.end(), [](const QTimer* t) { return t->isActive(); }),
            kWaitMs);
        QCOMPARE(fetches(*m_fixture), fetched);
    }
};

SOLVANE_TEST(TestMonitorOnScreen)
#include "TestMonitorOnScreen.moc"
