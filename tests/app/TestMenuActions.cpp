/*
 * Runs the wallet's menu actions against a real wallet engine and store, one scripted scenario per
 * data row. Each case gets a fresh temporary data directory that the wallet finds through an
 * environment variable. A case writes a wallets.json there, builds a MenuWindow (or goes through
 * the full walletMain start-up), and triggers an action by its object name. A ModalDriver answers
 * each dialog from a word list and returns a transcript of what was shown. Expected transcripts
 * carry placeholders that fill replaces with the home, data, backup and temporary paths. After the
 * action, each case checks the store bytes, any backups, file modes and stored settings; init and
 * cleanup reset the data-directory and encryption settings around every case.
 */
#include "ModalDriver.h"
#include "TestRegistry.h"

#include "app/DataDirManager.h"
#include "app/MenuActions.h"
#include "app/WalletMain.h"
#include "node/RpcSettings.h"
#include "ui/WalletWidget.h"
#include "wallet/WalletEngine.h"
#include "wallet/WalletSecuritySettings.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <sys/stat.h>

namespace {
// Time the runWallet guard waits for an action that is expected to end the wallet's event loop
// itself.
const int kGuardMs = 60000;

// Expected transcript entries have the form "Title: text"; the dialog entries give a title, a
// starting path and a filter, with placeholders that fill resolves before comparing.
const char kImportWarning[]
    = "Import Wallets: wallets.json contains private keys.\n\nImporting will add or replace wallet data in your "
      "Solvane Wallet data directory.\nAn automatic backup is created when wallets already exist.\n\nContinue?";
const char kImportDialog[]
    = "[dialog] Select wallets.json to import | %H | Wallet Files (wallets.json *.json);;All Files (*)";
const char kConflict[] = "Wallets Already Exist: A wallets.json file already exists in your wallet data directory. / "
                         "How would you like to proceed?";
const char kExportWarning[]
    = "Export Wallets: wallets.json contains private keys that control your funds.\n\nOnly export it to secure "
      "storage that you control.\nNever share it or upload it to cloud services.\n\nContinue?";
const char kExportDialog[]
    = "[dialog] Export wallets.json | %H/wallets.json | Wallet Files (wallets.json *.json);;All Files (*)";
const char kChooseDialog[] = "[dialog] Choose Data Directory | %D";

// The address doubles as the wallet id, and the key fields are fixed hex, so two entries differ
// only by address and label.
QJsonObject walletEntry(const QString& address, const QString& label)
{
    return QJsonObject { { QStringLiteral("wallet_id"), address }, { QStringLiteral("label"), label },
        { QStringLiteral("address"), address }, { QStringLiteral("public_key_hex"), QStringLiteral("ab01") },
        { QStringLiteral("secret_key_hex"), QStringLiteral("cd02") },
        { QStringLiteral("created_at"), QStringLiteral("2026-01-02T03:04:05Z") } };
}

// Defaults to version 2, which the wallet reads; the tests pass 99 to get a store the wallet
// refuses as written by a newer version.
QByteArray storeJson(const QJsonArray& wallets, int version = 2)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("format"), QStringLiteral("solvane.wallets") },
                             { QStringLiteral("version"), version }, { QStringLiteral("default"), QJsonValue() },
                             { QStringLiteral("created_at"), QStringLiteral("2026-01-02T03:04:05Z") },
                             { QStringLiteral("updated_at"), QStringLiteral("2026-01-02T03:04:05Z") },
                             { QStringLiteral("wallets"), wallets } })
        .toJson();
}

const QString kAlpha = QStringLiteral("slvn1qalphaqqqqqqqqqq");
const QString kBeta = QStringLiteral("slvn1qbetaqqqqqqqqqqq");

// Returns empty bytes when the file cannot be opened, so a missing file compares equal to an empty
// read taken earlier.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened and every byte was written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Keeps the permission, setuid, setgid and sticky bits; returns -1 when stat fails, so a missing
// file never matches 0600.
int modeOf(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// Skips hidden top-level windows, so only the window the wallet has shown is returned.
QMainWindow* findMainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(w); window && window->isVisible())
            return window;
    }
    return nullptr;
}

