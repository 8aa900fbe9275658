#include "core/SendReply.h"

#include "core/JsonInteger.h"
#include "core/NodeTxStatus.h"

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
    return height >= 0 ? height : -1;
}
