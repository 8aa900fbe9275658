/*
 * Caches the rows the monitor follows, and trusts the cache only while the database's transaction
 * write count equals the count recorded at load, advanced by the cache's own writes. Reads fall
 * back to the database whenever the cache is stale. Writes go to the database first; noteWritten
 * then folds them into the cache only when no other write came in between. A second, lazily read
 * set of mempool rows whose ledger is out of line is checked against the ledger write count, so
 * restoreLedgerIfNeeded can skip rows known to be in line.
 */
#include "ledger/MonitorRows.h"

#include "core/TxState.h"
#include "ledger/WalletDatabase.h"

namespace {
const auto kWithoutRaw = WalletDatabase::RowWrite::UpdateKeepingRaw;
} // namespace

void MonitorRows::load(int failedDepth)
{
    clear();
    // The count is read before the rows, so a write that lands during the listing leaves the cache
    // stale rather than quietly missing it.
    m_rowWrites = m_database->transactionWriteCount();
    for (const WalletTx& row : m_database->listFollowedTransactions(failedDepth))
        m_rows.insert(row.txid, row);
    m_loaded = true;
}

void MonitorRows::clear()
{
    m_loaded = false;
    m_rowWrites = 0;
    m_rows.clear();
    m_ledgerLoaded = false;
    m_ledgerWrites = 0;
    m_ledgerOutOfLine.clear();
}

bool MonitorRows::current() const
{
    return m_loaded && m_database->transactionWriteCount() == m_rowWrites;
}

bool MonitorRows::ledgerCurrent() const
{
    return m_ledgerLoaded && m_database->ledgerWriteCount() == m_ledgerWrites;
}

WalletTx MonitorRows::row(const QString& txHash)
{
    if (current()) {
        const auto it = m_rows.constFind(txHash);
        if (it != m_rows.constEnd())
            return it.value();
    }
    // A stale cache, or a hash the cache does not hold, is answered from the database.
    return m_database->getTransactionWithoutRaw(txHash);
}

QList<WalletTx> MonitorRows::inBlocks()
{
    if (!current())
        return m_database->listTransactionsInBlocks();
    const QString confirmed = TxState::word(TxState::Confirmed);
    const QString failed = TxState::word(TxState::Failed);
    QList<WalletTx> rows;
    // Only confirmed or failed rows that carry a block height count as in a block.
    for (const WalletTx& row : std::as_const(m_rows)) {
        if ((row.state == confirmed || row.state == failed) && row.blockHeight >= 0)
            rows.append(row);
    }
    return rows;
}

bool MonitorRows::write(const WalletTx& tx)
{
    // Currency is judged before the write, since the write itself moves the count.
    const bool wasCurrent = current();
    const bool ledgerWasCurrent = wasCurrent && ledgerCurrent();
    const bool written = m_database->applyTransactionState(tx, kWithoutRaw);
    noteWritten({ tx }, { written }, wasCurrent, ledgerWasCurrent);
    return written;
}

QList<bool> MonitorRows::write(const QList<WalletTx>& txs)
{
    const bool wasCurrent = current();
    const bool ledgerWasCurrent = wasCurrent && ledgerCurrent();
    const QList<bool> written = m_database->applyTransactionStates(txs, kWithoutRaw);
    noteWritten(txs, written, wasCurrent, ledgerWasCurrent);
    return written;
}

void MonitorRows::noteWritten(
    const QList<WalletTx>& txs, const QList<bool>& written, bool wasCurrent, bool ledgerWasCurrent)
{
    // For example, with a recorded count of 40 and two successful writes, the cache is kept only
    // if the database now reads 42. Otherwise it stays stale, and later reads go to the database.
    const quint64 count = quint64(written.count(true));
    // Only when these were the database's only writes meanwhile do the rows still answer for it.
    if (!wasCurrent || count == 0 || m_database->transactionWriteCount() != m_rowWrites + count)
        return;
    m_rowWrites += count;
    for (int i = 0; i < txs.size(); ++i) {
        if (!written.at(i))
            continue;
        m_rows.insert(txs.at(i).txid, txs.at(i));
        // Each write put its transaction's ledger in line with its new state.
        m_ledgerOutOfLine.remove(txs.at(i).txid);
    }
    // The ledger count is taken on only when the ledger set was current before the write;
    // otherwise the set stays stale.
    if (ledgerWasCurrent)
        m_ledgerWrites = m_database->ledgerWriteCount();
}

void MonitorRows::restoreLedgerIfNeeded(const QString& txHash)
{
    if (current()) {
        if (!m_ledgerLoaded) {
            // The ledger of every row a pending report may find out of line, read in one pass.
            QList<WalletTx> pending;
            const QString mempool = TxState::word(TxState::Mempool);
            for (const WalletTx& row : std::as_const(m_rows)) {
                if (row.state == mempool)
                    pending.append(row);
            }
            // The count is read before the set, so a ledger write during the query marks the set
            // stale.
            m_ledgerWrites = m_database->ledgerWriteCount();
            m_ledgerOutOfLine = m_database->transactionsWithLedgerOutOfLine(pending);
            m_ledgerLoaded = true;
        }
        // The restore is skipped only when both the rows and the ledger set are current and the
        // row is not listed as out of line.
        if (ledgerCurrent() && !m_ledgerOutOfLine.contains(txHash))
            return;
    }
    // With a stale cache or a stale or listed ledger, the restore always goes to the database.
    m_database->restoreLedgerRows(txHash);
}
