/*
 * Tests WalletWidget end to end against a devnet node process that is started once for the whole
 * class. Each test builds a WalletEngine, optionally an RPC client pointed at that node, and the
 * widget, then reads labels, actions, the connection banner and the accounts table back by object
 * name. Devnet dev.* calls set up chain-ID answers, injected failures and funding before the
 * widget is built, and init resets them so one row cannot leak into the next. Dialogs run modally
 * inside the call that opens them, so each ModalDriver watch is armed before the action that opens
 * its dialog. Data-driven tests pair a _data table with a body that fetches its columns.
 */
#include "DevnetProcess.h"
#include "ModalDriver.h"
#include "StoreFixture.h"
#include "TestRegistry.h"

#include "node/BalanceTracker.h"
#include "node/RpcSettings.h"
#include "node/SolvaneRpcClient.h"
#include "ui/AccountsWidget.h"
#include "ui/AddressBookWidget.h"
#include "ui/CreateAccountDialog.h"
#include "ui/SettingsWidget.h"
#include "ui/WalletWidget.h"
#include "ui/transactions/ContractInteractionWidget.h"
#include "ui/transactions/ReceiveWidget.h"
#include "ui/transactions/SendWidget.h"
#include "ui/transactions/TransactionHistoryWidget.h"
#include "wallet/WalletEngine.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <functional>
#include <memory>

namespace {
// Upper bound for the QTRY_* polls that wait on asynchronous probe and balance results; a poll
// ends as soon as its condition holds.
const int kWaitMs = 20000;
// Base units per displayed coin: funding kOneCoin shows as 1.000000, and 5 * kOneCoin / 2 =
// 2500000000 shows as 2.500000 in the tests below.
const quint64 kOneCoin = 1000000000ULL;

// A missing label yields a text that names it instead of an empty string, so a QCOMPARE that
// expects an empty label fails visibly rather than passing when the label was renamed or never
// built.
QString labelText(const QWidget& root, const char* name)
{
    auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QString::fromLatin1(name));
}

// Unlike labelText, a missing label gives an empty string here, which reads the same as a label
// with no style sheet.
QString labelStyle(const QWidget& root, const char* name)
{
    auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->styleSheet() : QString();
}

// Searches recursively under root by object name; null when no action has that name, which
// actionState reports as "missing".
QAction* action(const QWidget& root, const char* name)
{
    return root.findChild<QAction*>(QString::fromLatin1(name));
}

// A banner that was never built and one that is hidden both count as not shown; isHidden reads the
// widget's own hidden flag, so this also works on a window that was never shown.
bool bannerShown(const QWidget& root)
{
    auto* banner = root.findChild<QFrame*>(QStringLiteral("connectionBanner"));
    return banner && !banner->isHidden();
}

// "on/visible" of an action as one word, so a table row reads at a glance.
QString actionState(const QWidget& root, const char* name)
{
    // For example, an enabled action that is not visible reads "enabled/hidden", in the same form
    // as the rows of toolbarAndStatusFollowTheStore_data.
    QAction* a = action(root, name);
    if (!a)
        return QStringLiteral("missing");
    return QString::fromLatin1(a->isEnabled() ? "enabled" : "disabled") + QLatin1Char('/')
        + QString::fromLatin1(a->isVisible() ? "shown" : "hidden");
}

QString couldNotComplete(const QString& error)
{
    // Expected banner details when a request fails to complete: a fixed lead-in naming the
    // canonical RPC URL, a blank line, then the client's error text unchanged.
    return QStringLiteral("The wallet could not complete a request to ") + RpcSettings::canonicalRpcUrl()
        + QStringLiteral(".\n\n") + error;
}

QString serverSideOutage(const QString& error)
{
    // Expected banner details for a server-side failure: the client's error text comes first, then
    // the sentence naming the canonical URL; used for the node's HTTP 503 and for an emitted 502
    // text.
    return error + QStringLiteral("\n\nThe wallet reached ") + RpcSettings::canonicalRpcUrl()
        + QStringLiteral(", but the service behind it failed. This is a server-side outage; retry again shortly.");
}

// How many pixels of row `y` of the image, between the columns `left` and `right`, have the colour.
int pixelsOfColour(const QImage& image, int y, int left, int right, const QColor& colour)
{
    int count = 0;
    // Both bounds are inclusive, so 0 to width - 1 covers a whole row; colours must match exactly,
    // so blended edge pixels are not counted.
    for (int x = left; x <= right; ++x)
        count += image.pixelColor(x, y) == colour ? 1 : 0;
    return count;
}

// Where each label of the container draws the container's line, as "name: pixels of the line colour on
// the label's edge row / label width".
QStringList labelLines(QWidget* container, const QColor& line, bool bottomEdge)
{
    // Label geometry is relative to the label's parent, which matches the grabbed image's
    // coordinates for labels whose parent is the container itself.
    const QImage image = container->grab().toImage();
    QStringList found;
    for (QLabel* label : container->findChildren<QLabel*>()) {
        const QRect area = label->geometry();
        // The banner draws its line along its bottom and the strip along its top, so each caller
        // checks the matching edge of every label.
        const int y = bottomEdge ? area.bottom() : area.top();
        // For example, a 200-pixel-wide label is reported only when more than 50 pixels of its
        // edge row have the line colour.
        const int count = pixelsOfColour(image, y, area.left(), area.right(), line);
        // A glyph may touch the edge row with a pixel or two of that colour; a border fills the row.
        if (count > area.width() / 4)
            found << QStringLiteral("%1: %2/%3").arg(label->objectName()).arg(count).arg(area.width());
    }
    // An empty list means no label repeats its container's line, which is what the caller expects.
    return found;
}

QJsonObject devCall(const QString& method, const QJsonObject& params)
{
    // Shape of one entry for runDevCalls: the node method name and its params object.
    return QJsonObject { { QStringLiteral("method"), method }, { QStringLiteral("params"), params } };
}

QJsonObject chainIdAnswer(const QJsonValue& value)
{
    // Overrides what the node answers for the chain ID; init sends the same call with empty params
    // to bring back the node's own answer.
    return devCall(QStringLiteral("dev.setChainIdAnswer"), QJsonObject { { QStringLiteral("value"), value } });
}

QJsonObject fault(QJsonObject params)
{
    // The failure defaults to chain.getChainId, the call the connection probe makes; params is
    // taken by value so the added keys do not change the caller's object.
    if (!params.contains(QStringLiteral("method")))
        params.insert(QStringLiteral("method"), QStringLiteral("chain.getChainId"));
    // A large count keeps the failure in place across the repeated requests of one test; init's
    // dev.clearFaults removes it before the next test.
    params.insert(QStringLiteral("count"), 1000);
    return devCall(QStringLiteral("dev.injectFault"), params);
}
QTableWidget* accountsTable(const QWidget& root)
{
    // Looked up by object name, so the table may sit anywhere below root; null if none exists.
    return root.findChild<QTableWidget*>(QStringLiteral("accountsTable"));
}

