#pragma once

#include <QString>

struct ContactImportResult {
    bool success = false;
    int imported = 0;
    int skipped = 0;
    // A replacing import only: contacts added to the book while the import was being read and checked,
    // kept beside the imported ones.
    int kept = 0;
    QString error;
};
