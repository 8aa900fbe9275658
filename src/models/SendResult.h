#pragma once

#include "wallet/SubmitOutcome.h"

#include <QJsonObject>
#include <QString>

// What a send job hands back: the bridge's result, or an empty object and that call's own failure text
// (the engine's shared last error may hold another thread's outcome by the time the result is handled).
struct SendJobResult {
    QJsonObject result;
    QString error;
    SubmitOutcome outcome; // unknown: the bridge's answer does not say whether the transfer went out
};

// How a transfer or a contract write that went to the bridge ended, with what a screen needs to say so.
class SendResult
{
public:
    enum class Kind {
        Sent, // the node took the transaction
        Unconfirmed, // sent, but the node never answered the broadcast: it may or may not have it
        NotRecorded, // sent, but the wallet could not write its row: it neither follows nor reserves it
        Unknown, // the bridge had begun to broadcast and then did not say how it ended: it may be on its way
        Failed // nothing went out
    };

    // Reads a bridge reply: Unknown when `outcome` says so, else Sent or Unconfirmed when it names a
    // transaction hash, Failed otherwise, with `error` (trimmed) as the message of a failure.
    static SendResult fromReply(const QJsonObject& reply, const QString& error, const SubmitOutcome& outcome);
    static SendResult fromJob(const SendJobResult& job);

    bool outcomeUnknown() const { return kind == Kind::Unknown; }
    // The bridge answered, whatever it said.
    bool answered() const { return !reply.isEmpty(); }

    Kind kind = Kind::Failed;
    QJsonObject reply; // the bridge's result; empty when it gave none
    QString txHash; // for an unknown outcome, the hash the bridge announced (empty when it named none)
    QString rawTransaction; // the signed transaction in hex, without "0x"
    QString blockHash; // the block a mined reply names, else empty
    qint64 blockHeight = -1; // its height, else -1
    QString message; // for a failure, an unknown outcome or a send not recorded: what to tell the user
};
