#include "core/TxState.h"

#include <QList>

namespace {
const char* const kWords[]
    = { "CREATED", "SIGNED", "BROADCAST", "MEMPOOL", "CONFIRMED", "FINAL", "DROPPED", "REORGED", "FAILED" };
const int kStateCount = int(sizeof(kWords) / sizeof(kWords[0]));
} // namespace

QString TxState::word(Value state)
{
    return QString::fromLatin1(kWords[state]);
}

std::optional<TxState::Value> TxState::fromWord(const QString& word)
{
    for (int i = 0; i < kStateCount; ++i) {
        if (word == QLatin1String(kWords[i]))
            return static_cast<Value>(i);
    }
    return std::nullopt;
}

QStringList TxState::words()
{
    QStringList result;
    for (const char* word : kWords)
        result.append(QString::fromLatin1(word));
    return result;
}

bool TxState::canMove(const QString& fromState, const QString& toState)
{
    // The states each state may move to, in the order of the enum.
    static const QList<Value> transitions[kStateCount] = {
        { Signed, Failed }, // Created
        { Broadcast, Failed }, // Signed
        { Mempool, Confirmed, Dropped, Failed }, // Broadcast
        { Confirmed, Dropped, Failed }, // Mempool
        { Final, Reorged }, // Confirmed
        {}, // Final
        // Dropped: the node let it go, and the same bytes were mined after all, carried out or failed
        { Confirmed, Failed }, { Mempool, Confirmed, Dropped, Failed }, // Reorged
        { Reorged }, // Failed: in a block, which can leave the chain as any other can
    };
    if (fromState == toState)
        return true;
    const std::optional<Value> from = fromWord(fromState);
    const std::optional<Value> to = fromWord(toState);
    return from && to && transitions[*from].contains(*to);
}

bool TxState::isSettled(const QString& state)
{
    return state == word(Final) || state == word(Dropped) || state == word(Failed);
}

QStringList TxState::settledWords()
{
    return { word(Final), word(Dropped), word(Failed) };
}
