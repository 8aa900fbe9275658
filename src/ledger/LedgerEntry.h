#pragma once

#include <QString>

// One wallet_ledger_entry row. entryId is assigned by the database and stays 0 in a record being written.
struct LedgerEntry {
    qint64 entryId = 0;
    QString txid;
    QString accountId;
    QString asset;
    QString type;
    qint64 delta = 0;
    qint64 stateVersion = 0;
    qint64 createdAt = 0;
};
