/*
 * Runs the real walletMain inside the test process and drives it from timers that fire in its
 * event loop. prepareProcess and makeFundedStore set the process identity, environment and a store
 * with one funded account before any run. A WalletRun holds three timers: a watchdog started at
 * construction that quits the application, a start poll armed by onceShown that runs the step once
 * the main window shows with no modal open, and a box poll armed by watchBoxes that closes stray
 * message boxes and records their titles. exec starts the box poll and enters walletMain, so
 * onceShown must come before exec.
 */
#include "WalletRun.h"

#include "HarnessRpc.h"
#include "ModalDriver.h"

#include "app/WalletMain.h"
#include "ui/transactions/SendWidget.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletEngine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTest>

namespace {
// Interval of the start poll armed by onceShown.
const int kStartPollMs = 50;
// Interval of the message-box poll started in exec.
const int kBoxPollMs = 100;
} // namespace

const QString WalletRun::kWaitingToClose
    = QStringLiteral("Waiting for the transfer in progress to be recorded before closing.");

WalletRun::WalletRun(int watchdogMs)
{
    // Single shot and started here rather than in exec: one deadline for the object's whole life,
    // however many times exec runs.
    m_watchdog.setSingleShot(true);
    QObject::connect(&m_watchdog, &QTimer::timeout, [] {
        qWarning() << "the wallet did not end in time: the watchdog ends it";
        QCoreApplication::quit();
    });
    m_watchdog.start(watchdogMs);
    // Skips ticks while no main window is visible or a modal is open, so the step never starts
    // under a dialog; it then stops itself, so the step runs once per onceShown.
    QObject::connect(&m_start, &QTimer::timeout, [this] {
        if (!mainWindow() || QApplication::activeModalWidget())
            return;
        m_start.stop();
        m_stepRan = true;
        m_step();
    });
    QObject::connect(&m_boxes, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Acts only on message boxes and only after watchBoxes, and never closes the one named by
        // except; an empty name spares none.
        if (box && m_watching && (m_exceptBox.isEmpty() || box->objectName() != m_exceptBox)) {
            m_boxesWatched << box->windowTitle();
            box->close();
        }
    });
}

WalletRun::~WalletRun()
{
    // Drops any answer ModalDriver still holds, so it cannot catch a box in a later test.
    ModalDriver::cancelPending();
}

bool WalletRun::prepareProcess(HarnessRpc* rpc)
{
    // The names come first because QSettings() opens the settings under them, which clear() then
    // empties.
    QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
    QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
    QSettings().clear();
    // Build-time paths handed to the wallet through the environment.
    qputenv("SOLVANE_REPO_ROOT", QByteArrayLiteral(SOLVANE_SOURCE_DIR));
    qputenv("SOLVANE_WALLET_PYTHON", QByteArrayLiteral(SOLVANE_PYTHON));
    return rpc->trustHarnessCa();
}

void WalletRun::makeFundedStore(
    const HarnessRpc& rpc, const QString& dataDir, const QString& label, qint64 funding, QString* address)
{
    // A failed check returns from this helper only; callers look at QTest::currentTestFailed.
    QVERIFY(QDir().mkpath(dataDir));
    // Stays set for the rest of the process, across later wallet runs.
    qputenv("SOLVANE_WALLET_DATA_DIR", dataDir.toLocal8Bit());
    QString funded;
    {
        // Scoped, so the engine is destroyed before the node is asked to fund the address.
        WalletEngine engine(nullptr);
        QVERIFY2(
            engine.openWallet(QDir(dataDir).filePath(QStringLiteral("wallets.json"))), qPrintable(engine.lastError()));
        const WalletAccount account = engine.createAccount(label, WalletAccount::kDefaultAlgId);
        QVERIFY2(!account.address.isEmpty(), qPrintable(engine.lastError()));
        funded = account.address;
    }
    QString error;
    // The amount goes as a decimal string, e.g. "5000000000".
    rpc.call(QStringLiteral("dev.fund"), QJsonObject { { "address", funded }, { "amount", QString::number(funding) } },
        &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    if (address)
        *address = funded;
}

QMainWindow* WalletRun::mainWindow()
{
    // Returns the first visible QMainWindow among the top-level widgets, or nullptr until the
    // wallet shows one.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(w); window && window->isVisible())
            return window;
    }
    return nullptr;
}

