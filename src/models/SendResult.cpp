#include "models/SendResult.h"

#include <QJsonValue>

namespace {
// The height of the block a reply names, or -1 when it names none: a whole number of at least 0, given as a
// JSON number or as decimal text.
qint64 replyBlockHeight(const QJsonObject& reply)
{
    const QJsonValue value = reply.value(QStringLiteral("block_height"));
    qint64 height = -1;
    if (value.isDouble()) {
        height = value.toInteger(-1);
    } else if (value.isString()) {
        bool ok = false;
        height = value.toString().trimmed().toLongLong(&ok, 10);
        if (!ok)
            height = -1;
    }
    return height >= 0 ? height : -1;
}
} // namespace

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
    result.blockHeight = replyBlockHeight(reply);
    const QString status = reply.value(QStringLiteral("wallet_record_status")).toString().trimmed().toLower();
    result.kind = status == QLatin1String(kUnansweredStatus) ? Kind::Unconfirmed : Kind::Sent;
    return result;
}

SendResult SendResult::fromJob(const SendJobResult& job)
{
    return fromReply(job.result, job.error, job.outcomeUnknown);
}
