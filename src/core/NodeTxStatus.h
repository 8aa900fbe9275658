#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Reads the node's answer about one transaction (a status object, or a transaction object read as one): the
// node and its versions word the same state many ways, and each is folded into one of "pending",
// "confirmed", "finalized", "failed" (in a block, its fee charged, not carried out), "rejected", "reorged_out" or
// "not_found", with the block and the reason beside it.
class NodeTxStatus
{
public:
    // The whole answer read once: what every decision about a recorded transaction needs of it.
    struct Report {
        QString word; // as normalized() gives it
        QString blockHash;
        qint64 height = -1;
        int confirmations = 1;
        QString reason; // as dropReason() gives it
        // "confirmed" and "finalized" alike: in a block and carried out.
        bool isMined() const;
    };
    static Report read(const QJsonObject& status);

    // One status word folded: trimmed, lower case, and every synonym given as its one word; a word that is
    // none of them comes back as it stands (lower case), and a value that is no text as empty.
    static QString foldWord(const QJsonValue& value);
    // Whether a word the bridge or the node gives says the transaction is in a block ("confirmed" or
    // "finalized" once folded).
    static bool isMinedWord(const QString& word);
    // The state of the whole answer: "status", else "state", folded; a pending (or wordless) answer that names
    // a block is "confirmed", or "finalized" when it says so; a "failed" one that names a block is "failed"
    // (without one, "rejected"); "not_found" when nothing is said.
    static QString normalized(const QJsonObject& status);
    static QString blockHash(const QJsonObject& status);
    // The height of the block the answer names, or -1.
    static qint64 blockHeight(const QJsonObject& status);
    // The confirmations the answer gives, at least 1.
    static int confirmations(const QJsonObject& status);
    // A whole-number member: `defaultValue` when it is missing, null or unreadable, 1 or 0 for true or false,
    // 0 for an object or an array.
    static qint64 intField(const QJsonObject& status, const char* key, qint64 defaultValue);
    // Why the node dropped the transaction, or "Transaction " and the folded state when it says not.
    static QString dropReason(const QJsonObject& status, const QString& normalized);
};
