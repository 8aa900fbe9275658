#pragma once

#include <QJsonObject>
#include <QString>

// Reads the wallet bridge's reply to a send or a contract write.
class SendReply
{
public:
    // The bridge's word for a transaction that went out but whose broadcast the node never answered.
    static QString unansweredStatus() { return QStringLiteral("broadcast_unanswered"); }

    // "wallet_record_status" trimmed and in lower case.
    static QString recordStatus(const QJsonObject& result);
    static bool isUnanswered(const QJsonObject& result);
    // The reply says the transaction is already in a block.
    static bool isMined(const QJsonObject& result);
    // The height of the block a mined reply names, or -1 when it names none: a whole number of at least 0,
    // given as a JSON number or as decimal text.
    static qint64 blockHeight(const QJsonObject& result);
};
