/*
 * Qt Test cases for the accounts widget. They cover its static formatters for addresses, balances
 * and backup file names; its title and buttons as the engine opens, locks and unlocks; its table
 * and balance column against a local devnet node, faults included; its layout inside the main
 * window at minimum size; and the modal flows for secret export, import, public export, rename and
 * remove. Every dialog is answered by a ModalDriver::onNextModal handler registered before the
 * click that opens it, and a handler may register the next one, which chains prompts in order.
 * StoreFixture's takeOps hands back the operations logged since its last call, so cases call it
 * once to drop setup operations and again to check what the action sent.
 */
#include "DevnetProcess.h"
#include "FileSizeLimit.h"
#include "ModalDriver.h"
#include "StoreFixture.h"
#include "TestRegistry.h"

#include "node/SolvaneRpcClient.h"
#include "ui/AccountsWidget.h"
#include "ui/WalletWidget.h"
#include "wallet/WalletEngine.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>

#include <optional>
#include <sys/stat.h>

#include <functional>
#include <memory>

namespace {
// Upper bound for each QTRY wait on the devnet node's answers to reach the table or the engine.
const int kWaitMs = 20000;
const quint64 kOneCoin = 1000000000ULL;
// Wallet-encryption password used by the locked import rows, both to lock and to unlock.
const char kPassword[] = "correct horse";
// The main window's minimum size: it opens at that size, the narrowest the table is shown at.
const QSize kWindowMinimum(960, 680);

// Looks up the table by object name; callers dereference the result, so a renamed table crashes
// the case instead of failing one check.
QTableWidget* table(const AccountsWidget& widget)
{
    return widget.findChild<QTableWidget*>(QStringLiteral("accountsTable"));
}

QString title(const AccountsWidget& widget)
{
    // Dereferences the label without a null check, as table's callers do.
    return widget.findChild<QLabel*>(QStringLiteral("accountsTitle"))->text();
}

QString cell(const AccountsWidget& widget, int row, int column)
{
    const QTableWidgetItem* item = table(widget)->item(row, column);
    // A missing item reads "<no item>" rather than an empty string, so an absent cell cannot pass
    // for a cell whose text is empty, such as the default-mark cell of a row that is not the
    // default.
    return item ? item->text() : QStringLiteral("<no item>");
}

QString buttons(const AccountsWidget& widget)
{
    // Texts of the enabled buttons, always in the order create, import, export and joined by
    // commas. One comparison therefore checks which buttons are on and that the rest are off; with
    // none enabled the result is an empty string.
    QStringList enabled;
    for (const char* name : { "createButton", "importButton", "exportButton" }) {
        auto* button = widget.findChild<QPushButton*>(QString::fromLatin1(name));
        if (button && button->isEnabled())
            enabled << button->text();
    }
    return enabled.join(QLatin1Char(','));
}

QAction* menuAction(const AccountsWidget& widget, const QString& text)
{
    // Returns null when no entry has this exact text; callers call trigger on the result without a
    // check.
    for (QAction* action : widget.findChild<QMenu*>(QStringLiteral("accountsContextMenu"))->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

int modeOf(const QString& path)
{
    struct stat info;
    // Keeps the permission bits with setuid, setgid and sticky included, and gives -1 when stat
    // fails, so a missing file never compares equal to 0600.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

QStringList labelsOf(const QList<WalletAccount>& accounts)
{
    QStringList labels;
    for (const WalletAccount& account : accounts)
        labels << account.label;
    // Sorted, so comparisons ignore the order the engine lists accounts in.
    labels.sort();
    return labels;
}

// Accepts the next file dialog with `path` after noting its title and suggested file; rejects it when the
// path is empty. `then` runs just before the dialog closes, to set up the answer to what comes next.
void answerFileDialog(const QString& path, QString* seen, std::function<void()> then = {})
{
    ModalDriver::onNextModal([path, seen, then](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        // Any other modal is closed, so an unexpected prompt fails a later check instead of
        // blocking the case.
        if (!dialog) {
            modal->close();
            return;
        }
        // Read before selectFile changes the selection, so seen holds the dialog's suggested name.
        // An empty suggestion leaves just the title and " | ".
        const QStringList selected = dialog->selectedFiles();
        *seen = dialog->windowTitle() + QStringLiteral(" | ")
            + (selected.isEmpty() ? QString() : QFileInfo(selected.first()).fileName());
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // Runs before accepting, because accepting can open the next modal at once, and that
        // modal's handler must already be registered by then.
        if (then)
            then();
        dialog->selectFile(path);
        // QFileDialog declares its accept override protected, so it is reached through the
        // meta-object. The dialog's own handling of the selected path then runs, as it does for a
        // user who presses the button.
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
}

// Answers the wallet-password prompt with `answer` ("<cancel>" rejects it).
void answerPasswordPrompt(const QString& answer, std::function<void()> then = {})
{
    ModalDriver::onNextModal([answer, then](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        // Only an input dialog titled "Wallet Password" gets the answer; every other modal is
        // closed.
        if (!dialog || dialog->windowTitle() != QLatin1String("Wallet Password")) {
            modal->close();
            return;
        }
        if (answer == QLatin1String("<cancel>")) {
            dialog->reject();
            return;
        }
        // Registered before accept, for the same reason as in answerFileDialog: the unlock attempt
        // runs as the dialog is accepted.
        if (then)
            then();
        dialog->setTextValue(answer);
        dialog->accept();
    });
}
} // namespace

class TestAccountsWidget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Fixes the names that QSettings uses, so init and the widget under test reach the same
        // settings store.
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
    }

    // Clears the saved settings before every case, so none inherits what an earlier case stored.
    void init() { QSettings().clear(); }

    void addressShortening_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        // An address of 16 characters or fewer is shown whole; from 17 on, it becomes its first 10
        // characters, "..." and its last 6, so "slvn1abcdefghijkl" gives "slvn1abcde" + "..." +
        // "ghijkl", 19 characters in all.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("16 characters stay whole") << "slvn1qqqqqqqqqqq"
                                                  << "slvn1qqqqqqqqqqq";
        QTest::newRow("17 characters are shortened") << "slvn1abcdefghijkl"
                                                     << "slvn1abcde...ghijkl";
        QTest::newRow("full-length address") << "slvn1qpzry9x8gf2tvdw0s3jn54khce6mua7lqpzry9x8gf2tvdw0s3jn54k"
                                             << "slvn1qpzry...3jn54k";
    }

    void addressShortening()
    {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        QCOMPARE(AccountsWidget::formatAddress(address), shown);
    }

    void balanceAndFileNameFormats_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        // Balances show six decimals and round half up at the seventh: 1000000500 base units is
        // 1.0000005 and shows as 1.000001, 1999999500 carries over into 2.000000, and a single
        // base unit rounds down to zero.
        QTest::newRow("no balance") << "balance"
                                    << "0"
                                    << "0.000000 SVQ";
        QTest::newRow("2.5 SVQ") << "balance"
                                 << "2500000000"
                                 << "2.500000 SVQ";
        QTest::newRow("one base unit rounds away") << "balance"
                                                   << "1"
                                                   << "0.000000 SVQ";
        QTest::newRow("a half rounds up") << "balance"
                                          << "1000000500"
                                          << "1.000001 SVQ";
        QTest::newRow("rounding carries into the coins") << "balance"
                                                         << "1999999500"
                                                         << "2.000000 SVQ";
        // File names keep letters, digits and spaces and drop other characters, then add
        // "-wallet.json": "../../etc/passwd" gives "etcpasswd", ".profile" gives "profile", and an
        // empty label leaves only the suffix.
        QTest::newRow("plain label") << "file"
                                     << "Main"
                                     << "Main-wallet.json";
        QTest::newRow("empty label") << "file" << QString() << "-wallet.json";
        QTest::newRow("path in label") << "file"
                                       << "../../etc/passwd"
                                       << "etcpasswd-wallet.json";
        QTest::newRow("markup and spaces") << "file"
                                           << "My <b>Savings</b>: 2026"
                                           << "My bSavingsb 2026-wallet.json";
        QTest::newRow("hidden-file label") << "file"
                                           << ".profile"
                                           << "profile-wallet.json";
    }

    void balanceAndFileNameFormats()
    {
        QFETCH(QString, kind);
        QFETCH(QString, input);
        QFETCH(QString, output);
        // The kind column sends each row to one of the two formatters.
        if (kind == QLatin1String("balance"))
            QCOMPARE(AccountsWidget::formatBalance(input.toULongLong()), output);
        else
            QCOMPARE(AccountsWidget::secretBackupFileName(input), output);
    }

    void titleAndButtonsFollowTheStore()
    {
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        {
            // Before a store is open, the title says the accounts are unavailable and no button is
            // enabled.
            AccountsWidget unavailable(&engine);
            QCOMPARE(title(unavailable), QStringLiteral("Accounts (Unavailable)"));
            QCOMPARE(buttons(unavailable), QString());
        }
        QVERIFY(fixture.open(engine));
        QCOMPARE(fixture.createAccounts(engine, { "Main" }).size(), 1);

        AccountsWidget widget(&engine);
        QCOMPARE(title(widget), QStringLiteral("Accounts (1)"));
        // Export needs a selected row. Selecting one turns it on and emits accountSelected once,
        // with the account id as the first argument.
        QCOMPARE(buttons(widget), QStringLiteral("Create Account,Import"));
        QSignalSpy selected(&widget, &AccountsWidget::accountSelected);
        table(widget)->selectRow(0);
        QCOMPARE(buttons(widget), QStringLiteral("Create Account,Import,Export"));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.first().first().toString(), engine.listAccounts().first().accountId);

        // Locking empties the table and leaves only Import enabled; unlocking with an empty
        // password fills the table again.
        engine.lockWallet();
        QCOMPARE(table(widget)->rowCount(), 0);
        QCOMPARE(title(widget), QStringLiteral("Accounts (Locked)"));
        QCOMPARE(buttons(widget), QStringLiteral("Import"));

        QVERIFY(engine.unlockWallet(QString()));
        QCOMPARE(table(widget)->rowCount(), 1);
        QCOMPARE(title(widget), QStringLiteral("Accounts (1)"));
    }

