#pragma once

#include "core/NodeTxStatus.h"
#include "core/TxState.h"
#include "ledger/WalletTx.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What one answer of the node about a recorded transaction does to its row: the rule the transaction monitor
// asks and then carries out, written as a table of the stored state and the node's word that a reader (and a
// test) can follow row by row. Pure: it reads the row and the answer and writes nothing.
//
// A row in a block ("CONFIRMED", "FAILED") leaves it only when the node names another block or outcome, or
// says it was reorganised out; that is handed to the reorganisation handling, whose question to the node is
// then read with the same table. A row in no block that the node does not know has its stored bytes sent again.
class TxStatusRule
{
public:
    // Where the answer comes from: a check of the tick, or the question asked again once the transaction's
    // block has left the chain (where a node that no longer knows it means the new chain does not hold it).
    enum class Asked { Check, AfterReorg };
    enum class When { Always, OnCheck, AfterReorg };
    // The block the answer names against the one the row records (the outcome counted as part of it).
    enum class Block { Any, Same };
    // What the user is to be told once the row is written.
    enum class Tell { Nothing, Seen, Mined, MinedAfterDrop, Dropped, Failed };
    // What the monitor does next with the node.
    enum class Then { Nothing, RestoreLedger, Reorg, Resend, AskNonce };

    struct Rule {
        QList<TxState::Value> from;
        // Normalised words; "confirmed" stands for "finalized" too; empty: any word.
        QStringList words;
        Block block;
        When when;
        std::optional<TxState::Value> to;
        Tell tell;
        Then then;
    };
    // The first rule that matches decides; no rule matching means nothing is done.
    static const QList<Rule>& table();

    struct Move {
        std::optional<WalletTx> row; // the row to write, stamped `now`
        Tell tell = Tell::Nothing;
        Then then = Then::Nothing;
    };
    static Move decide(const WalletTx& row, const NodeTxStatus::Report& report, Asked asked, qint64 now);

    // Whether the node's refusal of a transaction's stored bytes can never change: their validity window has
    // passed by the next block, their nonce is used, they are for another chain or their signature is not
    // valid. A window refusal counts only when the bytes say so too (a window not yet open is no refusal for
    // good).
    static bool refusalIsFinal(const QString& refusal, const QByteArray& raw, qint64 nextHeight);
    // The row dropped once the node refuses its bytes for good and, asked, does not know them.
    static WalletTx droppedAfterRefusal(const WalletTx& row, const QString& refusal, qint64 now);

    static const QString kReorgDropReason;
};
