/*
 * Drives the settings screen the way a user would and checks what it shows, what it writes to the
 * QSettings store and when it emits settingsApplied. Each test starts from a store that init() has
 * emptied. It seeds the store through QSettings or storeKnownPassword, builds a SettingsWidget and
 * edits its children, which it finds by object name. It then clicks buttons while DialogScript and
 * answerFileDialog answer each modal through ModalDriver. Results are compared as flat texts from
 * form(), storedForm() and screen(). FileWriteBlock makes file writes fail to reach the failure
 * paths, and the last test embeds the screen in a WalletWidget to check that a save reaches the
 * RPC client, balance tracker and wallet lock.
 */
#include "ModalDriver.h"
#include "StoreFixture.h"
#include "TestRegistry.h"

#include "node/BalanceTracker.h"
#include "node/RpcSettings.h"
#include "node/SolvaneRpcClient.h"
#include "ui/SettingsStore.h"
#include "ui/SettingsWidget.h"
#include "ui/WalletWidget.h"
#include "ui/common/TransferPasswordGate.h"
#include "wallet/WalletEngine.h"
#include "wallet/WalletSecuritySettings.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <csignal>
#include <memory>

namespace {
// Timeout in milliseconds handed to ModalDriver::onNextModal with every watch this file sets up.
const int kWatchMs = 30000;

// "correct horse" under the salt bytes 0x01..0x10, computed outside the wallet with Python's
// hashlib.pbkdf2_hmac("sha256", ..., 200000): a verifier the screen did not write.
const char kSaltBase64[] = "AQIDBAUGBwgJCgsMDQ4PEA==";
const char kPasswordVerifier[] = "b298410f3baebc9ee1c2a8cc669a99339522e72b1379994d8f3aafceb56423ba";
// The plain text behind the verifier above. storeKnownPassword makes it the existing password, so
// tests give it as the right current password.
const QString kPassword = QStringLiteral("correct horse");

// The expected prompt texts use DialogScript's "title | label" form. A prompt that echoed its text
// or came prefilled would gain a marker and no longer match.
const QString kSetPrompt = QStringLiteral("Set Transfer Password | Enter a transfer password (8+ characters):");
const QString kConfirmPrompt = QStringLiteral("Confirm Transfer Password | Re-enter the transfer password:");
// Three current-password prompts share a label and differ only by title, which tells apart the
// set, clear and save flows that asked.
const QString kCurrentForSet = QStringLiteral("Set Transfer Password | Enter current transfer password:");
const QString kCurrentForClear = QStringLiteral("Clear Transfer Password | Enter current transfer password:");
const QString kCurrentForSave = QStringLiteral("Transfer Password | Enter current transfer password:");
// The message-box texts use DialogScript's "title: text" form.
const QString kAuthorizationFailed = QStringLiteral("Authorization Failed: Current transfer password is incorrect.");
const QString kSaved = QStringLiteral("Password Saved: Transfer password has been updated.");
const QString kCleared = QStringLiteral("Password Cleared: Transfer password and security locks were removed.");

// Looks a child up by object name anywhere below root. When no child matches it warns and returns
// nullptr, so a renamed control shows up in the log by name.
template<typename T> T* child(const QWidget& root, const char* name)
{
    T* widget = root.findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qWarning() << "no child named" << name;
    return widget;
}

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// Reads through a fresh default QSettings, so it sees the same organization and application store
// that the widget writes.
QVariant stored(const char* name)
{
    return QSettings().value(key(name));
}

// Writes an existing password straight into the store, bypassing the screen: the salt and verifier
// pair from outside, plus both protection flags.
void storeKnownPassword(bool require, bool encryption)
{
    QSettings settings;
    settings.setValue(key(WalletSecuritySettings::kTransferPasswordSaltKey), QString::fromLatin1(kSaltBase64));
    settings.setValue(key(WalletSecuritySettings::kTransferPasswordHashKey), QString::fromLatin1(kPasswordVerifier));
    settings.setValue(key(WalletSecuritySettings::kRequireTransferPasswordKey), require);
    settings.setValue(key(WalletSecuritySettings::kWalletEncryptionEnabledKey), encryption);
    // The flush to disk comes before any widget is built, so the widget reads these values in its
    // constructor.
    settings.sync();
}

// One line for the editable controls: quoted explorer text, poll, timeout, then "require"/"-" and
// "encrypt"/"-". The quotes make leading and trailing blanks visible. The defaults read "'' 5000
// 8000 - -".
QString form(const SettingsWidget& widget)
{
    return QStringLiteral("'%1' %2 %3 %4 %5")
        .arg(child<QLineEdit>(widget, "explorerEdit")->text())
        .arg(child<QSpinBox>(widget, "pollIntervalSpin")->value())
        .arg(child<QSpinBox>(widget, "timeoutSpin")->value())
        .arg(child<QCheckBox>(widget, "requireTransferPasswordCheck")->isChecked() ? "require" : "-")
        .arg(child<QCheckBox>(widget, "walletEncryptionCheck")->isChecked() ? "encrypt" : "-");
}

QString storedForm()
{
    const QSettings settings;
    return QStringLiteral("'%1' %2 %3 %4 %5")
        .arg(settings.value(key(SettingsStore::kExplorerUrlKey), QStringLiteral("<none>")).toString(),
            settings.value(key(SettingsStore::kPollIntervalKey), QStringLiteral("<none>")).toString(),
            settings.value(key(SettingsStore::kTimeoutKey), QStringLiteral("<none>")).toString(),
            settings.value(key(WalletSecuritySettings::kRequireTransferPasswordKey), QStringLiteral("<none>"))
                .toString(),
            settings.value(key(WalletSecuritySettings::kWalletEncryptionEnabledKey), QStringLiteral("<none>"))
                .toString());
}

// Every control of the screen that shows a setting or the password's state, in one text.
QString screen(const SettingsWidget& widget)
{
    // The status label, the clear button state and the effective config view follow the form line,
    // joined by newlines. One comparison then covers everything a refused change could leave
    // behind.
    return QStringList { form(widget), child<QLabel>(widget, "securityStatusLabel")->text(),
        child<QPushButton>(widget, "clearPasswordButton")->isEnabled() ? QStringLiteral("clear enabled")
                                                                       : QStringLiteral("clear disabled"),
        child<QPlainTextEdit>(widget, "effectiveConfigView")->toPlainText() }
        .join(QLatin1Char('\n'));
}

// Any action other than "save" or "set" maps to the clear button, so the data rows must spell
// "save" and "set" exactly.
const char* buttonFor(const QString& action)
{
    if (action == QLatin1String("save"))
        return "saveButton";
    return action == QLatin1String("set") ? "setPasswordButton" : "clearPasswordButton";
}

void click(const SettingsWidget& widget, const char* name)
{
    child<QPushButton>(widget, name)->click();
}

// Truncates any earlier content and returns true only if the file opened and every byte was
// written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // The marker stands in for a file that cannot be opened, so a comparison fails with a visible
    // value instead of matching an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Answers the dialogs of one flow in order: each password prompt takes the next entry ("<cancel>" rejects
// it; prompts beyond the entries are cancelled), each message box is noted and closed with Ok (a question
// with Yes). `seen()`
// gives "title | label" for a prompt (marked when it shows its text or comes prefilled) and "title: text"
// for a box. Once the script is gone, its last watch answers nothing.
class DialogScript
{
public:
    // Arms the first watch at construction. The script must therefore exist before the click that
    // opens the first dialog.
    explicit DialogScript(const QStringList& entries = {})
        : m_state(std::make_shared<State>())
    {
        m_state->entries = entries;
        watch(m_state);
    }
    // Only marks the shared state, because the armed callback holds its own shared_ptr and may run
    // after the script is destroyed.
    ~DialogScript() { m_state->alive = false; }