void WalletRun::sendWithHeldBroadcast(const HarnessRpc& rpc, const QString& recipient, int heldMs, SendScreen* send)
{
    send->window = mainWindow();
    QVERIFY(send->window);
    send->tabs = send->window->findChild<QTabWidget*>(QStringLiteral("walletTabs"));
    send->screen = send->window->findChild<SendWidget*>(QStringLiteral("sendWidget"));
    QVERIFY(send->tabs && send->screen);
    send->tabs->setCurrentWidget(send->screen);
    auto* button = send->screen->findChild<QAbstractButton*>(QStringLiteral("sendButton"));
    QTest::keyClicks(send->screen->findChild<QLineEdit*>(QStringLiteral("recipientEdit")), recipient);
    send->screen->findChild<QDoubleSpinBox*>(QStringLiteral("amountSpin"))->setValue(0.5);
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), kStateWaitMs);

    QString error;
    // Armed before the click, so the send's own broadcast is held for heldMs; the count reset that
    // follows lets callers count broadcasts from zero.
    rpc.call(QStringLiteral("dev.injectFault"),
        QJsonObject { { "method", "tx.sendRawTransaction" }, { "kind", "delay" }, { "ms", heldMs } }, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    rpc.call(QStringLiteral("dev.callCounts"), QJsonObject { { "reset", true } });
    ModalDriver::answerNextMessageBox(QMessageBox::Yes);
    QTest::mouseClick(button, Qt::LeftButton);
    // With the broadcast held, the transfer is still in progress when the click returns.
    QVERIFY(send->screen->isTransferInProgress());
}

void WalletRun::checkOneReservedTransfer(
    const QString& connection, const QString& dataDir, const QString& state, QString* hash)
{
    // Adds the connection under the caller's name and leaves it open for the caller to remove.
    QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    reader.setDatabaseName(QDir(dataDir).filePath(QStringLiteral("wallet.db")));
    QVERIFY(reader.open());
    QSqlQuery rows(reader);
    // Expects exactly one wallet_tx row, in the given state, whose ledger entries sorted by type
    // are exactly FEE_RESERVED and PENDING_OUT.
    QVERIFY(rows.exec(QStringLiteral("SELECT txid, state FROM wallet_tx")));
    QVERIFY(rows.next());
    *hash = rows.value(0).toString();
    QCOMPARE(rows.value(1).toString(), state);
    QVERIFY(!rows.next());
    QSqlQuery reserved(reader);
    reserved.prepare(QStringLiteral("SELECT type FROM wallet_ledger_entry WHERE txid = ? ORDER BY type"));
    reserved.addBindValue(*hash);
    QVERIFY(reserved.exec());
    QStringList types;
    while (reserved.next())
        types << reserved.value(0).toString();
    QCOMPARE(types, QStringList({ "FEE_RESERVED", "PENDING_OUT" }));
}

QString WalletRun::stateOf(const QString& connection, const QString& txid)
{
    QSqlQuery query(QSqlDatabase::database(connection));
    query.prepare(QStringLiteral("SELECT state FROM wallet_tx WHERE txid = ?"));
    query.addBindValue(txid);
    // Empty when the row is missing or the query fails; the named connection must already exist.
    return query.exec() && query.next() ? query.value(0).toString() : QString();
}

void WalletRun::onceShown(std::function<void()> step)
{
    // Replaces any earlier step and clears stepRan, so one WalletRun can run a fresh step in each
    // exec.
    m_step = std::move(step);
    m_stepRan = false;
    m_start.start(kStartPollMs);
}

void WalletRun::watchBoxes(const QString& except)
{
    m_exceptBox = except;
    m_watching = true;
}

int WalletRun::exec()
{
    // Restarted on each exec; watchBoxes still decides whether it closes anything.
    m_boxes.start(kBoxPollMs);
    QByteArray arg0("solvane-wallet");
    // A one-entry argv with its null terminator, shaped like the arguments main receives.
    char* argv[] = { arg0.data(), nullptr };
    int argc = 1;
    // Returns walletMain's exit code once its event loop ends.
    return walletMain(argc, argv);
}
