#include "ledger/TxStatusRule.h"

#include "core/JsonInteger.h"

#include <QJsonDocument>
#include <QJsonObject>

const QString TxStatusRule::kReorgDropReason = QStringLiteral("Reorg: transaction not in new chain");

namespace {
using S = TxState::Value;
using Rule = TxStatusRule::Rule;
using Block = TxStatusRule::Block;
using When = TxStatusRule::When;
using Tell = TxStatusRule::Tell;
using Then = TxStatusRule::Then;

const QString kPending = QStringLiteral("pending");
const QString kConfirmed = QStringLiteral("confirmed");
const QString kFinalized = QStringLiteral("finalized");
const QString kFailed = QStringLiteral("failed");
const QString kRejected = QStringLiteral("rejected");
const QString kReorgedOut = QStringLiteral("reorged_out");
const QString kNotFound = QStringLiteral("not_found");

// The refusals of bytes that no later block, balance or price can make acceptable, as the node words them.
const char* const kFinalRefusals[] = { "nonce too low", "wrong chain id", "invalid signature" };
const QLatin1String kWindowRefusal("outside validity window");

bool matches(const Rule& rule, const WalletTx& row, const NodeTxStatus::Report& report, TxStatusRule::Asked asked)
{
    const std::optional<S> stored = TxState::fromWord(row.state);
    if (!stored || !rule.from.contains(*stored))
        return false;
    if ((rule.when == When::OnCheck && asked != TxStatusRule::Asked::Check)
        || (rule.when == When::AfterReorg && asked != TxStatusRule::Asked::AfterReorg))
        return false;
    const QString word = report.word == kFinalized ? kConfirmed : report.word;
    if (!rule.words.isEmpty() && !rule.words.contains(word))
        return false;
    // The outcome is part of the block: a row recorded failed that the node now calls carried out (or the
    // other way round) has moved as surely as one named in another block.
    const bool sameOutcome = (row.state == TxState::word(S::Failed)) == (word == kFailed);
    return rule.block == Block::Any
        || (sameOutcome && report.blockHash == row.blockHash && report.height == row.blockHeight);
}

WalletTx moved(const WalletTx& row, S to, const NodeTxStatus::Report& report, qint64 now)
{
    WalletTx next = row;
    next.state = TxState::word(to);
    next.lastUpdateAt = now;
    switch (to) {
    case S::Mempool:
        next.blockHash.clear();
        next.blockHeight = -1;
        next.confirmations = 0;
        next.failureReason.clear();
        break;
    case S::Confirmed:
    case S::Failed:
        next.blockHash = report.blockHash;
        next.blockHeight = report.height;
        next.confirmations = report.confirmations;
        next.failureReason = to == S::Failed ? report.reason : QString();
        break;
    case S::Dropped:
        next.failureReason = report.word == kNotFound ? TxStatusRule::kReorgDropReason : report.reason;
        break;
    default:
        break;
    }
    return next;
}
} // namespace

const QList<Rule>& TxStatusRule::table()
{
    static const QList<S> notInBlock { S::Broadcast, S::Mempool, S::Reorged };
    static const QList<S> inBlock { S::Confirmed, S::Failed };
    static const QList<Rule> rules {
        // stored state, the node's words, block, asked, new state, told, then
        { { S::Broadcast, S::Reorged }, { kPending }, Block::Any, When::Always, S::Mempool, Tell::Seen, Then::Nothing },
        { { S::Mempool }, { kPending }, Block::Any, When::Always, std::nullopt, Tell::Nothing, Then::RestoreLedger },
        { notInBlock, { kConfirmed }, Block::Any, When::Always, S::Confirmed, Tell::Mined, Then::Nothing },
        { notInBlock, { kFailed }, Block::Any, When::Always, S::Failed, Tell::Failed, Then::Nothing },
        { notInBlock, { kRejected }, Block::Any, When::OnCheck, S::Dropped, Tell::Dropped, Then::Nothing },
        // Asked again after a reorganisation, a node that does not know it says the new chain does not hold it.
        { notInBlock, { kNotFound }, Block::Any, When::AfterReorg, S::Dropped, Tell::Dropped, Then::Nothing },
        // The broadcast may never have arrived, or the node lost its pool: the same bytes carry the same hash,
        // so sending them again can never pay twice.
        { notInBlock, { kNotFound }, Block::Any, When::OnCheck, std::nullopt, Tell::Nothing, Then::Resend },
        { { S::Broadcast, S::Mempool }, { kReorgedOut }, Block::Any, When::OnCheck, std::nullopt, Tell::Nothing,
            Then::Reorg },
        { inBlock, { kConfirmed, kFailed }, Block::Same, When::Always, std::nullopt, Tell::Nothing, Then::Nothing },
        { inBlock, { kConfirmed, kFailed, kReorgedOut }, Block::Any, When::OnCheck, std::nullopt, Tell::Nothing,
            Then::Reorg },
        // Dropped in this run and still asked about: the same bytes can be mined until the nonce is used.
        { { S::Dropped }, { kConfirmed }, Block::Any, When::Always, S::Confirmed, Tell::MinedAfterDrop, Then::Nothing },
        { { S::Dropped }, { kFailed }, Block::Any, When::Always, S::Failed, Tell::Failed, Then::Nothing },
        { { S::Dropped }, { kPending }, Block::Any, When::Always, std::nullopt, Tell::Nothing, Then::Nothing },
        { { S::Dropped }, {}, Block::Any, When::Always, std::nullopt, Tell::Nothing, Then::AskNonce },
    };
    return rules;
}

TxStatusRule::Move TxStatusRule::decide(
    const WalletTx& row, const NodeTxStatus::Report& report, Asked asked, qint64 now)
{
    for (const Rule& rule : table()) {
        if (!matches(rule, row, report, asked))
            continue;
        Move move;
        if (rule.to)
            move.row = moved(row, *rule.to, report, now);
        move.tell = rule.tell;
        move.then = rule.then;
        return move;
    }
    return Move();
}

bool TxStatusRule::refusalIsFinal(const QString& refusal, const QByteArray& raw, qint64 nextHeight)
{
    for (const char* words : kFinalRefusals) {
        if (refusal.contains(QLatin1String(words), Qt::CaseInsensitive))
            return true;
    }
    if (!refusal.contains(kWindowRefusal, Qt::CaseInsensitive))
        return false;
    JsonInteger::Rules rules;
    rules.text = false;
    rules.fraction = JsonInteger::Fraction::Refused;
    const std::optional<qint64> validUntil
        = JsonInteger::readSigned(QJsonDocument::fromJson(raw).object().value(QLatin1String("valid_until")), rules);
    return validUntil && *validUntil > 0 && *validUntil < nextHeight;
}

WalletTx TxStatusRule::droppedAfterRefusal(const WalletTx& row, const QString& refusal, qint64 now)
{
    WalletTx dropped = row;
    dropped.state = TxState::word(S::Dropped);
    dropped.failureReason = QStringLiteral("Refused when sent again: %1").arg(refusal);
    dropped.lastUpdateAt = now;
    return dropped;
}
