/*
 * Tests the create-account dialog at two levels. The static helpers suggestLabel, algorithmItems
 * and nextStep are checked against tables. The live dialog runs against a WalletEngine that is
 * opened either through a StoreFixture or through a ScriptedTree, whose bridge answers from a JSON
 * script. Live tests press buttons found by object name, queue the answers to modal boxes through
 * ModalDriver before the click that opens them, and read the bridge operations from takeOps or the
 * requests.jsonl log to show which calls ran. init clears QSettings before every test, so no
 * stored choice carries over between tests.
 */
#include "ModalDriver.h"
#include "StoreFixture.h"
#include "TestRegistry.h"

#include "ui/CreateAccountDialog.h"
#include "wallet/WalletEngine.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// Registers CreateStep as a meta-type so a QTest column can hold it.
Q_DECLARE_METATYPE(CreateAccountDialog::CreateStep)

namespace {
// The limit for each QTRY wait; it is long because account creation goes through the bridge, and
// the slow algorithm's key is made inside that wait.
const int kWaitMs = 20000;
const char kPassword[] = "correct horse";
// The status text shown while creation runs; two tests compare against it to tell that the bridge
// call is still in flight.
const char kGenerating[] = "Generating cryptographic keys...";

template<typename T> T* child(const QWidget& root, const char* name)
{
    return root.findChild<T*>(QString::fromLatin1(name));
}

// Returns a marker string naming the label when no label has that object name, so the failure
// shows up as a readable comparison.
QString text(const QWidget& root, const char* name)
{
    auto* label = child<QLabel>(root, name);
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QString::fromLatin1(name));
}

// Which of the label field, the combo and "Create" take input, as one word per control.
QString formState(const QWidget& dialog)
{
    QStringList enabled;
    if (child<QLineEdit>(dialog, "labelEdit")->isEnabled())
        enabled << QStringLiteral("label");
    if (child<QComboBox>(dialog, "algorithmCombo")->isEnabled())
        enabled << QStringLiteral("algorithm");
    if (child<QPushButton>(dialog, "createButton")->isEnabled())
        enabled << QStringLiteral("create");
    return enabled.join(QLatin1Char(','));
}

// Joins each item's text and stored data as "text | data", so one comparison covers both the text
// shown and the algorithm id.
QStringList comboItems(const QWidget& dialog)
{
    QStringList items;
    auto* combo = child<QComboBox>(dialog, "algorithmCombo");
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i) + QStringLiteral(" | ") + combo->itemData(i).toString();
    return items;
}

// Sets only the labels; the helpers under test read nothing else in these tables.
QList<WalletAccount> accountsLabelled(const QStringList& labels)
{
    QList<WalletAccount> accounts;
    for (const QString& label : labels) {
        WalletAccount account;
        account.label = label;
        accounts << account;
    }
    return accounts;
}

// Returns the first account whose label matches exactly, letter case included, or null.
const WalletAccount* findLabel(const QList<WalletAccount>& accounts, const QString& label)
{
    for (const WalletAccount& account : accounts) {
        if (account.label == label)
            return &account;
    }
    return nullptr;
}

// Answers the wallet-password prompt with `answer` ("<cancel>" rejects it); `then` runs just before the
// prompt closes, to set up the answer to what comes next.
void answerPasswordPrompt(const QString& answer, bool* prompted, std::function<void()> then = {})
{
    // Any modal that is not an input dialog is closed at once, so an unexpected box cannot leave
    // the test waiting.
    ModalDriver::onNextModal([answer, prompted, then](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        *prompted = dialog->windowTitle() == QLatin1String("Wallet Password")
            && dialog->labelText() == QLatin1String("Enter wallet password to unlock:")
            && dialog->textEchoMode() == QLineEdit::Password && dialog->textValue().isEmpty();
        // A cancelled prompt returns before calling "then", so no answer to a following box is
        // queued.
        if (answer == QLatin1String("<cancel>")) {
            dialog->reject();
            return;
        }
        // "then" runs while the prompt is still open, so the answer to the box that follows the
        // prompt is already queued when the prompt closes.
        if (then)
            then();
        dialog->setTextValue(answer);
        dialog->accept();
    });
}

