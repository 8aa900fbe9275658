#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// One recorded transaction, field for field a wallet_tx row. An empty txid marks "no such transaction".
struct WalletTx {
    QString txid;
    QString direction;
    QString fromAccountId;
    QString toAddress;
    qint64 amount = 0;
    qint64 fee = 0;
    QString state;
    qint64 firstSeenAt = 0;
    qint64 lastUpdateAt = 0;
    QString blockHash;
    qint64 blockHeight = -1;
    int confirmations = 0;
    QByteArray rawTx;
    QString failureReason;
};

Q_DECLARE_METATYPE(WalletTx)
