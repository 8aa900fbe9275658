#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class HarnessRpc;
class QMainWindow;
class QTabWidget;
class SendWidget;

// The whole wallet run in this process as its binary runs it (walletMain), for the tests that drive it at the
// canonical endpoint. A run holds a watchdog, started with it, that ends any run of the wallet still going
// when it fires; a step to take inside the wallet's event loop once its window stands; and a watch on the
// boxes that show once the wallet is told to close.
//
// The static checks fail the running test the way QVERIFY does and return early; the caller checks
// QTest::currentTestFailed() before it goes on.
class WalletRun
{
public:
    // What the send screen says while a close waits for the transfer in progress.
    static const QString kWaitingToClose;
    // How long the wallet may take to show or record what a step waits for.
    static const int kStateWaitMs = 90000;

    explicit WalletRun(int watchdogMs);
    // Drops the box answers still waiting, so that none outlives the run to take another test's box.
    ~WalletRun();

    // What the installed wallet finds in its process: its application names, no settings left by a test
    // before, the source tree's bridge and interpreter; `rpc` trusts the harness's CA. False when the CA
    // cannot be read.
    static bool prepareProcess(HarnessRpc* rpc);
    // Makes `dataDir` the data directory of the wallets run from now on, with a store holding one account
    // labelled `label` (made by the real bridge) that the node has funded with `funding`; *address, when
    // asked for, is the account's.
    static void makeFundedStore(const HarnessRpc& rpc, const QString& dataDir, const QString& label, qint64 funding,
        QString* address = nullptr);
    // The wallet's main window once it is shown; null before.
    static QMainWindow* mainWindow();

    // The send screen of the shown main window, brought to the front.
    struct SendScreen {
        QMainWindow* window = nullptr;
        QTabWidget* tabs = nullptr;
        SendWidget* screen = nullptr;
    };
    // Fills the send screen with 0.5 SVQ to `recipient`, has the node hold the broadcast for `heldMs` (its call
    // counts reset), presses Send and confirms; the transfer is then in progress.
    static void sendWithHeldBroadcast(const HarnessRpc& rpc, const QString& recipient, int heldMs, SendScreen* send);

    // Checks that the data directory's wallet.db, opened through `connection`, holds exactly one transfer, in
    // `state`, with its amount and its fee reserved; *hash is its hash.
    static void checkOneReservedTransfer(
        const QString& connection, const QString& dataDir, const QString& state, QString* hash);
    // The state wallet.db, opened through `connection`, records for the transfer; empty when it has no row.
    static QString stateOf(const QString& connection, const QString& txid);

    // `step` runs once in the next run, inside the wallet's event loop, as soon as the main window is shown
    // with no box over it.
    void onceShown(std::function<void()> step);
    bool stepRan() const { return m_stepRan; }
    // From now on every message box that shows, but the one named `except`, is closed and its title kept:
    // nothing is to be asked of the user once the close waits, and a box then would hold the process.
    void watchBoxes(const QString& except = QString());
    QStringList boxesWatched() const { return m_boxesWatched; }

    // Runs the wallet (as `solvane-wallet` with no arguments) until it ends; its exit code.
    int exec();
    // False once the watchdog has ended a run.
    bool inTime() const { return m_watchdog.isActive(); }

private:
    QTimer m_watchdog;
    QTimer m_start;
    QTimer m_boxes;
    std::function<void()> m_step;
    bool m_stepRan = false;
    bool m_watching = false;
    QString m_exceptBox;
    QStringList m_boxesWatched;
};
