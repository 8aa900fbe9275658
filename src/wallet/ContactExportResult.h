/*
 * Result of a contacts export: whether it succeeded, how many, and why not.
 */
#pragma once

#include <QString>

struct ContactExportResult {
    bool success = false;
    int exported = 0;
    QString error;
};
