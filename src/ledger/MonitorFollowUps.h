#pragma once

#include "ledger/ChainBlock.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// What the transaction monitor keeps in memory of the hashes it follows beyond their rows, for the run only:
// hashes it follows without a row, rows dropped in this run (still asked about once per head), the broadcasts
// again of rows the node does not know, and the rows whose failure on chain was undone by a reorganisation.
// Pure bookkeeping: the node queries and the writes stay with the monitor. GUI thread only.
class MonitorFollowUps
{
public:
    // Everything about the hash is let go (it settled, or is no longer tracked).
    void forget(const QString& txHash);

    // A hash without a row: followed until the node calls it final, dropped or failed, or has not known it for
    // a long while. Returns why it is to be let go now (empty while it is still followed).
    QString noteUnrecorded(const QString& txHash, const QJsonObject& status, qint64 now, int threshold);
    void recorded(const QString& txHash) { m_unrecorded.remove(txHash); }
    // The hashes without a row that are deep enough at this head to be let go as final.
    QStringList deepUnrecorded(qint64 headHeight, int threshold) const;

    // A row dropped in this run, last asked about at `askedAt`: a dropped transaction can only be mined in a new
    // block, so one question per head is enough.
    void watchDropped(const QString& txHash, const ChainBlock& askedAt);
    void unwatchDropped(const QString& txHash) { m_dropped.remove(txHash); }
    QStringList dropped() const { return m_dropped.keys(); }
    QStringList withoutDroppedAskedAt(const QStringList& hashes, const ChainBlock& head) const;
    // The sender and nonce of a dropped row's raw bytes, read once through `raw`; false when they do not read.
    bool droppedSenderAndNonce(
        const QString& txHash, const std::function<QByteArray()>& raw, QString* sender, qint64* nonce);

    // Whether a broadcast again of the hash is due now.
    bool rebroadcastDue(const QString& txHash, qint64 now) const;
    // One is going out now: counted, and the next one spaced by `backoff` of the attempts so far, which it returns.
    int countRebroadcast(const QString& txHash, qint64 now, const std::function<qint64(int)>& backoff);
    // The node knows the hash: the next time it does not, broadcasting again starts afresh.
    void knownToTheNode(const QString& txHash) { m_rebroadcasts.remove(txHash); }

    void failureUndone(const QString& txHash) { m_undoneFailures.insert(txHash); }
    // Whether the hash's failure was undone in this run; asked once, as the row moves on.
    bool takeUndoneFailure(const QString& txHash) { return m_undoneFailures.remove(txHash); }

private:
    struct Unrecorded {
        qint64 minedHeight = -1;
        qint64 unknownSince = -1;
    };
    struct Dropped {
        ChainBlock askedAt;
        bool read = false;
        QString sender;
        qint64 nonce = -1;
    };
    struct Rebroadcast {
        int attempts = 0;
        qint64 nextAt = 0;
    };

    QHash<QString, Unrecorded> m_unrecorded;
    QHash<QString, Dropped> m_dropped;
    QHash<QString, Rebroadcast> m_rebroadcasts;
    QSet<QString> m_undoneFailures;
};
