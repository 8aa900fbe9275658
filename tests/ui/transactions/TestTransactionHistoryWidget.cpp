/*
 * Drives the transaction history screen end to end through the wallet engine and a scripted
 * bridge, and checks what it sends, shows, exports and refuses. Each test sets the bridge's
 * replies with reply(), builds a shown screen with makeScreen(), and starts fetches with refresh()
 * or fetch(). It then reads the bridge's recorded requests through argsOf() or takeRequests(), and
 * finds widgets by object name. Modal dialogs are answered ahead of time by handlers registered
 * with ModalDriver, which the helpers chain so that each handler sets up the next before closing
 * its own dialog. init() resets the shared fixture before every test and cleanup() tears it down,
 * so no reply script or request log carries over.
 */
#include "BridgeProcesses.h"
#include "FileSizeLimit.h"
#include "ModalDriver.h"
#include "TestRegistry.h"
#include "support/SendFixture.h"

#include "ui/WalletWidget.h"
#include "ui/transactions/TransactionHistoryWidget.h"
#include "wallet/WalletEngine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <memory>

// The history screen against the engine on a scripted bridge (tests/common/scripted_bridge.py), which answers
// "fetch_history" and "transaction_details" as each test sets and notes every request.
namespace {
// Upper bound for every wait on a bridge job, so that a job that never ends fails its check
// instead of hanging the run.
const int kJobWaitMs = 30000;
// Keys stripped from recorded request arguments in argsOf(), so that expectations list only what
// the filters or the clicked row put into a request.
const QStringList kRunnerKeys
    = { QStringLiteral("wallet_file"), QStringLiteral("rpc_url"), QStringLiteral("explorer_url") };
// Two distinct full-length hashes ("0x" plus 64 hex digits), long enough that the table shows them
// shortened.
const QString kHashA = QStringLiteral("0x") + QString(64, QLatin1Char('a'));
const QString kHashB = QStringLiteral("0x") + QString(64, QLatin1Char('b'));

// One history entry as the bridge returns it: a fixed time, outgoing, amount 1.500000000, fee
// 0.000021000 and block 12, with only the hash, status and counterparty varying per test.
QJsonObject item(const QString& hash, const QString& status, const QString& counterparty)
{
    return QJsonObject { { "time", "2026-03-09T10:00:00Z" }, { "hash", hash }, { "direction", "outgoing" },
        { "amount", "1.500000000" }, { "fee", "0.000021000" }, { "status", status }, { "block_height", 12 },
        { "counterparty", counterparty } };
}

// Wraps entries as a successful reply whose payload carries them under "items", the key the screen
// reads its rows from.
QJsonObject items(const QJsonArray& entries)
{
    return SendFixture::okReply(QJsonObject { { "items", entries } });
}

// An unsuccessful reply carrying `message`; the screen's error texts quote this message after
// their own prefix.
QJsonObject failure(const QString& message)
{
    return QJsonObject { { "ok", false }, { "error", QJsonObject { { "message", message }, { "details", "" } } } };
}

// Asks the scripted bridge to hold `reply` for `ms` milliseconds, which keeps a job running long
// enough to poke the screen while it is busy.
QJsonObject delayed(int ms, const QJsonObject& reply)
{
    return QJsonObject { { "delay_ms", ms }, { "reply", reply } };
}

template<typename T> T* child(QWidget* widget, const char* name)
{
    return SendFixture::child<T>(widget, name);
}

QTableWidget* table(QWidget* widget)
{
    return child<QTableWidget>(widget, "historyTable");
}

QPushButton* refreshButton(QWidget* widget)
{
    return child<QPushButton>(widget, "refreshButton");
}

QStringList rowTexts(QTableWidget* t, int row)
{
    QStringList texts;
    for (int column = 0; column < t->columnCount(); ++column)
        texts << (t->item(row, column) ? t->item(row, column)->text() : QStringLiteral("<none>"));
    return texts;
}

// The width the view's delegate asks for to show the column's widest text, or its header, whole.
int widestCell(QTableWidget* t, int column)
{
    // Uses the table's own font and metrics so that the delegate measures text as the view would
    // draw it.
    QStyleOptionViewItem option;
    option.font = t->font();
    option.fontMetrics = t->fontMetrics();
    // Starts from the header's size hint, so a column whose cells are all narrow still needs room
    // for its title.
    int widest = t->horizontalHeader()->sectionSizeHint(column);
    for (int row = 0; row < t->rowCount(); ++row)
        widest = qMax(widest, t->itemDelegate()->sizeHint(option, t->model()->index(row, column)).width());
    return widest;
}

// A tooltip as the user reads it: rich text when it looks like rich text.
QString plainTooltip(const QTableWidgetItem* item)
{
    // For the long counterparty in rowsFromTheReply, this yields the full address whether the
    // tooltip wraps it in markup or not.
    QTextDocument shown;
    if (Qt::mightBeRichText(item->toolTip()))
        shown.setHtml(item->toolTip());
    else
        shown.setPlainText(item->toolTip());
    return shown.toPlainText();
}

QStringList comboItems(QComboBox* combo)
{
    // Each entry reads "text=data", so the shown label and the id behind it are checked together;
    // "All Wallets" has empty data.
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i) + QLatin1Char('=') + combo->itemData(i).toString();
    return texts;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing file reads as "<unreadable>", which can never equal an expected export, so a file
    // that was never written fails the comparison visibly.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Answers the next save dialog with `path` and notes "title | proposed file name"; then() runs just before
// the answer, to register the handler of whatever the accept opens.
void answerSaveDialog(const QString& path, QString* seen, std::function<void()> then = {})
{
    // A modal that is not a file dialog is closed without noting anything, leaving `seen` empty so
    // the caller's comparison fails.
    ModalDriver::onNextModal([path, seen, then](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        // The dialog's preselected file, made absolute, is what the screen proposes; the exports
        // test expects a file named wallet-history in the home directory.
        const QStringList selected = dialog->selectedFiles();
        *seen = dialog->windowTitle() + QStringLiteral(" | ")
            + (selected.isEmpty() ? QString() : QFileInfo(selected.first()).absoluteFilePath());
        if (then)
            then();
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
}

// Title and text of one message box, collected in order by answerBoxes().
struct SeenBox {
    QString title;
    QString text;
};

// Keeps each of the next message boxes' title and text, answering each with Yes or Ok.
void answerBoxes(std::shared_ptr<QList<SeenBox>> seen, int count)
{
    // The recursion ends here: a count of 0 registers no handler, so only `count` boxes are
    // answered.
    if (count == 0)
        return;
    ModalDriver::onNextModal([seen, count](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            modal->close();
            return;
        }
        seen->append({ box->windowTitle(), box->text() });
        // Registers the handler for the following box before clicking, because the click may open
        // that box at once and it needs an answer waiting.
        answerBoxes(seen, count - 1);
        // Prefers Yes so that a replace-the-file question is confirmed; boxes with only Ok are
        // dismissed with it.
        QAbstractButton* button = box->button(QMessageBox::Yes);
        (button ? button : box->button(QMessageBox::Ok))->click();
    });
}

// Makes this thread obey file permissions for as long as it lives, even as root, so that a directory
// without write permission refuses new files as it does for a user.
class NoPermissionOverride
{
public:
    NoPermissionOverride()
    {
        // Version 3 of the capability interface uses two data structs (bits 0-31 and 32-63), hence
        // the two-element arrays; pid 0 means the calling thread.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        // Saves the current sets so the destructor can put them back unchanged.
        syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct lowered[2] = { m_saved[0], m_saved[1] };
        // CAP_DAC_OVERRIDE is below 32, so its bit sits in the first struct; clearing it from the
        // effective set alone is enough for permission checks to apply again.
        lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        syscall(SYS_capset, &m_header, lowered);
    }
    // Restores the saved sets, so the override lasts only as long as this object; the test scopes
    // it around one click.
    ~NoPermissionOverride() { syscall(SYS_capset, &m_header, m_saved); }

private:
    __user_cap_header_struct m_header {};
    __user_cap_data_struct m_saved[2] {};
};
} // namespace

class TestTransactionHistoryWidget : public QObject
{
    Q_OBJECT

private:
    // Holds the engine, the scripted bridge's replies and request log, and a scratch directory;
    // init() resets it before each test.
    SendFixture m_fixture;

