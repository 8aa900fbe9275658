/*
 * exportWallets fills exportedPath only on success, and error otherwise.
 */
#pragma once

#include <QString>

struct WalletExportResult {
    bool success = false;
    QString error;
    QString exportedPath;
};