// "label address balance" of every row of the accounts table, as the user reads them.
QStringList accountRows(const QWidget& root)
{
    QStringList rows;
    QTableWidget* table = accountsTable(root);
    // A missing table yields an empty list, the same result as a table with no rows.
    for (int row = 0; table && row < table->rowCount(); ++row) {
        QStringList cells;
        // Columns 1, 2 and 5 hold label, address and balance; a cell without an item still adds an
        // empty field, so each row keeps three space-separated parts.
        for (int column : { 1, 2, 5 })
            cells << (table->item(row, column) ? table->item(row, column)->text() : QString());
        rows << cells.join(QLatin1Char(' '));
    }
    return rows;
}

// Answers the wallet-password prompt with `answer` ("<cancel>" rejects it); `then` runs just before the
// prompt closes, to set up the answer to what comes next.
void answerPasswordPrompt(const QString& answer, std::function<void()> then = {})
{
    // The watch must be armed before the action that opens the prompt, because the prompt runs
    // modally inside that action's call.
    ModalDriver::onNextModal([answer, then](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        // Any other modal is closed so that it cannot block the test; only a dialog titled "Wallet
        // Password" is answered.
        if (!dialog || dialog->windowTitle() != QLatin1String("Wallet Password")) {
            modal->close();
            return;
        }
        if (answer == QLatin1String("<cancel>")) {
            dialog->reject();
            return;
        }
        // then runs before accept, so any watch it arms is ready before the flow that follows the
        // accepted prompt opens its next modal; a rejected prompt never runs it.
        if (then)
            then();
        dialog->setTextValue(answer);
        dialog->accept();
    });
}
} // namespace

class TestWalletWidget : public QObject
{
    Q_OBJECT

private:
    // One node for the whole class, started in initTestCase; its injected failures and chain-ID
    // override outlive a test unless init resets them.
    DevnetProcess m_devnet;

