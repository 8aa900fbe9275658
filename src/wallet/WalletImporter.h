#pragma once

#include "wallet/WalletFileValidation.h"
#include "wallet/WalletImportResult.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

// Brings the wallets of another wallets.json into the canonical store, replacing it or merging into it
// without duplicate addresses, after a backup of the old store, with an atomic owner-only write. The whole
// read-modify-write of the store runs under the bridge's exclusive store lock, so that a bridge process
// writing at the same time neither loses its update nor has ours overwritten. A store that is a link is
// resolved once, as the bridge resolves it: it is read, backed up and written beside the file it points to,
// and stays a link.
class WalletImporter : public QObject
{
    Q_OBJECT

public:
    enum ConflictResolution { Replace = 0, Merge = 1, Cancel = 2 };
    Q_ENUM(ConflictResolution)

    explicit WalletImporter(QObject* parent = nullptr);

    static bool walletFileExists(const QString& path);
    WalletFileValidation validateWalletFile(const QString& path) const;
    QJsonObject loadWalletFile(const QString& path, QString& error) const;
    bool validateWalletStructure(const QJsonObject& root, QString& error) const;
    QJsonArray mergeWallets(const QJsonArray& existing, const QJsonArray& incoming, int& duplicatesSkipped) const;
    // The backup's path, or empty text when none was made (a backup name that is taken is never overwritten).
    QString createBackup(const QString& path);
    bool writeWalletFileAtomic(const QString& path, const QJsonObject& root, QString& error) const;
    bool setRestrictivePermissions(const QString& path) const;
    WalletImportResult importWallets(
        const QString& sourcePath, const QString& targetPath, ConflictResolution resolution);

    static QString backupPathFor(const QString& path);
    // A fresh temporary name beside the backup, under which it is written before it takes its own.
    static QString backupTempPathFor(const QString& backupPath);
    // Removes what a store writer killed half-way left beside the store (only regular files of ours, under the
    // temporary names the writers give their files).
    static void removeStaleTemporaries(const QString& path);

private:
    // Validation and load in one reading of the file, so that what is written is what was checked.
    QJsonObject loadValidated(const QString& path, WalletFileValidation& validation) const;
    // loadWalletFile, also giving the top-level "version" as it is written in the file.
    QJsonObject loadWalletText(const QString& path, QString& error, QByteArray* versionText) const;
    // writeWalletFileAtomic, also telling whether the new file took the store's name (a failure of the
    // folder's sync comes after that).
    bool writeStore(const QString& path, const QJsonObject& root, QString& error, bool* replaced) const;
};