    // Installs the three operations the screen and engine ask for. A QJsonArray as `history` gives
    // successive fetches its entries in order, as rowsFromTheReply relies on for four fetches.
    void reply(const QJsonValue& history, const QJsonValue& details = SendFixture::okReply(QJsonObject()),
        const QJsonArray& wallets = SendFixture::defaultWallets())
    {
        m_fixture.setReplies({ { "list_wallets", SendFixture::okReply(QJsonObject { { "wallets", wallets } }) },
            { "fetch_history", history }, { "transaction_details", details } });
    }

    // A fixed 1200x600 shown size gives the column layout checks a known starting width.
    std::unique_ptr<TransactionHistoryWidget> makeScreen()
    {
        auto widget = std::make_unique<TransactionHistoryWidget>(m_fixture.engine.get());
        widget->resize(1200, 600);
        widget->show();
        return widget;
    }

    // Refreshes and waits until the job's result has been handled.
    static bool fetch(TransactionHistoryWidget* widget)
    {
        // The refresh button is disabled while a history job runs and is enabled again once its
        // result is handled, so waiting for it marks the end of the fetch; false means the wait
        // timed out.
        widget->refresh();
        return QTest::qWaitFor([widget] { return refreshButton(widget)->isEnabled(); }, kJobWaitMs);
    }

    QList<QJsonObject> argsOf(const QString& op)
    {
        QList<QJsonObject> all;
        for (const QJsonObject& request : m_fixture.takeRequests(op)) {
            QJsonObject args = request.value(QStringLiteral("args")).toObject();
            for (const QString& key : kRunnerKeys)
                args.remove(key);
            all << args;
        }
        return all;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Sets the application's organization and name once for the whole run, before any screen
        // is built.
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
    }

    void init()
    {
        // Starts each test with the default two wallets, Main (w-main) and Spare (w-spare), and a
        // fresh reply script and request log.
        const QString error = m_fixture.reset(SendFixture::defaultWallets());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // No node runs here: the screen never asks one, and the balance poller would only log refusals.
        m_fixture.engine->stopBalanceTracking();
    }

    // Tears the fixture down after each test so no bridge process or reply script leaks into the
    // next one.
    void cleanup() { m_fixture.tearDown(); }

