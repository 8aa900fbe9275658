#pragma once

#include <QJsonObject>
#include <QString>

// Reads the wallet bridge's reply to a send or a contract write.
class SendReply
{
public:
    // The bridge's word for a transaction that went out but whose broadcast the node never answered.
    static QString unansweredStatus() { return QStringLiteral("broadcast_unanswered"); }
    // The stage the bridge announces, with the transaction's hash and signed bytes, just before it hands them
    // to the node. The runner puts the last announced stage on the envelope it returns ("stage"), and what the
    // broadcast stage named as "signed_transaction" {"tx_hash", "raw_transaction"}.
    static QString broadcastStage() { return QStringLiteral("broadcasting"); }

    // "wallet_record_status" trimmed and in lower case.
    static QString recordStatus(const QJsonObject& result);
    static bool isUnanswered(const QJsonObject& result);
    // The reply says the transaction is already in a block.
    static bool isMined(const QJsonObject& result);
    // The height of the block a mined reply names, or -1 when it names none: a whole number of at least 0,
    // given as a JSON number or as decimal text.
    static qint64 blockHeight(const QJsonObject& result);

    // Whether a whole envelope ({"ok", "result" | "error", "stage"...}) leaves the send's outcome unknown: the
    // bridge had announced the broadcast, and its answer is neither a result naming a transaction hash nor a
    // failure that says the transaction was not sent. Whatever else it answered (a failure of its own, a reply
    // of the wrong shape, nothing at all), the transaction may be on its way.
    static bool outcomeUnknown(const QJsonObject& envelope);
    // The hash and the signed bytes (hex) the broadcast stage announced; empty when it named none.
    static QString announcedHash(const QJsonObject& envelope);
    static QString announcedRawTransaction(const QJsonObject& envelope);
};