    void runDevCalls(const QJsonArray& calls)
    {
        // A call with a non-empty error is recorded as a test failure; QVERIFY2 returns from this
        // helper only, so the remaining calls of the array are skipped.
        for (const QJsonValue& call : calls) {
            QString error;
            const QJsonObject object = call.toObject();
            m_devnet.call(
                object.value(QStringLiteral("method")).toString(), object.value(QStringLiteral("params")), &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
    }

    // A client on the devnet node that gives up at once, so failing rows stay short.
    std::unique_ptr<SolvaneRpcClient> devnetClient(const QString& url = QString())
    {
        auto client = std::make_unique<SolvaneRpcClient>();
        // An empty url selects the devnet node; probeVerdictFromTheNode passes a refused local
        // port instead.
        client->setEndpoint(url.isEmpty() ? m_devnet.url() : url);
        client->setRetryPolicy(0, 0);
        return client;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // These names select the store that a default-constructed QSettings opens, which init
        // clears before every test.
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
        QVERIFY2(m_devnet.start({ QStringLiteral("--block-interval"), QStringLiteral("0") }),
            qPrintable(m_devnet.errorText()));
    }

    // Runs before every test function and every data row, so each starts with no persisted
    // settings, no injected failures and the node's own chain-ID answer.
    void init()
    {
        QSettings().clear();
        runDevCalls(
            { devCall(QStringLiteral("dev.clearFaults"), {}), devCall(QStringLiteral("dev.setChainIdAnswer"), {}) });
    }

    void toolbarTabsAndStatusStripStandInOrder()
    {
        WalletEngine engine(nullptr);
        // No client and null for the other three arguments: only what the constructor builds is
        // checked, before any event processing.
        WalletWidget widget(&engine, nullptr, nullptr, nullptr);

        auto* toolbar = widget.findChild<QToolBar*>(QStringLiteral("walletToolbar"));
        QVERIFY(toolbar);
        QCOMPARE(toolbar->windowTitle(), QStringLiteral("Wallet Toolbar"));
        QVERIFY(!toolbar->isMovable());
        QStringList entries;
        for (QAction* a : toolbar->actions())
            entries << (a->isSeparator() ? QStringLiteral("---") : a->text() + QStringLiteral(" | ") + a->toolTip());
        QCOMPARE(entries,
            QStringList({ "Unlock Wallet | Unlock the wallet store for account management",
                "Lock Wallet | Lock the wallet store for this session", "---",
                "Create Account | Create a new wallet entry", "---", "Refresh | Refresh balances and connection state",
                "Retry RPC | Retry the hosted Solvane RPC connection" }));

        auto* tabs = widget.findChild<QTabWidget*>(QStringLiteral("walletTabs"));
        QVERIFY(tabs);
        QStringList titles;
        QStringList screens;
        for (int i = 0; i < tabs->count(); ++i) {
            titles << tabs->tabText(i);
            // metaObject gives the most derived class that declares Q_OBJECT, so each tab's screen
            // class is checked by its name.
            screens << QString::fromLatin1(tabs->widget(i)->metaObject()->className());
        }
        QCOMPARE(
            titles, QStringList({ "Accounts", "Address Book", "Send", "Receive", "History", "Contracts", "Settings" }));
        QCOMPARE(screens,
            QStringList({ "AccountsWidget", "AddressBookWidget", "SendWidget", "ReceiveWidget",
                "TransactionHistoryWidget", "ContractInteractionWidget", "SettingsWidget" }));

        // Checked before the event loop turns, so the first probe has not run and the status still
        // reads Connecting without a colour.
        QCOMPARE(labelText(widget, "rpcStatusLabel"), QStringLiteral("RPC: Connecting"));
        QVERIFY(labelStyle(widget, "rpcStatusLabel").isEmpty());
        // The endpoint label exists but is empty when no client is given; labelText would
        // otherwise return its missing-label text.
        QCOMPARE(labelText(widget, "walletEndpointLabel"), QString());
        QVERIFY(!bannerShown(widget));
    }

    // With no client the banner reports the missing client, while the status label keeps its
    // initial text and has no colour.
    void withoutClientTheProbeReportsTheMissingClient()
    {
        WalletEngine engine(nullptr);
        WalletWidget widget(&engine, nullptr, nullptr, nullptr);
        // The first full refresh runs once the event loop turns.
        QTRY_VERIFY_WITH_TIMEOUT(bannerShown(widget), kWaitMs);
        QCOMPARE(labelText(widget, "connectionBannerTitle"), QStringLiteral("RPC client unavailable."));
        QCOMPARE(labelText(widget, "connectionBannerDetails"),
            QStringLiteral("The wallet cannot create requests for the hosted Solvane RPC endpoint."));
        QCOMPARE(labelText(widget, "rpcStatusLabel"), QStringLiteral("RPC: Connecting"));
        QVERIFY(labelStyle(widget, "rpcStatusLabel").isEmpty());
    }

    void bannerAndStatusStripDrawOnlyTheirOwnLines()
    {
        // The banner's line colour and the strip's line colour; labelLines looks for these colours
        // on the labels' edge rows.
        const QColor bannerLine(QStringLiteral("#f59e0b"));
        const QColor stripLine(QStringLiteral("#d0d0d0"));
        WalletEngine engine(nullptr);
        WalletWidget widget(&engine, nullptr, nullptr, nullptr);
        widget.resize(960, 640);
        widget.show();
        // Shown and exposed so the banner and strip have real laid-out geometry before they are
        // grabbed.
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QTRY_VERIFY_WITH_TIMEOUT(bannerShown(widget), kWaitMs);
        QCoreApplication::processEvents(); // the shown banner is laid out from a posted event

        auto* banner = widget.findChild<QFrame*>(QStringLiteral("connectionBanner"));
        auto* strip = widget.findChild<QWidget*>(QStringLiteral("statusStrip"));
        QVERIFY(banner && strip);
        // Joining both lists and comparing with an empty string makes a failure print every
        // offending label with its pixel count.
        QCOMPARE(
            (labelLines(banner, bannerLine, true) + labelLines(strip, stripLine, false)).join(QStringLiteral(", ")),
            QString());

        // The frame and the strip keep their own background and line.
        const QImage bannerImage = banner->grab().toImage();
        // Pixel (2, 2) lies inside the banner, away from its border, so it samples the background
        // fill.
        QCOMPARE(bannerImage.pixelColor(2, 2), QColor(QStringLiteral("#fff4e5")));
        // The whole bottom row in the line colour means the border spans the banner's full width.
        QCOMPARE(pixelsOfColour(bannerImage, bannerImage.height() - 1, 0, bannerImage.width() - 1, bannerLine),
            bannerImage.width());
        const QImage stripImage = strip->grab().toImage();
        // The second row from the bottom is the strip's background; its top row, checked next, is
        // its line across the full width.
        QCOMPARE(stripImage.pixelColor(2, stripImage.height() - 2), QColor(QStringLiteral("#f5f5f5")));
        QCOMPARE(pixelsOfColour(stripImage, 0, 0, stripImage.width() - 1, stripLine), stripImage.width());
        // The labels' own colours still reach them.
        QCOMPARE(
            widget.findChild<QLabel*>(QStringLiteral("connectionBannerTitle"))->palette().color(QPalette::WindowText),
            QColor(QStringLiteral("#9a3412")));
        QCOMPARE(
            widget.findChild<QLabel*>(QStringLiteral("connectionBannerDetails"))->palette().color(QPalette::WindowText),
            QColor(QStringLiteral("#7c2d12")));
    }

    void toolbarAndStatusFollowTheStore_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("create");
        QTest::addColumn<QString>("lock");
        QTest::addColumn<QString>("unlock");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("total");
        // "none" never opens the store, so the engine has no store and every store action is
        // disabled; the em dash marks a total that is not known.
        QTest::newRow("not loaded") << "none"
                                    << "disabled/shown"
                                    << "disabled/hidden"
                                    << "disabled/hidden"
                                    << "Wallet store unavailable"
                                    << "Total: \u2014";
        QTest::newRow("locked") << "locked"
                                << "disabled/shown"
                                << "disabled/hidden"
                                << "enabled/shown"
                                << "Wallet store locked"
                                << "Total: \u2014";
        // An unlocked empty store shows a zero total formatted with six decimals.
        QTest::newRow("unlocked, no accounts") << "unlocked"
                                               << "enabled/shown"
                                               << "enabled/shown"
                                               << "disabled/hidden"
                                               << "Wallets: 0"
                                               << "Total: 0.000000 SVQ";
    }

    void toolbarAndStatusFollowTheStore()
    {
        QFETCH(QString, store);
        QFETCH(QString, create);
        QFETCH(QString, lock);
        QFETCH(QString, unlock);
        QFETCH(QString, status);
        QFETCH(QString, total);

        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        // The store state is put in place before the widget is built, so the constructor reads it.
        if (store != QLatin1String("none"))
            QVERIFY(fixture.open(engine));
        if (store == QLatin1String("locked"))
            engine.lockWallet();

        // Checked right after construction, with no event processing, so the actions and labels
        // must reflect the store as soon as the widget exists.
        WalletWidget widget(&engine, nullptr, nullptr, nullptr);
        QCOMPARE(actionState(widget, "createAccountAction"), create);
        QCOMPARE(actionState(widget, "lockAction"), lock);
        QCOMPARE(actionState(widget, "unlockAction"), unlock);
        QCOMPARE(actionState(widget, "refreshAction"), QStringLiteral("enabled/shown"));
        QCOMPARE(actionState(widget, "retryRpcAction"), QStringLiteral("enabled/shown"));
        QCOMPARE(labelText(widget, "walletStatusLabel"), status);
        QCOMPARE(labelText(widget, "walletTotalLabel"), total);
    }

    void statusCountsAccountsAndTotalsTheirBalances()
    {
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        // The node cannot be asked at first: a sum of balances nobody has read would be no total.
        runDevCalls({ fault({ { "method", "state.getBalance" }, { "kind", "http" } }) });
        // The client talks to the devnet node; while balance reads fail, the tracker cannot
        // produce a total.
        auto client = devnetClient();
        WalletEngine engine(client.get());
        QVERIFY(fixture.open(engine));
        // Two accounts are created; the funding below sums to 1 + 2.5 = 3.5 coins.
        const QStringList addresses = fixture.createAccounts(engine, { "First", "Second" });
        QCOMPARE(addresses.size(), 2);
        runDevCalls({ devCall(QStringLiteral("dev.fund"),
                          { { "address", addresses[0] }, { "amount", QString::number(kOneCoin) } }),
            devCall(QStringLiteral("dev.fund"),
                { { "address", addresses[1] }, { "amount", QString::number(5 * kOneCoin / 2) } }) });

        WalletWidget widget(&engine, client.get(), nullptr, nullptr);
        // The account count is shown at once, unlike the total, which waits on balance reads.
        QCOMPARE(labelText(widget, "walletStatusLabel"), QStringLiteral("Wallets: 2"));
        // Waits until the tracker's first poll has ended, so the failed balance reads have
        // happened before the total is checked.
        QTRY_VERIFY_WITH_TIMEOUT(!engine.balanceTracker()->isPolling(), kWaitMs);
        QCOMPARE(labelText(widget, "walletTotalLabel"), QStringLiteral("Total: \u2014"));
        // The unknown total carries a tooltip instead of showing a number.
        QVERIFY(!widget.findChild<QLabel*>(QStringLiteral("walletTotalLabel"))->toolTip().isEmpty());

        runDevCalls({ devCall(QStringLiteral("dev.clearFaults"), {}) });
        // With failures cleared, a new refresh reads 1000000000 + 2500000000 = 3500000000 base
        // units, shown as 3.500000.
        engine.refreshBalances();
        QTRY_COMPARE_WITH_TIMEOUT(
            labelText(widget, "walletTotalLabel"), QStringLiteral("Total: 3.500000 SVQ"), kWaitMs);
        // A fresh total has no style of its own.
        QCOMPARE(labelStyle(widget, "walletTotalLabel"), QString());

        // Out of reach again: the total stays, muted and marked as the last known one.
        runDevCalls({ fault({ { "method", "state.getBalance" }, { "kind", "http" } }) });
        engine.refreshBalances();
        QTRY_COMPARE_WITH_TIMEOUT(
            labelText(widget, "walletTotalLabel"), QStringLiteral("Total: 3.500000 SVQ (last known)"), kWaitMs);
        // The last-known total gets a colour in its style, unlike the fresh one.
        QVERIFY(labelStyle(widget, "walletTotalLabel").contains(QLatin1String("color:")));

        // Locking hides the figures; the strip follows without waiting for the timer.
        action(widget, "lockAction")->trigger();
        QCOMPARE(labelText(widget, "walletStatusLabel"), QStringLiteral("Wallet store locked"));
        QCOMPARE(labelText(widget, "walletTotalLabel"), QStringLiteral("Total: \u2014"));
    }

    void unlockFromTheToolbar_data()
    {
        QTest::addColumn<bool>("encryption");
        QTest::addColumn<QString>("answer"); // typed password; "<cancel>" rejects the prompt
        QTest::addColumn<QString>("message"); // "%1": the store's path
        QTest::addColumn<bool>("unlocked");
        QTest::addColumn<bool>("storeGone");
        // With encryption off there is no prompt and no box; the store is locked through the
        // action and unlocked again.
        QTest::newRow("encryption off: no prompt") << false << QString() << QString() << true << false;
        QTest::newRow("cancelled prompt") << true << "<cancel>" << QString() << false << false;
        QTest::newRow("wrong password") << true << "not the password"
                                        << "Unlock Failed: Wallet password is incorrect." << false << false;
        QTest::newRow("right password") << true << "correct horse" << QString() << true << false;
        // The store file is removed after locking, so the unlock fails without a prompt and the
        // box names the file's path in place of %1.
        QTest::newRow("store gone") << false << QString()
                                    << "Unlock Failed: The wallet store could not be unlocked.\n\nWallet store does "
                                       "not exist: %1"
                                    << false << true;
    }

    void unlockFromTheToolbar()
    {
        QFETCH(bool, encryption);
        QFETCH(QString, answer);
        QFETCH(QString, message);
        QFETCH(bool, unlocked);
        QFETCH(bool, storeGone);

        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        if (encryption)
            StoreFixture::setWalletEncryption(QStringLiteral("correct horse"), true);
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));
        WalletWidget widget(&engine, nullptr, nullptr, nullptr);
        // Without encryption the opened store stays unlocked, so the test locks it through the
        // toolbar; with encryption the widget's constructor has already locked it.
        if (!encryption) {
            QVERIFY(!engine.isLocked());
            action(widget, "lockAction")->trigger();
        }
        QVERIFY(engine.isLocked());
        QCOMPARE(actionState(widget, "unlockAction"), QStringLiteral("enabled/shown"));
        // Removed only after the widget exists and the store is locked, so the unlock is what
        // meets the missing file.
        if (storeGone)
            QVERIFY(QFile::remove(fixture.walletsPath()));