// Finds the column by its header text rather than its position. If no header reads "Label", the
// column stays -1, item returns null, and every row gives an empty string. A missing table returns
// a marker entry so the comparison fails with a readable list.
QStringList accountLabels(QMainWindow* window)
{
    auto* table = window->findChild<QTableWidget*>(QStringLiteral("accountsTable"));
    if (!table)
        return { QStringLiteral("<no accounts table>") };
    int labelColumn = -1;
    for (int column = 0; column < table->columnCount(); ++column) {
        if (table->horizontalHeaderItem(column) && table->horizontalHeaderItem(column)->text() == "Label")
            labelColumn = column;
    }
    QStringList labels;
    for (int row = 0; row < table->rowCount(); ++row)
        labels << (table->item(row, labelColumn) ? table->item(row, labelColumn)->text() : QString());
    return labels;
}

// Runs the wallet until the scenario has run on its shown window. The scenario returns whether the test
// ends the event loop; otherwise the action must have ended it (a guard ends it after kGuardMs and says so).
int runWallet(const std::function<bool(QMainWindow*)>& scenario, bool* guardFired = nullptr)
{
    // Tells whether the scenario ever ran, so a window that never appeared is reported after
    // walletMain returns.
    bool ran = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        QMainWindow* window = findMainWindow();
        // Waits until start-up dialogs are gone, so the scenario's own ModalDriver meets only the
        // dialogs its action opens.
        if (!window || QApplication::activeModalWidget())
            return;
        // Stopping before the scenario runs keeps it from running a second time while it is still
        // inside its own dialogs.
        poll.stop();
        ran = true;
        if (scenario(window))
            QCoreApplication::quit();
        else
            QTimer::singleShot(kGuardMs, window, [guardFired] {
                if (guardFired)
                    *guardFired = true;
                QCoreApplication::quit();
            });
    });
    poll.start(20);
    // walletMain gets a writable argv holding just a program name; arg0 outlives the call because
    // argv points into it.
    QByteArray arg0("solvane-wallet");
    char* argv[] = { arg0.data(), nullptr };
    int argc = 1;
    // Runs the wallet's own start-up and event loop; the polling timer fires inside that loop.
    const int code = walletMain(argc, argv);
    if (!ran)
        qWarning() << "the wallet window never showed";
    return code;
}

// Triggers the action found by its object name with the script answering its dialogues: the script's words,
// and "password:<text>" or "password-cancel" for the wallet-password prompt.
QStringList runAction(QMainWindow* window, const char* actionName, const QStringList& answers)
{
    // A missing action returns a marker entry instead of a transcript, so the caller's comparison
    // shows the name.
    auto* action = window->findChild<QAction*>(QString::fromLatin1(actionName));
    if (!action)
        return { QStringLiteral("<no action %1>").arg(QString::fromLatin1(actionName)) };
    ModalDriver script;
    for (const QString& word : answers) {
        // Plain words go to the driver's built-in answers; words starting with "password" get a
        // handler of their own for the password prompt.
        if (!word.startsWith(QLatin1String("password"))) {
            script.answer(word);
            continue;
        }
        script.then(
            [word](QWidget* modal) {
                auto* prompt = qobject_cast<QInputDialog*>(modal);
                // Closing a modal that is not an input dialog, or a prompt the row wants
                // cancelled, takes the same path as the user dismissing it.
                if (!prompt || word == QLatin1String("password-cancel")) {
                    modal->close();
                    return;
                }
                // Takes only the field after the first colon: "password:not it" enters "not it".
                prompt->setTextValue(word.section(QLatin1Char(':'), 1));
                prompt->accept();
            },
            word);
    }
    // trigger runs the action synchronously; any dialogs it opens are answered by the script
    // before it returns.
    action->trigger();
    QStringList seen = script.transcript();
    // Leftover answers are added to the transcript, so a dialog that never opened shows up as a
    // mismatch in the comparison.
    if (!script.pending().isEmpty())
        seen << QStringLiteral("<unused answers: %1>").arg(script.pending().join(QStringLiteral(", ")));
    return seen;
}

// The main window with its menu bar over a real engine and wallet widget, without a node client: each case
// builds its own in milliseconds.
class MenuWindow
{
public:
    // Opens the store in the data directory that DataDirManager resolves from the environment
    // variable set in init.
    MenuWindow()
        : m_engine(nullptr)
    {
        m_opened = m_engine.openWallet(m_dataDirs.getWalletsFilePath());
        if (!m_opened)
            qWarning() << "opening the store failed:" << m_engine.lastError();
        // Null arguments leave the widget without the other collaborators, such as the node
        // client.
        m_widget = new WalletWidget(&m_engine, nullptr, nullptr, nullptr, &m_window);
        m_window.setCentralWidget(m_widget);
        (new MenuActions(&m_window, &m_dataDirs, &m_engine, m_widget))->buildMenuBar();
        m_window.show();
    }

