#pragma once

#include "ledger/WalletTx.h"

#include <QFrame>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class QLabel;

// The notice above the status strip that tells the user what became of a payment the wallet sent when it did
// not simply go through: dropped by the node (what it was, to whom, which transaction, and that it may still be
// mined), failed on chain (its fee charged), or reported dropped and mined after all. It stays until dismissed
// and gathers the payments told meanwhile.
class DroppedPaymentNotice : public QFrame
{
    Q_OBJECT

public:
    enum class Outcome { Dropped, FailedOnChain, MinedAfterDrop };

    explicit DroppedPaymentNotice(QWidget* parent = nullptr);

    // Adds the payment (a recorded outgoing row: "DROPPED", "FAILED", or mined after it was told dropped) and
    // shows the notice; a payment already told with that outcome is not told again. A payment told dropped
    // and then mined has its line replaced.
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
    QSet<QString> m_told;
};