    QStringList seen() const { return m_state->seen; }

private:
    // Owned jointly by the script and every armed callback. entries is consumed from the front,
    // and seen only grows.
    struct State {
        QStringList entries;
        QStringList seen;
        bool alive = true;
    };

    // Arms a one-shot callback for the next modal. Each callback first re-arms, so a chain such as
    // prompt, confirmation, message box is answered one modal at a time.
    static void watch(const std::shared_ptr<State>& state)
    {
        ModalDriver::onNextModal(
            [state](QWidget* modal) {
                if (!state->alive)
                    return;
                // Re-arming comes before answering because accepting or rejecting may open the
                // next modal at once. If the watch came after, that modal would find nothing
                // waiting for it.
                watch(state);
                if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    state->seen << box->windowTitle() + QStringLiteral(": ") + box->text();
                    // Ok is tried first and Yes second, so an overwrite question is answered with
                    // Yes. A box with neither is closed instead.
                    QAbstractButton* answer = box->button(QMessageBox::Ok);
                    if (!answer)
                        answer = box->button(QMessageBox::Yes);
                    if (answer)
                        answer->click();
                    else
                        box->close();
                    return;
                }
                auto* dialog = qobject_cast<QInputDialog*>(modal);
                // A modal that is neither a message box nor an input dialog is recorded with its
                // class name and closed. It then appears in seen() and fails the comparison.
                if (!dialog) {
                    state->seen << QStringLiteral("unexpected ")
                            + QString::fromLatin1(modal->metaObject()->className());
                    modal->close();
                    return;
                }
                // The mark tests the echo mode: a prompt not in Password mode gets " [shown]", and
                // one opened with text gets " [prefilled]".
                state->seen << dialog->windowTitle() + QStringLiteral(" | ") + dialog->labelText()
                        + (dialog->textEchoMode() == QLineEdit::Password ? QString() : QStringLiteral(" [shown]"))
                        + (dialog->textValue().isEmpty() ? QString() : QStringLiteral(" [prefilled]"));
                // Once the entries run out every further prompt is cancelled. An empty string is a
                // real entry and is accepted as empty text.
                const QString entry
                    = state->entries.isEmpty() ? QStringLiteral("<cancel>") : state->entries.takeFirst();
                if (entry == QLatin1String("<cancel>")) {
                    dialog->reject();
                    return;
                }
                dialog->setTextValue(entry);
                dialog->accept();
            },
            kWatchMs);
    }

    std::shared_ptr<State> m_state;
};

// Accepts the next file dialog with `path` after noting its title, directory, proposed file and filter.
void answerFileDialog(const QString& path, QString* seen)
{
    // One-shot and not re-armed: it answers only the first modal after it is set, and closes
    // anything that is not a file dialog. `seen` must outlive that modal.
    ModalDriver::onNextModal(
        [path, seen](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            // The fields are joined with " | " and an empty slot is kept, so a dialog that
            // proposes no file reads "title | dir |  | filter".
            const QStringList selected = dialog->selectedFiles();
            *seen = QStringList { dialog->windowTitle(), dialog->directory().absolutePath(),
                selected.isEmpty() ? QString() : QFileInfo(selected.first()).fileName(),
                dialog->nameFilters().join(QLatin1Char(';')) }
                        .join(QStringLiteral(" | "));
            dialog->selectFile(path);
            // Accepting straight through the slot skips the dialog's own button handling. A
            // selected file that already exists still raises the overwrite question that
            // DialogScript answers.
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        },
        kWatchMs);
}

// While it lives, no file of this process can grow past one byte, whoever the process runs as: a settings
// store or an export then cannot be written, while reading goes on as before.
class FileWriteBlock
{
public:
    // The SIGXFSZ handler is set to ignore before the limit is lowered. Once a write passes the
    // 1-byte soft limit it then fails with an error instead of ending the process.
    FileWriteBlock()
    {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previous);
        // Only the soft limit changes, which is allowed without privilege. The hard limit stays as
        // it was.
        rlimit blocked = m_previous;
        blocked.rlim_cur = 1;
        // If lowering the limit fails the block is inert, so tests check isActive() before relying
        // on it.
        m_active = setrlimit(RLIMIT_FSIZE, &blocked) == 0;
    }
    // Restores the limit before the handler, so no write can pass the lowered limit while the
    // default handler is back.
    ~FileWriteBlock()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    bool isActive() const { return m_active; }

private:
    rlimit m_previous {};
    void (*m_previousHandler)(int) = nullptr;
    bool m_active = false;
};
} // namespace

class TestSettingsWidget : public QObject
{
    Q_OBJECT

private:
    // Holds the import and export files for the whole test case. The directory is removed when the
    // object is destroyed.
    QTemporaryDir m_files;

private Q_SLOTS:
    void initTestCase()
    {
        // The default QSettings used by these helpers and by the widget picks its store from these
        // two names.
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
        QVERIFY(m_files.isValid());
    }

    // Runs before each test function and before each data row, so every case starts from an empty
    // store.
    void init()
    {
        QSettings settings;
        settings.clear();
        settings.sync();
    }

