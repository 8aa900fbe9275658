#pragma once

#include <QJsonObject>
#include <QString>

// What a send job hands back: the bridge's result, or an empty object and that call's own failure text
// (the engine's shared last error may hold another thread's outcome by the time the result is handled).
struct SendJobResult {
    QJsonObject result;
    QString error;
    bool outcomeUnknown = false; // the bridge ended without a reply after it had begun to sign
};

// How a transfer or a contract write that went to the bridge ended, with what a screen needs to say so.
class SendResult
{
public:
    enum class Kind {
        Sent, // the node took the transaction
        Unconfirmed, // sent, but the node never answered the broadcast: it may or may not have it
        NotRecorded, // sent, but the wallet could not write its row: it neither follows nor reserves it
        Failed // nothing went out, or (outcomeUnknown) the bridge stopped without saying whether it did
    };

    // Reads a bridge reply: Sent or Unconfirmed when it names a transaction hash, Failed otherwise, with
    // `error` (trimmed) as the message of a failure.
    static SendResult fromReply(const QJsonObject& reply, const QString& error, bool outcomeUnknown);
    static SendResult fromJob(const SendJobResult& job);

    // Failed without a reply after the bridge had begun to sign: the transaction may be on its way.
    bool outcomeUnknown() const { return kind == Kind::Failed && m_outcomeUnknown; }
    // The bridge answered, whatever it said.
    bool answered() const { return !reply.isEmpty(); }

    Kind kind = Kind::Failed;
    QJsonObject reply; // the bridge's result; empty when it gave none
    QString txHash;
    QString blockHash; // the block a mined reply names, else empty
    qint64 blockHeight = -1; // its height, else -1
    QString message; // for a failure or a send not recorded: what to tell the user

private:
    bool m_outcomeUnknown = false;
};