    void screenAsBuilt()
    {
        // A reply is set even though this test expects no fetch, so an unwanted fetch would still
        // be answered and then counted at the end.
        reply(items({ item(kHashA, "FINAL", "slvn1x") }));
        auto widget = makeScreen();
        QCOMPARE(comboItems(child<QComboBox>(widget.get(), "walletFilter")),
            QStringList({ "All Wallets=", "Main=w-main", "Spare=w-spare" }));
        QCOMPARE(child<QComboBox>(widget.get(), "directionFilter")->currentText(), QStringLiteral("All"));
        QCOMPARE(child<QComboBox>(widget.get(), "statusFilter")->currentText(), QStringLiteral("All"));
        QCOMPARE(child<QLineEdit>(widget.get(), "searchEdit")->placeholderText(),
            QStringLiteral("Search by hash or address"));
        QCOMPARE(child<QCheckBox>(widget.get(), "useDateRange")->text(), QStringLiteral("Use date range"));
        QVERIFY(!child<QCheckBox>(widget.get(), "useDateRange")->isChecked());
        // The date range defaults to the last month up to today, but it stays unused until the
        // checkbox is ticked.
        QCOMPARE(child<QDateEdit>(widget.get(), "startDate")->date(), QDate::currentDate().addMonths(-1));
        QCOMPARE(child<QDateEdit>(widget.get(), "endDate")->date(), QDate::currentDate());
        QVERIFY(child<QDateEdit>(widget.get(), "startDate")->calendarPopup());
        QStringList buttons;
        for (const char* name : { "refreshButton", "exportJsonButton", "exportCsvButton" })
            buttons << child<QPushButton>(widget.get(), name)->text();
        QCOMPARE(buttons, QStringList({ "Refresh", "Export JSON", "Export CSV" }));
        QStringList headers;
        for (int column = 0; column < table(widget.get())->columnCount(); ++column)
            headers << table(widget.get())->horizontalHeaderItem(column)->text();
        QCOMPARE(
            headers, QStringList({ "Time", "Hash", "Direction", "Amount", "Fee", "Status", "Block", "Counterparty" }));
        QCOMPARE(table(widget.get())->rowCount(), 0);
        QCOMPARE(table(widget.get())->selectionBehavior(), QAbstractItemView::SelectRows);
        // Cells are read-only and a click selects the whole row, which the details tests rely on
        // when they double-click a row.
        QCOMPARE(table(widget.get())->editTriggers(), QAbstractItemView::NoEditTriggers);

        // Nothing is fetched until refresh(), also not on a change of the filters.
        child<QComboBox>(widget.get(), "directionFilter")->setCurrentIndex(2);
        child<QLineEdit>(widget.get(), "searchEdit")->setText(QStringLiteral("0x"));
        child<QCheckBox>(widget.get(), "useDateRange")->setChecked(true);
        // Lets any queued work run first, so a fetch started by one of these changes would have
        // reached the bridge before the count.
        QVERIFY(SendFixture::idle(widget.get()));
        QCOMPARE(m_fixture.takeRequests(QStringLiteral("fetch_history")).size(), 0);
    }

    void requestFromTheFilters_data()
    {
        QTest::addColumn<int>("wallet");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("useDateRange");
        QTest::addColumn<QJsonObject>("expected");

        // With "All Wallets" selected no wallet_id is sent at all, and the time keys appear only
        // when the date range is ticked.
        QTest::newRow("as built") << 0 << 0 << 0 << "" << false
                                  << QJsonObject { { "direction", "all" }, { "status", "all" }, { "search", "" } };
        // Index 2 of the wallet combo is Spare, index 2 of direction is outgoing and index 5 of
        // status is FAILED; a search of only spaces is trimmed to "".
        QTest::newRow("Spare, outgoing, FAILED, spaces")
            << 2 << 2 << 5 << "   " << false
            << QJsonObject { { "wallet_id", "w-spare" }, { "direction", "outgoing" }, { "status", "FAILED" },
                   { "search", "" } };
        // Index 3 of direction is self and index 3 of status is FINAL; the search is sent trimmed,
        // and with the range ticked one start and end day become that day's first and last second
        // in UTC.
        QTest::newRow("one day, self, FINAL")
            << 0 << 3 << 3 << " slvn1q " << true
            << QJsonObject { { "direction", "self" }, { "status", "FINAL" }, { "search", "slvn1q" },
                   { "start_time", "2026-02-28T00:00:00Z" }, { "end_time", "2026-02-28T23:59:59Z" } };
    }

    void requestFromTheFilters()
    {
        QFETCH(int, wallet);
        QFETCH(int, direction);
        QFETCH(int, status);
        QFETCH(QString, search);
        QFETCH(bool, useDateRange);
        QFETCH(QJsonObject, expected);

        // An empty reply is enough here, since only the request is checked.
        reply(items({}));
        auto widget = makeScreen();
        child<QComboBox>(widget.get(), "walletFilter")->setCurrentIndex(wallet);
        child<QComboBox>(widget.get(), "directionFilter")->setCurrentIndex(direction);
        child<QComboBox>(widget.get(), "statusFilter")->setCurrentIndex(status);
        child<QLineEdit>(widget.get(), "searchEdit")->setText(search);
        child<QCheckBox>(widget.get(), "useDateRange")->setChecked(useDateRange);
        child<QDateEdit>(widget.get(), "startDate")->setDate(QDate(2026, 2, 28));
        child<QDateEdit>(widget.get(), "endDate")->setDate(QDate(2026, 2, 28));
        // Drops every request recorded while setting up, so only the fetch below is compared.
        m_fixture.takeRequests();
        QVERIFY(fetch(widget.get()));
        QCOMPARE(argsOf(QStringLiteral("fetch_history")), QList<QJsonObject> { expected });
    }

