/*
 * Builds a SendResult from a bridge reply, the job's failure text and its submit outcome: an
 * unknown outcome takes precedence over anything in the reply, a reply naming a non-empty string
 * "tx_hash" becomes Sent or Unconfirmed, and everything else stays Failed with the trimmed error.
 */
#include "models/SendResult.h"

#include "core/SendReply.h"

#include <QJsonValue>

namespace {
QString withoutPrefix(QString raw)
{
    // Only a lowercase "0x" is stripped here, unlike the case-insensitive check in TransferGas.
    if (raw.startsWith(QLatin1String("0x")))
        raw.remove(0, 2);
    return raw;
}
} // namespace

SendResult SendResult::fromReply(const QJsonObject& reply, const QString& error, const SubmitOutcome& outcome)
{
    SendResult result;
    result.reply = reply;
    result.message = error.trimmed();
    // Checked before the reply, so the announced hash is kept even when the reply is empty.
    if (outcome.unknown) {
        result.kind = Kind::Unknown;
        result.txHash = outcome.txHash;
        result.rawTransaction = withoutPrefix(outcome.rawTransaction);
        return result;
    }
    if (reply.isEmpty())
        return result;
    const QJsonValue hash = reply.value(QStringLiteral("tx_hash"));
    // A missing, non-string or empty hash leaves the default kind, Failed.
    if (!hash.isString() || hash.toString().isEmpty())
        return result;
    result.txHash = hash.toString();
    result.rawTransaction = withoutPrefix(reply.value(QStringLiteral("raw_transaction")).toString());
    result.blockHash = reply.value(QStringLiteral("block_hash")).toString().trimmed();
    result.blockHeight = SendReply::blockHeight(reply);
    result.kind = SendReply::isUnanswered(reply) ? Kind::Unconfirmed : Kind::Sent;
    return result;
}

SendResult SendResult::fromJob(const SendJobResult& job)
{
    return fromReply(job.result, job.error, job.outcome);
}
