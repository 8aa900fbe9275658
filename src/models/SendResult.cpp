#include "models/SendResult.h"

#include "core/SendReply.h"

#include <QJsonValue>

SendResult SendResult::fromReply(const QJsonObject& reply, const QString& error, bool outcomeUnknown)
{
    SendResult result;
    result.reply = reply;
    result.message = error.trimmed();
    if (reply.isEmpty()) {
        result.m_outcomeUnknown = outcomeUnknown;
        return result;
    }
    const QJsonValue hash = reply.value(QStringLiteral("tx_hash"));
    if (!hash.isString() || hash.toString().isEmpty())
        return result;
    result.txHash = hash.toString();
    result.blockHash = reply.value(QStringLiteral("block_hash")).toString().trimmed();
    result.blockHeight = SendReply::blockHeight(reply);
    result.kind = SendReply::isUnanswered(reply) ? Kind::Unconfirmed : Kind::Sent;
    return result;
}

SendResult SendResult::fromJob(const SendJobResult& job)
{
    return fromReply(job.result, job.error, job.outcomeUnknown);
}