    void rowsFromTheReply()
    {
        // An entry whose amount and time are numbers instead of strings, whose block height is
        // null and whose counterparty looks like markup.
        QJsonObject odd = item(kHashB, "MEMPOOL", "<b>slvn1bold</b>");
        odd.insert("amount", 1500000000);
        odd.insert("time", 1741514400);
        odd.insert("block_height", QJsonValue::Null);
        // The four fetches below receive these four replies in order: rows, a reply without
        // "items", a failure, then rows again.
        reply(QJsonArray {
            items({ item(kHashA, "FINAL", "slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3x"), "not an item", odd }),
            SendFixture::okReply(QJsonObject { { "list", QJsonArray() } }), failure("Node <i>down</i> & out"),
            items({ item(kHashA, "CONFIRMED", "slvn1c") }) });
        auto widget = makeScreen();
        QTableWidget* t = table(widget.get());
        auto* status = child<QLabel>(widget.get(), "fetchStatusLabel");

        QVERIFY(fetch(widget.get()));
        // "not an item" is not an object and yields no row, so three entries give two rows.
        QCOMPARE(t->rowCount(), 2);
        // The hash and the counterparty are shortened in their cells, and whole in their tooltips.
        QCOMPARE(rowTexts(t, 0),
            QStringList({ "2026-03-09T10:00:00Z", "0xaaaaaaaa...aaaaaa", "outgoing", "1.500000000", "0.000021000",
                "FINAL", "12", "slvn1hjvxp...hetl3x" }));
        QCOMPARE(rowTexts(t, 1),
            QStringList({ "", "0xbbbbbbbb...bbbbbb", "outgoing", "1500000000", "0.000021000", "MEMPOOL", "",
                "<b>slvn1bold</b>" }));
        // The full hash is kept in the hash cell's UserRole, which is what a details request is
        // built from.
        QCOMPARE(t->item(1, 1)->data(Qt::UserRole).toString(), kHashB);
        QCOMPARE(plainTooltip(t->item(0, 1)), kHashA);
        QCOMPARE(plainTooltip(t->item(0, 7)), QStringLiteral("slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3x"));
        // At 16 characters this counterparty is shown whole, so it gets no tooltip.
        QCOMPARE(t->item(1, 7)->toolTip(), QString()); // short enough to show whole
        QCOMPARE(t->item(0, 5)->toolTip(), QString());
        QVERIFY(!(t->item(0, 7)->flags() & Qt::ItemIsEditable));
        // The status line stays hidden after a successful fetch.
        QVERIFY(status->isHidden());

        // Every column shows its widest text whole on one line, the last one too when the view is narrow.
        widget->resize(700, 500);
        // The view lays its columns out from posted events and zero-time timers.
        QCoreApplication::sendPostedEvents();
        // Without both passes the column widths read here could still be those of the old 1200 px
        // layout.
        QCoreApplication::processEvents();
        for (int column = 0; column < t->columnCount(); ++column) {
            // Each column must be at least as wide as its widest cell or its header, measured as
            // the view's delegate would.
            const int needed = widestCell(t, column);
            QVERIFY2(t->columnWidth(column) >= needed,
                qPrintable(QStringLiteral("column %1: %2 < %3").arg(column).arg(t->columnWidth(column)).arg(needed)));
        }
        QVERIFY(!t->wordWrap());

        // A reply without "items" empties the table without a word; a failure empties it and says why.
        QVERIFY(fetch(widget.get()));
        QCOMPARE(t->rowCount(), 0);
        QVERIFY(status->isHidden());
        QVERIFY(fetch(widget.get()));
        QCOMPARE(t->rowCount(), 0);
        QVERIFY(!status->isHidden());
        // Plain text makes the error message appear exactly as the bridge sent it, markup and
        // ampersand included, as the next comparison shows.
        QCOMPARE(status->textFormat(), Qt::PlainText);
        QCOMPARE(status->text(), QStringLiteral("Failed to fetch the transaction history: Node <i>down</i> & out"));
        // A failed fetch reports on the status line only and opens no message box.
        QVERIFY(!QApplication::activeModalWidget());
        // A following successful fetch fills the table again and hides the status line.
        QVERIFY(fetch(widget.get()));
        QCOMPARE(rowTexts(t, 0).at(5), QStringLiteral("CONFIRMED"));
        QVERIFY(status->isHidden());
    }

    // An empty table after a fetch the filters narrowed says so; a failed fetch says its own line instead.
    void emptyFilteredResultSaysSo_data()
    {
        // Index 0 is "All"; index 3 is FINAL, as in requestFromTheFilters.
        QTest::addColumn<int>("status"); // index in the status combo
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("reply"); // "empty", "rows" or "failure"
        QTest::addColumn<bool>("told");
        // With no filter narrowing the request, an empty result is not called a filter mismatch.
        QTest::newRow("nothing at all") << 0 << ""
                                        << "empty" << false;
        QTest::newRow("no FINAL row") << 3 << ""
                                      << "empty" << true;
        QTest::newRow("nothing found by the search") << 0 << "0xfe"
                                                     << "empty" << true;
        QTest::newRow("rows found") << 3 << ""
                                    << "rows" << false;
        QTest::newRow("fetch failed") << 3 << ""
                                      << "failure" << false;
    }

