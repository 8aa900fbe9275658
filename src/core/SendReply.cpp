/*
 * Reads the wallet bridge's send replies. The record status is trimmed and lower-cased, then
 * compared with the unanswered word or checked with NodeTxStatus's mined words. The block height
 * is read through JsonInteger with fractions refused. The envelope's "stage" must be the
 * broadcasting stage before anything it announced is read or its outcome is judged.
 */
#include "core/SendReply.h"

#include "core/JsonInteger.h"
#include "core/NodeTxStatus.h"

#include <QJsonValue>

namespace {
QJsonObject announced(const QJsonObject& envelope)
{
    // For any other stage the announced object is empty, so the hash and the raw transaction come
    // back as empty text.
    if (envelope.value(QStringLiteral("stage")).toString() != SendReply::broadcastStage())
        return QJsonObject();
    return envelope.value(QStringLiteral("signed_transaction")).toObject();
}
} // namespace

QString SendReply::recordStatus(const QJsonObject& result)
{
    return result.value(QStringLiteral("wallet_record_status")).toString().trimmed().toLower();
}

bool SendReply::isUnanswered(const QJsonObject& result)
{
    return recordStatus(result) == unansweredStatus();
}

bool SendReply::isMined(const QJsonObject& result)
{
    return NodeTxStatus::isMinedWord(recordStatus(result));
}

qint64 SendReply::blockHeight(const QJsonObject& result)
{
    JsonInteger::Rules rules;
    rules.fraction = JsonInteger::Fraction::Refused;
    const qint64 height = JsonInteger::readSigned(result.value(QStringLiteral("block_height")), rules).value_or(-1);
    // A negative height counts as none, so -5 gives -1.
    return height >= 0 ? height : -1;
}

bool SendReply::outcomeUnknown(const QJsonObject& envelope)
{
    if (envelope.value(QStringLiteral("stage")).toString() != broadcastStage())
        return false;
    const QJsonValue ok = envelope.value(QStringLiteral("ok"));
    // Only a JSON true or false counts; a missing "ok", or one given as text or a number, leaves
    // the outcome unknown. ok true with an empty "tx_hash" is unknown too.
    if (ok == QJsonValue(true)) {
        const QJsonValue hash = envelope.value(QStringLiteral("result")).toObject().value(QStringLiteral("tx_hash"));
        return !(hash.isString() && !hash.toString().isEmpty());
    }
    if (ok == QJsonValue(false)) {
        const QJsonValue error = envelope.value(QStringLiteral("error"));
        return !(error.isObject() && error.toObject().value(QStringLiteral("not_sent")) == QJsonValue(true));
    }
    return true;
}

QString SendReply::announcedHash(const QJsonObject& envelope)
{
    return announced(envelope).value(QStringLiteral("tx_hash")).toString();
}

QString SendReply::announcedRawTransaction(const QJsonObject& envelope)
{
    return announced(envelope).value(QStringLiteral("raw_transaction")).toString();
}
