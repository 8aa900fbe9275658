#pragma once

#include "ledger/WalletTx.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

class WalletDatabase;

// The rows (without raw bytes) of the transactions the monitor follows, as the running tick read them once
// before its checks: they answer for the rows as long as the database has written none but through write(),
// which keeps them up to date; after any other write (a send recorded while a check waited for the node) the
// rows are read from the database again, one by one. The ledger rows of the pending ones are read once too,
// when a pending report first needs them. GUI thread only, like the monitor.
class MonitorRows
{
public:
    explicit MonitorRows(WalletDatabase* database)
        : m_database(database)
    {
    }

    // Reads the rows the monitor follows (a failed one until its block is `failedDepth` deep).
    void load(int failedDepth);
    void clear();

    WalletTx row(const QString& txHash);
    // The rows in a known block ("CONFIRMED" or "FAILED", height 0 or more), whose confirmations are counted.
    QList<WalletTx> inBlocks();

    // The monitor's writes, through WalletDatabase::applyTransactionState with the raw bytes kept.
    bool write(const WalletTx& tx);
    QList<bool> write(const QList<WalletTx>& txs);

    // A pending report of a "MEMPOOL" row: its reservations written again only when one is missing.
    void restoreLedgerIfNeeded(const QString& txHash);

private:
    bool current() const;
    bool ledgerCurrent() const;
    void noteWritten(const QList<WalletTx>& txs, const QList<bool>& written, bool wasCurrent, bool ledgerWasCurrent);

    WalletDatabase* const m_database;
    bool m_loaded = false;
    quint64 m_rowWrites = 0;
    QHash<QString, WalletTx> m_rows;
    bool m_ledgerLoaded = false;
    quint64 m_ledgerWrites = 0;
    QSet<QString> m_ledgerOutOfLine;
};