    void emptyFilteredResultSaysSo()
    {
        QFETCH(int, status);
        QFETCH(QString, search);
        QFETCH(QString, reply);
        QFETCH(bool, told);
        // Chooses which history reply the bridge gives, from the row's "reply" column.
        reply == QLatin1String("rows")        ? this->reply(items({ item(kHashA, "FINAL", "slvn1x") }))
            : reply == QLatin1String("empty") ? this->reply(items({}))
                                              : this->reply(failure("node gone"));
        auto widget = makeScreen();
        auto* empty = child<QLabel>(widget.get(), "historyEmptyLabel");
        // The empty-result label is hidden before any fetch.
        QVERIFY(empty->isHidden());
        child<QComboBox>(widget.get(), "statusFilter")->setCurrentIndex(status);
        child<QLineEdit>(widget.get(), "searchEdit")->setText(search);
        widget->refresh();
        // The filters as they were sent count, not as they are edited while the fetch runs.
        child<QComboBox>(widget.get(), "statusFilter")->setCurrentIndex(status == 0 ? 1 : 0);
        QVERIFY(QTest::qWaitFor([&] { return refreshButton(widget.get())->isEnabled(); }, kJobWaitMs));
        QCOMPARE(!empty->isHidden(), told);
        // The label's text is set whether it is shown or not, so it is checked on every row.
        QCOMPARE(empty->text(), QStringLiteral("No transactions match the filters."));
        QCOMPARE(empty->textFormat(), Qt::PlainText);
        // The fetch status line is shown only for the failed fetch, never in place of the
        // empty-result label.
        QCOMPARE(child<QLabel>(widget.get(), "fetchStatusLabel")->isHidden(), reply != QLatin1String("failure"));
    }

    // At the main window's minimum size every column shows whole, without a scroll: the hash and the
    // counterparty are shortened to make room.
    void everyColumnShowsWholeAtTheMinimumWindowSize()
    {
        // The widest values the columns must hold: a long amount, a nine-digit block height, a
        // full-length recipient and hash, and "incoming" instead of "outgoing".
        QJsonObject wide = item(kHashA, "CONFIRMED", SendFixture::kRecipient);
        wide.insert("amount", "18446744073.709551615");
        wide.insert("fee", "0.000021000");
        wide.insert("block_height", 123456789);
        wide.insert("direction", "incoming");
        reply(items({ wide, item(kHashB, "MEMPOOL", SendFixture::kSecondRecipient) }));
        QMainWindow window;
        window.setMinimumSize(960, 680);
        // The screen is checked inside the real wallet widget and main window at its minimum size,
        // where columns have the least room.
        auto* wallet = new WalletWidget(m_fixture.engine.get(), nullptr, nullptr, nullptr, &window);
        window.setCentralWidget(wallet);
        window.resize(960, 680);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* tabs = wallet->findChild<QTabWidget*>(QStringLiteral("walletTabs"));
        auto* history = wallet->findChild<TransactionHistoryWidget*>();
        // Showing the history tab starts a fetch by itself; no refresh() is called here, and the
        // wait below depends on it.
        tabs->setCurrentWidget(history);
        QTableWidget* t = table(history);
        QTRY_COMPARE_WITH_TIMEOUT(t->rowCount(), 2, kJobWaitMs);
        // The header lays its sections out from a posted event.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();

        QHeaderView* header = t->horizontalHeader();
        const int last = t->columnCount() - 1;
        // The end of the last column must lie within the viewport, so nothing needs a horizontal
        // scroll.
        QVERIFY2(header->sectionPosition(last) + header->sectionSize(last) <= t->viewport()->width(),
            qPrintable(QStringLiteral("the row is %1 px wide, the view %2 px")
                           .arg(header->sectionPosition(last) + header->sectionSize(last))
                           .arg(t->viewport()->width())));
        QVERIFY(!t->horizontalScrollBar()->isVisible());
        // The hash and counterparty may be shortened, but every cell's text as shown must still
        // fit its column whole.
        for (int column = 0; column < t->columnCount(); ++column) {
            const int needed = widestCell(t, column);
            QVERIFY2(t->columnWidth(column) >= needed,
                qPrintable(QStringLiteral("column %1: %2 < %3").arg(column).arg(t->columnWidth(column)).arg(needed)));
        }
        QCOMPARE(rowTexts(t, 0).at(5), QStringLiteral("CONFIRMED"));
    }

