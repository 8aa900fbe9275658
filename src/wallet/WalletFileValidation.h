/*
 * The importer fills walletCount only when valid is true.
 */
#pragma once

#include <QString>

struct WalletFileValidation {
    bool valid = false;
    QString error;
    int walletCount = 0;
};