    void groupsFieldsAndButtonsStandInOrder()
    {
        SettingsWidget widget(QStringLiteral("/data/wallets.json"), QStringLiteral("/data"));

        QStringList groups;
        QStringList rows;
        // Group titles and their form rows are collected in findChildren order. Each row is "label
        // text" plus the field's object name, which ties captions to the controls that later tests
        // look up.
        for (QGroupBox* group : widget.findChildren<QGroupBox*>()) {
            groups << group->title();
            if (auto* formLayout = qobject_cast<QFormLayout*>(group->layout())) {
                for (int row = 0; row < formLayout->rowCount(); ++row) {
                    auto* label = qobject_cast<QLabel*>(formLayout->itemAt(row, QFormLayout::LabelRole)->widget());
                    QWidget* field = formLayout->itemAt(row, QFormLayout::FieldRole)->widget();
                    rows << label->text() + QLatin1Char(' ') + field->objectName();
                }
            }
        }
        QCOMPARE(groups, QStringList({ "Hosted Network", "Wallet Preferences", "Security", "Effective Config" }));
        QCOMPARE(rows,
            QStringList({ "Network: networkLabel", "RPC Endpoint: rpcEndpointLabel", "Explorer URL: explorerEdit",
                "Balance Polling (ms): pollIntervalSpin", "RPC Timeout (ms): timeoutSpin",
                "Wallet File: walletFileLabel", "Data Directory: dataDirLabel" }));

        QStringList labels;
        // The four read-only values must be plain text and selectable by mouse, so a path or URL
        // is shown as given and can be copied.
        for (const char* name : { "networkLabel", "rpcEndpointLabel", "walletFileLabel", "dataDirLabel" }) {
            auto* label = child<QLabel>(widget, name);
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
            labels << label->text();
        }
        // The RPC endpoint shows the canonical URL from RpcSettings and is not read from the
        // store.
        QCOMPARE(
            labels, QStringList({ "Solvane Mainnet", RpcSettings::canonicalRpcUrl(), "/data/wallets.json", "/data" }));
        QCOMPARE(
            child<QLineEdit>(widget, "explorerEdit")->placeholderText(), QStringLiteral("Optional explorer base URL"));

        auto* poll = child<QSpinBox>(widget, "pollIntervalSpin");
        auto* timeout = child<QSpinBox>(widget, "timeoutSpin");
        // Ranges are compared as "min-max/step". The same bounds produce the clamping expected in
        // loadShowsTheStoredValues_data.
        QCOMPARE(QStringLiteral("%1-%2/%3").arg(poll->minimum()).arg(poll->maximum()).arg(poll->singleStep()),
            QStringLiteral("1000-600000/1000"));
        QCOMPARE(QStringLiteral("%1-%2/%3").arg(timeout->minimum()).arg(timeout->maximum()).arg(timeout->singleStep()),
            QStringLiteral("1000-120000/1000"));

        QCOMPARE(child<QLabel>(widget, "securityStatusLabel")->styleSheet(), QStringLiteral("color: #555;"));
        QCOMPARE(child<QCheckBox>(widget, "requireTransferPasswordCheck")->text(),
            QStringLiteral("Require transfer password for sending SVQ"));
        QCOMPARE(child<QCheckBox>(widget, "walletEncryptionCheck")->text(),
            QStringLiteral("Encrypt wallet setting (lock wallet access with transfer password)"));
        auto* note = child<QLabel>(widget, "securityNote");
        QCOMPARE(note->text(),
            QStringLiteral("This setting protects wallet access in the app and keeps the canonical wallets.json format "
                           "unchanged."));
        QVERIFY(note->wordWrap());
        QCOMPARE(note->styleSheet(), QStringLiteral("color: #666; font-size: 11px;"));
        QVERIFY(child<QPlainTextEdit>(widget, "effectiveConfigView")->isReadOnly());

        // The bottom row, left to right, with the stretch between export and restore.
        auto* row = qobject_cast<QBoxLayout*>(widget.layout()->itemAt(widget.layout()->count() - 1)->layout());
        // The last item of the top-level layout must be a box layout. A spacer has no widget, so
        // the stretch shows as "~" in the list.
        QVERIFY(row);
        QStringList bottom;
        for (int i = 0; i < row->count(); ++i) {
            auto* b = qobject_cast<QPushButton*>(row->itemAt(i)->widget());
            bottom << (b ? b->text() : QStringLiteral("~"));
        }
        QCOMPARE(bottom, QStringList({ "Import Settings", "Export Settings", "~", "Restore Defaults", "Save" }));
        QCOMPARE(child<QPushButton>(widget, "setPasswordButton")->text(), QStringLiteral("Set Transfer Password"));
        QCOMPARE(child<QPushButton>(widget, "clearPasswordButton")->text(), QStringLiteral("Clear Transfer Password"));
    }

    // Each row gives the stored poll, timeout and explorer values (an invalid QVariant means not
    // written), whether both flags are stored on, whether a password exists, the expected form
    // line and the expected status text.
    void loadShowsTheStoredValues_data()
    {
        QTest::addColumn<QVariant>("poll");
        QTest::addColumn<QVariant>("timeout");
        QTest::addColumn<QVariant>("explorer");
        QTest::addColumn<bool>("flagsOn");
        QTest::addColumn<bool>("password");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("status");

        const QString none = QStringLiteral("Transfer password: not configured");
        const QString configured = QStringLiteral("Transfer password: configured");
        // With nothing stored the form shows the defaults: empty explorer, 5000 ms polling and
        // 8000 ms timeout.
        QTest::newRow("nothing stored") << QVariant() << QVariant() << QVariant() << false << false
                                        << "'' 5000 8000 - -" << none;
        // The explorer text is shown untrimmed on load, blanks included.
        QTest::newRow("in range, explorer as stored") << QVariant(15000) << QVariant(3000) << QVariant(" x.example ")
                                                      << false << false << "' x.example ' 15000 3000 - -" << none;
        // Out-of-range numbers are clamped to the spin-box bounds: 700000 gives 600000 and 200000
        // gives 120000.
        QTest::newRow("above the ranges")
            << QVariant(700000) << QVariant(200000) << QVariant() << false << false << "'' 600000 120000 - -" << none;
        // 500 and -4 both give 1000, the lower bound of each box.
        QTest::newRow("below the ranges")
            << QVariant(500) << QVariant(-4) << QVariant() << false << false << "'' 1000 1000 - -" << none;
        // Text that is not a number lands on the lower bound (1000) and not on the defaults 5000
        // and 8000.
        QTest::newRow("not numbers") << QVariant("abc") << QVariant("8s") << QVariant() << false << false
                                     << "'' 1000 1000 - -" << none;
        // Stored flags count only with a password. Without a salt and verifier both checks load
        // unticked and the clear button is disabled.
        QTest::newRow("flags without a password stay off")
            << QVariant() << QVariant() << QVariant() << true << false << "'' 5000 8000 - -" << none;
        QTest::newRow("flags with a password")
            << QVariant() << QVariant() << QVariant() << true << true << "'' 5000 8000 require encrypt" << configured;
    }

    void loadShowsTheStoredValues()
    {
        QFETCH(QVariant, poll);
        QFETCH(QVariant, timeout);
        QFETCH(QVariant, explorer);
        QFETCH(bool, flagsOn);
        QFETCH(bool, password);
        QFETCH(QString, shown);
        QFETCH(QString, status);

        // When a password is stored, storeKnownPassword also writes the flags. The two writes
        // below put the same values again, and for rows without a password they are the only flag
        // writes.
        if (password)
            storeKnownPassword(flagsOn, flagsOn);
        QSettings settings;
        if (poll.isValid())
            settings.setValue(key(SettingsStore::kPollIntervalKey), poll);
        if (timeout.isValid())
            settings.setValue(key(SettingsStore::kTimeoutKey), timeout);
        if (explorer.isValid())
            settings.setValue(key(SettingsStore::kExplorerUrlKey), explorer);
        settings.setValue(key(WalletSecuritySettings::kRequireTransferPasswordKey), flagsOn);
        settings.setValue(key(WalletSecuritySettings::kWalletEncryptionEnabledKey), flagsOn);
        settings.sync();

        // Built after the store is synced, so the constructor loads exactly what this row wrote.
        SettingsWidget widget { QString(), QString() };
        QCOMPARE(form(widget), shown);
        QCOMPARE(child<QLabel>(widget, "securityStatusLabel")->text(), status);
        // The clear button is enabled exactly when a password exists.
        QCOMPARE(child<QPushButton>(widget, "clearPasswordButton")->isEnabled(), password);
    }

