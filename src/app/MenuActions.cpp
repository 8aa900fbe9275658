/*
 * Builds the main window's menu bar and runs each entry as a short modal exchange with the window
 * as parent. Import and export both follow the same order: unlock the store, confirm a warning
 * about private keys, pick a file, then hand the file work to WalletImporter or WalletExporter.
 * After an import, the engine reopens the data directory's wallets.json and the wallet widget is
 * refreshed. The Settings entries read the current folder from DataDirManager; changing it
 * validates, asks, stores the path and quits so that the next start uses it.
 */
#include "app/MenuActions.h"

#include "core/SecretWipe.h"

#include "app/DataDirManager.h"
#include "node/RpcSettings.h"
#include "ui/WalletPasswordPrompt.h"
#include "ui/WalletWidget.h"
#include "ui/common/PlainMessageBox.h"
#include "wallet/WalletEngine.h"
#include "wallet/WalletExporter.h"
#include "wallet/WalletImporter.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace {
QAction* addNamedAction(QMenu* menu, const QString& text, const char* objectName)
{
    // The object name stays the same whatever language the visible text is translated into, so the
    // action can be found by it.
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(objectName));
    return action;
}

bool confirmWarning(QWidget* parent, const QString& title, const QString& text)
{
    // No is passed as the default, so pressing Enter declines; only an explicit Yes returns true,
    // and every other answer refuses.
    return PlainMessageBox::ask(parent, QMessageBox::Warning, title, text, QMessageBox::No) == QMessageBox::Yes;
}

// The store exists already: replace it, merge into it, or leave it (Cancel, Escape and closing the box).
bool askConflictResolution(QWidget* parent, WalletImporter::ConflictResolution& resolution)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Question);
    box.setTextFormat(Qt::PlainText);
    box.setWindowTitle(QObject::tr("Wallets Already Exist"));
    box.setText(QObject::tr("A wallets.json file already exists in your wallet data directory."));
    box.setInformativeText(QObject::tr("How would you like to proceed?"));
    QPushButton* replace = box.addButton(QObject::tr("Replace (backup created)"), QMessageBox::DestructiveRole);
    replace->setObjectName(QStringLiteral("replaceButton"));
    QPushButton* merge = box.addButton(QObject::tr("Merge (no duplicates)"), QMessageBox::AcceptRole);
    merge->setObjectName(QStringLiteral("mergeButton"));
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // Cancel is both the default and the escape button, so pressing Enter at once leaves the store
    // alone as well.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // `resolution` is written only on Replace or Merge, so on false the caller's value stays as it
    // was.
    if (box.clickedButton() == replace) {
        resolution = WalletImporter::Replace;
        return true;
    }
    if (box.clickedButton() == merge) {
        resolution = WalletImporter::Merge;
        return true;
    }
    return false;
}
} // namespace

MenuActions::MenuActions(
    QMainWindow* window, DataDirManager* dataDirManager, WalletEngine* engine, WalletWidget* walletWidget)
    : QObject(window)
    , m_window(window)
    , m_dataDirManager(dataDirManager)
    , m_engine(engine)
    , m_walletWidget(walletWidget)
{
}

void MenuActions::buildMenuBar()
{
    QMenuBar* bar = m_window->menuBar();

    // Each call appends new menus to the bar, so a second call would show every menu twice.
    QMenu* fileMenu = bar->addMenu(tr("&File"));
    QMenu* walletMenu = fileMenu->addMenu(tr("&Wallet"));
    connect(addNamedAction(walletMenu, tr("&Import wallets.json..."), "importWalletsAction"), &QAction::triggered, this,
        &MenuActions::onImportWalletsTriggered);
    connect(addNamedAction(walletMenu, tr("&Export wallets.json..."), "exportWalletsAction"), &QAction::triggered, this,
        &MenuActions::onExportWalletsTriggered);
    fileMenu->addSeparator();
    QAction* exitAction = addNamedAction(fileMenu, tr("E&xit"), "exitAction");
    exitAction->setShortcut(QKeySequence::Quit);
    // Exit goes straight to the application's quit, with no question and no unlock.
    connect(exitAction, &QAction::triggered, qApp, &QCoreApplication::quit);

    QMenu* settingsMenu = bar->addMenu(tr("&Settings"));
    connect(addNamedAction(settingsMenu, tr("Show &Data Directory"), "showDataDirectoryAction"), &QAction::triggered,
        this, &MenuActions::onShowDataDirectoryTriggered);
    connect(addNamedAction(settingsMenu, tr("&Change Data Directory..."), "changeDataDirectoryAction"),
        &QAction::triggered, this, &MenuActions::onChangeDataDirectoryTriggered);

    QMenu* helpMenu = bar->addMenu(tr("&Help"));
    connect(addNamedAction(helpMenu, tr("&About"), "aboutAction"), &QAction::triggered, this,
        &MenuActions::onAboutTriggered);
    connect(
        addNamedAction(helpMenu, tr("About &Qt"), "aboutQtAction"), &QAction::triggered, qApp, &QApplication::aboutQt);
}

