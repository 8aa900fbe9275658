#include "app/WalletMain.h"

#include "app/DataDirLock.h"
#include "app/DataDirManager.h"
#include "app/MenuActions.h"
#include "app/PrivateSettings.h"
#include "app/RepeatedWarnings.h"
#include "app/StopSignalWatch.h"
#include "app/WindowCloseGuard.h"
#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "node/RpcSettings.h"
#include "node/SolvaneRpcClient.h"
#include "ui/WalletWidget.h"
#include "ui/common/PlainMessageBox.h"
#include "ui/transactions/SendWidget.h"
#include "wallet/WalletEngine.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMainWindow>

#include <memory>

namespace {
const char kApplicationName[] = "SolvaneWallet";
const char kApplicationVersion[] = "0.1.1";
const char kOrganizationName[] = "Solvane";
const char kOrganizationDomain[] = "solvane.network";
const char kIconResource[] = ":/icons/solvane-wallet.png";
const int kMinimumWidth = 960;
const int kMinimumHeight = 680;
const char kDatabaseFile[] = "wallet.db";

void setIdentity(QApplication& app)
{
    QApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
    QApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QApplication::setOrganizationDomain(QString::fromLatin1(kOrganizationDomain));
    app.setWindowIcon(QIcon(QString::fromLatin1(kIconResource)));
}
} // namespace

int walletMain(int& argc, char** argv)
{
    std::unique_ptr<QApplication> ownApp;
    if (!QCoreApplication::instance())
        ownApp = std::make_unique<QApplication>(argc, argv);
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    setIdentity(*app);
    PrivateSettings::prepare();
    // Offline, every poll of the node would print its warning again; the counts come when they stop.
    const RepeatedWarnings repeatedWarnings;

    auto dataDirManager = std::make_unique<DataDirManager>();
    if (!dataDirManager->ensureDirectoriesExist()) {
        PlainMessageBox::critical(
            nullptr, QObject::tr("Startup Error"), QObject::tr("Failed to prepare the Solvane Wallet data directory."));
        return 1;
    }
    // Held until the tear-down below has finished with every file of the directory.
    const QString dataDir = dataDirManager->getDataDir();
    const DataDirLock dataDirLock(dataDir);
    if (dataDirLock.state() == DataDirLock::State::HeldElsewhere) {
        PlainMessageBox::critical(nullptr, QObject::tr("Wallet Already Running"),
            QObject::tr("Another Solvane Wallet is already using the data directory:\n\n%1\n\nClose that wallet "
                        "before starting this one.")
                .arg(dataDir));
        return 1;
    }
    if (dataDirLock.state() != DataDirLock::State::Locked) {
        PlainMessageBox::critical(nullptr, QObject::tr("Startup Error"),
            QObject::tr("Failed to lock the Solvane Wallet data directory:\n\n%1\n\n%2")
                .arg(dataDir, dataDirLock.errorString()));
        return 1;
    }

    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QObject::tr("Solvane Wallet"));
    window->setWindowIcon(QIcon(QString::fromLatin1(kIconResource)));
    window->setMinimumSize(kMinimumWidth, kMinimumHeight);

    auto rpcClient = std::make_unique<SolvaneRpcClient>();
    rpcClient->setEndpoint(RpcSettings::canonicalRpcUrl());

    auto engine = std::make_unique<WalletEngine>(rpcClient.get());

    // Parented to the window for ownership, deleted explicitly so the tear-down order stays fixed.
    auto* database = new WalletDatabase(
        QDir(dataDirManager->getDataDir()).filePath(QString::fromLatin1(kDatabaseFile)), window.get());
    if (!database->initialize()) {
        PlainMessageBox::warning(window.get(), QObject::tr("Wallet Error"),
            QObject::tr("Failed to initialize the wallet activity database."));
    }

    auto* monitor = new TransactionMonitor(rpcClient.get(), database, window.get());
    monitor->start();

    if (!engine->openWallet(dataDirManager->getWalletsFilePath())) {
        QString text = engine->lastError().trimmed();
        if (text.isEmpty())
            text = QObject::tr("Failed to initialize the canonical wallets.json store.");
        PlainMessageBox::warning(window.get(), QObject::tr("Wallet Error"), text);
    }

    auto* walletWidget = new WalletWidget(engine.get(), rpcClient.get(), database, monitor, window.get());
    walletWidget->setRpcEndpoint(RpcSettings::canonicalRpcUrl());
    window->setCentralWidget(walletWidget);
    auto* closeGuard = new WindowCloseGuard(window.get(), walletWidget->findChild<SendWidget*>());

    auto* menuActions = new MenuActions(window.get(), dataDirManager.get(), engine.get(), walletWidget);
    menuActions->buildMenuBar();

    window->show();
    // Said over the window, so that the user sees the accounts the word is about.
    if (!engine->storeNotice().isEmpty())
        PlainMessageBox::warning(window.get(), QObject::tr("Wallet Warning"), engine->storeNotice());
    // Made here, where no event loop runs before the application's own: a stop signal that comes from now on
    // closes the window there, as its close button does. One that comes during the tear-down below is taken
    // and left unanswered, so that the tear-down finishes.
    StopSignalWatch stopSignals;
    QObject::connect(&stopSignals, &StopSignalWatch::stopRequested, closeGuard, &WindowCloseGuard::requestClose);
    const int exitCode = app->exec();
    QObject::disconnect(&stopSignals, nullptr, closeGuard, nullptr);

    // The screens wait for their running jobs here, while the engine those jobs call still exists.
    delete walletWidget;
    delete monitor;
    delete database;
    engine.reset();
    rpcClient.reset();
    window.reset();
    dataDirManager.reset();
    return exitCode;
}