        QString prompt;
        QString boxTitle;
        QString boxText;
        if (encryption) {
            // The callback captures locals by reference; the prompt is answered inside the trigger
            // call below, so they are still alive.
            ModalDriver::onNextModal([&](QWidget* modal) {
                auto* dialog = qobject_cast<QInputDialog*>(modal);
                QVERIFY(dialog);
                prompt = dialog->windowTitle() + QStringLiteral(": ") + dialog->labelText();
                // The prompt must mask what is typed and start empty.
                QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
                QVERIFY(dialog->textValue().isEmpty());
                if (answer == QLatin1String("<cancel>")) {
                    dialog->reject();
                    return;
                }
                // Only a refused password shows a box; a watch left running would close a later test's dialog.
                if (!message.isEmpty())
                    ModalDriver::answerNextMessageBox(QMessageBox::Ok, &boxTitle, &boxText);
                dialog->setTextValue(answer);
                dialog->accept();
            });
        } else {
            // With no prompt, only a failure box can appear; the watch records its title and text
            // if one does.
            ModalDriver::answerNextMessageBox(QMessageBox::Ok, &boxTitle, &boxText, 1000);
        }
        action(widget, "unlockAction")->trigger();

        QCOMPARE(prompt, encryption ? QStringLiteral("Wallet Password: Enter wallet password to unlock:") : QString());
        // A box is compared as "title: text", or an empty string when none appeared; rows with %1
        // get the store's path filled in.
        QCOMPARE(boxTitle.isEmpty() ? QString() : boxTitle + QStringLiteral(": ") + boxText,
            message.contains(QLatin1String("%1")) ? message.arg(fixture.walletsPath()) : message);
        QCOMPARE(!engine.isLocked(), unlocked);
        QCOMPARE(
            actionState(widget, "lockAction"), QString::fromLatin1(unlocked ? "enabled/shown" : "disabled/hidden"));
        QCOMPARE(labelText(widget, "walletStatusLabel"),
            unlocked ? QStringLiteral("Wallets: 0") : QStringLiteral("Wallet store locked"));
        // The watch of this row goes, so that it cannot answer a dialog of the next one.
        ModalDriver::cancelPending();
        QVERIFY(!QApplication::activeModalWidget());
    }

    void createFromTheWindow_data()
    {
        // The two entries open the same create flow from different places.
        QTest::addColumn<QString>("entry"); // "toolbar" or "accounts" (the screen's Create Account button)
        QTest::addColumn<bool>("closeEarly"); // "Close" pressed before the dialog accepts itself
        QTest::newRow("toolbar") << "toolbar" << false;
        QTest::newRow("accounts screen") << "accounts" << false;
        QTest::newRow("closed before it accepts itself") << "toolbar" << true;
    }

    void createFromTheWindow()
    {
        QFETCH(QString, entry);
        QFETCH(bool, closeEarly);
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));
        // With two accounts present, the dialog's default label for the next one is "Account 3".
        QCOMPARE(fixture.createAccounts(engine, { "Main", "Savings" }).size(), 2);
        WalletWidget widget(&engine, nullptr, nullptr, nullptr);

        QString dialogSeen;
        QString boxTitle;
        QString boxText;
        // Any modal that is not the create dialog is closed so it cannot block the test.
        ModalDriver::onNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<CreateAccountDialog*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            // Records the title, the default label and the selected algorithm as the dialog shows
            // them on opening.
            dialogSeen = dialog->windowTitle() + QStringLiteral(": ")
                + dialog->findChild<QLineEdit*>(QStringLiteral("labelEdit"))->text() + QStringLiteral(" | ")
                + dialog->findChild<QComboBox*>(QStringLiteral("algorithmCombo"))->currentText();
            // The watch for the success box is armed before Create is clicked, because the
            // dialog's flow may show the box before this callback regains control; closeEarly rows
            // pass the shorter last argument.
            ModalDriver::answerNextMessageBox(QMessageBox::Ok, &boxTitle, &boxText, closeEarly ? 4000 : 15000);
            auto* close = dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"));
            if (closeEarly) {
                // Parented to the dialog so it is destroyed with it; every 10 ms it clicks the
                // cancel button once that button reads "Close", before the dialog accepts itself.
                auto* poll = new QTimer(dialog);
                connect(poll, &QTimer::timeout, dialog, [close] {
                    if (close->text() == QLatin1String("Close"))
                        close->click();
                });
                poll->start(10);
            }
            dialog->findChild<QPushButton*>(QStringLiteral("createButton"))->click();
        });
        if (entry == QLatin1String("toolbar"))
            action(widget, "createAccountAction")->trigger();
        else
            widget.findChild<AccountsWidget*>()->findChild<QPushButton*>(QStringLiteral("createButton"))->click();

        QCOMPARE(dialogSeen, QStringLiteral("Create New Account: Account 3 | Dilithium3 (ML-DSA-65) (Recommended)"));
        QString address;
        // The new account is found by its default label; if it is missing the address stays empty
        // and the prefix check fails.
        for (const WalletAccount& account : engine.listAccounts()) {
            if (account.label == QLatin1String("Account 3"))
                address = account.address;
        }
        QVERIFY(address.startsWith(QLatin1String("slvn1")));
        // No node: the new account's balance is unknown, not 0.
        QVERIFY(accountRows(widget).contains(
            QStringLiteral("Account 3 ") + AccountsWidget::formatAddress(address) + QStringLiteral(" \u2014")));
        QCOMPARE(labelText(widget, "walletStatusLabel"), QStringLiteral("Wallets: 3"));
        if (closeEarly) {
            // The flow has returned: a "Success" box would have been answered and noted by the watch already.
            QCOMPARE(boxTitle, QString());
            // Drops the unused box watch so that it cannot answer a box of a later test.
            ModalDriver::cancelPending();
        } else {
            QCOMPARE(boxTitle + QStringLiteral(": ") + boxText,
                QStringLiteral("Success: Account created.\n\nAddress:\n") + address);
        }
        QVERIFY(!QApplication::activeModalWidget());
    }

    void createFlowUnlocksFirst_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("encryption");
        QTest::addColumn<QString>("answer"); // "<cancel>" rejects the prompt
        QTest::addColumn<bool>("storeGone");
        QTest::addColumn<QString>("message"); // "%1": the store's path
        QTest::addColumn<bool>("dialogShown");
        // Without an opened store there is no prompt; the flow only shows the unavailable box and
        // no dialog.
        QTest::newRow("no store") << false << false << QString() << false
                                  << "Wallet Unavailable: The wallet store is unavailable. The application could not "
                                     "open or create wallets.json."
                                  << false;
        // A rejected prompt never runs the follow-up watch, so neither a box nor the dialog is
        // recorded.
        QTest::newRow("cancelled prompt") << true << true << "<cancel>" << false << QString() << false;
        QTest::newRow("wrong password") << true << true << "wrong horse" << false
                                        << "Unlock Failed: Wallet password is incorrect." << false;
        // Encryption is off, so the missing file is met by the unlock attempt itself, whose box
        // names the path in place of %1.
        QTest::newRow("store gone") << true << false << QString() << true
                                    << "Unlock Failed: The wallet store could not be unlocked for account "
                                       "creation.\n\nWallet store does not exist: %1"
                                    << false;
        QTest::newRow("right password") << true << true << "correct horse" << false << QString() << true;
    }

    // Both entry points are disabled on a locked store; the flow still unlocks first when it is reached.
    void createFlowUnlocksFirst()
    {
        QFETCH(bool, open);
        QFETCH(bool, encryption);
        QFETCH(QString, answer);
        QFETCH(bool, storeGone);
        QFETCH(QString, message);
        QFETCH(bool, dialogShown);
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        if (encryption)
            StoreFixture::setWalletEncryption(QStringLiteral("correct horse"), true);
        WalletEngine engine(nullptr);
        if (open) {
            QVERIFY(fixture.open(engine));
            engine.lockWallet();
        }
        if (storeGone)
            QVERIFY(QFile::remove(fixture.walletsPath()));
        WalletWidget widget(&engine, nullptr, nullptr, nullptr);

        QString boxTitle;
        QString boxText;
        QString dialogTitle;
        // Watch for whatever follows the prompt: a message box is recorded and accepted; any other
        // modal is taken for the create dialog, its title recorded and its cancel button clicked.
        const auto watchNext = [&] {
            ModalDriver::onNextModal(
                [&](QWidget* modal) {
                    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                        boxTitle = box->windowTitle();
                        boxText = box->text();
                        box->accept();
                        return;
                    }
                    dialogTitle = modal->windowTitle();
                    modal->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
                },
                2000);
        };
        // With encryption the follow-up watch is armed only when the prompt is answered, so it
        // cannot catch the prompt itself; without encryption no prompt comes, so it is armed at
        // once.
        if (encryption)
            answerPasswordPrompt(answer, watchNext);
        else
            watchNext();
        // Emits the accounts screen's signal directly, bypassing its disabled button, to reach the
        // flow on a locked or missing store.
        Q_EMIT widget.findChild<AccountsWidget*>()->createAccountRequested();

        QCOMPARE(boxTitle.isEmpty() ? QString() : boxTitle + QStringLiteral(": ") + boxText,
            message.contains(QLatin1String("%1")) ? message.arg(fixture.walletsPath()) : message);
        QCOMPARE(dialogTitle, dialogShown ? QStringLiteral("Create New Account") : QString());
        // The dialog appears only when the store ends up open and unlocked.
        QCOMPARE(open && !engine.isLocked(), dialogShown);
        QVERIFY(!QApplication::activeModalWidget());
    }

    void lockThenUnlockRestoresAccountsAndBalances()
    {
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        auto client = devnetClient();
        WalletEngine engine(client.get());
        QVERIFY(fixture.open(engine));
        const QStringList addresses = fixture.createAccounts(engine, { "Main", "Savings" });
        QCOMPARE(addresses.size(), 2);
        runDevCalls({ devCall(QStringLiteral("dev.fund"),
                          { { "address", addresses[0] }, { "amount", QString::number(kOneCoin) } }),
            devCall(QStringLiteral("dev.fund"),
                { { "address", addresses[1] }, { "amount", QString::number(5 * kOneCoin / 2) } }) });
        WalletWidget widget(&engine, client.get(), nullptr, nullptr);
        // Expected rows as accountRows renders them: label, formatted address and balance with six
        // decimals.
        const QStringList funded {
            QStringLiteral("Main ") + AccountsWidget::formatAddress(addresses[0]) + QStringLiteral(" 1.000000 SVQ"),
            QStringLiteral("Savings ") + AccountsWidget::formatAddress(addresses[1]) + QStringLiteral(" 2.500000 SVQ")
        };
        QTRY_COMPARE_WITH_TIMEOUT(accountRows(widget), funded, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(
            labelText(widget, "walletTotalLabel"), QStringLiteral("Total: 3.500000 SVQ"), kWaitMs);
        // Encryption is turned on only after balances are read, so the unlock after locking has to
        // go through the password prompt.
        StoreFixture::setWalletEncryption(QStringLiteral("correct horse"), true);

        action(widget, "lockAction")->trigger();
        // Locking empties the table at once and stops balance tracking, rather than leaving stale
        // rows.
        QCOMPARE(accountRows(widget), QStringList());
        QCOMPARE(labelText(widget, "accountsTitle"), QStringLiteral("Accounts (Locked)"));
        QCOMPARE(labelText(widget, "walletTotalLabel"), QStringLiteral("Total: \u2014"));
        QVERIFY(!engine.balanceTracker()->isTracking());

        // Armed before the trigger because the prompt runs modally inside it.
        answerPasswordPrompt(QStringLiteral("correct horse"));
        action(widget, "unlockAction")->trigger();
        // The unlock has finished by the time the trigger returns; balances come back later
        // through the restarted tracker.
        QVERIFY(!engine.isLocked());
        QCOMPARE(labelText(widget, "accountsTitle"), QStringLiteral("Accounts (2)"));
        QCOMPARE(labelText(widget, "walletStatusLabel"), QStringLiteral("Wallets: 2"));
        QTRY_COMPARE_WITH_TIMEOUT(accountRows(widget), funded, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(
            labelText(widget, "walletTotalLabel"), QStringLiteral("Total: 3.500000 SVQ"), kWaitMs);
        QVERIFY(engine.balanceTracker()->isTracking());
    }

    void chainIdParser_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("chainId");
        // Numbers from 0 up to the largest int are accepted and truncated toward zero, so 1.9
        // gives 1.
        QTest::newRow("number 1") << QJsonValue(1) << true << 1;
        QTest::newRow("number 1.9 truncates") << QJsonValue(1.9) << true << 1;
        QTest::newRow("number 0") << QJsonValue(0) << true << 0;
        QTest::newRow("int max") << QJsonValue(2147483647.0) << true << 2147483647;
        QTest::newRow("number -1") << QJsonValue(-1) << false << 0;
        QTest::newRow("number 2147483648") << QJsonValue(2147483648.0) << false << 0;
        // 2147483647.5 is above the largest int, so it is rejected even though truncating it would
        // fit.
        QTest::newRow("number just past int max") << QJsonValue(2147483647.5) << false << 0;
        QTest::newRow("text 1") << QJsonValue("1") << true << 1;
        // Text is trimmed, then read as a decimal or as hex after an 0x or 0X prefix; signs,
        // decimal points and a bare prefix are rejected.
        QTest::newRow("hex with blanks") << QJsonValue("  0x1 \n") << true << 1;
        QTest::newRow("upper hex prefix") << QJsonValue("0X01") << true << 1;
        QTest::newRow("hex 0x2") << QJsonValue("0x2") << true << 2;
        QTest::newRow("text -1") << QJsonValue("-1") << false << 0;
        QTest::newRow("hex 2147483648") << QJsonValue("0x80000000") << false << 0;
        QTest::newRow("hex int max") << QJsonValue("0x7fffffff") << true << 2147483647;
        QTest::newRow("empty text") << QJsonValue("") << false << 0;
        QTest::newRow("bare 0x") << QJsonValue("0x") << false << 0;
        QTest::newRow("letters") << QJsonValue("abc") << false << 0;
        QTest::newRow("decimal point text") << QJsonValue("1.0") << false << 0;
        QTest::newRow("bool") << QJsonValue(true) << false << 0;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false << 0;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false << 0;
        QTest::newRow("array") << QJsonValue(QJsonArray { 1 }) << false << 0;
        QTest::newRow("object chain_id") << QJsonValue(QJsonObject { { "chain_id", 1 } }) << true << 1;
        // In an object, chainId is tried before chain_id; an unreadable chainId falls back to
        // chain_id, and a nested object is read the same way.
        QTest::newRow("object chainId first")
            << QJsonValue(QJsonObject { { "chainId", "0x5" }, { "chain_id", 1 } }) << true << 5;
        QTest::newRow("bad chainId falls back")
            << QJsonValue(QJsonObject { { "chainId", "zz" }, { "chain_id", 1 } }) << true << 1;
        QTest::newRow("nested object") << QJsonValue(QJsonObject { { "chainId", QJsonObject { { "chain_id", "7" } } } })
                                       << true << 7;
        QTest::newRow("object without id") << QJsonValue(QJsonObject { { "id", 1 } }) << false << 0;
    }

    void chainIdParser()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, accepted);
        QFETCH(int, chainId);
        // The -42 start value shows that a rejected input leaves the output untouched.
        int parsed = -42;
        QCOMPARE(WalletWidget::parseChainIdValue(value, &parsed), accepted);
        QCOMPARE(parsed, accepted ? chainId : -42);
    }

    void probeVerdictFromTheNode_data()
    {
        QTest::addColumn<QJsonArray>("setup");
        QTest::addColumn<QString>("endpoint"); // "devnet", or "refused" for a port nobody listens on
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("title"); // empty: banner hidden
        QTest::addColumn<QString>("details");

        const QString red = QStringLiteral("#b91c1c");
        const QString invalid = QStringLiteral("The hosted endpoint did not return a valid chain ID.");
        const QString malformed
            = QStringLiteral("The hosted endpoint returned malformed JSON while checking mainnet connectivity.");
        const QString wrongNetwork
            = QStringLiteral("The wallet expects Solvane mainnet (chain ID 1) but the RPC returned chain ID 2.");

        // No setup: the node's own answer is the expected chain ID, so the status turns green and
        // the banner stays hidden.
        QTest::newRow("canonical chain") << QJsonArray() << "devnet" << 0 << "RPC: Connected"
                                         << "#15803d" << QString() << QString();
        QTest::newRow("canonical as padded hex")
            << QJsonArray { chainIdAnswer(" 0x1 ") } << "devnet" << 0 << "RPC: Connected"
            << "#15803d" << QString() << QString();
        // A readable but different chain ID is a wrong network, whether sent as a number or as hex
        // text.
        QTest::newRow("wrong chain 2") << QJsonArray { chainIdAnswer(2) } << "devnet" << 0 << "RPC: Wrong Network"
                                       << red << "Wrong network detected." << wrongNetwork;
        QTest::newRow("wrong chain 0x2") << QJsonArray { chainIdAnswer("0x2") } << "devnet" << 0 << "RPC: Wrong Network"
                                         << red << "Wrong network detected." << wrongNetwork;
        QTest::newRow("chain id abc") << QJsonArray { chainIdAnswer("abc") } << "devnet" << 0 << "RPC: Error" << red
                                      << "Unexpected RPC response." << invalid;
        QTest::newRow("chain id null") << QJsonArray { chainIdAnswer(QJsonValue::Null) } << "devnet" << 0
                                       << "RPC: Error" << red << "Unexpected RPC response." << invalid;
        // An array body and a non-JSON body both give the malformed-JSON details.
        QTest::newRow("body is an array")
            << QJsonArray { fault({ { "kind", "non_object" }, { "body", QJsonArray { 1 } } }) } << "devnet" << 0
            << "RPC: Error" << red << "Unexpected RPC response." << malformed;
        QTest::newRow("body is not JSON")
            << QJsonArray { fault({ { "kind", "non_object" }, { "body", "<html>oops</html>" } }) } << "devnet" << 0
            << "RPC: Error" << red << "Unexpected RPC response." << malformed;
        // The whole node is down: with only the probe refused, the balance poll's success would rightly turn the
        // status back to "Connected" whenever it lands after the probe's failure.
        QTest::newRow("HTTP 503") << QJsonArray { fault({ { "method", "*" }, { "kind", "http" }, { "status", 503 } }) }
                                  << "devnet" << 0 << "RPC: Error" << red << "Hosted RPC temporarily unavailable."
                                  << serverSideOutage("Hosted RPC unavailable (HTTP 503 Service Unavailable).");
        // The node delays the answer by 1500 ms while the client's timeout is 300 ms, so the probe
        // times out.
        QTest::newRow("timeout") << QJsonArray { fault({ { "kind", "delay" }, { "ms", 1500 } }) } << "devnet" << 300
                                 << "RPC: Error" << red << "Cannot reach the Solvane network."
                                 << couldNotComplete("Hosted RPC request timed out.");
        // A client that never reached the node reports the first failure as an error, not as a lost connection.
        QTest::newRow("refused, never connected")
            << QJsonArray() << "refused" << 0 << "RPC: Error" << red << "Cannot reach the Solvane network."
            << couldNotComplete("Hosted RPC connection was refused.");
    }

    void probeVerdictFromTheNode()
    {
        QFETCH(QJsonArray, setup);
        QFETCH(QString, endpoint);
        QFETCH(int, timeoutMs);
        QFETCH(QString, label);
        QFETCH(QString, colour);
        QFETCH(QString, title);
        QFETCH(QString, details);

        runDevCalls(setup);
        QString url;
        if (endpoint == QLatin1String("refused")) {
            QTcpServer probe;
            // Listening on port 0 picks a free local port; the server is destroyed at the end of
            // this block, so connections to that port are then refused.
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            url = QStringLiteral("http://127.0.0.1:%1/rpc").arg(probe.serverPort());
        }
        auto client = devnetClient(url);
        // Rows with 0 keep the client's default timeout.
        if (timeoutMs > 0)
            client->setTimeoutMs(timeoutMs);
        WalletEngine engine(client.get());
        WalletWidget widget(&engine, client.get(), nullptr, nullptr);
        // The endpoint label is filled in by the constructor, before any probe runs.
        QCOMPARE(
            labelText(widget, "walletEndpointLabel"), QStringLiteral("Endpoint: ") + client->endpointUrl().toString());

        QTRY_COMPARE_WITH_TIMEOUT(labelText(widget, "rpcStatusLabel"), label, kWaitMs);
        // The status colour is written as an inline style of the form "color: X;".
        QCOMPARE(labelStyle(widget, "rpcStatusLabel"), QStringLiteral("color: %1;").arg(colour));
        QCOMPARE(bannerShown(widget), !title.isEmpty());
        QCOMPARE(labelText(widget, "connectionBannerTitle"), title);
        QCOMPARE(labelText(widget, "connectionBannerDetails"), details);
        if (endpoint == QLatin1String("refused"))
            QVERIFY(!client->isConnected());

        // Retrying shows the check in progress and comes back to the same verdict.
        action(widget, "retryRpcAction")->trigger();
        // The Checking state and its colour appear as soon as the action fires, before the new
        // probe answers.
        QCOMPARE(labelText(widget, "rpcStatusLabel"), QStringLiteral("RPC: Checking"));
        QCOMPARE(labelStyle(widget, "rpcStatusLabel"), QStringLiteral("color: #92400e;"));
        QTRY_COMPARE_WITH_TIMEOUT(labelText(widget, "rpcStatusLabel"), label, kWaitMs);
        QCOMPARE(labelText(widget, "connectionBannerTitle"), title);
    }

    void bannerRetryRecoversOnceTheNodeAnswers()
    {
        // The node first answers a wrong chain ID, so the banner with its Retry button is shown.
        runDevCalls({ chainIdAnswer(2) });
        auto client = devnetClient();
        WalletEngine engine(client.get());
        WalletWidget widget(&engine, client.get(), nullptr, nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(labelText(widget, "rpcStatusLabel"), QStringLiteral("RPC: Wrong Network"), kWaitMs);

        // Empty params restore the node's own chain-ID answer before Retry is pressed.
        runDevCalls({ devCall(QStringLiteral("dev.setChainIdAnswer"), {}) });
        auto* retry = widget.findChild<QPushButton*>(QStringLiteral("connectionBannerRetry"));
        QVERIFY(retry);
        QCOMPARE(retry->text(), QStringLiteral("Retry"));
        retry->click();
        QTRY_COMPARE_WITH_TIMEOUT(labelText(widget, "rpcStatusLabel"), QStringLiteral("RPC: Connected"), kWaitMs);
        // After recovery the banner is hidden and both of its labels are cleared.
        QVERIFY(!bannerShown(widget));
        QCOMPARE(labelText(widget, "connectionBannerTitle"), QString());
        QCOMPARE(labelText(widget, "connectionBannerDetails"), QString());
    }

    void clientSignalsDriveTheBanner_data()
    {
        QTest::addColumn<QString>("event"); // "lost", "restored" or an error text the client reports
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("details");
        QTest::newRow("connection lost") << "lost"
                                         << "RPC: Unreachable"
                                         << "Cannot reach the Solvane network."
                                         << QStringLiteral("The wallet could not contact ")
                + RpcSettings::canonicalRpcUrl() + QStringLiteral(". Check internet access and retry.");
        QTest::newRow("connection restored") << "restored"
                                             << "RPC: Connected" << QString() << QString();
        // The outage text is matched regardless of letter case, so this mixed-case 502 text still
        // gets the server-side details.
        QTest::newRow("server outage in other letter case")
            << "HOSTED rpc Unavailable (HTTP 502 Bad Gateway)."
            << "RPC: Error"
            << "Hosted RPC temporarily unavailable."
            << serverSideOutage("HOSTED rpc Unavailable (HTTP 502 Bad Gateway).");
        QTest::newRow("other error") << "Hosted RPC request timed out."
                                     << "RPC: Error"
                                     << "Cannot reach the Solvane network."
                                     << couldNotComplete("Hosted RPC request timed out.");
        // Markup in an error text must stay as literal characters, which the plain-text format of
        // the details label ensures.
        QTest::newRow("error text is not markup")
            << "<b>bold</b> & co"
            << "RPC: Error"
            << "Cannot reach the Solvane network." << couldNotComplete("<b>bold</b> & co");
    }

    void clientSignalsDriveTheBanner()
    {
        QFETCH(QString, event);
        QFETCH(QString, label);
        QFETCH(QString, title);
        QFETCH(QString, details);

        auto client = devnetClient();
        WalletEngine engine(client.get());
        WalletWidget widget(&engine, client.get(), nullptr, nullptr);
        // Waiting for Connected first means the banner starts hidden and the client has reached
        // the node.
        QTRY_COMPARE_WITH_TIMEOUT(labelText(widget, "rpcStatusLabel"), QStringLiteral("RPC: Connected"), kWaitMs);
        QVERIFY(client->isConnected());

        if (event == QLatin1String("lost")) {
            client->updateConnectionState(false);
        } else if (event == QLatin1String("restored")) {
            // The banner must show while the connection is lost, so the restore below has
            // something to clear.
            client->updateConnectionState(false);
            QVERIFY(bannerShown(widget));
            client->updateConnectionState(true);
        } else {
            // The node cannot be made to send these texts; the client's signal is what the widget hears.
            Q_EMIT client->error(event);
        }
        // Compared without waiting, so the widget must update within the signal's emission.
        QCOMPARE(labelText(widget, "rpcStatusLabel"), label);
        QCOMPARE(bannerShown(widget), !title.isEmpty());
        QCOMPARE(labelText(widget, "connectionBannerTitle"), title);
        QCOMPARE(labelText(widget, "connectionBannerDetails"), details);
        auto* detailsLabel = widget.findChild<QLabel*>(QStringLiteral("connectionBannerDetails"));
        QCOMPARE(detailsLabel->textFormat(), Qt::PlainText);
    }

    void constructionLocksAnOpenStoreUnderEncryption()
    {
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));
        QVERIFY(!engine.isLocked());
        // Encryption is enabled after the store is opened but before the widget is built; the
        // constructor is what locks it.
        StoreFixture::setWalletEncryption(QStringLiteral("correct horse"), true);

        WalletWidget widget(&engine, nullptr, nullptr, nullptr);
        QVERIFY(engine.isLocked());
        QCOMPARE(actionState(widget, "unlockAction"), QStringLiteral("enabled/shown"));
        QCOMPARE(labelText(widget, "walletStatusLabel"), QStringLiteral("Wallet store locked"));
    }

    void appliedSettingsReconfigureAndLock_data()
    {
        QTest::addColumn<bool>("encryption");
        QTest::newRow("encryption on locks the store") << true;
        QTest::newRow("encryption off keeps it open") << false;
    }

    void appliedSettingsReconfigureAndLock()
    {
        QFETCH(bool, encryption);
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        auto client = devnetClient();
        WalletEngine engine(client.get());
        QVERIFY(fixture.open(engine));
        WalletWidget widget(&engine, client.get(), nullptr, nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(labelText(widget, "rpcStatusLabel"), QStringLiteral("RPC: Connected"), kWaitMs);
        // The tracker's polling interval and the client's timeout before any settings are applied.
        QCOMPARE(engine.balanceTracker()->pollingInterval(), 5000);
        QCOMPARE(client->timeoutMs(), 8000);
        StoreFixture::setWalletEncryption(QStringLiteral("correct horse"), encryption);

        auto* settings = widget.findChild<SettingsWidget*>();
        QVERIFY(settings);
        // The checks below show that 10000 becomes the polling interval and 4000 the client
        // timeout, while the endpoint stays the canonical URL whatever URL is passed.
        Q_EMIT settings->settingsApplied(QStringLiteral("https://explorer.example/"), 10000, 4000);

        QCOMPARE(client->endpointUrl().toString(), RpcSettings::canonicalRpcUrl());
        QCOMPARE(client->timeoutMs(), 4000);
        QCOMPARE(engine.balanceTracker()->pollingInterval(), 10000);
        QCOMPARE(
            labelText(widget, "walletEndpointLabel"), QStringLiteral("Endpoint: ") + RpcSettings::canonicalRpcUrl());
        // Applying settings locks the store only when encryption is on at that moment; otherwise
        // it stays open with its zero accounts.
        QCOMPARE(engine.isLocked(), encryption);
        QCOMPARE(labelText(widget, "walletStatusLabel"),
            encryption ? QStringLiteral("Wallet store locked") : QStringLiteral("Wallets: 0"));
        // Applying settings starts a new probe at once, so the status reads Checking right after
        // the signal.
        QCOMPARE(labelText(widget, "rpcStatusLabel"), QStringLiteral("RPC: Checking"));
    }
};

SOLVANE_TEST(TestWalletWidget)
#include "TestWalletWidget.moc"
