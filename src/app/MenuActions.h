#pragma once

#include "wallet/WalletImportResult.h"

#include <QObject>
#include <QString>

class DataDirManager;
class QMainWindow;
class WalletEngine;
class WalletWidget;

// The File, Settings and Help actions of the main window's menu bar. Each is a short modal dialogue on the
// GUI thread; the file rules live in WalletImporter, WalletExporter and DataDirManager.
class MenuActions : public QObject
{
    Q_OBJECT

public:
    // Parented to the window, which is the parent of every box and file dialog.
    MenuActions(QMainWindow* window, DataDirManager* dataDirManager, WalletEngine* engine, WalletWidget* walletWidget);

    // Builds the window's menu bar with every entry connected.
    void buildMenuBar();

    static QString importSuccessMessage(const WalletImportResult& result);
    static QString aboutText();
    static QString fileFilter();

private Q_SLOTS:
    void onImportWalletsTriggered();
    void onExportWalletsTriggered();
    void onShowDataDirectoryTriggered();
    void onChangeDataDirectoryTriggered();
    void onAboutTriggered();

private:
    // True when the store is unlocked, or the user has just unlocked it; otherwise says so under `title`.
    bool unlockFirst(const QString& title);

    QMainWindow* m_window = nullptr;
    DataDirManager* m_dataDirManager = nullptr;
    WalletEngine* m_engine = nullptr;
    WalletWidget* m_walletWidget = nullptr;
};