QString MenuActions::fileFilter()
{
    // The first filter, which the dialog shows by default, lists wallets.json by name along with
    // any other .json file; the second lets the user pick a file with any name.
    return tr("Wallet Files (wallets.json *.json);;All Files (*)");
}

QString MenuActions::importSuccessMessage(const WalletImportResult& result)
{
    // For example, importedCount 3, duplicatesSkipped 1 and an empty backupPath give "Successfully
    // imported 3 wallet(s).\n1 duplicate(s) skipped." with no backup paragraph.
    QString message = tr("Successfully imported %1 wallet(s).").arg(result.importedCount);
    if (result.duplicatesSkipped > 0)
        message += tr("\n%1 duplicate(s) skipped.").arg(result.duplicatesSkipped);
    if (!result.backupPath.isEmpty())
        message += tr("\n\nBackup created:\n%1").arg(result.backupPath);
    return message;
}

QString MenuActions::aboutText()
{
    // The result is rich text for QMessageBox::about. The version and the endpoint come from
    // outside the literal, so they are HTML-escaped. The multi-argument arg fills %1 to %8 in a
    // single pass, so a percent sign inside an inserted text is never substituted again.
    return QStringLiteral("<h2>%1</h2><p>%2</p><p><b>%3</b> %4</p><p><b>%5</b></p><ul><li>%6</li><li>%7</li>"
                          "<li>%8</li></ul>")
        .arg(tr("Solvane Wallet v%1").arg(QCoreApplication::applicationVersion()).toHtmlEscaped(),
            tr("A remote Solvane desktop wallet for mainnet accounts."), tr("Default endpoint:"),
            RpcSettings::canonicalRpcUrl().toHtmlEscaped(), tr("Features:"),
            tr("Canonical wallets.json account management"),
            tr("Balances, send, receive, history, and contracts over hosted RPC"),
            tr("Fast startup without running a local node"));
}

bool MenuActions::unlockFirst(const QString& title)
{
    // The File menu copies or replaces the whole store, every secret key with it, so a locked store is
    // unlocked first, as the toolbar does it.
    if (!m_engine->isLocked())
        return true;
    bool unlocked = false;
    // A loaded store is unlocked through the widget, the same path the toolbar uses.
    if (m_engine->isLoaded()) {
        unlocked = m_walletWidget->requestUnlock();
    } else {
        // No store could be opened, so there is nothing to unlock; the password still guards the file's keys.
        QString password;
        unlocked = WalletPasswordPrompt::request(m_window, password);
        // The password is not kept: it is wiped as soon as the prompt returns, and only the
        // prompt's result decides.
        SecretWipe::wipe(password);
    }
    if (!unlocked)
        PlainMessageBox::warning(m_window, title, tr("Wallet store is locked."));
    return unlocked;
}

void MenuActions::onImportWalletsTriggered()
{
    // Unlocking comes before the warning, so a user who cannot unlock is never asked to confirm.
    if (!unlockFirst(tr("Import Failed")))
        return;
    if (!confirmWarning(m_window, tr("Import Wallets"),
            tr("wallets.json contains private keys.\n\nImporting will add or replace wallet data in your Solvane "
               "Wallet data directory.\nAn automatic backup is created when wallets already exist.\n\nContinue?")))
        return;
    const QString source
        = QFileDialog::getOpenFileName(m_window, tr("Select wallets.json to import"), QDir::homePath(), fileFilter());
    if (source.isEmpty())
        return;

    WalletImporter importer;
    // The chosen file is checked before the target is looked at, so an invalid file never leads to
    // the conflict question or touches the store.
    const WalletFileValidation validation = importer.validateWalletFile(source);
    if (!validation.valid) {
        PlainMessageBox::critical(m_window, tr("Import Failed"), tr("Invalid wallet file:\n%1").arg(validation.error));
        return;
    }
    const QString target = m_dataDirManager->getWalletsFilePath();
    // Replace is used when no store exists yet at the target; otherwise the user's answer
    // overwrites it.
    WalletImporter::ConflictResolution resolution = WalletImporter::Replace;
    if (WalletImporter::walletFileExists(target) && !askConflictResolution(m_window, resolution))
        return;

    const WalletImportResult result = importer.importWallets(source, target, resolution);
    if (!result.success) {
        PlainMessageBox::critical(m_window, tr("Import Failed"), result.error);
        return;
    }
    const QString message = importSuccessMessage(result);
    // An import that succeeded stays done even when the store cannot be opened. The user sees the
    // warning, then the refresh and the success message still follow.
    if (!m_engine->openWallet(target)) {
        QString text = m_engine->lastError().trimmed();
        if (text.isEmpty())
            text = tr("Failed to initialize the canonical wallets.json store.");
        PlainMessageBox::warning(m_window, tr("Wallet Error"), text);
    }
    m_walletWidget->refresh();
    PlainMessageBox::information(m_window, tr("Import Successful"), message);
}

