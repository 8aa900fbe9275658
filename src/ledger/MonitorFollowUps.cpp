/*
 * Keeps the monitor's per-run memory of hashes beyond their database rows, in four maps keyed by
 * hash that forget clears together. noteUnrecorded follows a hash without a row and returns a
 * reason once it is to be let go. deepUnrecorded uses the mined height noted there to find hashes
 * that reached the threshold. Dropped rows are asked about at most once per known head, and their
 * sender and nonce are parsed once from the raw bytes. Rebroadcasts are spaced by a caller-given
 * backoff of the attempt count.
 */
#include "ledger/MonitorFollowUps.h"

#include "core/JsonInteger.h"
#include "core/NodeTxStatus.h"

#include <QDebug>
#include <QJsonDocument>

namespace {
// How long a hash the wallet could not record is followed while the node does not know it at all.
const qint64 kUnrecordedUnknownLimitMs = 600000;
} // namespace

void MonitorFollowUps::forget(const QString& txHash)
{
    m_unrecorded.remove(txHash);
    m_dropped.remove(txHash);
    m_rebroadcasts.remove(txHash);
    m_undoneFailures.remove(txHash);
}

QString MonitorFollowUps::noteUnrecorded(const QString& txHash, const QJsonObject& status, qint64 now, int threshold)
{
    auto it = m_unrecorded.find(txHash);
    if (it == m_unrecorded.end()) {
        qWarning() << "Transaction not in database, followed without a record until it settles:" << txHash;
        it = m_unrecorded.insert(txHash, Unrecorded());
    }
    Unrecorded& watch = it.value();
    const QString normalized = NodeTxStatus::normalized(status);
    if (normalized == QLatin1String("rejected") || normalized == QLatin1String("failed"))
        return normalized == QLatin1String("failed") ? QStringLiteral("failed") : QStringLiteral("dropped");
    if (normalized == QLatin1String("confirmed") || normalized == QLatin1String("finalized")) {
        watch.unknownSince = -1;
        watch.minedHeight = NodeTxStatus::blockHeight(status);
        // A mined hash clears the unknown timer and keeps its height for deepUnrecorded. It is
        // final now only when the node's count reaches the threshold; a missing count reads 0.
        return NodeTxStatus::intField(status, "confirmations", 0) >= threshold ? QStringLiteral("final") : QString();
    }
    watch.minedHeight = -1;
    // Any status that is neither mined nor not_found, such as pending, clears the unknown timer.
    if (normalized != QLatin1String("not_found")) {
        watch.unknownSince = -1;
        return QString();
    }
    // The timer starts at the first not_found. For example, a first not_found at 1000 and another
    // at 601001 give a gap of 600001, above the limit, so the hash is let go.
    if (watch.unknownSince < 0)
        watch.unknownSince = now;
    else if (now - watch.unknownSince > kUnrecordedUnknownLimitMs)
        return QStringLiteral("unknown to the node");
    return QString();
}

QStringList MonitorFollowUps::deepUnrecorded(qint64 headHeight, int threshold) const
{
    QStringList deep;
    for (auto it = m_unrecorded.cbegin(); it != m_unrecorded.cend(); ++it) {
        // Counts the mined block itself, as confirmationsAt does. With the block at 100, head 109
        // and threshold 10, that gives 10, which is deep.
        if (it.value().minedHeight >= 0 && headHeight - it.value().minedHeight + 1 >= threshold)
            deep << it.key();
    }
    return deep;
}

void MonitorFollowUps::watchDropped(const QString& txHash, const ChainBlock& askedAt)
{
    // operator[] creates the entry on first use and keeps any parsed sender and nonce on later
    // calls.
    m_dropped[txHash].askedAt = askedAt;
}

QStringList MonitorFollowUps::withoutDroppedAskedAt(const QStringList& hashes, const ChainBlock& head) const
{
    // With nothing dropped, or no usable head, every hash is asked about.
    if (m_dropped.isEmpty() || !head.isKnown())
        return hashes;
    QStringList asked;
    for (const QString& hash : hashes) {
        const auto it = m_dropped.constFind(hash);
        // A hash is left out only when it is dropped and was already asked at exactly this head.
        if (it == m_dropped.constEnd() || !(it->askedAt == head))
            asked << hash;
    }
    return asked;
}

bool MonitorFollowUps::droppedSenderAndNonce(
    const QString& txHash, const std::function<QByteArray()>& raw, QString* sender, qint64* nonce)
{
    const auto it = m_dropped.find(txHash);
    if (it == m_dropped.end())
        return false;
    if (!it->read) {
        // read is set before parsing, so bytes that fail to parse are not fetched again and the
        // call keeps answering false.
        it->read = true;
        // The raw bytes are the canonical JSON of the signed transfer.
        const QJsonObject signedTx = QJsonDocument::fromJson(raw()).object();
        const QJsonValue from = signedTx.value(QLatin1String("from"));
        JsonInteger::Rules rules;
        rules.text = false;
        rules.fraction = JsonInteger::Fraction::Refused;
        const std::optional<qint64> sequence = JsonInteger::readSigned(signedTx.value(QLatin1String("nonce")), rules);
        // Only a non-empty string sender and a non-negative whole-number nonce are kept. The rules
        // refuse a nonce given as text or with a fraction.
        if (from.isString() && !from.toString().isEmpty() && sequence && *sequence >= 0) {
            it->sender = from.toString();
            it->nonce = *sequence;
        }
    }
    *sender = it->sender;
    *nonce = it->nonce;
    return !it->sender.isEmpty() && it->nonce >= 0;
}

bool MonitorFollowUps::rebroadcastDue(const QString& txHash, qint64 now) const
{
    const auto it = m_rebroadcasts.constFind(txHash);
    // A hash with no plan is due at once.
    return it == m_rebroadcasts.constEnd() || now >= it->nextAt;
}

int MonitorFollowUps::countRebroadcast(const QString& txHash, qint64 now, const std::function<qint64(int)>& backoff)
{
    // operator[] starts a plan at zero attempts, so the first call returns 1 and sets nextAt to
    // now plus backoff(1).
    Rebroadcast& plan = m_rebroadcasts[txHash];
    ++plan.attempts;
    plan.nextAt = now + backoff(plan.attempts);
    return plan.attempts;
}
