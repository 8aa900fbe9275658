#pragma once

#include "wallet/WalletExportResult.h"

#include <QObject>
#include <QString>

// Copies the canonical wallet store, byte for byte, to a file of the user's choice. The copy is written
// owner-only beside the destination (beside the file a link there points to, so the link stays) and renamed
// over it, so a failed export leaves the old destination as it was, and it is read under the bridge's shared
// store lock. An export onto the store itself is refused.
class WalletExporter : public QObject
{
    Q_OBJECT

public:
    explicit WalletExporter(QObject* parent = nullptr);

    bool canExport(const QString& sourcePath, QString& error) const;
    WalletExportResult exportWallets(const QString& sourcePath, const QString& destinationPath, bool overwrite);

    // Whether the destination names the store or its lock file: by canonical path or by device and inode
    // (a link of either kind).
    static bool isStoreItself(const QString& sourcePath, const QString& destinationPath);
};