void MenuActions::onExportWalletsTriggered()
{
    if (!unlockFirst(tr("Export Failed")))
        return;
    if (!confirmWarning(m_window, tr("Export Wallets"),
            tr("wallets.json contains private keys that control your funds.\n\nOnly export it to secure storage "
               "that you control.\nNever share it or upload it to cloud services.\n\nContinue?")))
        return;
    const QString source = m_dataDirManager->getWalletsFilePath();
    WalletExporter exporter;
    QString error;
    // The source is checked before the save dialog, so the user is never asked for a destination
    // when there is nothing to export.
    if (!exporter.canExport(source, error)) {
        PlainMessageBox::warning(m_window, tr("Export Failed"), error);
        return;
    }
    const QString destination = QFileDialog::getSaveFileName(
        m_window, tr("Export wallets.json"), QDir::homePath() + QStringLiteral("/wallets.json"), fileFilter());
    if (destination.isEmpty())
        return;
    // The save dialog has already asked about an existing file.
    const WalletExportResult result = exporter.exportWallets(source, destination, true);
    if (!result.success) {
        PlainMessageBox::critical(m_window, tr("Export Failed"), result.error);
        return;
    }
    PlainMessageBox::information(m_window, tr("Export Successful"),
        tr("Wallet exported to:\n%1\n\nKeep this file secure.").arg(result.exportedPath));
}

void MenuActions::onShowDataDirectoryTriggered()
{
    const QString dir = m_dataDirManager->getDataDir();
    QMessageBox box(QMessageBox::Information, tr("Data Directory"),
        tr("Current data directory:\n\n%1\n\n").arg(dir)
            + tr("This directory contains your wallet store, local wallet database, address book, and logs.\n\n"
                 "Open this folder in the file manager?"),
        QMessageBox::Open | QMessageBox::Cancel, m_window);
    // Plain text makes the path appear exactly as it is, even if it contains characters that rich
    // text would interpret.
    box.setTextFormat(Qt::PlainText);
    if (box.exec() != QMessageBox::Open)
        return;
    // fromLocalFile turns the path into a file URL, so the desktop's file manager opens the folder
    // rather than a web address.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(dir)))
        PlainMessageBox::warning(
            m_window, tr("Data Directory"), tr("The file manager could not be opened.\n\n%1").arg(dir));
}

void MenuActions::onChangeDataDirectoryTriggered()
{
    const QString current = m_dataDirManager->getDataDir();
    // DontResolveSymlinks returns a linked folder as the user chose it, not as the target the link
    // points to.
    const QString chosen = QFileDialog::getExistingDirectory(
        m_window, tr("Choose Data Directory"), current, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (chosen.isEmpty() || chosen == current)
        return;
    QString error;
    // Validating before the question keeps the user from confirming a folder that would be
    // refused. setDataDir checks it again, because the folder can change while the question is
    // open.
    if (!m_dataDirManager->validateDataDir(chosen, error)) {
        PlainMessageBox::critical(m_window, tr("Invalid Directory"), error);
        return;
    }
    const QString question = tr("Change wallet data directory to:\n%1\n\nThis changes where the wallet stores "
                                "wallets.json, address book data, wallet.db, and logs.\nRestart the wallet after "
                                "saving the new path.\n\nCurrent directory:\n%2\n")
                                 .arg(chosen, current);
    if (PlainMessageBox::ask(m_window, QMessageBox::Question, tr("Change Data Directory"), question)
        != QMessageBox::Yes)
        return;
    if (!m_dataDirManager->setDataDir(chosen, true)) {
        PlainMessageBox::critical(m_window, tr("Error"), tr("Failed to update the wallet data directory."));
        return;
    }
    PlainMessageBox::information(m_window, tr("Restart Required"),
        tr("Data directory changed.\n\nRestart Solvane Wallet to use the new location."));
    // getDataDir reads the stored path each time it is called, but the running session already has
    // the old directory's store open; quitting means every file is taken from the new folder at
    // the next start.
    QCoreApplication::quit();
}

void MenuActions::onAboutTriggered()
{
    QMessageBox::about(m_window, tr("About Solvane Wallet"), aboutText());
}
