#pragma once

#include "ledger/WalletTx.h"

#include <QFrame>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class QLabel;

// The notice above the status strip that tells the user what became of a payment the wallet sent when it did
// not simply go through: dropped by the node (what it was, to whom, which transaction, and whether it may still
// be mined), failed on chain (its fee charged), out of its block again after it was told failed, or mined after all
// after it was told dropped or failed. It stays until dismissed and gathers the payments told meanwhile, one line
// each: what is told of a payment last replaces what was told of it before.
class DroppedPaymentNotice : public QFrame
{
    Q_OBJECT

public:
    enum class Outcome { Dropped, FailedOnChain, MinedAfterDrop, FailureUndone, MinedAfterFailure, DroppedForGood };

    explicit DroppedPaymentNotice(QWidget* parent = nullptr);

    // Adds the payment (a recorded outgoing row in the state the outcome speaks of) and shows the notice; a
    // payment whose last outcome told is this one is not told again, and any other line of it is replaced.
    void addPayment(const WalletTx& tx, Outcome outcome = Outcome::Dropped);
    QStringList lines() const;

    // One payment as the notice tells it.
    static QString describe(const WalletTx& tx, Outcome outcome = Outcome::Dropped);

public Q_SLOTS:
    void dismiss();

private:
    struct Line {
        QString txid;
        Outcome outcome;
        QString text;
    };

    void render();

    QLabel* m_title = nullptr;
    QLabel* m_details = nullptr;
    QList<Line> m_lines;
    // What was last told of each payment, also once dismissed.
    QHash<QString, Outcome> m_lastTold;
};