    void oneHistoryJobAtATime()
    {
        // The reply is held for a second, so the button is still disabled when the next clicks and
        // refresh() arrive.
        reply(delayed(1000, items({ item(kHashA, "FINAL", "slvn1x") })));
        auto widget = makeScreen();
        m_fixture.takeRequests();
        QTest::mouseClick(refreshButton(widget.get()), Qt::LeftButton);
        QVERIFY(!refreshButton(widget.get())->isEnabled());
        // A click on the disabled button does nothing.
        QTest::mouseClick(refreshButton(widget.get()), Qt::LeftButton);
        widget->refresh(); // as a tab change or the window's refresh would
        QVERIFY(QTest::qWaitFor([&] { return refreshButton(widget.get())->isEnabled(); }, kJobWaitMs));
        // One row from the one job that ran; the ignored requests left no second result.
        QCOMPARE(table(widget.get())->rowCount(), 1);
        QCOMPARE(m_fixture.takeRequests(QStringLiteral("fetch_history")).size(), 1);
        // Once the first job has finished, a new refresh runs normally and sends exactly one
        // request.
        QVERIFY(fetch(widget.get()));
        QCOMPARE(m_fixture.takeRequests(QStringLiteral("fetch_history")).size(), 1);
    }

    void walletFilterFollowsTheAccounts()
    {
        reply(items({}));
        auto widget = makeScreen();
        auto* wallets = child<QComboBox>(widget.get(), "walletFilter");
        // Selects Spare, which the next account list drops.
        wallets->setCurrentIndex(2);

        const QJsonObject main = SendFixture::walletObject("w-main", "Main", SendFixture::kSender, true);
        const QJsonObject third = SendFixture::walletObject("w-third", "Third", SendFixture::kRecipient, false);
        // The account list now holds only Main, so the selected Spare disappears.
        reply(items({}), SendFixture::okReply(QJsonObject()), QJsonArray { main });
        QVERIFY(m_fixture.engine->reloadAccounts(true));
        QCOMPARE(comboItems(wallets), QStringList({ "All Wallets=", "Main=w-main" }));
        // A selected wallet that is no longer present falls back to "All Wallets" at index 0.
        QCOMPARE(wallets->currentIndex(), 0);

        // Selects Main, which stays in the next list while Third is added.
        wallets->setCurrentIndex(1);
        reply(items({}), SendFixture::okReply(QJsonObject()), QJsonArray { main, third });
        QVERIFY(m_fixture.engine->reloadAccounts(true));
        QCOMPARE(comboItems(wallets), QStringList({ "All Wallets=", "Main=w-main", "Third=w-third" }));
        // A wallet that is still present stays selected across a reload.
        QCOMPARE(wallets->currentText(), QStringLiteral("Main"));

        QJsonObject renamed = main;
        // A label with an ampersand and angle brackets checks that the entry keeps its literal
        // label and its id.
        renamed.insert("label", "Main & <Co>");
        reply(items({}), SendFixture::okReply(QJsonObject()), QJsonArray { renamed, third });
        QVERIFY(m_fixture.engine->reloadAccounts(true));
        QCOMPARE(comboItems(wallets), QStringList({ "All Wallets=", "Main & <Co>=w-main", "Third=w-third" }));
        // The selection follows the wallet id, not its label, across the rename.
        QCOMPARE(wallets->currentData().toString(), QStringLiteral("w-main"));
    }