// The reply shape the scripted bridge returns: {"ok": true, "result": ...}.
QJsonObject okReply(const QJsonValue& result)
{
    return QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("result"), result } };
}

// The failing shape: {"ok": false, "error": {"message": ...}}.
QJsonObject failReply(const QString& message)
{
    return QJsonObject { { QStringLiteral("ok"), false },
        { QStringLiteral("error"), QJsonObject { { QStringLiteral("message"), message } } } };
}

// A source tree whose bridge answers from a script, for replies the real bridge never gives.
class ScriptedTree
{
public:
    // Builds tree/python/solvane with an empty __init__.py, with the scripted bridge copied in as
    // qt_wallet_bridge.py, next to tree/sdk/python, the data directory and replies.json. The &&
    // chain stops at the first step that fails and leaves m_valid false.
    explicit ScriptedTree(const QJsonObject& replies)
    {
        const QString root = m_tmp.filePath(QStringLiteral("tree"));
        m_valid = m_tmp.isValid() && QDir().mkpath(root + QStringLiteral("/python/solvane"))
            && QDir().mkpath(root + QStringLiteral("/sdk/python")) && QDir().mkpath(dataDir())
            && write(root + QStringLiteral("/python/solvane/__init__.py"), QByteArray())
            && QFile::copy(QStringLiteral(SOLVANE_SOURCE_DIR "/tests/common/scripted_bridge.py"),
                root + QStringLiteral("/python/solvane/qt_wallet_bridge.py"))
            && write(root + QStringLiteral("/replies.json"), QJsonDocument(replies).toJson());
        // These variables are set even when a step above failed, and this class never resets them,
        // so engines created later in the process still read them.
        qputenv("SOLVANE_REPO_ROOT", root.toLocal8Bit());
        qputenv("SOLVANE_WALLET_PYTHON", QByteArrayLiteral(SOLVANE_PYTHON));
    }

    bool isValid() const { return m_valid; }
    QString dataDir() const { return m_tmp.filePath(QStringLiteral("data")); }

    // The arguments of every request for `op`, in order.
    QList<QJsonObject> argsOf(const QString& op) const
    {
        // Reads one JSON request per line. A missing log gives an empty list, and a blank line
        // parses to an empty object whose op matches nothing.
        QFile file(m_tmp.filePath(QStringLiteral("tree/requests.jsonl")));
        QList<QJsonObject> found;
        if (!file.open(QIODevice::ReadOnly))
            return found;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            if (request.value(QStringLiteral("op")).toString() == op)
                found << request.value(QStringLiteral("args")).toObject();
        }
        return found;
    }

private:
    // Counts as success only when the file opens and every byte is written.
    static bool write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    QTemporaryDir m_tmp;
    bool m_valid = false;
};

// Counts the paint events of a widget while a condition holds.
class PaintCounter : public QObject
{
public:
    // The condition is checked on every paint event, so only paints that arrive while it holds are
    // counted.
    PaintCounter(QWidget* widget, std::function<bool()> counting)
        : m_counting(std::move(counting))
    {
        widget->installEventFilter(this);
    }

    int count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_counting())
            ++m_count;
        // Passes each event on, so the widget still paints normally.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> m_counting;
    int m_count = 0;
};
} // namespace

class TestCreateAccountDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The organization and application names decide where QSettings stores its data; they are set
    // before any test reads or clears it.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
    }

    void init() { QSettings().clear(); }

    // The suggestion is "Account N", where N starts at the number of accounts plus one and moves
    // past any label that matches exactly. {"Main", "Savings"} gives 3. {"Account 2", "Account 3"}
    // starts at 3, finds it taken and gives 4. {"Account 1", "Main"} gives 3, because a free lower
    // number is not reused. "account 2" and " Account 2" do not count as taken.
    void labelSuggestion_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("suggestion");
        QTest::newRow("empty store") << QStringList() << "Account 1";
        QTest::newRow("two other labels") << QStringList { "Main", "Savings" } << "Account 3";
        QTest::newRow("next two taken") << QStringList { "Account 2", "Account 3" } << "Account 4";
        QTest::newRow("a lower number is not reused") << QStringList { "Account 1", "Main" } << "Account 3";
        QTest::newRow("letter case counts") << QStringList { "account 2", "Main" } << "Account 3";
        QTest::newRow("labels are not trimmed") << QStringList { " Account 2", "Main" } << "Account 3";
    }

    void labelSuggestion()
    {
        QFETCH(QStringList, labels);
        QFETCH(QString, suggestion);
        QCOMPARE(CreateAccountDialog::suggestLabel(accountsLabelled(labels)), suggestion);
    }

    // Items keep the bridge's order. display_name is used when present, otherwise name. "
    // (Recommended)" is added only for the exact name "dilithium3", and a missing alg_id gives 0.
    // An empty list falls back to a single "dilithium3" item with id 4097 and no suffix.
    void algorithmChoices_data()
    {
        QTest::addColumn<QJsonArray>("algorithms");
        QTest::addColumn<QStringList>("items"); // "text | id"
        const QJsonObject dilithium { { "name", "dilithium3" }, { "display_name", "Dilithium3 (ML-DSA-65)" },
            { "alg_id", 4097 } };
        const QJsonObject sphincs { { "name", "sphincs_shake_128s" }, { "display_name", "SPHINCS+" },
            { "alg_id", 4098 } };
        QTest::newRow("none listed") << QJsonArray() << QStringList { "dilithium3 | 4097" };
        QTest::newRow("bridge order kept") << QJsonArray { sphincs,
            dilithium } << QStringList { "SPHINCS+ | 4098", "Dilithium3 (ML-DSA-65) (Recommended) | 4097" };
        QTest::newRow("no display name") << QJsonArray { QJsonObject { { "name", "dilithium3" }, { "alg_id", 4097 } } }
                                         << QStringList { "dilithium3 (Recommended) | 4097" };
        QTest::newRow("name in other letter case")
            << QJsonArray { QJsonObject { { "name", "Dilithium3" }, { "alg_id", 4097 } } }
            << QStringList { "Dilithium3 | 4097" };
        QTest::newRow("no id") << QJsonArray { QJsonObject { { "name", "other" } } } << QStringList { "other | 0" };
    }

    void algorithmChoices()
    {
        QFETCH(QJsonArray, algorithms);
        QFETCH(QStringList, items);
        QStringList built;
        for (const CreateAccountDialog::AlgorithmItem& item : CreateAccountDialog::algorithmItems(algorithms))
            built << item.text + QStringLiteral(" | ") + QString::number(item.algorithmId);
        QCOMPARE(built, items);
    }

    // The first check that fails decides the step, in this order: store loaded, store unlocked,
    // label blank after trimming, label already used. Only the typed label is trimmed; stored
    // labels are compared as they stand and with letter case, so "  Main " against "Main" is a
    // duplicate, while "Main" against "Main " is accepted.
    void checksRunInOrder_data()
    {
        using Step = CreateAccountDialog::CreateStep;
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<Step>("step");
        QTest::newRow("no store, blank label") << false << true << "" << QStringList() << Step::StoreUnavailable;
        QTest::newRow("locked, blank label") << true << true << "" << QStringList() << Step::UnlockStore;
        QTest::newRow("empty") << true << false << "" << QStringList { "" } << Step::EmptyLabel;
        QTest::newRow("spaces only") << true << false << "  \t " << QStringList() << Step::EmptyLabel;
        QTest::newRow("duplicate after trimming")
            << true << false << "  Main " << QStringList { "Main" } << Step::DuplicateLabel;
        QTest::newRow("other letter case") << true << false << "main" << QStringList { "Main" } << Step::Create;
        QTest::newRow("stored label with a blank")
            << true << false << "Main" << QStringList { "Main " } << Step::Create;
        QTest::newRow("new label") << true << false << "Account 3" << QStringList { "Main", "Savings" } << Step::Create;
    }

    void checksRunInOrder()
    {
        QFETCH(bool, loaded);
        QFETCH(bool, locked);
        QFETCH(QString, label);
        QFETCH(QStringList, labels);
        QFETCH(CreateAccountDialog::CreateStep, step);
        QCOMPARE(CreateAccountDialog::nextStep(loaded, locked, label, accountsLabelled(labels)), step);
    }

    // With "Account 2" and "Account 3" stored, the count is 2, so the suggestion starts at 3,
    // finds it taken and gives 4. The real bridge lists two algorithms, and the first one, 4097,
    // is selected. A dialog with no engine falls back to "Account 1" and the single default item.
    void formOffersTheBridgeAlgorithms()
    {
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));
        QCOMPARE(fixture.createAccounts(engine, { "Account 2", "Account 3" }).size(), 2);

        CreateAccountDialog dialog(&engine, nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Create New Account"));
        QCOMPARE(dialog.minimumWidth(), 450);
        QCOMPARE(child<QLineEdit>(dialog, "labelEdit")->text(), QStringLiteral("Account 4"));
        QCOMPARE(child<QLineEdit>(dialog, "labelEdit")->placeholderText(),
            QStringLiteral("e.g., Main Account, Savings, ..."));
        QCOMPARE(comboItems(dialog),
            QStringList({ "Dilithium3 (ML-DSA-65) (Recommended) | 4097",
                "SPHINCS+ SHAKE-128s (SLH-DSA, slow to sign) | 4098" }));
        QCOMPARE(dialog.algorithmId(), 4097);
        QCOMPARE(text(dialog, "statusLabel"), QStringLiteral("Ready to create account"));
        auto* progress = child<QProgressBar>(dialog, "progressBar");
        QVERIFY(progress->isHidden());
        // With the default minimum of 0, a maximum of 0 makes the bar an indicator that shows
        // activity without a percentage.
        QCOMPARE(progress->maximum(), 0);
        QVERIFY(child<QLabel>(dialog, "resultLabel")->isHidden());
        QCOMPARE(child<QPushButton>(dialog, "createButton")->text(), QStringLiteral("Create"));
        QCOMPARE(child<QPushButton>(dialog, "cancelButton")->text(), QStringLiteral("Cancel"));
        QCOMPARE(dialog.createdAddress(), QString());

        CreateAccountDialog bare(nullptr, nullptr);
        QCOMPARE(child<QLineEdit>(bare, "labelEdit")->text(), QStringLiteral("Account 1"));
        QCOMPARE(comboItems(bare), QStringList({ "dilithium3 | 4097" }));
    }

    // Each refused click shows a message box, leaves the dialog open with every control enabled
    // and the status unchanged, and never reaches create_wallet.
    void refusedClicksRunNoBridge_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("message");
        const QString empty = QStringLiteral("Error: Account label cannot be empty");
        QTest::newRow("no store") << false << "New"
                                  << "Wallet Unavailable: The wallet store is unavailable. The application could not "
                                     "open or create wallets.json.";
        QTest::newRow("empty") << true << "" << empty;
        QTest::newRow("spaces only") << true << "   " << empty;
        QTest::newRow("duplicate after trimming") << true << "  Main  "
                                                  << "Error: An account with this label already exists";
    }

    void refusedClicksRunNoBridge()
    {
        QFETCH(bool, open);
        QFETCH(QString, label);
        QFETCH(QString, message);
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        if (open) {
            QVERIFY(fixture.open(engine));
            QCOMPARE(fixture.createAccounts(engine, { "Main" }).size(), 1);
        }
        CreateAccountDialog dialog(&engine, nullptr);
        dialog.show();
        child<QLineEdit>(dialog, "labelEdit")->setText(label);
        // Discards the operations from setup, so the final check sees only what the click caused.
        fixture.takeOps();

        QString title;
        QString body;
        // The answer is queued before the click, because the box opens during the click.
        ModalDriver::answerNextMessageBox(QMessageBox::Ok, &title, &body);
        child<QPushButton>(dialog, "createButton")->click();

        QCOMPARE(title + QStringLiteral(": ") + body, message);
        QVERIFY(dialog.isVisible());
        QCOMPARE(formState(dialog), QStringLiteral("label,algorithm,create"));
        QCOMPARE(text(dialog, "statusLabel"), QStringLiteral("Ready to create account"));
        QVERIFY(!fixture.takeOps().contains(QStringLiteral("create_wallet")));
    }

    void createsARecommendedAccount_data()
    {
        QTest::addColumn<bool>("closeEarly"); // "Close" pressed while the result shows
        QTest::newRow("accepts itself") << false;
        QTest::newRow("closed before it accepts itself") << true;
    }

    // The click disables all three controls and shows the progress bar. On success the dialog
    // shows the address, hides Create and renames Cancel to "Close". It then accepts itself when
    // acceptTimer fires, unless it has been closed first.
    void createsARecommendedAccount()
    {
        QFETCH(bool, closeEarly);
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));
        QCOMPARE(fixture.createAccounts(engine, { "Main", "Savings" }).size(), 2);
        CreateAccountDialog dialog(&engine, nullptr);
        dialog.show();
        QCOMPARE(child<QLineEdit>(dialog, "labelEdit")->text(), QStringLiteral("Account 3"));
        // The label is typed with surrounding spaces, and the account is later found as "Account
        // 3", which shows the dialog trims the label before creating.
        child<QLineEdit>(dialog, "labelEdit")->setText(QStringLiteral("  Account 3 "));
        fixture.takeOps();
        QSignalSpy accepted(&dialog, &QDialog::accepted);

        child<QPushButton>(dialog, "createButton")->click();
        QCOMPARE(formState(dialog), QString());
        QVERIFY(child<QProgressBar>(dialog, "progressBar")->isVisible());
        QCOMPARE(text(dialog, "statusLabel"), QString::fromLatin1(kGenerating));

        QTRY_COMPARE_WITH_TIMEOUT(
            text(dialog, "statusLabel"), QStringLiteral("Account created successfully!"), kWaitMs);
        const WalletAccount* created = findLabel(engine.listAccounts(), QStringLiteral("Account 3"));
        QVERIFY(created);
        QCOMPARE(created->algName, QStringLiteral("dilithium3"));
        QCOMPARE(created->algId, 4097);
        QCOMPARE(dialog.createdAddress(), created->address);
        QCOMPARE(text(dialog, "resultLabel"), QStringLiteral("<b>Address:</b><br>") + created->address);
        QVERIFY(child<QLabel>(dialog, "resultLabel")->isVisible());
        QVERIFY(child<QProgressBar>(dialog, "progressBar")->isHidden());
        QVERIFY(child<QPushButton>(dialog, "createButton")->isHidden());
        QCOMPARE(child<QPushButton>(dialog, "cancelButton")->text(), QStringLiteral("Close"));
        QCOMPARE(formState(dialog), QString());
        QVERIFY(dialog.isVisible());
        // Exactly one create, followed by one refresh of the account list.
        QCOMPARE(fixture.takeOps(), QStringList({ "create_wallet", "list_wallets" }));

        if (closeEarly) {
            // Watching the timer's timeout lets the test wait past the moment the automatic accept
            // would have happened.
            QSignalSpy acceptDue(dialog.findChild<QTimer*>(QStringLiteral("acceptTimer")), &QTimer::timeout);
            child<QPushButton>(dialog, "cancelButton")->click();
            QVERIFY(!dialog.isVisible());
            // Past the moment the dialog would have accepted itself: a closed dialog stays rejected.
            QTRY_COMPARE_WITH_TIMEOUT(acceptDue.count(), 1, kWaitMs);
            QCOMPARE(accepted.count(), 0);
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QCOMPARE(dialog.createdAddress(), created->address);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, kWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }

    // The slow key, made once: the window keeps painting while the bridge works, a second create cannot
    // start, and closing meanwhile waits for the account instead of dropping it.
    void slowKeyLeavesTheWindowLive()
    {
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));
        CreateAccountDialog dialog(&engine, nullptr);
        dialog.show();
        child<QLineEdit>(dialog, "labelEdit")->setText(QStringLiteral("Quantum"));
        // Index 1 is the SPHINCS+ item, which the combo describes as slow to sign, so creation
        // stays in flight long enough for the checks below.
        child<QComboBox>(dialog, "algorithmCombo")->setCurrentIndex(1);
        QCOMPARE(dialog.algorithmId(), 4098);
        fixture.takeOps();

        // "Key in the making": the bridge has been asked and the dialog still says it is generating.
        const QString log = fixture.filePath(QStringLiteral("tree/requests.jsonl"));
        // True only while the status says keys are being generated and the log already holds a
        // create_wallet request, meaning the request has gone out and its answer has not yet been
        // handled.
        const auto making = [&] {
            QFile file(log);
            return text(dialog, "statusLabel") == QLatin1String(kGenerating) && file.open(QIODevice::ReadOnly)
                && file.readAll().contains("create_wallet");
        };
        PaintCounter paints(&dialog, making);
        // Asks for a repaint every 10 ms. Paints arrive only while the event loop runs, so three
        // counted paints show the window is not blocked while the bridge works.
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, &dialog, [&] { dialog.update(); });
        ticker.start(10);
        QSignalSpy rejected(&dialog, &QDialog::rejected);

        child<QPushButton>(dialog, "createButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(paints.count() >= 3, kWaitMs);
        // Checks that creation is still in flight, so every attempt below meets a busy dialog.
        QVERIFY(making());

        // Tries every way to start again or to close: calling the slot directly, Return, Cancel,
        // Escape and close(). None of them may hide or reject the dialog, and the final count of
        // create_wallet shows that none started a second create.
        QMetaObject::invokeMethod(&dialog, "onCreateClicked");
        QTest::keyClick(&dialog, Qt::Key_Return);
        child<QPushButton>(dialog, "cancelButton")->click();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.close();
        QVERIFY(dialog.isVisible());
        QCOMPARE(rejected.count(), 0);

        // Once the bridge answers, the dialog closes by itself as rejected, because closing was
        // asked for, and the account still exists.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kWaitMs);
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        const WalletAccount* created = findLabel(engine.listAccounts(), QStringLiteral("Quantum"));
        QVERIFY(created);
        QCOMPARE(created->algName, QStringLiteral("sphincs_shake_128s"));
        QCOMPARE(created->algId, 4098);
        QCOMPARE(dialog.createdAddress(), created->address);
        QCOMPARE(fixture.takeOps().count(QStringLiteral("create_wallet")), 1);
    }

    // Only a parent going away can end the dialog while the key is made: the account still reaches the list.
    void destroyedWhileCreatingKeepsTheAccount()
    {
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));
        auto parent = std::make_unique<QWidget>();
        // The parent owns the dialog, so resetting the parent deletes the dialog while the request
        // is in flight.
        auto* dialog = new CreateAccountDialog(&engine, parent.get());
        dialog->show();
        QSignalSpy added(&engine, &WalletEngine::accountAdded);
        fixture.takeOps();
        child<QPushButton>(*dialog, "createButton")->click();
        const QString log = fixture.filePath(QStringLiteral("tree/requests.jsonl"));
        // Waits until the bridge has logged the request, so the parent goes away during the create
        // and not before it.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log), kWaitMs);

        parent.reset();
        // accountAdded has already fired when reset returns, so destroying the dialog waited for
        // the account instead of dropping it.
        QCOMPARE(added.count(), 1);
        QCOMPARE(engine.listAccounts().size(), 1);
        QCOMPARE(engine.listAccounts().first().label, QStringLiteral("Account 1"));
        QCOMPARE(fixture.takeOps(), QStringList({ "create_wallet", "list_wallets" }));
    }

    void failedCreateKeepsTheForm()
    {
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));
        CreateAccountDialog dialog(&engine, nullptr);
        dialog.show();
        child<QLineEdit>(dialog, "labelEdit")->setText(QStringLiteral("  Spare "));
        // Deleting wallets.json after the store has opened lets the click pass every check and
        // then fail on the bridge path.
        QVERIFY(QFile::remove(fixture.walletsPath()));

        QString title;
        QString body;
        ModalDriver::answerNextMessageBox(QMessageBox::Ok, &title, &body);
        child<QPushButton>(dialog, "createButton")->click();
        // Unlike the refused clicks, this failure arrives asynchronously, so the test waits for
        // the box's title.
        QTRY_VERIFY_WITH_TIMEOUT(!title.isEmpty(), kWaitMs);

        QCOMPARE(title, QStringLiteral("Error"));
        QCOMPARE(
            body, QStringLiteral("Failed to create account.\n\nWallet store does not exist: ") + fixture.walletsPath());
        QCOMPARE(text(dialog, "statusLabel"), QStringLiteral("Failed to create account"));
        QCOMPARE(formState(dialog), QStringLiteral("label,algorithm,create"));
        QCOMPARE(child<QLineEdit>(dialog, "labelEdit")->text(), QStringLiteral("  Spare "));
        QVERIFY(child<QProgressBar>(dialog, "progressBar")->isHidden());
        QVERIFY(child<QLabel>(dialog, "resultLabel")->isHidden());
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.createdAddress(), QString());
    }

    // The label "Main" duplicates the only account, which the dialog can see only after unlocking.
    // The duplicate message therefore shows that unlocking succeeded and the label check ran, and
    // no row ever reaches create_wallet.
    void unlocksBeforeCreating_data()
    {
        QTest::addColumn<bool>("encryption");
        QTest::addColumn<QString>("answer"); // password typed; "<cancel>" rejects the prompt
        QTest::addColumn<bool>("storeGone");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("unlocked");
        // The label duplicates an account that only the unlocked store lists.
        const QString duplicate = QStringLiteral("Error: An account with this label already exists");
        QTest::newRow("encryption off: no prompt") << false << QString() << false << duplicate << true;
        // A cancelled prompt shows no message at all and leaves the store locked.
        QTest::newRow("cancelled prompt") << true << "<cancel>" << false << QString() << false;
        QTest::newRow("wrong password") << true << "wrong horse" << false
                                        << "Unlock Failed: Wallet password is incorrect." << false;
        QTest::newRow("right password") << true << kPassword << false << duplicate << true;
        // With encryption off there is no prompt, and the unlock fails because the file is gone;
        // %1 is replaced with the path before comparing.
        QTest::newRow("store gone") << false << QString() << true
                                    << "Unlock Failed: The wallet store could not be unlocked.\n\nWallet store does "
                                       "not exist: %1"
                                    << false;
    }

    void unlocksBeforeCreating()
    {
        QFETCH(bool, encryption);
        QFETCH(QString, answer);
        QFETCH(bool, storeGone);
        QFETCH(QString, message);
        QFETCH(bool, unlocked);
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        QVERIFY(fixture.open(engine));
        QCOMPARE(fixture.createAccounts(engine, { "Main" }).size(), 1);
        // Encryption is turned on before locking, so unlocking needs the password prompt.
        if (encryption)
            StoreFixture::setWalletEncryption(QString::fromLatin1(kPassword), true);
        engine.lockWallet();
        if (storeGone)
            QVERIFY(QFile::remove(fixture.walletsPath()));

        CreateAccountDialog dialog(&engine, nullptr);
        dialog.show();
        child<QLineEdit>(dialog, "labelEdit")->setText(QStringLiteral("Main"));
        fixture.takeOps();

        bool prompted = false;
        QString title;
        QString body;
        // For the encrypted rows the box answer is queued from inside the prompt handler, so it
        // answers the box that follows the prompt.
        if (encryption)
            answerPasswordPrompt(
                answer, &prompted, [&] { ModalDriver::answerNextMessageBox(QMessageBox::Ok, &title, &body, 2000); });
        else
            ModalDriver::answerNextMessageBox(QMessageBox::Ok, &title, &body, 2000);
        child<QPushButton>(dialog, "createButton")->click();

        QCOMPARE(prompted, encryption);
        // A row that expects no box compares an empty string.
        QCOMPARE(title.isEmpty() ? QString() : title + QStringLiteral(": ") + body,
            message.contains(QLatin1String("%1")) ? message.arg(fixture.walletsPath()) : message);
        QCOMPARE(!engine.isLocked(), unlocked);
        QVERIFY(!fixture.takeOps().contains(QStringLiteral("create_wallet")));
        QCOMPARE(formState(dialog), QStringLiteral("label,algorithm,create"));
    }

    void scriptedBridgeReplies_data()
    {
        QTest::addColumn<QJsonObject>("replies");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("result"); // the result label's text; empty when creation fails
        QTest::addColumn<QString>("failure"); // the critical box's text
        const QJsonObject wallet { { "wallet_id", "w1" }, { "label", "Account 1" }, { "address", "slvn1abc" },
            { "algorithm_id", 4097 }, { "algorithm", "dilithium3" } };
        QJsonObject marked = wallet;
        // The expected result label escapes the markup and the entity ("&amp;" becomes
        // "&amp;amp;"), while createdAddress returns the raw text.
        marked.insert(QStringLiteral("address"), QStringLiteral("slvn1<i>x</i>&amp;"));
        const QJsonObject algorithms { { "algorithms",
            QJsonArray { QJsonObject { { "name", "dilithium3" }, { "alg_id", 4097 } } } } };

        // "algorithms" comes back as an object instead of an array, and the combo falls back to
        // the default item without the suffix.
        QTest::newRow("no algorithms listed")
            << QJsonObject { { "supported_algorithms", okReply(QJsonObject { { "algorithms", QJsonObject() } }) },
                   { "create_wallet", okReply(QJsonObject { { "wallet", wallet } }) } }
            << QStringList { "dilithium3 | 4097" } << "<b>Address:</b><br>slvn1abc" << QString();
        QTest::newRow("markup in the address is shown as text")
            << QJsonObject { { "supported_algorithms", okReply(algorithms) },
                   { "create_wallet", okReply(QJsonObject { { "wallet", marked } }) } }
            << QStringList { "dilithium3 (Recommended) | 4097" }
            << "<b>Address:</b><br>slvn1&lt;i&gt;x&lt;/i&gt;&amp;amp;" << QString();
        // A blank bridge message never reaches the screen as a blank: the engine gives its own sentence.
        QTest::newRow("failure without a text")
            << QJsonObject { { "supported_algorithms", okReply(algorithms) }, { "create_wallet", failReply("") } }
            << QStringList { "dilithium3 (Recommended) | 4097" } << QString()
            << "Failed to create account.\n\nWallet backend operation failed.";
        // A success without the wallet it made is no success: the engine says the answer was not one it reads.
        QTest::newRow("success without a wallet")
            << QJsonObject { { "supported_algorithms", okReply(algorithms) },
                   { "create_wallet", okReply(QJsonObject()) } }
            << QStringList { "dilithium3 (Recommended) | 4097" } << QString()
            << "Failed to create account.\n\nThe Solvane wallet backend returned an invalid response.";
    }

    void scriptedBridgeReplies()
    {
        QFETCH(QJsonObject, replies);
        QFETCH(QStringList, items);
        QFETCH(QString, result);
        QFETCH(QString, failure);
        ScriptedTree tree(replies);
        QVERIFY(tree.isValid());
        WalletEngine engine(nullptr);
        // Opening a store under the tree's data directory sends every bridge request to the
        // script.
        QVERIFY(engine.openWallet(tree.dataDir() + QStringLiteral("/wallets.json")));

        CreateAccountDialog dialog(&engine, nullptr);
        dialog.show();
        QCOMPARE(comboItems(dialog), items);
        QString body;
        if (!failure.isEmpty())
            ModalDriver::answerNextMessageBox(QMessageBox::Ok, nullptr, &body);
        child<QPushButton>(dialog, "createButton")->click();
        if (failure.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(text(dialog, "resultLabel"), result, kWaitMs);
            // The label is rich text, so the escaping is what stops the address's markup from
            // rendering.
            QCOMPARE(child<QLabel>(dialog, "resultLabel")->textFormat(), Qt::RichText);
            QCOMPARE(dialog.createdAddress(),
                replies.value("create_wallet")
                    .toObject()["result"]
                    .toObject()["wallet"]
                    .toObject()["address"]
                    .toString());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(body, failure, kWaitMs);
            QCOMPARE(dialog.createdAddress(), QString());
        }
        // Exactly one create request, carrying the default algorithm and "Account 1", the
        // suggestion for an empty account list.
        const QList<QJsonObject> creates = tree.argsOf(QStringLiteral("create_wallet"));
        QCOMPARE(creates.size(), 1);
        QCOMPARE(creates.first().value(QStringLiteral("algorithm")).toString(), QStringLiteral("dilithium3"));
        QCOMPARE(creates.first().value(QStringLiteral("label")).toString(), QStringLiteral("Account 1"));
    }
};

SOLVANE_TEST(TestCreateAccountDialog)
#include "TestCreateAccountDialog.moc"
