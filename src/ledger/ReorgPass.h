#pragma once

#include "ledger/ChainBlock.h"
#include "ledger/WalletTx.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class ChainWatch;
class QMutex;
class QObject;
class SolvaneRpcClient;
class WalletDatabase;

// The transaction monitor's pass over the blocks its transactions were seen mined in: at each new head every
// recorded block is asked about once, and the rows of one that has left the chain are handed, one after the
// other, to the reorganisation handling before the block is let go. At a head at which every block was
// already answered canonical nothing is asked. The node is never waited for: each answer carries the pass on.
class ReorgPass
{
public:
    using Continuation = std::function<void()>;
    using HandleReorg = std::function<void(const WalletTx& row, Continuation done)>;

    // The chain watch is the monitor's and is touched only under its mutex; answers come through `context`.
    ReorgPass(SolvaneRpcClient* client, WalletDatabase* database, ChainWatch* chain, QMutex* mutex, QObject* context,
        HandleReorg handleReorg);

    void run(const ChainBlock& head, Continuation done);
    // Rows whose count reached the threshold, each to be settled once its block is found still the chain's: the
    // count may span a reorganisation that happened while the wallet was closed or the node was not asked. A row
    // whose block has left is handed to the reorganisation handling instead, and one whose block the node does
    // not answer for waits for the next pass. One question per block, however many rows it holds.
    using Settle = std::function<void(const WalletTx& row)>;
    void settleDeep(const QList<WalletTx>& rows, Settle settle, Continuation done);

private:
    // Answers whether the block is still the chain's, and whether the node said so (a failed query or a height
    // without a block counts as canonical, unasked).
    void isBlockStillCanonical(
        const QString& blockHash, qint64 height, std::function<void(bool canonical, bool answered)> answer);
    void runFrom(QList<qint64> heights, std::shared_ptr<bool> allCanonical, Continuation done);
    void handleRows(QList<WalletTx> rows, Continuation done);
    void settleFrom(
        QList<WalletTx> rows, std::shared_ptr<QHash<qint64, QString>> canonical, Settle settle, Continuation done);

    SolvaneRpcClient* const m_client;
    WalletDatabase* const m_database;
    ChainWatch* const m_chain;
    QMutex* const m_mutex;
    QObject* const m_context;
    const HandleReorg m_handleReorg;
};
