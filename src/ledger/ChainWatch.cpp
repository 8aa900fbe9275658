/*
 * Keeps the monitor's chain bookkeeping between node queries. The recorded blocks live in the
 * monitor's own map, and every new or changed entry bumps a generation counter. The reorganisation
 * pass marks a head verified together with a generation, so either a new head or a newly recorded
 * block makes verifiedAt false. chainMoved clears both the checked and the verified head.
 * Confirmation counts come from head and block heights, and count splits rows into deep ones and
 * ones whose stored count changed.
 */
#include "ledger/ChainWatch.h"

#include "core/JsonInteger.h"

#include <QJsonValue>

#include <algorithm>
#include <limits>
#include <optional>

void ChainWatch::recordBlock(qint64 height, const QString& hash)
{
    if (height < 0 || hash.isEmpty())
        return;
    // Recording the same block again leaves the generation alone, so an unchanged map never voids
    // a verified head.
    const auto it = m_blocks.constFind(height);
    if (it != m_blocks.constEnd() && it.value().hash == hash)
        return;
    m_blocks.insert(height, ChainBlock { height, hash });
    ++m_generation;
}

bool ChainWatch::blockAt(qint64 height, ChainBlock* block) const
{
    const auto it = m_blocks.constFind(height);
    if (it == m_blocks.constEnd())
        return false;
    *block = it.value();
    return true;
}

void ChainWatch::forgetBlock(const ChainBlock& block)
{
    const auto it = m_blocks.find(block.height);
    if (it != m_blocks.end() && it.value().hash == block.hash)
        m_blocks.erase(it);
}

bool ChainWatch::verifiedAt(const ChainBlock& head) const
{
    // The same head (height and hash) means the same chain below it: no recorded block can have left it.
    return head.isKnown() && head == m_verifiedHead && m_generation == m_verifiedGeneration;
}

void ChainWatch::markVerified(const ChainBlock& head, quint64 generation)
{
    m_verifiedHead = head;
    m_verifiedGeneration = generation;
}

void ChainWatch::chainMoved()
{
    m_checkedHead = ChainBlock();
    m_verifiedHead = ChainBlock();
}

bool ChainWatch::countUnchanged(qint64 headHeight, int threshold, quint64 writes) const
{
    return headHeight == m_countedHeight && threshold == m_countedThreshold && writes == m_countedWrites;
}

void ChainWatch::rememberCount(qint64 headHeight, int threshold, quint64 writes)
{
    m_countedHeight = headHeight;
    m_countedThreshold = threshold;
    m_countedWrites = writes;
}

bool ChainWatch::readHeadHeight(const QJsonObject& head, qint64* height)
{
    const std::optional<qint64> value = JsonInteger::readSigned(head.value(QLatin1String("height")), {});
    if (value)
        *height = *value;
    return value.has_value();
}

ChainBlock ChainWatch::headOf(const QJsonObject& head)
{
    ChainBlock info;
    qint64 height = 0;
    // A negative height is passed over, leaving -1 so that isKnown answers false.
    if (readHeadHeight(head, &height) && height >= 0)
        info.height = height;
    const QJsonValue hash = head.value(QLatin1String("hash"));
    if (hash.isString())
        info.hash = hash.toString();
    return info;
}

int ChainWatch::confirmationsAt(qint64 headHeight, qint64 blockHeight)
{
    const qint64 span = headHeight - blockHeight;
    // Adds one for the block itself unless that would overflow. For example, head 105 and block
    // 100 give 6, and block 101 under head 100 gives 0. The int clamp keeps extreme spans in
    // range.
    const qint64 count = span < std::numeric_limits<qint64>::max() ? span + 1 : span;
    return static_cast<int>(
        std::clamp<qint64>(count, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

ChainWatch::Count ChainWatch::count(const QList<WalletTx>& rows, qint64 headHeight, int threshold, qint64 now)
{
    Count result;
    for (const WalletTx& row : rows) {
        const int n = confirmationsAt(headHeight, row.blockHeight);
        // Deep rows are listed as they are, without their count rewritten. The other rows are only
        // reported when their stored count differs.
        if (n >= threshold) {
            result.deep.append(row);
            continue;
        }
        if (n == row.confirmations)
            continue;
        WalletTx updated = row;
        updated.confirmations = n;
        updated.lastUpdateAt = now;
        result.counted.append(updated);
    }
    return result;
}
