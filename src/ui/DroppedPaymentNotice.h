#pragma once

#include "ledger/WalletTx.h"

#include <QFrame>
#include <QSet>
#include <QString>
#include <QStringList>

class QLabel;

// The notice above the status strip that tells the user a payment the wallet sent was dropped: what it was, to
// whom, which transaction, and that the funds it held are free again. It stays until dismissed and gathers the
// payments dropped meanwhile.
class DroppedPaymentNotice : public QFrame
{
    Q_OBJECT

public:
    explicit DroppedPaymentNotice(QWidget* parent = nullptr);

    // Adds the payment (a recorded outgoing row in "DROPPED") and shows the notice; a payment already told
    // is not told again.
    void addPayment(const WalletTx& tx);
    QStringList lines() const { return m_lines; }

    // One payment as the notice tells it.
    static QString describe(const WalletTx& tx);

public Q_SLOTS:
    void dismiss();

private:
    void render();

    QLabel* m_title = nullptr;
    QLabel* m_details = nullptr;
    QStringList m_lines;
    QSet<QString> m_told;
};
