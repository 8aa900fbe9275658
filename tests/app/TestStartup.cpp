/*
 * Runs the whole wallet start-up in this process through walletMain and checks what a person would
 * see. Each test points SOLVANE_WALLET_DATA_DIR at a fresh temporary directory and arranges it to
 * cause one outcome. ModalDriver answers the boxes that start-up raises, while a 20 ms QTimer
 * waits for the visible main window and then quits the event loop, so walletMain returns its exit
 * code. The test then checks that code, the boxes' titles, texts and text formats, and the files
 * the run left in the data directory. cleanup cancels any unanswered ModalDriver expectation
 * between rows.
 */
#include "ModalDriver.h"
#include "TestRegistry.h"

#include "app/DataDirLock.h"
#include "app/WalletMain.h"
#include "node/RpcSettings.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <signal.h>
#include <unistd.h>

namespace {
// The window's first node queries (against no node) run before anything is said over it; a busy machine
// takes its time.
const int kStartupWaitMs = 60000;

// Returns the first visible QMainWindow among the top-level widgets, or null. Tests use it to tell
// that the window is shown, and to check that none is left once walletMain has returned.
QMainWindow* findMainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(w); window && window->isVisible())
            return window;
    }
    return nullptr;
}

// Flattens a menu into one line per action. Separators become "---", and an entry with a submenu
// gets " >" and is followed by its submenu's entries, indented two more spaces. For example,
// File's Wallet submenu, called with prefix "  ", yields "  &Wallet >" followed by "    &Import
// wallets.json...".
QStringList menuEntries(QMenu* menu, const QString& prefix = QString())
{
    QStringList entries;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            entries << prefix + QStringLiteral("---");
        else if (action->menu())
            entries << prefix + action->text() + QStringLiteral(" >") << menuEntries(action->menu(), prefix + "  ");
        else
            entries << prefix + action->text();
    }
    return entries;
}

