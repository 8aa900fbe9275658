/*
 * Asks the node whether each block the chain watch has recorded is still the block at its height;
 * the rows of a block that has left go to the reorganisation handler one at a time, and then the
 * block is forgotten. run takes a snapshot of the heights under the mutex, runFrom finds the next
 * block that is still recorded, and isBlockStillCanonical's answer either moves on or first runs
 * handleRows. A shared flag notes whether every block was answered canonical, and the head is
 * marked verified only then. settleDeep asks the same question once per row, with a cache per
 * call.
 */
#include "ledger/ReorgPass.h"

#include "ledger/ChainWatch.h"
#include "ledger/LedgerLogging.h"
#include "ledger/WalletDatabase.h"
#include "node/SolvaneRpcClient.h"

#include <QDebug>
#include <QMutexLocker>

#include <utility>

ReorgPass::ReorgPass(SolvaneRpcClient* client, WalletDatabase* database, ChainWatch* chain, QMutex* mutex,
    QObject* context, HandleReorg handleReorg)
    : m_client(client)
    , m_database(database)
    , m_chain(chain)
    , m_mutex(mutex)
    , m_context(context)
    , m_handleReorg(std::move(handleReorg))
{
}

void ReorgPass::run(const ChainBlock& head, Continuation done)
{
    // The heights and the generation are read under one lock, so they describe the same moment;
    // the completion hands that generation, not a later one, to markVerified.
    QList<qint64> heights;
    quint64 generation = 0;
    {
        QMutexLocker locker(m_mutex);
        if (m_chain->verifiedAt(head)) {
            qCDebug(lcLedger) << "Chain head unchanged at" << head.height << "- recorded blocks not asked again";
            // Unlocked before the continuation runs, because the continuation may take this same
            // mutex (the monitor's finishTick does).
            locker.unlock();
            done();
            return;
        }
        heights = m_chain->recordedHeights();
        generation = m_chain->generation();
    }
    // Shared, because every step's callback copies it; any step that clears it clears it for the
    // completion at the end of the chain.
    auto allCanonical = std::make_shared<bool>(true);
    runFrom(heights, allCanonical, [this, head, generation, allCanonical, done] {
        // An unknown head is never marked verified, even if no block was found to have left.
        if (*allCanonical && head.isKnown()) {
            QMutexLocker locker(m_mutex);
            m_chain->markVerified(head, generation);
        }
        done();
    });
}

void ReorgPass::runFrom(QList<qint64> heights, std::shared_ptr<bool> allCanonical, Continuation done)
{
    ChainBlock block;
    bool found = false;
    // Heights whose block is no longer recorded are skipped, with the lock taken once per height;
    // for example, with [100, 101, 102] and 100 forgotten, 101 is asked and [102] is carried on.
    while (!heights.isEmpty() && !found) {
        const qint64 h = heights.takeFirst();
        QMutexLocker locker(m_mutex);
        found = m_chain->blockAt(h, &block);
    }
    if (!found) {
        done();
        return;
    }
    isBlockStillCanonical(
        block.hash, block.height, [this, block, heights, allCanonical, done](bool canonical, bool answered) {
            const auto next = [this, heights, allCanonical, done] { runFrom(heights, allCanonical, done); };
            // A query the node did not answer counts as canonical, so its rows are left alone, but
            // it still clears the flag: the head is not marked and the next pass asks again.
            if (!answered || !canonical)
                *allCanonical = false;
            if (canonical) {
                next();
                return;
            }
            qWarning() << "Reorg detected at height" << block.height << "block" << block.hash
                       << "is no longer canonical";
            // Read by both height and hash, so only rows recorded in this exact block are handed
            // on.
            const QList<WalletTx> rows = m_database->listTransactionsInBlock(block.height, block.hash);
            for (const WalletTx& row : rows)
                qWarning() << "Transaction affected by reorg:" << row.txid;
            handleRows(rows, [this, block, next] {
                // A transaction re-mined at this height meanwhile recorded its new block here: keep that one.
                {
                    QMutexLocker locker(m_mutex);
                    m_chain->forgetBlock(block);
                }
                next();
            });
        });
}

// Each row's handler gets, as its continuation, the handling of the rows after it, so rows are
// handled strictly one after another, and `done` runs only after the last.
void ReorgPass::handleRows(QList<WalletTx> rows, Continuation done)
{
    if (rows.isEmpty()) {
        done();
        return;
    }
    const WalletTx row = rows.takeFirst();
    m_handleReorg(row, [this, rows, done] { handleRows(rows, done); });
}

void ReorgPass::isBlockStillCanonical(
    const QString& blockHash, qint64 height, std::function<void(bool canonical, bool answered)> answer)
{
    m_client->getBlockByNumberJsonAsync(
        height, false, m_context, [blockHash, height, answer](const QJsonObject& block, SolvaneRpcClient::CallOutcome) {
            // The outcome of the call is not looked at: any empty reply, whether a failure or no
            // block at that height, is treated as canonical and unanswered.
            if (block.isEmpty()) {
                qWarning() << "Block not found at height" << height;
                answer(true, false);
                return;
            }
            // An exact comparison of hash texts; any difference, including case, counts as having
            // left the chain.
            answer(block.value(QLatin1String("hash")).toString() == blockHash, true);
        });
}

void ReorgPass::settleDeep(const QList<WalletTx>& rows, Settle settle, Continuation done)
{
    // A fresh height-to-hash cache for each call, so nothing answered in one pass is reused in the
    // next.
    settleFrom(rows, std::make_shared<QHash<qint64, QString>>(), std::move(settle), std::move(done));
}

void ReorgPass::settleFrom(
    QList<WalletTx> rows, std::shared_ptr<QHash<qint64, QString>> canonical, Settle settle, Continuation done)
{
    if (rows.isEmpty()) {
        done();
        return;
    }
    const WalletTx row = rows.takeFirst();
    const auto next = [this, rows, canonical, settle, done] { settleFrom(rows, canonical, settle, done); };
    const auto decide = [this, row, settle, next](const QString& chainHash) {
        // Not cached (see the insert below), so a later row at the same height asks the node
        // again; the row itself stays as it is until a later pass.
        if (chainHash.isEmpty()) {
            qWarning() << "Block not found at height" << row.blockHeight;
            next();
        } else if (chainHash != row.blockHash) {
            qWarning() << "Reorg detected at height" << row.blockHeight << "block" << row.blockHash
                       << "is no longer canonical";
            m_handleReorg(row, next);
        } else {
            settle(row);
            next();
        }
    };
    // A height already answered in this call is decided from the cache, without a new request.
    const auto known = canonical->constFind(row.blockHeight);
    if (known != canonical->constEnd()) {
        // Through the event loop, so that a long run of rows in one block does not grow the stack.
        QMetaObject::invokeMethod(
            m_context, [decide, hash = known.value()] { decide(hash); }, Qt::QueuedConnection);
        return;
    }
    m_client->getBlockByNumberJsonAsync(row.blockHeight, false, m_context,
        [canonical, height = row.blockHeight, decide](const QJsonObject& block, SolvaneRpcClient::CallOutcome) {
            const QString hash = block.value(QLatin1String("hash")).toString();
            // Only real hashes are cached; an empty reply is never stored as the height's answer.
            if (!hash.isEmpty())
                canonical->insert(height, hash);
            decide(hash);
        });
}