    void effectiveConfigShowsTheFormWhole()
    {
        // Send protection on and encryption off, so the two flags show different values in the
        // view.
        storeKnownPassword(true, false);
        QSettings settings;
        settings.setValue(key(SettingsStore::kExplorerUrlKey), QStringLiteral("https://explorer.example/"));
        settings.setValue(key(SettingsStore::kPollIntervalKey), 15000);
        settings.setValue(key(SettingsStore::kTimeoutKey), 4000);
        settings.sync();

        SettingsWidget widget(QStringLiteral("/data/wallets.json"), QStringLiteral("/data"));
        auto* view = child<QPlainTextEdit>(widget, "effectiveConfigView");
        // The view lists keys alphabetically with a four-space indent and a final newline.
        // chainId, network and rpcUrl are fixed values, and walletFile and dataDir come from the
        // constructor arguments.
        QCOMPARE(view->toPlainText(),
            QStringLiteral("{\n"
                           "    \"chainId\": 1,\n"
                           "    \"dataDir\": \"/data\",\n"
                           "    \"explorerUrl\": \"https://explorer.example/\",\n"
                           "    \"network\": \"mainnet\",\n"
                           "    \"pollIntervalMs\": 15000,\n"
                           "    \"requireTransferPasswordForSend\": true,\n"
                           "    \"rpcUrl\": \"https://rpc.solvane.network/rpc\",\n"
                           "    \"timeoutMs\": 4000,\n"
                           "    \"walletEncryptionEnabled\": false,\n"
                           "    \"walletFile\": \"/data/wallets.json\"\n"
                           "}\n"));

        // Every keystroke and toggle shows at once, the explorer text trimmed; nothing is stored.
        auto* explorer = child<QLineEdit>(widget, "explorerEdit");
        explorer->clear();
        // keyClicks appends to the cleared edit, so the text is "  x.exa" and the view shows it
        // with the leading blanks dropped.
        QTest::keyClicks(explorer, QStringLiteral("  x.exa"));
        QVERIFY(view->toPlainText().contains(QStringLiteral("\"explorerUrl\": \"x.exa\",")));
        // The text becomes "  x.example ", and the view trims both ends.
        QTest::keyClicks(explorer, QStringLiteral("mple "));
        QVERIFY(view->toPlainText().contains(QStringLiteral("\"explorerUrl\": \"x.example\",")));
        child<QCheckBox>(widget, "walletEncryptionCheck")->setChecked(true);
        QVERIFY(view->toPlainText().contains(QStringLiteral("\"walletEncryptionEnabled\": true,")));
        child<QSpinBox>(widget, "timeoutSpin")->setValue(9000);
        QVERIFY(view->toPlainText().contains(QStringLiteral("\"timeoutMs\": 9000,")));
        // The edits above were never saved, so the store still holds what was seeded: explorer,
        // 15000, 4000, require on and encryption off.
        QCOMPARE(storedForm(), QStringLiteral("'https://explorer.example/' 15000 4000 true false"));
    }

    void passwordFlows_data()
    {
        QTest::addColumn<QString>("action"); // "set" or "clear"
        QTest::addColumn<bool>("existing"); // the outside verifier of "correct horse", both protections on
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("seen");
        QTest::addColumn<QString>("password"); // the password that verifies afterwards; empty: none is set
        QTest::addColumn<bool>("flagsAfter");

        // Eight characters is the shortest accepted length. Set, confirm, then the saved box. A
        // first password leaves both protections off.
        QTest::newRow("set: eight characters are enough")
            << "set" << false << QStringList { "8charsok", "8charsok" }
            << QStringList { kSetPrompt, kConfirmPrompt, kSaved } << "8charsok" << false;
        // A seven-character entry is refused before the confirmation prompt, and nothing is
        // stored.
        QTest::newRow("set: seven are weak")
            << "set" << false << QStringList { "7chars!" }
            << QStringList { kSetPrompt, "Weak Password: Transfer password must be at least 8 characters." } << ""
            << false;
        // The entries differ only in the case of the last letter, so the comparison is
        // case-sensitive.
        QTest::newRow("set: mismatch") << "set" << false << QStringList { "long enough", "long enougH" }
                                       << QStringList { kSetPrompt, kConfirmPrompt,
                                              "Password Mismatch: The two password entries do not match." }
                                       << "" << false;
        // Cancelling any prompt ends the flow quietly: no message box and nothing stored.
        QTest::newRow("set: cancelled") << "set" << false << QStringList { "<cancel>" } << QStringList { kSetPrompt }
                                        << "" << false;
        QTest::newRow("set: confirmation cancelled") << "set" << false << QStringList { "long enough", "<cancel>" }
                                                     << QStringList { kSetPrompt, kConfirmPrompt } << "" << false;
        // With a password present, "set" first asks for the current one. A wrong answer keeps the
        // old password and both protections.
        QTest::newRow("replace: wrong current password")
            << "set" << true << QStringList { "correct horsE" } << QStringList { kCurrentForSet, kAuthorizationFailed }
            << kPassword << true;
        // An empty current password is refused like a wrong one.
        QTest::newRow("replace: empty current password")
            << "set" << true << QStringList { "" } << QStringList { kCurrentForSet, kAuthorizationFailed } << kPassword
            << true;
        QTest::newRow("replace: cancelled at the current password")
            << "set" << true << QStringList { "<cancel>" } << QStringList { kCurrentForSet } << kPassword << true;
        // The new password contains a non-ASCII character. After the right current password the
        // protections stay on.
        QTest::newRow("replace: right current password keeps the protections")
            << "set" << true << QStringList { kPassword, "new password \u00e9", "new password \u00e9" }
            << QStringList { kCurrentForSet, kSetPrompt, kConfirmPrompt, kSaved } << "new password \u00e9" << true;
        // With no password stored, clearing shows no prompt and no box.
        QTest::newRow("clear: none set asks nothing")
            << "clear" << false << QStringList() << QStringList() << "" << false;
        QTest::newRow("clear: wrong password")
            << "clear" << true << QStringList { "wrong" } << QStringList { kCurrentForClear, kAuthorizationFailed }
            << kPassword << true;
        QTest::newRow("clear: cancelled")
            << "clear" << true << QStringList { "<cancel>" } << QStringList { kCurrentForClear } << kPassword << true;
        // A successful clear removes the password and turns both protection flags off.
        QTest::newRow("clear: right password removes it and both protections")
            << "clear" << true << QStringList { kPassword } << QStringList { kCurrentForClear, kCleared } << ""
            << false;
    }

    void passwordFlows()
    {
        QFETCH(QString, action);
        QFETCH(bool, existing);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, seen);
        QFETCH(QString, password);
        QFETCH(bool, flagsAfter);

        if (existing)
            storeKnownPassword(true, true);
        SettingsWidget widget { QString(), QString() };
        QSignalSpy applied(&widget, &SettingsWidget::settingsApplied);
        // The form is captured before the flow, so the end of the test can tell whether the flow
        // touched the editable fields.
        const QString formBefore = form(widget);

        {
            DialogScript script(entries);
            if (action == QLatin1String("set")) {
                click(widget, "setPasswordButton");
            } else {
                // The button is disabled without a password; the flow itself must still ask nothing.
                QCOMPARE(child<QPushButton>(widget, "clearPasswordButton")->isEnabled(), existing);
                // The slot is called by name, which reaches it even while its button is disabled.
                QMetaObject::invokeMethod(&widget, "onClearTransferPasswordClicked");
            }
            // Compared inside the scope, before the script is destroyed and its pending watch
            // stops answering.
            QCOMPARE(script.seen(), seen);
        }

