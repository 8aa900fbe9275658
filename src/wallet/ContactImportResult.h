#pragma once

#include <QString>

struct ContactImportResult {
    bool success = false;
    int imported = 0;
    int skipped = 0;
    QString error;
};