    // Members are destroyed in reverse order, so m_engine would go before m_window deletes its
    // child widget; deleting the widget first keeps it from outliving the engine.
    ~MenuWindow()
    {
        // The screens go before the engine they call.
        delete m_widget;
    }

    bool isOpened() const { return m_opened; }
    QMainWindow* window() { return &m_window; }
    WalletEngine* engine() { return &m_engine; }

private:
    // Declared before m_engine so it is built first, because the constructor asks it for the store
    // path.
    DataDirManager m_dataDirs;
    QMainWindow m_window;
    WalletEngine m_engine;
    WalletWidget* m_widget = nullptr;
    bool m_opened = false;
};

// A transfer password in the user settings, with wallet encryption on: the store opens locked.
void setWalletEncryption(const QString& password)
{
    // Sixteen bytes of salt. The verifier is derived from the password and salt just as the wallet
    // would derive it. sync makes the values visible to the wallet's own QSettings reads before
    // the window opens.
    const QByteArray salt("menu-test-salt16");
    QSettings settings;
    settings.setValue(
        QLatin1String(WalletSecuritySettings::kTransferPasswordSaltKey), QString::fromLatin1(salt.toBase64()));
    settings.setValue(QLatin1String(WalletSecuritySettings::kTransferPasswordHashKey),
        QString::fromLatin1(WalletSecuritySettings::deriveVerifier(password, salt).toHex()));
    settings.setValue(QLatin1String(WalletSecuritySettings::kWalletEncryptionEnabledKey), true);
    settings.sync();
}

void clearWalletEncryption()
{
    QSettings settings;
    // Run by cleanup so that a case that turned encryption on does not leave it on for later
    // cases.
    settings.remove(QStringLiteral("WalletQt/security"));
    settings.sync();
}

QStringList backupsIn(const QString& dir)
{
    // Matches the backup names the wallet writes next to the store; the tests expect at most one
    // per case.
    return QDir(dir).entryList({ QStringLiteral("wallets.json.bak.*") }, QDir::Files);
}
} // namespace

// Records the URLs the desktop would have opened.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // Every URL the desktop was asked to open, in order.
    QList<QUrl> urls;

public Q_SLOTS:
    // Registered by its slot name as the handler for file URLs, so QDesktopServices calls it
    // instead of starting a file manager.
    void open(const QUrl& url) { urls << url; }
};