// Starts the wallet as if launched with no arguments: argv holds only the program name and ends
// with a null pointer, as a C main expects. arg0 must stay alive for the whole call because argv
// points into its buffer.
int runWallet()
{
    QByteArray arg0("solvane-wallet");
    char* argv[] = { arg0.data(), nullptr };
    int argc = 1;
    return walletMain(argc, argv);
}
} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The environment is set once for every test. SOLVANE_SOURCE_DIR and SOLVANE_PYTHON are
    // compile-time macros that the build supplies.
    void initTestCase()
    {
        // Start-up opens the wallet store through the bridge of this source tree.
        qputenv("SOLVANE_REPO_ROOT", QByteArrayLiteral(SOLVANE_SOURCE_DIR));
        // The same interpreter also runs the lock holder in secondWalletOnOneDataDirectory.
        qputenv("SOLVANE_WALLET_PYTHON", QByteArrayLiteral(SOLVANE_PYTHON));
    }

    // A row that expects no box leaves its expectation waiting; it must not answer the next row's box.
    void cleanup() { ModalDriver::cancelPending(); }

    // Two ways to make the data directory impossible to prepare. In one, the data path lies below
    // a regular file, so no directory can be made there. In the other, the data directory's logs
    // entry is a file, so no logs folder can be created.
    void unpreparableDataDirEndsWithCodeOne_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("data dir below a regular file") << "file-parent";
        QTest::newRow("logs cannot be created") << "logs-file";
    }

    void unpreparableDataDirEndsWithCodeOne()
    {
        QFETCH(QString, setup);
        QTemporaryDir tmp;
        // An empty regular file named plain, so the directory "plain/data" can never be created.
        QFile plain(tmp.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QString dataDir = tmp.filePath(QStringLiteral("plain/data"));
        // In this row a real data directory is used instead, holding a regular file named logs.
        // Opening the QFile for writing creates that file, and it is closed when the QFile goes
        // out of scope.
        if (setup == QLatin1String("logs-file")) {
            dataDir = tmp.filePath(QStringLiteral("data"));
            QVERIFY(QDir().mkpath(dataDir));
            QFile logs(dataDir + QStringLiteral("/logs"));
            QVERIFY(logs.open(QIODevice::WriteOnly));
        }
        qputenv("SOLVANE_WALLET_DATA_DIR", dataDir.toLocal8Bit());

        QString title;
        QString text;
        bool windowSeen = false;
        // Records whether the main window was already visible when the box came up, requires a
        // Critical icon, and clicks Ok so that start-up can go on to return.
        ModalDriver::onNextModal([&](QWidget* modal) {
            windowSeen = findMainWindow() != nullptr;
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            QCOMPARE(box->icon(), QMessageBox::Critical);
            box->button(QMessageBox::Ok)->click();
        });
        // No quit timer is needed here: start-up ends on its own, with code 1, once the box is
        // dismissed.
        QCOMPARE(runWallet(), 1);
        QCOMPARE(title, QStringLiteral("Startup Error"));
        QCOMPARE(text, QStringLiteral("Failed to prepare the Solvane Wallet data directory."));
        // The box came before any window was shown, and no window remains afterwards.
        QVERIFY(!windowSeen);
        QVERIFY(!findMainWindow());
    }

    void corruptDatabaseWarnsOnceAndOpensTheWindow()
    {
        QTemporaryDir tmp;
        const QString dataDir = tmp.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(dataDir));
        // 4096 bytes of 'x' stand where the activity database belongs, so opening it must fail
        // while the rest of start-up goes on.
        QFile db(dataDir + QStringLiteral("/wallet.db"));
        QVERIFY(db.open(QIODevice::WriteOnly));
        db.write(QByteArray(4096, 'x'));
        db.close();
        qputenv("SOLVANE_WALLET_DATA_DIR", dataDir.toLocal8Bit());

        QStringList warnings;
        bool windowShown = false;
        // Answers only QMessageBox modals, recording "title: text" for each, and ignores any other
        // modal widget.
        std::function<void(QWidget*)> answer = [&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                warnings << box->windowTitle() + QStringLiteral(": ") + box->text();
                box->button(QMessageBox::Ok)->click();
            }
        };
        ModalDriver::onNextModal(answer);
        QTimer poll;
        // Quits only when the window is visible and no modal is active. A quit issued while a
        // box's own loop runs would end only that loop.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QMainWindow* window = findMainWindow();
            if (!window || QApplication::activeModalWidget())
                return;
            windowShown = true;
            poll.stop();
            QCoreApplication::quit();
        });
        poll.start(20);
        QCOMPARE(runWallet(), 0);
        QVERIFY(windowShown);
        QCOMPARE(warnings,
            QStringList { QStringLiteral("Wallet Error: Failed to initialize the wallet activity database.") });
    }

    // Start-up opens the store, builds the screens and shows the window before anything else: the first
    // turn of any event loop finds the window shown, so no fee fetch or balance poll ran before it.
    void windowIsShownBeforeTheFirstEventLoopTurns()
    {
        QTemporaryDir tmp;
        qputenv("SOLVANE_WALLET_DATA_DIR", tmp.filePath(QStringLiteral("data")).toLocal8Bit());
        // The value -1 means the zero-delay timer never fired, 0 means it fired before the window
        // existed, and 1 means the window was already visible.
        int firstTurn = -1;
        // A zero-delay single shot fires on the first turn of any event loop, including a nested
        // one, so a window created late would leave firstTurn at 0.
        QTimer::singleShot(0, [&firstTurn] { firstTurn = findMainWindow() ? 1 : 0; });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (findMainWindow() && !QApplication::activeModalWidget()) {
                poll.stop();
                QCoreApplication::quit();
            }
        });
        poll.start(20);
        QCOMPARE(runWallet(), 0);
        QCOMPARE(firstTurn, 1);
    }

    // Another wallet process on the same data directory: refused while it runs, taken over once it has died.
    void secondWalletOnOneDataDirectory_data()
    {
        QTest::addColumn<bool>("holderAlive");
        QTest::newRow("the other wallet is running") << true;
        QTest::newRow("the other wallet was killed") << false;
    }

    void secondWalletOnOneDataDirectory()
    {
        QFETCH(bool, holderAlive);
        QTemporaryDir tmp;
        const QString dataDir = tmp.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(dataDir));
        qputenv("SOLVANE_WALLET_DATA_DIR", dataDir.toLocal8Bit());

        // The lock as any process takes it, held until the process ends.
        QProcess holder;
        // The Python process takes an exclusive flock on the same file that
        // DataDirLock::lockFilePath names. It prints "held" only once it owns the lock, then
        // blocks reading stdin, so it keeps the lock until it ends.
        holder.start(QStringLiteral(SOLVANE_PYTHON),
            { QStringLiteral("-c"),
                QStringLiteral("import fcntl, os, sys\n"
                               "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)\n"
                               "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                               "print('held', flush=True)\n"
                               "sys.stdin.read()\n"),
                DataDirLock::lockFilePath(dataDir) });
        // Waits up to 30 s for "held", so the wallet starts only after the lock is certainly
        // taken.
        QVERIFY(holder.waitForReadyRead(30000));
        QCOMPARE(holder.readAllStandardOutput().trimmed(), QByteArray("held"));
        // SIGKILL gives the holder no chance to tidy up. The lock file stays behind, but the
        // kernel drops a flock lock when its owning process dies, so the wallet should be able to
        // take it.
        if (!holderAlive) {
            ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
            QVERIFY(holder.waitForFinished(30000));
        }

        QStringList boxes;
        // Every box must be plain text, so that the data directory path in the refusal shows
        // exactly as written.
        ModalDriver::onNextModal([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
                QCOMPARE(box->textFormat(), Qt::PlainText);
                box->button(QMessageBox::Ok)->click();
            }
        });
        bool windowShown = false;
        QTimer poll;
        // Passing &poll as the context disconnects the lambda once poll is destroyed at the end of
        // the test.
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            if (!findMainWindow() || QApplication::activeModalWidget())
                return;
            windowShown = true;
            poll.stop();
            QCoreApplication::quit();
        });
        poll.start(20);
        const int code = runWallet();
        poll.stop();
        // QProcess::close ends the holder if it is still running, which releases its lock before
        // the check at the end.
        holder.close();
        holder.waitForFinished(30000);

        // The refusal comes before the store is opened: code 1, a single box naming the directory,
        // no window and no store files.
        if (holderAlive) {
            QCOMPARE(code, 1);
            QVERIFY(!windowShown);
            QCOMPARE(boxes,
                QStringList { QStringLiteral("Wallet Already Running: Another Solvane Wallet is already using the data "
                                             "directory:\n\n%1\n\nClose that wallet before starting this one.")
                                  .arg(dataDir) });
            // Nothing of the directory was opened.
            QVERIFY(!QFileInfo::exists(dataDir + QStringLiteral("/wallets.json")));
            QVERIFY(!QFileInfo::exists(dataDir + QStringLiteral("/wallet.db")));
        } else {
            // The dead holder's lock is taken over silently: a normal run with no box, and the
            // store file is created.
            QCOMPARE(code, 0);
            QVERIFY(windowShown);
            QCOMPARE(boxes, QStringList());
            QVERIFY(QFileInfo(dataDir + QStringLiteral("/wallets.json")).isFile());
        }
        // A run that has returned leaves the directory free for the next.
        const DataDirLock after(dataDir);
        // Constructing a DataDirLock tries the lock itself, and Locked shows that neither the
        // finished run nor the holder still holds it.
        QCOMPARE(after.state(), DataDirLock::State::Locked);
    }

    // Paths and texts from outside appear as they are, never read as markup.
    void walletErrorShowsTheStoreFailureAsText()
    {
        QTemporaryDir tmp;
        // The directory name holds HTML tags and an entity, so a rich-text box would show
        // something other than the path.
        const QString dataDir = tmp.filePath(QStringLiteral("<b>Bold</b> &amp; <i>data</i>"));
        // A folder where the store should be: the bridge names the path in its refusal.
        QVERIFY(QDir().mkpath(dataDir + QStringLiteral("/wallets.json")));
        qputenv("SOLVANE_WALLET_DATA_DIR", dataDir.toLocal8Bit());

        QString text;
        Qt::TextFormat format = Qt::AutoText;
        ModalDriver::onNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            QCOMPARE(box->windowTitle(), QStringLiteral("Wallet Error"));
            text = box->text();
            format = box->textFormat();
            box->button(QMessageBox::Ok)->click();
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            if (!findMainWindow() || QApplication::activeModalWidget())
                return;
            poll.stop();
            QCoreApplication::quit();
        });
        poll.start(20);
        // The store error does not stop start-up: the box is dismissed, the window opens, and
        // Exit-style quitting gives code 0.
        QCOMPARE(runWallet(), 0);
        QVERIFY2(text.contains(dataDir + QStringLiteral("/wallets.json")), qPrintable(text));
        QCOMPARE(format, Qt::PlainText);
    }

    // What the opening of the store has to say comes over the shown window, in plain text: an entry that
    // could not be read is named (the sound ones open), and an unreadable store names its set-aside copy.
    void storeNoticeFollowsTheWindow_data()
    {
        // The raw bytes written as wallets.json before start-up.
        QTest::addColumn<QByteArray>("store");
        QTest::addColumn<QString>("expected"); // %1 the data directory, %2 the set-aside copy
        // A complete entry with label, address and both keys, which is expected to open normally.
        const QByteArray sound
            = R"({"label": "Main", "address": "slvn1main", "public_key_hex": "ab", "secret_key_hex": "cd"})";
        // The second entry lacks secret_key_hex, and its markup label must appear verbatim in the
        // notice while the file stays byte-for-byte unchanged.
        QTest::newRow("one entry without its secret key")
            << QByteArray(R"({"format": "solvane.wallets", "version": 2, "default": null, "wallets": [)") + sound
                + R"(, {"label": "<b>Lost</b>", "address": "slvn1lost", "public_key_hex": "ab"}]})"
            << QStringLiteral("Some accounts in %1/wallets.json could not be read and are not shown; they are left "
                              "untouched in the file:\n\nWallet 1 \"<b>Lost</b>\" (slvn1lost) has no "
                              "secret_key_hex.");
        // JSON cut off after the first entry, with the array and object never closed, so the whole
        // store is unreadable and must be set aside.
        QTest::newRow("unreadable store") << QByteArray("{ \"wallets\": [ ") + sound
                                          << QStringLiteral("The wallet store could not be read and was set aside "
                                                            "as:\n%2\n\nThe accounts it held are in that file; the "
                                                            "wallet started with a new, empty store.");
    }

    void storeNoticeFollowsTheWindow()
    {
        QFETCH(QByteArray, store);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        const QString dataDir = tmp.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(dataDir));
        QFile file(dataDir + QStringLiteral("/wallets.json"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(store) == store.size());
        file.close();
        qputenv("SOLVANE_WALLET_DATA_DIR", dataDir.toLocal8Bit());

        QStringList boxes;
        bool windowShown = false;
        Qt::TextFormat format = Qt::AutoText;
        QPointer<QMessageBox> shownBox;
        // kStartupWaitMs is passed because this box follows the window, which comes only after
        // start-up's first node queries.
        ModalDriver::onNextModal(
            [&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box);
                windowShown = findMainWindow() != nullptr;
                // QPointer becomes null when the box is destroyed, which lets the poll wait until
                // the box is fully gone.
                shownBox = box;
                boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
                format = box->textFormat();
                box->button(QMessageBox::Ok)->click();
            },
            kStartupWaitMs);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            // Quit only once the box is gone: inside its own loop the quit would end that loop alone.
            if (!findMainWindow() || QApplication::activeModalWidget() || boxes.isEmpty() || shownBox)
                return;
            poll.stop();
            QCoreApplication::quit();
        });
        // Without a box the wallet would run on: it is ended after a while so the comparison below fails.
        QTimer::singleShot(2 * kStartupWaitMs, &poll, [] { QCoreApplication::quit(); });
        poll.start(20);
        QCOMPARE(runWallet(), 0);

        // The set-aside copy is matched by pattern, because the middle part of its name varies
        // from run to run.
        const QStringList copies
            = QDir(dataDir).entryList({ QStringLiteral("wallets.json.corrupt.*.bak") }, QDir::Files);
        const QString copy = copies.isEmpty() ? QString() : dataDir + QLatin1Char('/') + copies.first();
        // A %2 in the expected text marks the unreadable-store row: exactly one copy must exist,
        // holding the original bytes. Otherwise there is no copy and wallets.json is unchanged.
        if (expected.contains(QLatin1String("%2"))) {
            QCOMPARE(copies.size(), 1);
            QFile kept(copy);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), store);
        } else {
            QVERIFY(copies.isEmpty());
            QFile untouched(dataDir + QStringLiteral("/wallets.json"));
            QVERIFY(untouched.open(QIODevice::ReadOnly));
            QCOMPARE(untouched.readAll(), store);
        }
        // Fills in the placeholders before comparing: %1 becomes the data directory and %2 the
        // copy's path, which is empty when no copy was found.
        QCOMPARE(boxes,
            QStringList {
                QStringLiteral("Wallet Warning: ") + QString(expected).replace("%1", dataDir).replace("%2", copy) });
        QVERIFY(windowShown);
        QCOMPARE(format, Qt::PlainText);
    }

    // While the wallet runs, a warning repeated (offline, each poll repeats its own) prints once, and its
    // count when it stops or the wallet ends.
    void repeatedWarningsAreCounted()
    {
        QTemporaryDir tmp;
        qputenv("SOLVANE_WALLET_DATA_DIR", tmp.filePath(QStringLiteral("data")).toLocal8Bit());
        // Static because the handler is a captureless lambda converted to a plain QtMessageHandler
        // function pointer, so it cannot capture a local list.
        static QStringList printed;
        printed.clear();
        const QtMessageHandler before = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { printed << message; });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!findMainWindow() || QApplication::activeModalWidget())
                return;
            poll.stop();
            // Four identical warnings: the first is printed, and the other three arrive as one
            // "(repeated 3 times)" line when the wallet ends.
            for (int i = 0; i < 4; ++i)
                qWarning("Balance fetch error for slvn1x : Could not resolve the hosted RPC hostname.");
            QCoreApplication::quit();
        });
        poll.start(20);
        const int code = runWallet();
        poll.stop();
        // The earlier handler is restored before any QCOMPARE can return early.
        qInstallMessageHandler(before);
        QCOMPARE(code, 0);
        const QString line
            = QStringLiteral("Balance fetch error for slvn1x : Could not resolve the hosted RPC hostname.");
        QCOMPARE(printed.count(line), 1);
        QCOMPARE(printed.count(line + QStringLiteral(" (repeated 3 times)")), 1);
    }

    // A logout, a closed terminal or Ctrl+C with no send under way ends the wallet as File > Exit does, a box
    // left open answered as its Escape key answers it; without the handler the signal would end the process
    // on the spot.
    void stopSignalEndsWithCodeZero_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("withBox");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGTERM while the About box is open") << int(SIGTERM) << true;
    }

    void stopSignalEndsWithCodeZero()
    {
        QFETCH(int, signal);
        QFETCH(bool, withBox);
        // As a wallet started from a terminal has them, whatever started this test.
        ::signal(signal, SIG_DFL);
        QTemporaryDir tmp;
        qputenv("SOLVANE_WALLET_DATA_DIR", tmp.filePath(QStringLiteral("data")).toLocal8Bit());
        bool sent = false;
        bool boxAsked = false;
        QString boxOpen;
        QTimer poll;
        // Each tick waits for the window. In a box row it first opens About, then waits until the
        // modal state matches the row, records the open box's title and sends the signal to its
        // own process exactly once.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QMainWindow* window = findMainWindow();
            QWidget* modal = QApplication::activeModalWidget();
            if (!window || sent)
                return;
            if (withBox && !modal && !boxAsked) {
                boxAsked = true;
                // The trigger is queued rather than called here, so the About box's modal loop
                // runs on a later turn instead of inside this timer slot.
                QTimer::singleShot(0, window->findChild<QAction*>(QStringLiteral("aboutAction")), &QAction::trigger);
                return;
            }
            // Without a box, this waits while any modal is up. With a box, it waits until the
            // About box is actually shown.
            if (bool(modal) != withBox)
                return;
            boxOpen = modal ? modal->windowTitle() : QString();
            sent = true;
            QCOMPARE(::kill(::getpid(), signal), 0);
        });
        poll.start(20);
        QCOMPARE(runWallet(), 0);
        poll.stop();
        QVERIFY(sent);
        QCOMPARE(boxOpen, withBox ? QStringLiteral("About Solvane Wallet") : QString());
        // After walletMain returns, no window is visible and no modal is still open, so the About
        // box was closed too.
        QVERIFY(!findMainWindow());
        QVERIFY(!QApplication::activeModalWidget());
    }

    void exitEndsWithCodeZero()
    {
        QTemporaryDir tmp;
        qputenv("SOLVANE_WALLET_DATA_DIR", tmp.filePath(QStringLiteral("data")).toLocal8Bit());

        QStringList entries;
        QString title;
        QSize minimum;
        QKeySequence exitShortcut;
        QString centralClass;
        QString endpointText;
        // The first event loop to turn can be a nested one inside the wallet widget's construction, before
        // the window is shown; wait for the window instead.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QMainWindow* window = findMainWindow();
            if (!window)
                return;
            poll.stop();
            title = window->windowTitle();
            if (QWidget* central = window->centralWidget()) {
                centralClass = QString::fromLatin1(central->metaObject()->className());
                if (auto* endpoint = central->findChild<QLabel*>(QStringLiteral("walletEndpointLabel")))
                    endpointText = endpoint->text();
            }
            minimum = window->minimumSize();
            // Exit is found by its mnemonic text among every top-level menu's direct actions,
            // while all entries are collected for the layout check.
            QAction* exitAction = nullptr;
            for (QAction* top : window->menuBar()->actions()) {
                entries << top->text();
                entries << menuEntries(top->menu(), QStringLiteral("  "));
                for (QAction* a : top->menu()->actions()) {
                    if (a->text() == QLatin1String("E&xit"))
                        exitAction = a;
                }
            }
            QVERIFY(exitAction);
            exitShortcut = exitAction->shortcut();
            // Triggering Exit from inside the poll is what makes walletMain return 0 in this test.
            exitAction->trigger();
        });
        poll.start(20);
        QCOMPARE(runWallet(), 0);
        QCOMPARE(title, QStringLiteral("Solvane Wallet"));
        QCOMPARE(centralClass, QStringLiteral("WalletWidget"));
        QCOMPARE(endpointText, QStringLiteral("Endpoint: ") + RpcSettings::canonicalRpcUrl());
        QCOMPARE(minimum, QSize(960, 680));
        QCOMPARE(exitShortcut, QKeySequence(QKeySequence::Quit));
        const QStringList expected { QStringLiteral("&File"), QStringLiteral("  &Wallet >"),
            QStringLiteral("    &Import wallets.json..."), QStringLiteral("    &Export wallets.json..."),
            QStringLiteral("  ---"), QStringLiteral("  E&xit"), QStringLiteral("&Settings"),
            QStringLiteral("  Show &Data Directory"), QStringLiteral("  &Change Data Directory..."),
            QStringLiteral("&Help"), QStringLiteral("  &About"), QStringLiteral("  About &Qt") };
        QCOMPARE(entries, expected);
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("SolvaneWallet"));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("0.1.1"));
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Solvane"));
        QVERIFY(!QApplication::windowIcon().isNull());
        // A normal start creates both the logs folder and the wallets.json store inside the data
        // directory.
        QVERIFY(QFileInfo(tmp.filePath(QStringLiteral("data/logs"))).isDir());
        QVERIFY(QFileInfo(tmp.filePath(QStringLiteral("data/wallets.json"))).isFile());
        QVERIFY(!findMainWindow());
    }
};

// The moc output is included at the end because this Q_OBJECT class is declared in the .cpp file
// rather than in a header.
SOLVANE_TEST(TestStartup)
#include "TestStartup.moc"