        QCOMPARE(WalletSecuritySettings::hasTransferPassword(), !password.isEmpty());
        if (!password.isEmpty())
            QVERIFY(WalletSecuritySettings::verifyTransferPassword(password));
        // Whenever the password was replaced or cleared, the old one must stop verifying.
        if (existing && password != kPassword)
            QVERIFY(!WalletSecuritySettings::verifyTransferPassword(kPassword));
        // Only a password the screen wrote itself is checked against deriveVerifier. kPassword's
        // verifier was written from outside, so it never goes through this path.
        if (!password.isEmpty() && password != kPassword) {
            // What the screen stored is the verifier of the shared rules over a fresh 16-byte salt.
            const QByteArray salt = QByteArray::fromBase64(
                stored(WalletSecuritySettings::kTransferPasswordSaltKey).toString().toLatin1());
            QCOMPARE(salt.size(), 16);
            QCOMPARE(stored(WalletSecuritySettings::kTransferPasswordHashKey).toString(),
                QString::fromLatin1(WalletSecuritySettings::deriveVerifier(password, salt).toHex()));
        }
        // Both flags move together in every row: they stay on when a password existed and was not
        // cleared, and they are off otherwise.
        QCOMPARE(stored(WalletSecuritySettings::kRequireTransferPasswordKey).toBool(), flagsAfter);
        QCOMPARE(stored(WalletSecuritySettings::kWalletEncryptionEnabledKey).toBool(), flagsAfter);
        QCOMPARE(child<QLabel>(widget, "securityStatusLabel")->text(),
            password.isEmpty() ? QStringLiteral("Transfer password: not configured")
                               : QStringLiteral("Transfer password: configured"));
        QCOMPARE(child<QPushButton>(widget, "clearPasswordButton")->isEnabled(), !password.isEmpty());
        // The flows leave the rest of the form alone; clearing turns the two checks off.
        QCOMPARE(form(widget), existing && !flagsAfter ? QStringLiteral("'' 5000 8000 - -") : formBefore);
        // Password flows write the security keys directly and never emit settingsApplied.
        QCOMPARE(applied.count(), 0);
    }

    void saveStoresTheFormAndAnnouncesIt_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("explorer");
        // Each row is what is typed into the explorer field and what is stored and emitted: the
        // text trimmed, and blanks only become empty.
        QTest::newRow("bare host name, as typed") << "explorer.example"
                                                  << "explorer.example";
        QTest::newRow("blanks only") << "   "
                                     << "";
        QTest::newRow("trimmed") << "  https://explorer.example/tx/ "
                                 << "https://explorer.example/tx/";
    }

    void saveStoresTheFormAndAnnouncesIt()
    {
        QFETCH(QString, typed);
        QFETCH(QString, explorer);

        SettingsWidget widget { QString(), QString() };
        QSignalSpy applied(&widget, &SettingsWidget::settingsApplied);
        child<QLineEdit>(widget, "explorerEdit")->setText(typed);
        child<QSpinBox>(widget, "pollIntervalSpin")->setValue(9000);
        child<QSpinBox>(widget, "timeoutSpin")->setValue(3000);
        {
            DialogScript script;
            click(widget, "saveButton");
            QCOMPARE(script.seen(), QStringList());
        }

        // One emission whose arguments are the trimmed explorer text, the poll interval and the
        // timeout, in that order.
        QCOMPARE(applied.count(), 1);
        QCOMPARE(applied.first(), QVariantList({ explorer, 9000, 3000 }));
        QCOMPARE(storedForm(), QStringLiteral("'%1' 9000 3000 false false").arg(explorer));
        // A save also writes the fixed network and chain id, which no control on the form sets.
        QCOMPARE(stored(SettingsStore::kNetworkKey).toString(), QStringLiteral("mainnet"));
        QCOMPARE(stored(SettingsStore::kChainIdKey).toInt(), 1);
        // Saving leaves the edit as typed, blanks included, even though the trimmed text was
        // stored.
        QCOMPARE(child<QLineEdit>(widget, "explorerEdit")->text(), typed);
    }

    void invalidFormStoresNothing_data()
    {
        QTest::addColumn<QString>("explorer");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("box");
        QTest::newRow("explorer without host") << "https://"
                                               << ""
                                               << "Invalid Settings: Explorer URL is invalid.";
        const QString needsPassword = QStringLiteral(
            "Invalid Settings: Set a transfer password before enabling send protection or wallet encryption.");
        QTest::newRow("send protection without password") << ""
                                                          << "requireTransferPasswordCheck" << needsPassword;
        QTest::newRow("encryption without password") << ""
                                                     << "walletEncryptionCheck" << needsPassword;
    }

    void invalidFormStoresNothing()
    {
        QFETCH(QString, explorer);
        QFETCH(QString, check);
        QFETCH(QString, box);

        SettingsWidget widget { QString(), QString() };
        QSignalSpy applied(&widget, &SettingsWidget::settingsApplied);
        child<QLineEdit>(widget, "explorerEdit")->setText(explorer);
        child<QSpinBox>(widget, "pollIntervalSpin")->setValue(9000);
        if (!check.isEmpty())
            child<QCheckBox>(widget, qPrintable(check))->setChecked(true);
        {
            DialogScript script;
            click(widget, "saveButton");
            QCOMPARE(script.seen(), QStringList({ box }));
        }
        QCOMPARE(applied.count(), 0);
        // init() emptied the store, so an empty key list shows that a refused save wrote nothing
        // at all.
        QCOMPARE(QSettings().allKeys(), QStringList());
    }

    void switchingAProtectionOffNeedsThePassword_data()
    {
        QTest::addColumn<bool>("storedOn");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("seen");
        QTest::addColumn<bool>("saved");

        // Each row gives the stored state of both flags, the scripted answers, the expected
        // dialogs and whether the save goes through.
        QTest::newRow("cancelled") << true << QStringList { "<cancel>" } << QStringList { kCurrentForSave } << false;
        QTest::newRow("wrong password") << true << QStringList { "correct horsE" }
                                        << QStringList { kCurrentForSave, kAuthorizationFailed } << false;
        QTest::newRow("empty password") << true << QStringList { "" }
                                        << QStringList { kCurrentForSave, kAuthorizationFailed } << false;
        // The right password brings no box at all: the save goes ahead silently.
        QTest::newRow("right password") << true << QStringList { kPassword } << QStringList { kCurrentForSave } << true;
        // With both flags stored off, ticking send protection while a password exists saves
        // without a prompt.
        QTest::newRow("switching on asks nothing") << false << QStringList() << QStringList() << true;
    }

    void switchingAProtectionOffNeedsThePassword()
    {
        QFETCH(bool, storedOn);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, seen);
        QFETCH(bool, saved);

        storeKnownPassword(storedOn, storedOn);
        SettingsWidget widget { QString(), QString() };
        QSignalSpy applied(&widget, &SettingsWidget::settingsApplied);
        const QString before = storedForm();
        // The check is flipped away from its stored state: unticked when stored on, ticked when
        // stored off.
        child<QCheckBox>(widget, "requireTransferPasswordCheck")->setChecked(!storedOn);
        child<QSpinBox>(widget, "pollIntervalSpin")->setValue(20000);
        {
            DialogScript script(entries);
            click(widget, "saveButton");
            QCOMPARE(script.seen(), seen);
        }

        QCOMPARE(applied.count(), saved ? 1 : 0);
        // A stored-on row ends with require false and encryption still true. A stored-off row ends
        // with require true and encryption false.
        const QString flag = QString::fromLatin1(storedOn ? "false" : "true");
        const QString encryption = QString::fromLatin1(storedOn ? "true" : "false");
        QCOMPARE(storedForm(), saved ? QStringLiteral("'' 20000 8000 %1 %2").arg(flag, encryption) : before);
        // Whatever the outcome, the stored password is never touched by a save.
        QVERIFY(WalletSecuritySettings::verifyTransferPassword(kPassword));
    }

    // Each change that needs the current transfer password, cancelled or refused at that prompt, with the
    // form edited beforehand: the screen must show what is stored (and what sends and unlocking go by), not
    // the edits it did not store.
    void unauthorizedChangeShowsWhatIsSaved_data()
    {
        // Each row gives the stored flags, the checks unticked on the form before the click, the
        // single scripted answer and the expected dialogs.
        QTest::addColumn<QString>("action"); // the button: "save", "set" or "clear"
        QTest::addColumn<bool>("storedRequire");
        QTest::addColumn<bool>("storedEncryption");
        QTest::addColumn<QString>("untick"); // the checks switched off on the form: "require", "encrypt" or both
        QTest::addColumn<QString>("answer"); // "<cancel>", or a password that is refused
        QTest::addColumn<QStringList>("seen");

        const QString wrong = QStringLiteral("correct horsE");
        // Each row unticks only protections that are stored on, and "set" and "clear" rows untick
        // too, so the refusal must undo those edits.
        QTest::newRow("save, send protection off: cancelled") << "save" << true << false << "require"
                                                              << "<cancel>" << QStringList { kCurrentForSave };
        QTest::newRow("save, send protection off: wrong password")
            << "save" << true << false << "require" << wrong << QStringList { kCurrentForSave, kAuthorizationFailed };
        QTest::newRow("save, encryption off: cancelled") << "save" << false << true << "encrypt"
                                                         << "<cancel>" << QStringList { kCurrentForSave };
        QTest::newRow("save, encryption off: wrong password")
            << "save" << false << true << "encrypt" << wrong << QStringList { kCurrentForSave, kAuthorizationFailed };
        QTest::newRow("save, one of two off: cancelled") << "save" << true << true << "encrypt"
                                                         << "<cancel>" << QStringList { kCurrentForSave };
        QTest::newRow("save, both off: empty password") << "save" << true << true << "require encrypt"
                                                        << "" << QStringList { kCurrentForSave, kAuthorizationFailed };
        QTest::newRow("new password: cancelled at the current one") << "set" << true << true << "require encrypt"
                                                                    << "<cancel>" << QStringList { kCurrentForSet };
        QTest::newRow("new password: wrong current one")
            << "set" << true << false << "require" << wrong << QStringList { kCurrentForSet, kAuthorizationFailed };
        QTest::newRow("clear: cancelled") << "clear" << true << true << "require encrypt"
                                          << "<cancel>" << QStringList { kCurrentForClear };
        QTest::newRow("clear: wrong password")
            << "clear" << false << true << "encrypt" << wrong << QStringList { kCurrentForClear, kAuthorizationFailed };
    }

    void unauthorizedChangeShowsWhatIsSaved()
    {
        QFETCH(QString, action);
        QFETCH(bool, storedRequire);
        QFETCH(bool, storedEncryption);
        QFETCH(QString, untick);
        QFETCH(QString, answer);
        QFETCH(QStringList, seen);

        storeKnownPassword(storedRequire, storedEncryption);
        QSettings settings;
        settings.setValue(key(SettingsStore::kExplorerUrlKey), QStringLiteral("https://explorer.example/"));
        settings.setValue(key(SettingsStore::kPollIntervalKey), 15000);
        settings.setValue(key(SettingsStore::kTimeoutKey), 4000);
        settings.sync();
        const QString before = storedForm();

        SettingsWidget widget(QStringLiteral("/data/wallets.json"), QStringLiteral("/data"));
        QSignalSpy applied(&widget, &SettingsWidget::settingsApplied);
        // Snapshot of the screen as loaded from the store. Both the typed edits and the unticked
        // checks must be gone again after the refusal.
        const QString saved = screen(widget);
        QCOMPARE(form(widget),
            QStringLiteral("'https://explorer.example/' 15000 4000 %1 %2")
                .arg(storedRequire ? "require" : "-", storedEncryption ? "encrypt" : "-"));

        child<QLineEdit>(widget, "explorerEdit")->setText(QStringLiteral("https://other.example/"));
        child<QSpinBox>(widget, "pollIntervalSpin")->setValue(30000);
        child<QSpinBox>(widget, "timeoutSpin")->setValue(2000);
        if (untick.contains(QLatin1String("require")))
            child<QCheckBox>(widget, "requireTransferPasswordCheck")->setChecked(false);
        if (untick.contains(QLatin1String("encrypt")))
            child<QCheckBox>(widget, "walletEncryptionCheck")->setChecked(false);
        {
            // Only one answer is given. In a wrong-password row the authorization box comes next
            // and takes Ok, and no later prompt follows.
            DialogScript script({ answer });
            click(widget, buttonFor(action));
            QCOMPARE(script.seen(), seen);
        }

        // After the refusal the explorer, poll and timeout edits are undone as well as the checks,
        // so the screen shows the stored values.
        QCOMPARE(screen(widget), saved);
        QCOMPARE(storedForm(), before);
        QVERIFY(WalletSecuritySettings::verifyTransferPassword(kPassword));
        QCOMPARE(applied.count(), 0);
        // The checks show what the send gate and the store's lock go by.
        QCOMPARE(
            child<QCheckBox>(widget, "requireTransferPasswordCheck")->isChecked(), TransferPasswordGate::required());
        // The encryption check must match the stored setting as WalletSecuritySettings reports it.
        QCOMPARE(child<QCheckBox>(widget, "walletEncryptionCheck")->isChecked(),
            WalletSecuritySettings::walletEncryptionEnabled());
    }

    // The screen may be destroyed while the prompt for the current password waits (the prompt goes with it):
    // the flow must end without touching the screen, and store nothing.
    void screenGoneAtThePromptIsLeftAlone_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("save") << "save";
        QTest::newRow("new password") << "set";
        QTest::newRow("clear") << "clear";
    }

    void screenGoneAtThePromptIsLeftAlone()
    {
        QFETCH(QString, action);

        // Both protections on and require unticked below, so every action, save included, has to
        // ask for the current password first.
        storeKnownPassword(true, true);
        const QString before = storedForm();
        // Allocated on the heap and watched through QPointer, so the test can delete the screen
        // while its prompt is open and then detect that it is gone.
        QPointer<SettingsWidget> widget = new SettingsWidget(QString(), QString());
        child<QCheckBox>(*widget, "requireTransferPasswordCheck")->setChecked(false);
        bool prompted = false;
        ModalDriver::onNextModal(
            [&widget, &prompted](QWidget* modal) {
                // The prompt is recorded and the screen is deleted while that prompt is still
                // open.
                prompted = qobject_cast<QInputDialog*>(modal) != nullptr;
                delete widget.data();
            },
            kWatchMs);
        // The reference is taken before the click. The flow returns only after the prompt has
        // closed, and by then the screen is already destroyed.
        click(*widget, buttonFor(action));
        // A prompt that never came must not leave the watch to another test's window.
        ModalDriver::cancelPending();
        // The pointer is null only if the callback deleted the screen. If the prompt never came
        // the screen still exists and is deleted next, and deleting a null pointer does nothing.
        const bool gone = widget.isNull();
        delete widget.data();

        QVERIFY(prompted);
        QVERIFY(gone);
        QCOMPARE(storedForm(), before);
        QVERIFY(WalletSecuritySettings::verifyTransferPassword(kPassword));
    }

    void restoreDefaultsStoresNothing()
    {
        storeKnownPassword(true, true);
        QSettings settings;
        settings.setValue(key(SettingsStore::kExplorerUrlKey), QStringLiteral("https://explorer.example/"));
        settings.setValue(key(SettingsStore::kPollIntervalKey), 15000);
        settings.setValue(key(SettingsStore::kTimeoutKey), 4000);
        settings.sync();
        const QString stored = storedForm();

        auto widget = std::make_unique<SettingsWidget>(QString(), QString());
        QSignalSpy applied(widget.get(), &SettingsWidget::settingsApplied);
        // Restore Defaults resets only the form and the view, so the store keeps the seeded
        // values.
        click(*widget, "defaultsButton");
        QCOMPARE(form(*widget), QStringLiteral("'' 5000 8000 - -"));
        QVERIFY(child<QPlainTextEdit>(*widget, "effectiveConfigView")
                    ->toPlainText()
                    .contains(QStringLiteral("\"pollIntervalMs\": 5000,")));
        QCOMPARE(storedForm(), stored);
        QCOMPARE(applied.count(), 0);

        // A new screen loads from the store, which proves the defaults were never written.
        widget = std::make_unique<SettingsWidget>(QString(), QString());
        QCOMPARE(form(*widget), QStringLiteral("'https://explorer.example/' 15000 4000 require encrypt"));
    }

    void importFillsTheFormOnly_data()
    {
        QTest::addColumn<bool>("password");
        QTest::addColumn<QString>("imported");
        // The file turns both protections on, and the form accepts that only when a password
        // exists. Its rpcUrl must be ignored.
        QTest::newRow("with a password, the checks come in")
            << true << "'https://imp.example' 30000 2000 require encrypt";
        QTest::newRow("without one, they stay off") << false << "'https://imp.example' 30000 2000 - -";
    }

    void importFillsTheFormOnly()
    {
        QFETCH(bool, password);
        QFETCH(QString, imported);

        // The flags are stored off, so any "require encrypt" in the form can only have come from
        // the file.
        if (password)
            storeKnownPassword(false, false);
        const QString path = m_files.filePath(QStringLiteral("import.json"));
        const QByteArray file
            = "{\"explorerUrl\": \"https://imp.example\", \"pollIntervalMs\": 30000, \"timeoutMs\": 2000,"
              "\"requireTransferPasswordForSend\": true, \"walletEncryptionEnabled\": true, \"rpcUrl\": "
              "\"https://o/rpc\"}";
        QVERIFY(writeFile(path, file));
        SettingsWidget widget { QString(), QString() };
        QSignalSpy applied(&widget, &SettingsWidget::settingsApplied);
        const QString before = storedForm();

        QString dialog;
        answerFileDialog(path, &dialog);
        {
            DialogScript script;
            click(widget, "importButton");
            QCOMPARE(script.seen(), QStringList());
        }
        // The import dialog opens at the home directory, proposes no file name and filters on JSON
        // files.
        QCOMPARE(dialog, QStringLiteral("Import Settings | %1 |  | JSON Files (*.json)").arg(QDir::homePath()));
        QCOMPARE(form(widget), imported);
        // The imported rpcUrl is ignored, and the view keeps the canonical endpoint.
        QVERIFY(child<QPlainTextEdit>(widget, "effectiveConfigView")
                    ->toPlainText()
                    .contains(QStringLiteral("\"rpcUrl\": \"%1\",").arg(RpcSettings::canonicalRpcUrl())));
        QCOMPARE(storedForm(), before);
        QCOMPARE(applied.count(), 0);

        // A later save stores the imported values. The flags are saved as on only in the row that
        // has a password.
        click(widget, "saveButton");
        QCOMPARE(applied.count(), 1);
        QCOMPARE(storedForm(),
            QStringLiteral("'https://imp.example' 30000 2000 %1").arg(password ? "true true" : "false false"));
    }

    void refusedImportChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("box");
        QTest::newRow("not JSON") << QByteArray("explorerUrl = x")
                                  << "Import Failed: The selected file is not valid JSON.";
        // A number given as a JSON string is refused, not converted. The box text names the key
        // and its range.
        QTest::newRow("interval given as text")
            << QByteArray("{\"explorerUrl\": \"https://imp.example\", \"pollIntervalMs\": \"30000\"}")
            << "Import Failed: The setting \"pollIntervalMs\" must be a whole number from 1000 to 600000.";
        // 120001 is one above the timeout's upper bound. An import refuses it, while a stored
        // value out of range is clamped on load.
        QTest::newRow("timeout beyond its range")
            << QByteArray("{\"timeoutMs\": 120001}")
            << "Import Failed: The setting \"timeoutMs\" must be a whole number from 1000 to 120000.";
    }

    void refusedImportChangesNothing()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, box);

        const QString path = m_files.filePath(QStringLiteral("refused.json"));
        QVERIFY(writeFile(path, file));
        SettingsWidget widget { QString(), QString() };
        // An unsaved edit made before the import. The refused import must leave it in place, so
        // the form is not reloaded from the store.
        child<QSpinBox>(widget, "pollIntervalSpin")->setValue(7000);
        const QString config = child<QPlainTextEdit>(widget, "effectiveConfigView")->toPlainText();

        QString dialog;
        answerFileDialog(path, &dialog);
        {
            DialogScript script;
            click(widget, "importButton");
            QCOMPARE(script.seen(), QStringList({ box }));
        }
        QCOMPARE(form(widget), QStringLiteral("'' 7000 8000 - -"));
        QCOMPARE(child<QPlainTextEdit>(widget, "effectiveConfigView")->toPlainText(), config);
        QCOMPARE(QSettings().allKeys(), QStringList());
    }

    void exportThenImportRestoresTheForm()
    {
        storeKnownPassword(false, false);
        SettingsWidget widget(QStringLiteral("/data/wallets.json"), QStringLiteral("/data"));
        child<QLineEdit>(widget, "explorerEdit")->setText(QStringLiteral(" https://explorer.example/ "));
        child<QSpinBox>(widget, "pollIntervalSpin")->setValue(12000);
        child<QSpinBox>(widget, "timeoutSpin")->setValue(6000);
        child<QCheckBox>(widget, "requireTransferPasswordCheck")->setChecked(true);
        child<QCheckBox>(widget, "walletEncryptionCheck")->setChecked(true);

        const QString path = m_files.filePath(QStringLiteral("exported.json"));
        QString dialog;
        answerFileDialog(path, &dialog);
        {
            DialogScript script;
            click(widget, "exportButton");
            QCOMPARE(script.seen(), QStringList());
        }
        QCOMPARE(dialog,
            QStringLiteral("Export Settings | %1 | solvane-wallet-settings.json | JSON Files (*.json)")
                .arg(QDir::homePath()));
        // The exported bytes are exactly the text of the effective config view.
        const QByteArray bytes = readFile(path);
        QCOMPARE(QString::fromUtf8(bytes), child<QPlainTextEdit>(widget, "effectiveConfigView")->toPlainText());
        // None of the stored secrets, and no key naming them, may appear in the export.
        for (const char* secret : { kSaltBase64, kPasswordVerifier, "transferPassword", "Salt", "Hash" })
            QVERIFY2(!bytes.contains(secret), secret);

        click(widget, "defaultsButton");
        answerFileDialog(path, &dialog);
        click(widget, "importButton");
        // Importing the export restores every field, with the explorer already trimmed when it was
        // exported.
        QCOMPARE(form(widget), QStringLiteral("'https://explorer.example/' 12000 6000 require encrypt"));
        // Nothing on this screen was saved, so only the two flags written by storeKnownPassword
        // exist in the store.
        QCOMPARE(storedForm(), QStringLiteral("'<none>' <none> <none> false false"));
    }

    void failedExportSaysSo_data()
    {
        QTest::addColumn<bool>("blockWrites");
        QTest::newRow("directory missing") << false;
        QTest::newRow("write fails, the old file survives") << true;
    }

    void failedExportSaysSo()
    {
        QFETCH(bool, blockWrites);

        // The default row points into a directory that does not exist. The blocking row writes an
        // existing file first, which raises the replace question.
        QString path = m_files.filePath(QStringLiteral("no-such-dir/settings.json"));
        if (blockWrites) {
            path = m_files.filePath(QStringLiteral("kept.json"));
            QVERIFY(writeFile(path, "{\"explorerUrl\": \"old\"}\n"));
        }
        SettingsWidget widget { QString(), QString() };
        QString dialog;
        QStringList seen;
        answerFileDialog(path, &dialog);
        {
            DialogScript script;
            std::unique_ptr<FileWriteBlock> block;
            if (blockWrites) {
                // The block is created inside the script scope and released right after the click,
                // so only the export runs under the limit.
                block = std::make_unique<FileWriteBlock>();
                QVERIFY(block->isActive());
            }
            click(widget, "exportButton");
            block.reset();
            seen = script.seen();
        }
        QStringList expected { "Export Failed: Unable to write the selected settings file." };
        // The replace question comes from the file dialog before the widget writes. DialogScript
        // answers it with Yes and records it.
        if (blockWrites)
            expected.prepend(QStringLiteral("Export Settings: kept.json already exists.\nDo you want to replace it?"));
        QCOMPARE(seen, expected);
        // A refused write must leave the earlier file byte for byte, and the missing directory
        // must not be created with a file in it.
        if (blockWrites)
            QCOMPARE(readFile(path), QByteArray("{\"explorerUrl\": \"old\"}\n"));
        else
            QVERIFY(!QFile::exists(path));
    }

    void failedSettingsWriteChangesNothing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("seen");

        // Each row pairs a screen action with the prompts that lead to its write and with the
        // error box shown once the store write fails.
        const QString setFailed = QStringLiteral("Password Error: Failed to save transfer password.");
        QTest::newRow("save") << "save" << false << QStringList()
                              << QStringList { "Save Failed: Failed to save settings." };
        QTest::newRow("save switching a protection off")
            << "save" << true << QStringList { kPassword }
            << QStringList { kCurrentForSave, "Save Failed: Failed to save settings." };
        QTest::newRow("set") << "set" << false << QStringList { "new password", "new password" }
                             << QStringList { kSetPrompt, kConfirmPrompt, setFailed };
        QTest::newRow("replace") << "set" << true << QStringList { kPassword, "new password", "new password" }
                                 << QStringList { kCurrentForSet, kSetPrompt, kConfirmPrompt, setFailed };
        QTest::newRow("clear") << "clear" << true << QStringList { kPassword }
                               << QStringList { kCurrentForClear,
                                      "Password Error: Failed to clear transfer password." };
    }

    void failedSettingsWriteChangesNothing()
    {
        QFETCH(QString, action);
        QFETCH(bool, existing);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, seen);

        if (existing)
            storeKnownPassword(true, true);
        QSettings settings;
        settings.setValue(key(SettingsStore::kPollIntervalKey), 15000);
        settings.sync();
        // The on-disk path of the default store. Its bytes are read now so the test can check that
        // the blocked action left the file unchanged.
        const QString file = settings.fileName();
        const QByteArray bytes = readFile(file);
        const QString before = storedForm();

        SettingsWidget widget { QString(), QString() };
        QSignalSpy applied(&widget, &SettingsWidget::settingsApplied);
        child<QSpinBox>(widget, "pollIntervalSpin")->setValue(30000);
        // With both protections stored on, unticking require makes the save rows ask for the
        // current password before writing.
        if (existing)
            child<QCheckBox>(widget, "requireTransferPasswordCheck")->setChecked(false);
        const QString formBefore = form(widget);
        QStringList shown;
        {
            DialogScript script(entries);
            // Declared after the script so it is destroyed first: writes work again before the
            // script stops answering.
            FileWriteBlock block;
            QVERIFY(block.isActive());
            click(widget, buttonFor(action));
            shown = script.seen();
        }
        QCOMPARE(readFile(file), bytes);
        QCOMPARE(shown, seen);
        QCOMPARE(applied.count(), 0);
        // What the rest of the process reads is still what the file holds.
        QCOMPARE(storedForm(), before);
        QCOMPARE(WalletSecuritySettings::hasTransferPassword(), existing);
        if (existing)
            QVERIFY(WalletSecuritySettings::verifyTransferPassword(kPassword));
        QCOMPARE(child<QLabel>(widget, "securityStatusLabel")->text(),
            existing ? QStringLiteral("Transfer password: configured")
                     : QStringLiteral("Transfer password: not configured"));
        // A failed write keeps the user's edits on the form, unlike a refused authorization, which
        // reverts to the stored values.
        QCOMPARE(form(widget), formBefore);
    }

    void saveReconfiguresTheWallet()
    {
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        storeKnownPassword(false, false);
        SolvaneRpcClient client;
        // Port 9 on the loopback address with retries off, so any RPC traffic from the wallet
        // fails at once. The save must still replace this endpoint with the canonical one.
        client.setEndpoint(QStringLiteral("http://127.0.0.1:9/rpc"));
        client.setRetryPolicy(0, 0);
        WalletEngine engine(&client);
        QVERIFY(fixture.open(engine));
        QVERIFY(!engine.isLocked());
        // The settings screen is found as a child of the wallet widget, which passes it the
        // fixture's wallet file and data directory.
        WalletWidget wallet(&engine, &client, nullptr, nullptr);

        auto* settings = wallet.findChild<SettingsWidget*>();
        QVERIFY(settings);
        QCOMPARE(child<QLabel>(*settings, "walletFileLabel")->text(), fixture.walletsPath());
        QCOMPARE(child<QLabel>(*settings, "dataDirLabel")->text(), fixture.dataDir());
        child<QLineEdit>(*settings, "explorerEdit")->setText(QStringLiteral(" https://explorer.example/ "));
        child<QSpinBox>(*settings, "pollIntervalSpin")->setValue(10000);
        child<QSpinBox>(*settings, "timeoutSpin")->setValue(4000);
        // Encryption is ticked while a password exists and send protection stays off, so the save
        // is not checked against a current password.
        child<QCheckBox>(*settings, "walletEncryptionCheck")->setChecked(true);
        {
            DialogScript script;
            click(*settings, "saveButton");
            QCOMPARE(script.seen(), QStringList());
        }

        // The save replaces the client's endpoint with the canonical URL and applies the new
        // timeout.
        QCOMPARE(client.endpointUrl().toString(), RpcSettings::canonicalRpcUrl());
        QCOMPARE(client.timeoutMs(), 4000);
        QCOMPARE(engine.balanceTracker()->pollingInterval(), 10000);
        // Turning on encryption locks the open wallet store at once, and the wallet's status label
        // says so.
        QVERIFY(engine.isLocked());
        QCOMPARE(child<QLabel>(wallet, "walletStatusLabel")->text(), QStringLiteral("Wallet store locked"));

        // The next bridge request carries the saved explorer URL and the canonical endpoint.
        fixture.takeRunnerSettings();
        // Requests made while opening the fixture were taken just before, so the requests taken
        // next come from this unlock alone.
        QVERIFY2(engine.unlockWallet(kPassword), qPrintable(engine.lastError()));
        const QList<QJsonObject> requests = fixture.takeRunnerSettings();
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.last().value(QStringLiteral("explorer_url")).toString(),
            QStringLiteral("https://explorer.example/"));
        // The request carries the explorer URL trimmed as saved, and the canonical RPC URL in
        // place of the test endpoint.
        QCOMPARE(requests.last().value(QStringLiteral("rpc_url")).toString(), RpcSettings::canonicalRpcUrl());
    }
};

SOLVANE_TEST(TestSettingsWidget)
#include "TestSettingsWidget.moc"