class TestMenuActions : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir* m_tmp = nullptr;
    QString m_dataDir;

    // %D is replaced before %T. The data directory lies inside the temporary directory, so it is
    // already expanded as a whole by the time %T is replaced. %B becomes empty when no backup
    // exists.
    QString fill(QString text, const QString& backup = QString()) const
    {
        return text.replace(QStringLiteral("%H"), QDir::homePath())
            .replace(QStringLiteral("%D"), m_dataDir)
            .replace(QStringLiteral("%B"), backup)
            .replace(QStringLiteral("%T"), m_tmp->path());
    }

    QStringList fill(const QStringList& texts, const QString& backup = QString()) const
    {
        QStringList filled;
        for (const QString& text : texts)
            filled << fill(text, backup);
        return filled;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Paths given at build time that the wallet reads from the environment to find its
        // repository and Python interpreter.
        qputenv("SOLVANE_REPO_ROOT", QByteArrayLiteral(SOLVANE_SOURCE_DIR));
        qputenv("SOLVANE_WALLET_PYTHON", QByteArrayLiteral(SOLVANE_PYTHON));
        // These names choose the settings store, so QSettings here reads and writes the same
        // values as the wallet code in this process.
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
    }

    void init()
    {
        // A fresh directory per case. cleanup deletes it, and QTemporaryDir removes its files with
        // it.
        m_tmp = new QTemporaryDir;
        QVERIFY(m_tmp->isValid());
        m_dataDir = m_tmp->filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(m_dataDir));
        qputenv("SOLVANE_WALLET_DATA_DIR", m_dataDir.toLocal8Bit());
        // Removes any stored custom path so the environment variable alone decides the data
        // directory.
        QSettings().remove(QStringLiteral("dataDir/customPath"));
    }

    void cleanup()
    {
        clearWalletEncryption();
        QSettings().remove(QStringLiteral("dataDir/customPath"));
        delete m_tmp;
        m_tmp = nullptr;
    }

    void importSuccessMessage_data()
    {
        QTest::addColumn<int>("imported");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<QString>("backup");
        QTest::addColumn<QString>("message");
        // An empty backup path leaves out the backup line, and zero skipped leaves out the
        // duplicates line.
        QTest::newRow("first import") << 3 << 0 << ""
                                      << "Successfully imported 3 wallet(s).";
        QTest::newRow("merge without duplicates")
            << 1 << 0 << "/d/wallets.json.bak.x"
            << "Successfully imported 1 wallet(s).\n\nBackup created:\n/d/wallets.json.bak.x";
        QTest::newRow("merge with duplicates") << 0 << 2 << "/d/b"
                                               << "Successfully imported 0 wallet(s).\n2 duplicate(s) skipped.\n\n"
                                                  "Backup created:\n/d/b";
        QTest::newRow("merge without a backup") << 1 << 1 << ""
                                                << "Successfully imported 1 wallet(s).\n1 duplicate(s) skipped.";
    }

    void importSuccessMessage()
    {
        QFETCH(int, imported);
        QFETCH(int, skipped);
        QFETCH(QString, backup);
        QFETCH(QString, message);
        WalletImportResult result;
        result.success = true;
        result.importedCount = imported;
        result.duplicatesSkipped = skipped;
        result.backupPath = backup;
        QCOMPARE(MenuActions::importSuccessMessage(result), message);
    }

    void importFromTheFileMenu_data()
    {
        QTest::addColumn<bool>("removeStore");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("labels");

        // Alpha's address in upper case with a new label. Merge counts it as a duplicate of the
        // stored Alpha and keeps the old label, while replace keeps the new one.
        const QByteArray twoWallets = storeJson({ walletEntry(kAlpha.toUpper(), QStringLiteral("Alpha again")),
            walletEntry(kBeta, QStringLiteral("Beta")) });
        // A "file:" answer picks this path in the open dialog; the dialog starts in the home
        // directory, where the test writes the source.
        const QString file = QStringLiteral("file:%H/incoming.json");
        const QStringList confirmed { kImportWarning, kImportDialog };

        QTest::newRow("warning declined")
            << false << twoWallets << QStringList { "no" } << QStringList { kImportWarning } << QStringList { "Alpha" };
        QTest::newRow("no file chosen") << false << twoWallets << QStringList { "yes", "reject" } << confirmed
                                        << QStringList { "Alpha" };
        // Validation fails before the conflict question, so the store and its labels stay as they
        // were.
        QTest::newRow("invalid file") << false << QByteArray("{\"wallets\": []}") << QStringList { "yes", file, "ok" }
                                      << confirmed
                + QStringList { "Import Failed: Invalid wallet file:\nMissing 'version' field" }
                                      << QStringList { "Alpha" };
        // Leaving the conflict question without pressing a button cancels the import without any
        // further message.
        QTest::newRow("escape on the question") << false << twoWallets << QStringList { "yes", file, "escape" }
                                                << confirmed + QStringList { kConflict } << QStringList { "Alpha" };
        QTest::newRow("question closed") << false << twoWallets << QStringList { "yes", file, "close" }
                                         << confirmed + QStringList { kConflict } << QStringList { "Alpha" };
        QTest::newRow("merge") << false << twoWallets
                               << QStringList { "yes", file, "button:Merge (no duplicates)", "ok" }
                               << confirmed
                + QStringList { kConflict,
                      "Import Successful: Successfully imported 1 wallet(s).\n1 duplicate(s) skipped.\n\nBackup "
                      "created:\n%B" }
                               << QStringList { "Alpha", "Beta" };
        QTest::newRow("replace") << false << twoWallets
                                 << QStringList { "yes", file, "button:Replace (backup created)", "ok" }
                                 << confirmed
                + QStringList { kConflict,
                      "Import Successful: Successfully imported 2 wallet(s).\n\nBackup created:\n%B" }
                                 << QStringList { "Alpha again", "Beta" };
        // The store is removed after the window has opened it, so the import sees no file to merge
        // into: no question is asked and no backup is made.
        QTest::newRow("no store yet: no question")
            << true << twoWallets << QStringList { "yes", file, "ok" }
            << confirmed + QStringList { "Import Successful: Successfully imported 2 wallet(s)." }
            << QStringList { "Alpha again", "Beta" };
        // Written over the store, it would leave the wallet with no store it can open.
        QTest::newRow("a store the bridge cannot open") << false
                                                        << storeJson({ walletEntry(kBeta, QStringLiteral("Beta")) }, 99)
                                                        << QStringList { "yes", file, "ok" }
                                                        << confirmed
                + QStringList { "Import Failed: Invalid wallet file:\nThis wallets.json was written by a newer wallet "
                                "(store version 99); this wallet reads store versions up to 2. Update the wallet to "
                                "open it." } << QStringList { "Alpha" };
    }

    void importFromTheFileMenu()
    {
        QFETCH(bool, removeStore);
        QFETCH(QByteArray, source);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, labels);
        const QString store = m_dataDir + QStringLiteral("/wallets.json");
        const QByteArray before = storeJson({ walletEntry(kAlpha, QStringLiteral("Alpha")) });
        QVERIFY(writeFile(store, before));
        QVERIFY(writeFile(QDir::homePath() + QStringLiteral("/incoming.json"), source));

        MenuWindow menu;
        QVERIFY(menu.isOpened());
        QCOMPARE(accountLabels(menu.window()), QStringList { "Alpha" });
        // Removing the file after opening leaves the engine holding wallets that are no longer on
        // disk.
        if (removeStore)
            QVERIFY(QFile::remove(store));
        const QStringList seen = runAction(menu.window(), "importWalletsAction", fill(answers));
        const QStringList shown = accountLabels(menu.window());

        const QStringList backups = backupsIn(m_dataDir);
        // An import makes at most one backup; none for rows that stop early or find no store.
        QVERIFY(backups.size() <= 1);
        const QString backup = backups.isEmpty() ? QString() : m_dataDir + QLatin1Char('/') + backups.first();
        QCOMPARE(seen, fill(expected, backup));
        QCOMPARE(shown, labels);
        if (!backup.isEmpty()) {
            // The backup holds the store exactly as it was before, and only its owner may read it.
            QCOMPARE(readFile(backup), before);
            QCOMPARE(modeOf(backup), 0600);
        }
        // The last transcript entry decides the outcome. Any row that did not end in success must
        // leave the store byte for byte unchanged, and a successful write must leave it
        // owner-only.
        if (!expected.last().startsWith(QLatin1String("Import Successful")))
            QCOMPARE(readFile(store), before);
        else
            QCOMPARE(modeOf(store), 0600);
    }

    void exportFromTheFileMenu_data()
    {
        QTest::addColumn<bool>("removeStore");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("destination");

        QTest::newRow("warning declined") << false << QStringList { "no" } << QStringList { kExportWarning } << "";
        QTest::newRow("no file chosen") << false << QStringList { "yes", "reject" }
                                        << QStringList { kExportWarning, kExportDialog } << "";
        // With the store gone the export fails before the file dialog opens.
        QTest::newRow("no store") << true << QStringList { "yes", "ok" }
                                  << QStringList { kExportWarning, "Export Failed: Source wallet file does not exist" }
                                  << "";
        QTest::newRow("exported") << false << QStringList { "yes", "file:%T/out/copy.json", "ok" }
                                  << QStringList { kExportWarning, kExportDialog,
                                         "Export Successful: Wallet exported to:\n%T/out/copy.json\n\nKeep this file "
                                         "secure." }
                                  << "%T/out/copy.json";
        // The overwrite question is answered yes, and the export still refuses because the target
        // is the store itself.
        QTest::newRow("onto the store itself")
            << false << QStringList { "yes", "file:%D/wallets.json", "yes", "ok" }
            << QStringList { kExportWarning, kExportDialog,
                   "(rich) Export wallets.json: wallets.json already exists.\nDo you want to replace it?",
                   "Export Failed: Cannot export the wallet store onto itself; choose another destination file." }
            << "";
    }

    void exportFromTheFileMenu()
    {
        QFETCH(bool, removeStore);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, expected);
        QFETCH(QString, destination);
        const QString store = m_dataDir + QStringLiteral("/wallets.json");
        const QByteArray bytes = storeJson({ walletEntry(kAlpha, QStringLiteral("Alpha")) });
        QVERIFY(writeFile(store, bytes));
        QVERIFY(QDir().mkpath(m_tmp->filePath(QStringLiteral("out"))));

        MenuWindow menu;
        QVERIFY(menu.isOpened());
        if (removeStore)
            QVERIFY(QFile::remove(store));
        // Read after any removal, so in the "no store" row this is empty and the store check below
        // compares empty with empty.
        const QByteArray storeAtExport = readFile(store);
        const QStringList seen = runAction(menu.window(), "exportWalletsAction", fill(answers));
        QCOMPARE(seen, fill(expected));
        QCOMPARE(readFile(store), storeAtExport);
        if (!destination.isEmpty()) {
            QCOMPARE(readFile(fill(destination)), storeAtExport);
            QCOMPARE(modeOf(fill(destination)), 0600);
        }
        // QDir's default filter counts "." and "..", so an untouched folder gives 2 and a folder
        // holding the copy gives 3; this also catches stray temporary files.
        QCOMPARE(QDir(m_tmp->filePath(QStringLiteral("out"))).count(), uint(destination.isEmpty() ? 2 : 3));
    }

    // While the store is locked, the File menu hands out or replaces no key before the store is unlocked;
    // declined or wrong, nothing is written and the user is told so.
    void lockedStoreIsUnlockedFirst_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("encryption");
        // When false, the store is written as version 99, which the engine cannot open.
        QTest::addColumn<bool>("opens"); // the store opens at all
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("written");

        const QString prompt = QStringLiteral("[modal] Wallet Password");
        const QString wrong = QStringLiteral("Unlock Failed: Wallet password is incorrect.");
        const QString exportLocked = QStringLiteral("Export Failed: Wallet store is locked.");
        const QString importLocked = QStringLiteral("Import Failed: Wallet store is locked.");
        const QString exported = QStringLiteral("Export Successful: Wallet exported to:\n%T/out/copy.json\n\nKeep this "
                                                "file secure.");
        const QString imported
            = QStringLiteral("Import Successful: Successfully imported 1 wallet(s).\n\nBackup created:\n%B");
        const QStringList exporting { "yes", "file:%T/out/copy.json", "ok" };
        const QStringList importing { "yes", "file:%H/incoming.json", "button:Replace (backup created)", "ok" };
        const QStringList exportShown { kExportWarning, kExportDialog, exported };
        const QStringList importShown { kImportWarning, kImportDialog, kConflict, imported };

        // The second answer closes the locked-store message that follows the cancelled prompt.
        QTest::newRow("export, prompt declined") << "export" << true << true << QStringList { "password-cancel", "ok" }
                                                 << QStringList { prompt, exportLocked } << false;
        // Three answers: the password, the "unlock failed" box, then the "store locked" box.
        QTest::newRow("export, wrong password")
            << "export" << true << true << QStringList { "password:not it", "ok", "ok" }
            << QStringList { prompt, wrong, exportLocked } << false;
        QTest::newRow("export, unlocked with the password")
            << "export" << true << true << QStringList { "password:correct horse" } + exporting
            << QStringList { prompt } + exportShown << true;
        QTest::newRow("export, store that did not open, prompt declined")
            << "export" << true << false << QStringList { "password-cancel", "ok" }
            << QStringList { prompt, exportLocked } << false;
        // Encryption is off, but the test locks the engine, so unlocking must happen without a
        // password prompt.
        QTest::newRow("export, encryption off: unlocked without a prompt")
            << "export" << false << true << exporting << exportShown << true;
        QTest::newRow("import, prompt declined") << "import" << true << true << QStringList { "password-cancel", "ok" }
                                                 << QStringList { prompt, importLocked } << false;
        QTest::newRow("import, wrong password")
            << "import" << true << true << QStringList { "password:not it", "ok", "ok" }
            << QStringList { prompt, wrong, importLocked } << false;
        QTest::newRow("import, unlocked with the password")
            << "import" << true << true << QStringList { "password:correct horse" } + importing
            << QStringList { prompt } + importShown << true;
    }

    void lockedStoreIsUnlockedFirst()
    {
        QFETCH(QString, action);
        QFETCH(bool, encryption);
        QFETCH(bool, opens);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, expected);
        QFETCH(bool, written);
        const QString store = m_dataDir + QStringLiteral("/wallets.json");
        // Version 99 makes the store fail to open in the rows that need that.
        const QByteArray before = storeJson({ walletEntry(kAlpha, QStringLiteral("Alpha")) }, opens ? 2 : 99);
        QVERIFY(writeFile(store, before));
        QVERIFY(writeFile(QDir::homePath() + QStringLiteral("/incoming.json"),
            storeJson({ walletEntry(kBeta, QStringLiteral("Beta")) })));
        QVERIFY(QDir().mkpath(m_tmp->filePath(QStringLiteral("out"))));
        if (encryption)
            setWalletEncryption(QStringLiteral("correct horse"));

        MenuWindow menu;
        QCOMPARE(menu.isOpened(), opens);
        WalletEngine* engine = menu.engine();
        // Without encryption the store opens unlocked, so the test locks it to meet the same
        // locked start as the other rows.
        if (!encryption)
            engine->lockWallet();
        // Every row starts locked, including the store that did not open.
        QVERIFY(engine->isLocked());
        const QStringList seen = runAction(menu.window(),
            action == QLatin1String("export") ? "exportWalletsAction" : "importWalletsAction", fill(answers));
        const QStringList backups = backupsIn(m_dataDir);
        const QString backup = backups.isEmpty() ? QString() : m_dataDir + QLatin1Char('/') + backups.first();
        QCOMPARE(seen, fill(expected, backup));

        const QString copy = m_tmp->filePath(QStringLiteral("out/copy.json"));
        // Only an export that went ahead may create the copy, and only an import that went ahead
        // may change the store or leave a backup.
        QCOMPARE(QFileInfo::exists(copy), written && action == QLatin1String("export"));
        QCOMPARE(readFile(store) != before, written && action == QLatin1String("import"));
        QCOMPARE(backups.size(), written && action == QLatin1String("import") ? 1 : 0);
        if (written && action == QLatin1String("export"))
            QCOMPARE(readFile(copy), before);
    }

    void showDataDirectory_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("opened");
        QTest::newRow("open") << "open" << 1;
        QTest::newRow("cancel") << "cancel" << 0;
    }

    void showDataDirectory()
    {
        QFETCH(QString, answer);
        QFETCH(int, opened);
        UrlRecorder recorder;
        // The handler lives only for this case; it is removed right after, so other cases still
        // use the desktop's default.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        QStringList seen;
        {
            // The inner block destroys the window before the handler is removed.
            MenuWindow menu;
            seen = runAction(menu.window(), "showDataDirectoryAction", { answer });
        }
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(seen,
            fill(QStringList { "Data Directory: Current data directory:\n\n%D\n\nThis directory contains your wallet "
                               "store, local wallet database, address book, and logs.\n\nOpen this folder in the "
                               "file manager?" }));
        QCOMPARE(recorder.urls.size(), opened);
        // "open" must pass exactly the data directory, as a local file URL.
        if (opened)
            QCOMPARE(recorder.urls.first(), QUrl::fromLocalFile(m_dataDir));
    }

    void changeDataDirectory_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("changed");

        const QString question = QStringLiteral(
            "Change Data Directory: Change wallet data directory to:\n%T/new\n\nThis changes where the wallet stores "
            "wallets.json, address book data, wallet.db, and logs.\nRestart the wallet after saving the new "
            "path.\n\nCurrent directory:\n%D\n");
        QTest::newRow("no directory chosen")
            << "" << QStringList { "reject" } << QStringList { kChooseDialog } << false;
        // Choosing the directory already in use ends the action with no further dialog and no
        // change.
        QTest::newRow("the current directory")
            << "%D" << QStringList { "file:%D" } << QStringList { kChooseDialog } << false;
        // The blocked folder already has a subfolder named like the wallet's write probe, so the
        // wallet's writability check fails there.
        QTest::newRow("not writable") << "%T/blocked" << QStringList { "file:%T/blocked", "ok" }
                                      << QStringList { kChooseDialog, "Invalid Directory: Directory is not writable." }
                                      << false;
        QTest::newRow("declined") << "%T/new" << QStringList { "file:%T/new", "no" }
                                  << QStringList { kChooseDialog, question } << false;
        QTest::newRow("changed") << "%T/new" << QStringList { "file:%T/new", "yes", "ok" }
                                 << QStringList { kChooseDialog, question,
                                        "Restart Required: Data directory changed.\n\nRestart Solvane Wallet to use "
                                        "the new location." }
                                 << true;
    }

    void changeDataDirectory()
    {
        QFETCH(QString, chosen);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, expected);
        QFETCH(bool, changed);
        // Only a stored directory can be changed: the environment variable would win over it.
        qunsetenv("SOLVANE_WALLET_DATA_DIR");
        QSettings().setValue(QStringLiteral("dataDir/customPath"), m_dataDir);
        QVERIFY(QDir().mkpath(m_tmp->filePath(QStringLiteral("new"))));
        // A probe name taken by a folder: the directory cannot be written into as the wallet does.
        QVERIFY(QDir().mkpath(m_tmp->filePath(QStringLiteral("blocked/.write_test"))));

        QStringList seen;
        // A successful change must end the wallet's event loop, so it is run through walletMain,
        // where a stopped loop can be observed.
        if (changed) {
            // Through the wallet's own start-up: the change must end its event loop.
            bool guardFired = false;
            const int code = runWallet(
                [&](QMainWindow* window) {
                    seen = runAction(window, "changeDataDirectoryAction", fill(answers));
                    // Returning false leaves quitting to the action; if it does not quit, the
                    // guard does and sets guardFired.
                    return false;
                },
                &guardFired);
            QCOMPARE(code, 0);
            QVERIFY2(!guardFired, "the event loop went on after the change");
        } else {
            MenuWindow menu;
            seen = runAction(menu.window(), "changeDataDirectoryAction", fill(answers));
        }
        QCOMPARE(seen, fill(expected));
        const QString stored = QSettings().value(QStringLiteral("dataDir/customPath")).toString();
        // Only a confirmed change rewrites the stored path; every other row leaves the old one.
        QCOMPARE(stored, changed ? fill(chosen) : m_dataDir);
        if (!changed)
            return;

        // Nothing was moved; the next start prepares and opens the new place.
        QVERIFY(!QFileInfo::exists(fill(chosen) + QStringLiteral("/wallets.json")));
        QString shownDir;
        runWallet([&](QMainWindow* window) {
            const QStringList box = runAction(window, "showDataDirectoryAction", { "cancel" });
            // The box splits as title line, blank line, directory, so field 2 is the directory in
            // use after the restart.
            shownDir = box.value(0).section(QLatin1Char('\n'), 2, 2);
            return true;
        });
        QCOMPARE(shownDir, fill(chosen));
        // The second start creates the store, the log folder and the database in the new
        // directory.
        QVERIFY(QFileInfo(fill(chosen) + QStringLiteral("/wallets.json")).isFile());
        QVERIFY(QFileInfo(fill(chosen) + QStringLiteral("/logs")).isDir());
        QVERIFY(QFileInfo(fill(chosen) + QStringLiteral("/wallet.db")).isFile());
    }

    void about()
    {
        MenuWindow menu;
        const QStringList seen = runAction(menu.window(), "aboutAction", { "ok" });
        QCOMPARE(seen.size(), 1);
        const QString box = seen.first();
        // Rich-text box: the title is followed by the HTML body, checked for its heading prefix
        // and then for each required part.
        QVERIFY2(box.startsWith(QStringLiteral("(rich) About Solvane Wallet: <h2>Solvane Wallet v0.1.1</h2>")),
            qPrintable(box));
        // The endpoint part is built from RpcSettings, so the box must show the same URL the
        // settings report.
        for (const QString& part : { QStringLiteral("<p>A remote Solvane desktop wallet for mainnet accounts.</p>"),
                 QStringLiteral("<b>Default endpoint:</b> ") + RpcSettings::canonicalRpcUrl(),
                 QStringLiteral("<b>Features:</b>"),
                 QStringLiteral("<li>Canonical wallets.json account management</li>"),
                 QStringLiteral("<li>Balances, send, receive, history, and contracts over hosted RPC</li>"),
                 QStringLiteral("<li>Fast startup without running a local node</li>") })
            QVERIFY2(box.contains(part), qPrintable(part));
    }
};

SOLVANE_TEST(TestMenuActions)
#include "TestMenuActions.moc"