    void detailsOfTheDoubleClickedRow_data()
    {
        QTest::addColumn<QJsonObject>("details");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");

        // The record includes markup in "note" to show the details view prints it literally inside
        // the indented JSON.
        const QJsonObject record { { "tx_hash", kHashB }, { "status", "included" }, { "note", "<b>x</b>" } };
        QTest::newRow("found") << SendFixture::okReply(record)
                               << QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Indented)) << "";
        // On failure the view shows an empty object, "{\n}\n" as indented JSON, and the error
        // label carries the message after its prefix.
        QTest::newRow("failed") << failure("The node does not know the transaction <x>.") << "{\n}\n"
                                << "Failed to fetch the transaction details: The node does not know the transaction "
                                   "<x>.";
    }

    void detailsOfTheDoubleClickedRow()
    {
        QFETCH(QJsonObject, details);
        QFETCH(QString, text);
        QFETCH(QString, error);

        reply(items({ item(kHashA, "FINAL", "slvn1a"), item(kHashB, "CONFIRMED", "slvn1b") }), details);
        auto widget = makeScreen();
        QVERIFY(fetch(widget.get()));
        QTableWidget* t = table(widget.get());
        // Row 0 is selected first, so a details request for the second hash proves that the
        // clicked row, not the earlier selection, is used.
        t->selectRow(0);
        // Drops the history request and anything else recorded so far, so only the details request
        // is compared.
        m_fixture.takeRequests();

        QString seen;
        bool opened = false;
        // Records the dialog's title, size, text, read-only state and error label as one
        // "|"-joined string, then closes it with its only button.
        ModalDriver::onNextModal([&](QWidget* modal) {
            opened = true;
            auto* view = modal->findChild<QPlainTextEdit*>(QStringLiteral("detailsText"));
            auto* label = modal->findChild<QLabel*>(QStringLiteral("detailsErrorLabel"));
            seen = QStringList { modal->windowTitle(), QStringLiteral("%1x%2").arg(modal->width()).arg(modal->height()),
                view ? view->toPlainText() : QStringLiteral("<no view>"),
                view && view->isReadOnly() ? QStringLiteral("read-only") : QStringLiteral("editable"),
                label ? label->text() : QString(),
                label && label->textFormat() != Qt::PlainText ? QStringLiteral("rich") : QString() }
                       .join(QLatin1Char('|'));
            auto* box = modal->findChild<QDialogButtonBox*>();
            QCOMPARE(box->buttons().size(), 1);
            box->button(QDialogButtonBox::Close)->click();
        });
        // Aims at the amount cell of row 1; any cell of the row would do.
        const QRect second = t->visualRect(t->model()->index(1, 3));
        // As a person double-clicks: the first click selects the row, the second opens it.
        QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
        QVERIFY(QTest::qWaitFor([&] { return opened; }, kJobWaitMs));
        QCOMPARE(seen, QStringList({ "Transaction Details", "700x500", text, "read-only", error, "" }).join('|'));
        // The details request carries only the full hash from the clicked row's UserRole.
        const QList<QJsonObject> expected { QJsonObject { { "tx_hash", kHashB } } };
        QCOMPARE(argsOf(QStringLiteral("transaction_details")), expected);
        // Waits until the details dialog has closed, so it does not reach the next test.
        QVERIFY(QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, kJobWaitMs));
    }

    void oneDetailsJobAtATime()
    {
        // Details are held for a second, so the second double-click arrives while the first
        // details job still runs.
        reply(items({ item(kHashA, "FINAL", "slvn1a") }), delayed(1000, SendFixture::okReply(QJsonObject())));
        auto widget = makeScreen();
        QVERIFY(fetch(widget.get()));
        table(widget.get())->selectRow(0);
        m_fixture.takeRequests();
        int dialogs = 0;
        ModalDriver::onNextModal([&](QWidget* modal) {
            ++dialogs;
            // Rejecting closes each dialog at once; the count shows how many opened.
            qobject_cast<QDialog*>(modal)->reject();
        });
        Q_EMIT table(widget.get())->cellDoubleClicked(0, 0);
        // The second double-click during the running details job is ignored.
        Q_EMIT table(widget.get())->cellDoubleClicked(0, 0);
        // A history fetch may run beside the details job.
        QVERIFY(fetch(widget.get()));
        // Exactly one dialog opens, once the held details reply arrives.
        QVERIFY(QTest::qWaitFor([&] { return dialogs == 1; }, kJobWaitMs));
        QVERIFY(SendFixture::idle(widget.get()));
        QCOMPARE(dialogs, 1);
        QCOMPARE(m_fixture.takeRequests(QStringLiteral("transaction_details")).size(), 1);

        // Nothing selected: a double-click opens nothing.
        table(widget.get())->clearSelection();
        // The signal names row 0, but with no row selected no details job starts, so the selection
        // decides.
        Q_EMIT table(widget.get())->cellDoubleClicked(0, 0);
        QVERIFY(SendFixture::idle(widget.get()));
        QCOMPARE(dialogs, 1);
        QCOMPARE(m_fixture.takeRequests(QStringLiteral("transaction_details")).size(), 0);
    }

    void exports_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("fetchFirst");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QByteArray>("content");

        // The CSV header names the eight fields in the table's column order.
        const QByteArray header = "time,hash,direction,amount,fee,status,block_height,counterparty\n";
        const QString home = QDir::home().filePath(QStringLiteral("wallet-history"));
        // Before any fetch there is nothing to export: JSON writes an empty array and CSV only its
        // header.
        QTest::newRow("JSON before a fetch")
            << "exportJsonButton" << false << "Export History JSON | " + home + ".json" << QByteArray("[\n]\n");
        QTest::newRow("CSV before a fetch")
            << "exportCsvButton" << false << "Export History CSV | " + home + ".csv" << header;
        // CSV quotes every field and doubles inner quotes, so say "hi" becomes "say ""hi""". The
        // non-object entry 7 becomes a row of eight empty fields.
        QTest::newRow("CSV of the last fetch") << "exportCsvButton" << true << "Export History CSV | " + home + ".csv"
                                               << header + "\"2026-03-09T10:00:00Z\",\"" + kHashA.toLatin1()
                + "\",\"outgoing\",\"1.500000000\",\"0.000021000\",\"FINAL\",\"12\",\"say \"\"hi\"\"\"\n"
                + "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\n";
        // JSON export writes the entries of the last reply as they came, non-object 7 included.
        QTest::newRow("JSON of the last fetch")
            << "exportJsonButton" << true << "Export History JSON | " + home + ".json"
            << QJsonDocument(QJsonArray { item(kHashA, "FINAL", "say \"hi\""), 7 }).toJson(QJsonDocument::Indented);
    }

    void exports()
    {
        QFETCH(QString, button);
        QFETCH(bool, fetchFirst);
        QFETCH(QString, dialog);
        QFETCH(QByteArray, content);

        reply(items({ item(kHashA, "FINAL", "say \"hi\""), 7 }));
        auto widget = makeScreen();
        if (fetchFirst)
            QVERIFY(fetch(widget.get()));
        // A path in the fixture's scratch directory, so nothing is written to the real home.
        const QString path = m_fixture.dir->filePath(QStringLiteral("export.out"));
        QString seen;
        auto boxes = std::make_shared<QList<SeenBox>>();
        // One box handler is armed in case the export opens a box; the check at the end expects
        // none.
        answerSaveDialog(path, &seen, [boxes] { answerBoxes(boxes, 1); });
        widget->findChild<QPushButton*>(button)->click();
        QCOMPARE(seen, dialog);
        QCOMPARE(readFile(path), content);
        // Lets any queued work run, so a box it would open is answered and recorded before the
        // check.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(boxes->isEmpty());
    }

    void failedExportLeavesNoPartialFile_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("unwritableDirectory"); // else the disk fills up half-way
        QTest::addColumn<QString>("message");

        QTest::newRow("CSV, directory not writable")
            << "exportCsvButton" << true << "Export Failed: Unable to write the selected CSV file.";
        QTest::newRow("JSON, directory not writable")
            << "exportJsonButton" << true << "Export Failed: Unable to write the selected JSON file.";
        QTest::newRow("CSV, write fails")
            << "exportCsvButton" << false
            << "Export Failed: Unable to write the selected CSV file: %1. Nothing was saved.";
        QTest::newRow("JSON, write fails") << "exportJsonButton" << false
                                           << "Export Failed: Unable to write the selected JSON file: %1. Nothing was "
                                              "saved.";
    }

    void failedExportLeavesNoPartialFile()
    {
        QFETCH(QString, button);
        QFETCH(bool, unwritableDirectory);
        QFETCH(QString, message);

        QJsonArray many;
        // 200 rows make an export far larger than the 4096-byte size limit used below, so the
        // write fails partway.
        for (int i = 0; i < 200; ++i)
            many.append(item(kHashA, "FINAL", QStringLiteral("slvn1counterparty%1").arg(i)));
        reply(items(many));
        auto widget = makeScreen();
        QVERIFY(fetch(widget.get()));

        const QString directory = m_fixture.dir->filePath("exports");
        const QString path = directory + QStringLiteral("/wallet-history.out");
        // In the write-fail cases an earlier file already stands at the path, and it must survive
        // a failed export unchanged.
        const QByteArray previous = "the previous export, kept whole\n";
        QVERIFY(QDir().mkpath(directory));
        if (unwritableDirectory) {
            // Read and search only, no write: creating a file inside the directory must fail.
            QVERIFY(QFile::setPermissions(directory, QFile::ReadOwner | QFile::ExeOwner));
        } else {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write(previous) == previous.size());
        }

        QString seen;
        auto boxes = std::make_shared<QList<SeenBox>>();
        // The save dialog asks first whether to replace the file that is there.
        answerSaveDialog(
            path, &seen, [boxes, unwritableDirectory] { answerBoxes(boxes, unwritableDirectory ? 1 : 2); });
        {
            // Both guards end with this block, right after the click has run its dialogs, so they
            // do not outlast the export.
            std::unique_ptr<NoPermissionOverride> obeyPermissions;
            std::unique_ptr<FileSizeLimit> limit;
            if (unwritableDirectory)
                obeyPermissions = std::make_unique<NoPermissionOverride>();
            else
                limit = std::make_unique<FileSizeLimit>(4096);
            widget->findChild<QPushButton*>(button)->click();
        }
        // Waits for the failure box to be recorded and every modal to close.
        QVERIFY(QTest::qWaitFor([&] { return !boxes->isEmpty() && !QApplication::activeModalWidget(); }, kJobWaitMs));
        // The last box is the failure; in the write-fail rows an earlier box asked whether to
        // replace the old file.
        const SeenBox& failed = boxes->last();
        QCOMPARE(failed.title + QStringLiteral(": ") + failed.text,
            unwritableDirectory ? message : message.arg(QStringLiteral("File too large")));
        // Gives back write permission so the directory can be read and removed after the checks.
        QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (unwritableDirectory) {
            // Not even a hidden temporary file may remain in the directory.
            QVERIFY(QDir(directory).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        } else {
            // The old file is still whole and is the only file in the directory.
            QCOMPARE(readFile(path), previous);
            QCOMPARE(QDir(directory).entryList(QDir::Files | QDir::Hidden), QStringList { "wallet-history.out" });
        }
    }

    void destructionWaitsForRunningJobs()
    {
        // Both jobs are held this long, so they are still running when the screen is destroyed.
        const int delayMs = 800;
        reply(items({ item(kHashA, "FINAL", "slvn1a") }), delayed(delayMs, SendFixture::okReply(QJsonObject())));
        auto widget = makeScreen();
        QVERIFY(fetch(widget.get()));
        // A selected row is needed for the double-click to start a details job.
        table(widget.get())->selectRow(0);
        // Replaces the replies so that both the next fetch and the details request are held.
        reply(delayed(delayMs, items({})), delayed(delayMs, SendFixture::okReply(QJsonObject())));
        widget->refresh();
        Q_EMIT table(widget.get())->cellDoubleClicked(0, 0);
        // Destroys the screen while both jobs run; the checks below require their bridge processes
        // to have ended by the time this returns.
        widget.reset();
        // Both jobs had their bridge process end before the screen went.
        QCOMPARE(BridgeProcesses::running(), QList<qint64>());
        QStringList ops;
        // Two history fetches (the first one and the one cut short) and one details request
        // reached the bridge.
        for (const QJsonObject& request : m_fixture.takeRequests())
            ops << request.value(QStringLiteral("op")).toString();
        QCOMPARE(ops.count(QStringLiteral("fetch_history")), 2);
        QCOMPARE(ops.count(QStringLiteral("transaction_details")), 1);
        // The details result of a screen that is gone opens nothing.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!QApplication::activeModalWidget());
    }
};

SOLVANE_TEST(TestTransactionHistoryWidget)
#include "TestTransactionHistoryWidget.moc"
