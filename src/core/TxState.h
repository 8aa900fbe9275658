#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The states of a transaction record, with the words wallet.db stores and the screens show, and the moves
// between them that the database accepts.
class TxState
{
public:
    enum Value { Created, Signed, Broadcast, Mempool, Confirmed, Final, Dropped, Reorged, Failed };

    // Confirmations at which a confirmed transaction becomes final, unless the monitor is told otherwise.
    static constexpr int kConfirmationDepth = 10;

    static QString word(Value state);
    static std::optional<Value> fromWord(const QString& word);
    // Every state's word, in the order of the enum.
    static QStringList words();
    // A move to the same state, or one the state machine allows; false for a word that is no state.
    static bool canMove(const QString& fromState, const QString& toState);
    // "FINAL", "DROPPED" and "FAILED": rows that hold nothing back and that the wallet no longer follows once it
    // starts again, but for a failed one whose block is not yet as deep as a final one's. A dropped one can
    // still move into a block, when the same bytes are mined after all, and a failed one out of its block.
    static bool isSettled(const QString& state);
    static QStringList settledWords();
};
