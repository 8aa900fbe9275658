#pragma once

#include "ledger/ChainBlock.h"
#include "ledger/WalletTx.h"

#include <QJsonObject>
#include <QList>
#include <QMap>

// What the transaction monitor knows of the chain between its node queries: the blocks its transactions
// were seen mined in, which heads it has already checked them against (so that an unchanged head asks
// nothing again), the last count of confirmations that left nothing to do, and how a confirmation count
// follows from a head. The node queries, the state writes and the signals stay with the monitor, which
// calls this under its own lock; it holds no lock of its own.
class ChainWatch
{
public:
    // The recorded blocks are the monitor's member; the watch works on them.
    explicit ChainWatch(QMap<qint64, ChainBlock>& blocks)
        : m_blocks(blocks)
    {
    }

    // Blocks: the mined paths add or replace the entry of a height; only the reorganisation pass removes one.
    void recordBlock(qint64 height, const QString& hash);
    bool blockAt(qint64 height, ChainBlock* block) const;
    QList<qint64> recordedHeights() const { return m_blocks.keys(); }
    // Removes the block at that height when it is still the one given (a transaction re-mined at the height
    // meanwhile recorded its new block there: that one stays).
    void forgetBlock(const ChainBlock& block);
    // Bumped whenever a block is recorded or replaced, so that a pass knows whether it saw them all.
    quint64 generation() const { return m_generation; }

    // The reorganisation pass: whether every recorded block was already answered canonical at this head.
    bool verifiedAt(const ChainBlock& head) const;
    void markVerified(const ChainBlock& head, quint64 generation);

    // The head of the last tick that asked, and was answered, about every transaction in a block.
    ChainBlock checkedHead() const { return m_checkedHead; }
    void setCheckedHead(const ChainBlock& head) { m_checkedHead = head; }
    // Rows may have joined, or the chain moved under one: everything is to be asked again.
    void forgetCheckedHead() { m_checkedHead = ChainBlock(); }
    void chainMoved();

    // Whether a count at this height and threshold, with the database at that count of writes, would come
    // out as the last count that left nothing to do.
    bool countUnchanged(qint64 headHeight, int threshold, quint64 writes) const;
    void rememberCount(qint64 headHeight, int threshold, quint64 writes);
    void forgetCount() { m_countedHeight = -1; }

    // Head heights come as a number or decimal text; anything else means there is no usable head.
    static bool readHeadHeight(const QJsonObject& head, qint64* height);
    // The head's height and hash; a height of -1 when the reply holds no usable height.
    static ChainBlock headOf(const QJsonObject& head);

    // Confirmations of a block at blockHeight under a head at headHeight, the block itself counting one.
    static int confirmationsAt(qint64 headHeight, qint64 blockHeight);

    // A count of the rows in blocks at a head: the rows whose count moved below the threshold, with it written
    // in and stamped `now`, and the rows that reached it (to be settled once their block is checked).
    struct Count {
        QList<WalletTx> counted;
        QList<WalletTx> deep;
    };
    static Count count(const QList<WalletTx>& rows, qint64 headHeight, int threshold, qint64 now);

private:
    QMap<qint64, ChainBlock>& m_blocks;
    quint64 m_generation = 0;
    // The head of the last pass in which every recorded block was answered canonical, and the generation of
    // the blocks it asked about.
    ChainBlock m_verifiedHead;
    quint64 m_verifiedGeneration = 0;
    ChainBlock m_checkedHead;
    qint64 m_countedHeight = -1;
    int m_countedThreshold = 0;
    quint64 m_countedWrites = 0;
};