    void tableShowsAccountsAndFollowsBalances()
    {
        DevnetProcess devnet;
        // A devnet node is started so that balances have somewhere to come from; the engine
        // queries it through the client set up below.
        QVERIFY2(
            devnet.start({ QStringLiteral("--block-interval"), QStringLiteral("0") }), qPrintable(devnet.errorText()));
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        SolvaneRpcClient client;
        client.setEndpoint(devnet.url());
        WalletEngine engine(&client);
        QVERIFY(fixture.open(engine));
        const QStringList addresses = fixture.createAccounts(engine, { "Main", "Savings" });
        QCOMPARE(addresses.size(), 2);
        const QString savingsId = engine.listAccounts().at(1).accountId;
        // Savings, the second listed account, is made default, so the star must appear in row 1
        // only, and rows follow listAccounts order.
        QVERIFY(!engine.setDefaultAccount(savingsId).accountId.isEmpty());

        AccountsWidget widget(&engine);
        QTableWidget* accounts = table(widget);
        QCOMPARE(accounts->columnCount(), 6);
        QStringList headers;
        for (int c = 0; c < accounts->columnCount(); ++c)
            headers << accounts->horizontalHeaderItem(c)->text();
        QCOMPARE(headers, QStringList({ "", "Label", "Address", "Algorithm", "Created", "Balance" }));
        QCOMPARE(accounts->rowCount(), 2);
        QCOMPARE(title(widget), QStringLiteral("Accounts (2)"));

        static const QRegularExpression isoUtc(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
        for (int row = 0; row < 2; ++row) {
            const WalletAccount account = engine.listAccounts().at(row);
            // Column 0 carries the account id in UserRole; the other cells are compared with the
            // engine's account for the same row.
            QCOMPARE(accounts->item(row, 0)->data(Qt::UserRole).toString(), account.accountId);
            QCOMPARE(cell(widget, row, 0), row == 1 ? QStringLiteral("\u2605") : QString());
            QCOMPARE(cell(widget, row, 1), account.label);
            QVERIFY(account.address.size() > 17);
            QCOMPARE(cell(widget, row, 2), account.address.left(10) + QStringLiteral("...") + account.address.right(6));
            QCOMPARE(cell(widget, row, 3), QStringLiteral("dilithium3"));
            QVERIFY2(isoUtc.match(cell(widget, row, 4)).hasMatch(), qPrintable(cell(widget, row, 4)));
            // Until the node has answered, a balance is not known, and is no figure.
            QCOMPARE(cell(widget, row, 5), QStringLiteral("\u2014"));
        }
        // The em dash turns into a figure once the node has answered, at first zero for both
        // accounts.
        QTRY_COMPARE_WITH_TIMEOUT(cell(widget, 0, 5), QStringLiteral("0.000000 SVQ"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(cell(widget, 1, 5), QStringLiteral("0.000000 SVQ"), kWaitMs);
        QCOMPARE(accounts->item(0, 5)->toolTip(), QString());

        QString error;
        // Funds only Savings with 2500000000 base units; after a refresh its row reads 2.500000
        // SVQ and Main stays at zero.
        devnet.call(QStringLiteral("dev.fund"),
            QJsonObject { { "address", addresses[1] }, { "amount", QString::number(5 * kOneCoin / 2) } }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        engine.refreshBalances();
        QTRY_COMPARE_WITH_TIMEOUT(cell(widget, 1, 5), QStringLiteral("2.500000 SVQ"), kWaitMs);
        QCOMPARE(cell(widget, 0, 5), QStringLiteral("0.000000 SVQ"));

        // The node goes away: the figures stay, marked as the last ones it reported.
        devnet.call(QStringLiteral("dev.injectFault"),
            QJsonObject { { "method", "state.getBalance" }, { "kind", "http" }, { "count", 1000 } }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        engine.refreshBalances();
        QTRY_COMPARE_WITH_TIMEOUT(cell(widget, 1, 5), QStringLiteral("2.500000 SVQ (last known)"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(cell(widget, 0, 5), QStringLiteral("0.000000 SVQ (last known)"), kWaitMs);
        QVERIFY(!accounts->item(1, 5)->toolTip().isEmpty());
        // Once faults are cleared, the next refresh drops the suffix and the tooltip.
        devnet.call(QStringLiteral("dev.clearFaults"), QJsonObject(), &error);
        engine.refreshBalances();
        QTRY_COMPARE_WITH_TIMEOUT(cell(widget, 1, 5), QStringLiteral("2.500000 SVQ"), kWaitMs);
        QCOMPARE(accounts->item(1, 5)->toolTip(), QString());
    }

    // The store's texts are shown as they are: an address that looks like markup is not rendered as markup.
    void addressTooltipIsPlainText()
    {
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        // Writes a one-account store by hand, with markup and an entity in the address, so that
        // the widget reads the text exactly as stored.
        const QString address = QStringLiteral("slvn1<b>bold</b>&amp;<img src=x>");
        const QJsonObject entry { { "wallet_id", "w1" }, { "label", "Main" }, { "address", address },
            { "public_key_hex", "00" }, { "secret_key_hex", "01" } };
        const QJsonObject store { { "format", "solvane.wallets" }, { "version", 2 }, { "default", QJsonValue::Null },
            { "wallets", QJsonArray { entry } } };
        QFile file(fixture.walletsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(store).toJson());
        file.close();
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));

        AccountsWidget widget(&engine);
        QCOMPARE(table(widget)->rowCount(), 1);
        const QString tip = table(widget)->item(0, 2)->toolTip();
        // As the tooltip shows it: rich text when it looks like rich text.
        QTextDocument shown;
        if (Qt::mightBeRichText(tip))
            shown.setHtml(tip);
        else
            shown.setPlainText(tip);
        // Passes only when the rendered tooltip reads back as the literal address, tags and
        // "&amp;" included.
        QCOMPARE(shown.toPlainText(), address);
    }

    void columnsShowTheirTextsWhole()
    {
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));
        const QStringList addresses = fixture.createAccounts(engine, { "Main", "Savings for the summer" });
        QCOMPARE(addresses.size(), 2);
        // Each address is 43 characters long, so the shortened form in column 2 is always 19
        // characters.
        for (const QString& address : addresses)
            QCOMPARE(address.size(), 43);

        // The full wallet widget is shown in a main window at its minimum size, so column widths
        // come from the real layout rather than a bare widget's.
        QMainWindow window;
        window.setMinimumSize(kWindowMinimum);
        auto* wallet = new WalletWidget(&engine, nullptr, nullptr, nullptr, &window);
        window.setCentralWidget(wallet);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto* widget = wallet->findChild<AccountsWidget*>();
        QVERIFY(widget);
        QTableWidget* accounts = table(*widget);
        QCOMPARE(accounts->rowCount(), 2);
        QCoreApplication::processEvents(); // the header lays its sections out from a posted event
        const QFontMetrics metrics = accounts->fontMetrics();
        // The style leaves this much on either side of a cell's text and elides what does not fit between.
        const int margin = accounts->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, accounts) + 1;
        for (int row = 0; row < accounts->rowCount(); ++row) {
            QCOMPARE(cell(*widget, row, 2), addresses.at(row).left(10) + "..." + addresses.at(row).right(6));
            // Columns 1 to 4 are checked; column 0 holds only the default mark and column 5 is
            // checked below.
            for (int column = 1; column <= 4; ++column) {
                const QString text = cell(*widget, row, column);
                // Room for text is the column width minus the style margin on both sides.
                const int width = accounts->columnWidth(column) - 2 * margin;
                // With word wrap on, a text that does not fit breaks into a second line the row cannot show.
                const int lines = accounts->wordWrap()
                    ? metrics.boundingRect(QRect(0, 0, width, 100 * metrics.lineSpacing()), Qt::TextWordWrap, text)
                            .height()
                        / metrics.lineSpacing()
                    : 1;
                QVERIFY2(metrics.horizontalAdvance(text) <= width && lines == 1,
                    qPrintable(QStringLiteral("\"%1\" is %2 px wide, %3 px fit in its column, on %4 line(s)")
                                   .arg(text)
                                   .arg(metrics.horizontalAdvance(text))
                                   .arg(width)
                                   .arg(lines)));
            }
            // One line high: room for the line, and not grown for a second one.
            QVERIFY(accounts->rowHeight(row) >= metrics.height());
            // Equal to the header's default section size, so no row grew to fit a wrapped line.
            QCOMPARE(accounts->rowHeight(row), accounts->verticalHeader()->defaultSectionSize());
        }
        QHeaderView* header = accounts->horizontalHeader();
        // The last column reaches exactly to the viewport's right edge, and it is wide enough for
        // the balance text and both margins.
        QCOMPARE(header->sectionPosition(5) + header->sectionSize(5), accounts->viewport()->width());
        QVERIFY(header->sectionSize(5) >= metrics.horizontalAdvance(cell(*widget, 0, 5)) + 2 * margin);
    }

    void contextMenuEntriesInOrder()
    {
        // Needs no open store: the menu and its order exist from construction, separators shown as
        // "---".
        WalletEngine engine(nullptr);
        AccountsWidget widget(&engine);
        QStringList entries;
        for (QAction* action : widget.findChild<QMenu*>(QStringLiteral("accountsContextMenu"))->actions())
            entries << (action->isSeparator() ? QStringLiteral("---") : action->text());
        QCOMPARE(entries,
            QStringList({ "Rename", "Set as Default", "---", "Copy Address", "Export Public Info...",
                "Export Secret Backup...", "---", "Remove" }));
    }

    void secretBackupReachesTheBridgeOnlyWhenConfirmed_data()
    {
        QTest::addColumn<QString>("entry"); // the Export button or the context-menu entry
        QTest::addColumn<int>("warningAnswer");
        QTest::addColumn<bool>("choosePath");
        QTest::addColumn<bool>("exported");
        // Only the last row gets through both the warning and the file dialog; Escape rejects the
        // box, and an empty path rejects the file dialog.
        QTest::newRow("warning declined") << "button" << int(QMessageBox::No) << false << false;
        QTest::newRow("warning closed") << "menu" << int(QMessageBox::Escape) << false << false;
        QTest::newRow("file dialog cancelled") << "menu" << int(QMessageBox::Yes) << false << false;
        QTest::newRow("confirmed") << "button" << int(QMessageBox::Yes) << true << true;
    }

    void secretBackupReachesTheBridgeOnlyWhenConfirmed()
    {
        QFETCH(QString, entry);
        QFETCH(int, warningAnswer);
        QFETCH(bool, choosePath);
        QFETCH(bool, exported);

        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));
        // A label with "&" and angle brackets checks that the warning shows it literally and that
        // the suggested file name drops those characters, leaving "Main  Co" with two spaces.
        QCOMPARE(fixture.createAccounts(engine, { "Main & <Co>" }).size(), 1);
        AccountsWidget widget(&engine);
        table(widget)->selectRow(0);
        // Drops the operations logged while accounts were set up.
        fixture.takeOps();

        const QString destination = fixture.filePath(QStringLiteral("backup.json"));
        QString warningTitle;
        QString warningText;
        QString dialogSeen;
        ModalDriver::onNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            warningTitle = box->windowTitle();
            warningText = box->text();
            // Plain text, a warning icon and No as the default button, so that pressing Return
            // declines.
            QCOMPARE(box->textFormat(), Qt::PlainText);
            QCOMPARE(box->icon(), QMessageBox::Warning);
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
            if (warningAnswer == QMessageBox::Escape) {
                box->reject();
                return;
            }
            // The file-dialog answer is registered before Yes is clicked, because the click opens
            // that dialog at once.
            if (warningAnswer == QMessageBox::Yes)
                answerFileDialog(choosePath ? destination : QString(), &dialogSeen);
            box->button(static_cast<QMessageBox::StandardButton>(warningAnswer))->click();
        });
        if (entry == QLatin1String("button"))
            widget.findChild<QPushButton*>(QStringLiteral("exportButton"))->click();
        else
            menuAction(widget, QStringLiteral("Export Secret Backup..."))->trigger();

        QCOMPARE(warningTitle, QStringLiteral("Export Secret Backup"));
        QCOMPARE(warningText,
            QStringLiteral("Export the secret material for 'Main & <Co>'?\n\nThis file grants control over the wallet "
                           "and must be stored securely."));
        if (warningAnswer == QMessageBox::Yes)
            QCOMPARE(dialogSeen, QStringLiteral("Export Secret Wallet Backup | Main  Co-wallet.json"));
        // The bridge receives export_secret only on the confirmed row; every other answer leaves
        // no operation and no file.
        QCOMPARE(fixture.takeOps(), exported ? QStringList { "export_secret" } : QStringList());
        QCOMPARE(QFileInfo::exists(destination), exported);
        if (exported)
            QCOMPARE(modeOf(destination), 0600);
    }

    void importAsksHowToMerge_data()
    {
        QTest::addColumn<bool>("locked"); // locked under wallet encryption
        QTest::addColumn<QString>("password"); // answer to the prompt; "<cancel>" rejects it
        QTest::addColumn<QString>("choice"); // "Merge", "Replace" or "<close>"
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("labels");
        // What the box after a replace says, up to the path of the copy it made of the replaced store.
        QTest::addColumn<QString>("summary");
        // A label that looks like a placeholder of the summary's text.
        const QStringList own { "Own %3" };
        // "Own %3" checks that the replace summary's own arg placeholders are not filled into the
        // label.
        const QStringList both { "Imported", "Own %3" };
        const QStringList imported { "Imported" };
        QTest::newRow("merge") << false << QString() << "Merge" << QString() << both << QString();
        // An open store's summary names the count and labels it replaced; a locked store's summary
        // names neither.
        QTest::newRow("replace") << false << QString() << "Replace" << QString() << imported
                                 << "Import Successful: Replaced the 1 account(s) of the wallet store (Own %3) with 1 "
                                    "imported wallet(s).\n\nBackup created:\n";
        QTest::newRow("box closed") << false << QString() << "<close>" << QString() << own << QString();
        QTest::newRow("locked, prompt cancelled") << true << "<cancel>" << QString() << QString() << own << QString();
        QTest::newRow("locked, wrong password")
            << true << "wrong" << QString() << "Unlock Failed: Wallet password is incorrect." << own << QString();
        QTest::newRow("locked, right password") << true << kPassword << "Merge" << QString() << both << QString();
        QTest::newRow("locked, replace") << true << kPassword << "Replace" << QString() << imported
                                         << "Import Successful: Replaced the accounts of the wallet store with 1 "
                                            "imported wallet(s).\n\nBackup created:\n";
    }

    void importAsksHowToMerge()
    {
        QFETCH(bool, locked);
        QFETCH(QString, password);
        QFETCH(QString, choice);
        QFETCH(QString, message);
        QFETCH(QStringList, labels);
        QFETCH(QString, summary);

        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        const QString source = fixture.filePath(QStringLiteral("other/wallets.json"));
        // The source store is built by a separate engine in its own folder and closed before the
        // engine under test opens.
        QVERIFY(QDir().mkpath(QFileInfo(source).path()));
        {
            WalletEngine other(nullptr);
            QVERIFY(other.openWallet(source));
            QCOMPARE(fixture.createAccounts(other, { "Imported" }).size(), 1);
        }
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));
        QCOMPARE(fixture.createAccounts(engine, { "Own %3" }).size(), 1);
        if (locked) {
            // Turns on wallet encryption with kPassword, then locks, so the import has to ask for
            // the password first.
            StoreFixture::setWalletEncryption(QString::fromLatin1(kPassword), true);
            engine.lockWallet();
        }
        AccountsWidget widget(&engine);
        fixture.takeOps();

        QString dialogSeen;
        QString boxSeen;
        QString messageTitle;
        QString messageText;
        QString summaryTitle;
        QString summaryText;
        // Notes the box's title, text and button names with "&" mnemonic markers removed and
        // sorted. It clicks the button named by choice, or rejects the box for "<close>" or for an
        // empty choice.
        const auto answerImportBox = [&] {
            ModalDriver::onNextModal([&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box);
                QStringList names;
                QAbstractButton* chosen = nullptr;
                for (QAbstractButton* button : box->buttons()) {
                    names << button->text().remove(QLatin1Char('&'));
                    if (button->text().remove(QLatin1Char('&')) == choice)
                        chosen = button;
                }
                names.sort();
                boxSeen = box->windowTitle() + QStringLiteral(" | ") + box->text() + QStringLiteral(" | ")
                    + names.join(QLatin1Char(','));
                // The summary box is registered before the click, because a replace shows it while
                // the click is still running.
                if (!summary.isEmpty())
                    ModalDriver::answerNextMessageBox(QMessageBox::Ok, &summaryTitle, &summaryText);
                if (chosen)
                    chosen->click();
                else
                    box->reject();
            });
        };
        const auto answerFile = [&] { answerFileDialog(source, &dialogSeen, answerImportBox); };
        // Locked flow: password prompt, then either the unlock-failure box or the file dialog,
        // then the import box. Each answer registers the next one.
        if (locked) {
            answerPasswordPrompt(password, [&] {
                if (message.isEmpty())
                    answerFile();
                else
                    ModalDriver::answerNextMessageBox(QMessageBox::Ok, &messageTitle, &messageText);
            });
        } else {
            answerFile();
        }
        widget.findChild<QPushButton*>(QStringLiteral("importButton"))->click();

        QCOMPARE(messageTitle.isEmpty() ? QString() : messageTitle + QStringLiteral(": ") + messageText, message);
        const bool asked = !choice.isEmpty();
        // The import dialog suggests no file name, so only its title and the separator are seen.
        QCOMPARE(dialogSeen, asked ? QStringLiteral("Import wallets.json | ") : QString());
        QCOMPARE(boxSeen,
            asked ? QStringLiteral("Import Wallets | Import the selected wallets.json into the current wallet store. | "
                                   "Cancel,Merge,Replace")
                  : QString());
        const bool imported = choice == QLatin1String("Merge") || choice == QLatin1String("Replace");
        // An open store lists its accounts again after the import; a locked one waits for the unlock.
        QStringList ops;
        if (imported)
            ops << QStringLiteral("import_wallets");
        if (imported && !locked)
            ops << QStringLiteral("list_wallets");
        QCOMPARE(fixture.takeOps(), ops);
        // Importing leaves a locked store locked; only the explicit unlock below opens it.
        QCOMPARE(engine.isLocked(), locked);
        if (locked)
            QVERIFY(engine.unlockWallet(QString::fromLatin1(kPassword)));
        QCOMPARE(labelsOf(engine.listAccounts()), labels);
        QCOMPARE(table(widget)->rowCount(), labels.size());
        // A replace says what it replaced, and where the copy of the replaced store is.
        const QString seenSummary
            = summaryTitle.isEmpty() ? QString() : summaryTitle + QStringLiteral(": ") + summaryText;
        QVERIFY2(seenSummary.startsWith(summary), qPrintable(seenSummary));
        if (!summary.isEmpty()) {
            // The summary's last line is the path of the copy, and that copy must still hold the
            // replaced label.
            const QString backup = summaryText.section(QLatin1Char('\n'), -1);
            QFile copy(backup);
            QVERIFY2(copy.open(QIODevice::ReadOnly), qPrintable(backup));
            QVERIFY(copy.readAll().contains("\"Own %3\""));
        } else {
            QCOMPARE(seenSummary, QString());
        }
        // Flushes posted events, then confirms that no modal is left open, so every prompt that
        // was opened was also answered.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!QApplication::activeModalWidget());
    }

    void detailsCopyAndPublicExport_data()
    {
        QTest::addColumn<QString>("destination"); // below the fixture; a missing directory cannot be opened
        QTest::addColumn<QString>("message");
        QTest::newRow("written") << "public.json" << QString();
        QTest::newRow("directory missing") << "missing/public.json"
                                           << "Export Failed: Failed to open the destination file.";
        // "!" asks for a full disk while the file is written.
        QTest::newRow("disk full") << "!full.json"
                                   << "Export Failed: The destination file could not be written.";
    }

    void detailsCopyAndPublicExport()
    {
        QFETCH(QString, destination);
        QFETCH(QString, message);

        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));
        QCOMPARE(fixture.createAccounts(engine, { "<i>Main</i>" }).size(), 1);
        const WalletAccount account = engine.listAccounts().first();
        AccountsWidget widget(&engine);

        QString detailsTitle;
        QString details;
        ModalDriver::answerNextMessageBox(QMessageBox::Ok, &detailsTitle, &details);
        // A double-click on a cell opens plain-text details. The raw "<i>Main</i>" label, the
        // created time in ISO UTC and an em dash balance show there, since the engine has no node.
        Q_EMIT table(widget)->cellDoubleClicked(0, 3);
        QCOMPARE(detailsTitle, QStringLiteral("Wallet Details"));
        QCOMPARE(details,
            QStringLiteral("Label: <i>Main</i>\nAddress: %1\nAlgorithm: dilithium3 (4097)\nCreated: %2\nDefault: %3\n"
                           "Balance: \u2014")
                .arg(account.address, account.createdAt.toUTC().toString(Qt::ISODate),
                    account.isDefault ? QStringLiteral("Yes") : QStringLiteral("No")));

        table(widget)->selectRow(0);
        // Copy Address puts the full address, not the shortened one, on the clipboard.
        menuAction(widget, QStringLiteral("Copy Address"))->trigger();
        QCOMPARE(QApplication::clipboard()->text(), account.address);

        const bool diskFull = destination.startsWith(QLatin1Char('!'));
        const QString path = fixture.filePath(diskFull ? destination.mid(1) : destination);
        QString dialogSeen;
        QString failureTitle;
        QString failureText;
        std::optional<FileSizeLimit> limit;
        // The FileSizeLimit is in place only from just before the dialog accepts until the export
        // returns; the failure box is registered at the same point because the export runs inside
        // the accept.
        answerFileDialog(path, &dialogSeen, [&] {
            if (!message.isEmpty())
                ModalDriver::answerNextMessageBox(QMessageBox::Ok, &failureTitle, &failureText);
            if (diskFull)
                limit.emplace(8);
        });
        fixture.takeOps();
        menuAction(widget, QStringLiteral("Export Public Info..."))->trigger();
        limit.reset();
        // The export reaches the bridge even when writing then fails.
        QCOMPARE(fixture.takeOps(), QStringList { "export_public" });
        QCOMPARE(dialogSeen, QStringLiteral("Export Wallet Public Info | wallet-public.json"));
        QCOMPARE(failureTitle.isEmpty() ? QString() : failureTitle + QStringLiteral(": ") + failureText, message);
        // No cut-off file is put in place.
        if (diskFull)
            QVERIFY(QDir(QFileInfo(path).absolutePath())
                        .entryList({ QStringLiteral("*full.json*") }, QDir::Files | QDir::Hidden)
                        .isEmpty());
        if (message.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
            // The written file equals what the engine reports as public info for the account.
            QCOMPARE(written, engine.exportPublicInfo(account.accountId));
            QCOMPARE(written.value(QStringLiteral("address")).toString(), account.address);
        }
    }

    // The question's default is No, and it names a balance that may still be on the account.
    void removeAsksTheSafeWay_data()
    {
        QTest::addColumn<QString>("funded"); // base units given to the account, "" for none
        QTest::addColumn<bool>("nodeGone"); // the node stops answering before the question
        QTest::addColumn<QString>("balanceLine");
        QTest::newRow("nothing on it") << "" << false << QString();
        // The question gives nine decimals rather than the table's six: 2500000001 base units
        // reads 2.500000001 SVQ, and one base unit reads 0.000000001 SVQ.
        QTest::newRow("funded") << "2500000001" << false << "Its last known balance is 2.500000001 SVQ.";
        QTest::newRow("one base unit") << "1" << false << "Its last known balance is 0.000000001 SVQ.";
        QTest::newRow("node gone since") << "7000000000" << true << "Its last known balance is 7.000000000 SVQ.";
    }

    void removeAsksTheSafeWay()
    {
        QFETCH(QString, funded);
        QFETCH(bool, nodeGone);
        QFETCH(QString, balanceLine);

        DevnetProcess devnet;
        QVERIFY2(
            devnet.start({ QStringLiteral("--block-interval"), QStringLiteral("0") }), qPrintable(devnet.errorText()));
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        SolvaneRpcClient client;
        client.setEndpoint(devnet.url());
        client.setRetryPolicy(0, 0);
        WalletEngine engine(&client);
        QVERIFY(fixture.open(engine));
        const QStringList addresses = fixture.createAccounts(engine, { "Main" });
        QCOMPARE(addresses.size(), 1);
        QString error;
        if (!funded.isEmpty())
            devnet.call(
                QStringLiteral("dev.fund"), QJsonObject { { "address", addresses[0] }, { "amount", funded } }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        AccountsWidget widget(&engine);
        engine.refreshBalances();
        // Waits for a current balance equal to the funded amount; with no funding, the empty
        // string converts to 0.
        QTRY_VERIFY_WITH_TIMEOUT(engine.getBalance(addresses[0]).freshness == Balance::Freshness::Current
                && engine.getBalance(addresses[0]).amount == funded.toULongLong(),
            kWaitMs);
        if (nodeGone) {
            devnet.call(QStringLiteral("dev.injectFault"),
                QJsonObject { { "method", "state.getBalance" }, { "kind", "http" }, { "count", 1000 } }, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            engine.refreshBalances();
            // The node then fails every balance call, so the question must name the last known
            // figure.
            QTRY_VERIFY_WITH_TIMEOUT(
                engine.getBalance(addresses[0]).freshness == Balance::Freshness::LastKnown, kWaitMs);
        }
        table(widget)->selectRow(0);
        fixture.takeOps();

        QString seen;
        bool noIsDefault = false;
        ModalDriver::onNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) {
                modal->close();
                return;
            }
            seen = box->windowTitle() + QStringLiteral(" | ") + box->text();
            noIsDefault = box->icon() == QMessageBox::Question && box->defaultButton() == box->button(QMessageBox::No);
            // Return, as a person pressing it at once would, answers the default; a Yes there would remove.
            QTest::keyClick(box, Qt::Key_Return);
            // If Return did not close the box, it is rejected, so the case cannot block;
            // noIsDefault and the empty operation log show what Return did.
            if (box->isVisible())
                box->reject();
        });
        menuAction(widget, QStringLiteral("Remove"))->trigger();
        QStringList parts { QStringLiteral("Remove Account | Remove account 'Main'?") };
        if (!balanceLine.isEmpty())
            parts << balanceLine;
        parts << QStringLiteral("This cannot be undone unless you have a backup.");
        QCOMPARE(seen, parts.join(QStringLiteral("\n\n")));
        QVERIFY(noIsDefault);
        QCOMPARE(fixture.takeOps(), QStringList());
        QCOMPARE(engine.listAccounts().size(), 1);
    }

    void renameSendsTheTextAsTypedAndRemoveAsks()
    {
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));
        QCOMPARE(fixture.createAccounts(engine, { "Main" }).size(), 1);
        AccountsWidget widget(&engine);
        table(widget)->selectRow(0);
        fixture.takeOps();

        const auto rename = [&](const QString& typed) {
            QString prefilled;
            ModalDriver::onNextModal([&prefilled, typed](QWidget* modal) {
                auto* dialog = qobject_cast<QInputDialog*>(modal);
                QVERIFY(dialog);
                prefilled = dialog->windowTitle() + QStringLiteral(" | ") + dialog->labelText() + QStringLiteral(" | ")
                    + dialog->textValue();
                dialog->setTextValue(typed);
                dialog->accept();
            });
            menuAction(widget, QStringLiteral("Rename"))->trigger();
            return prefilled;
        };
        // The input dialog is filled with the current label; accepting an empty text sends
        // nothing.
        QCOMPARE(rename(QString()), QStringLiteral("Rename Account | Enter new label: | Main"));
        QCOMPARE(fixture.takeOps(), QStringList());
        // Two spaces are sent as typed, not trimmed: a rename and a new listing follow, and the
        // label becomes "  ".
        rename(QStringLiteral("  "));
        QCOMPARE(fixture.takeOps(), QStringList({ "rename_wallet", "list_wallets" }));
        QCOMPARE(engine.listAccounts().first().label, QStringLiteral("  "));
        QCOMPARE(cell(widget, 0, 1), QStringLiteral("  "));

        QString question;
        // With no node, the question says the balance is not known; answering No sends nothing.
        ModalDriver::answerNextMessageBox(QMessageBox::No, nullptr, &question);
        menuAction(widget, QStringLiteral("Remove"))->trigger();
        QCOMPARE(question,
            QStringLiteral(
                "Remove account '  '?\n\nIts balance is not known: the node has not reported it yet.\n\nThis "
                "cannot be undone unless you have a backup."));
        QCOMPARE(fixture.takeOps(), QStringList());
        table(widget)->selectRow(0);
        ModalDriver::answerNextMessageBox(QMessageBox::Yes);
        // Yes removes the account and lists again; the table empties and the title shows zero.
        menuAction(widget, QStringLiteral("Remove"))->trigger();
        QCOMPARE(fixture.takeOps(), QStringList({ "remove_wallet", "list_wallets" }));
        QCOMPARE(table(widget)->rowCount(), 0);
        QCOMPARE(title(widget), QStringLiteral("Accounts (0)"));
    }
};

SOLVANE_TEST(TestAccountsWidget)
#include "TestAccountsWidget.moc"
