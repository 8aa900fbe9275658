/*
 * A failed write zeroes both counts; backupPath names a kept backup.
 */
#pragma once

#include <QString>

struct WalletImportResult {
    bool success = false;
    QString error;
    int importedCount = 0;
    int duplicatesSkipped = 0;
    QString backupPath;
};
