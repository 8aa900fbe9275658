#pragma once

#include "models/SendDraft.h"
#include "models/SendResult.h"
#include "node/Balance.h"

#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

class AddressVerifier;
class FeeEstimator;
class QTimer;
class SolvaneRpcClient;
class TransactionMonitor;
class WalletDatabase;
class WalletEngine;

// The send screen's rules without its window: what a draft costs and whether it may go, the bridge request
// it becomes, and, once the bridge has answered, its record in the activity database, its tracking and the
// one result the screen reports. It owns the fee estimator and the address verifier the form asks.
class SendModel : public QObject
{
    Q_OBJECT

public:
    // Texts shown while the form is checked.
    static constexpr char kInvalidAddressText[] = "Recipient address is invalid.";
    static constexpr char kNoFeePriceText[] = "Fee price not known yet: waiting for the node.";
    // How soon a fetch of the fee price is tried again while no price has ever come.
    static constexpr int kFeeRetryMs = 5000;

    struct Totals {
        qint64 amount = 0; // base units
        qint64 maxFee = 0; // per gas
        qint64 gasLimit = 0;
        qint64 reserve = 0; // gas limit times the fee per gas, held until the transfer settles
        qint64 total = 0; // amount plus reserve
    };
    // The outcome of a check: whether Send may be pressed, and what to show beside the recipient and under
    // the amount (empty: nothing).
    struct Check {
        bool valid = false;
        QString addressMessage;
        QString message;
    };
    struct FeeLine {
        QString text;
        QString warning;
    };
    // The sending accounts as the form lists them ("label | address", id), and the one to select.
    struct AccountList {
        QList<QPair<QString, QString>> items;
        int current = -1;
        bool usable = false; // the engine is there and unlocked (else no accounts are listed)
    };
    // A confirmed send: what it asked of the bridge, kept until its result is handled.
    struct Pending {
        QString accountId;
        QString fromAddress;
        QString toAddress;
        Totals totals;
        QJsonObject request;
    };

    SendModel(WalletEngine* engine, SolvaneRpcClient* rpcClient, WalletDatabase* database, TransactionMonitor* monitor,
        QObject* parent = nullptr);

    // The send's context as dynamic properties of the object that watches its job ("accountId", "toAddress",
    // "amountBase", "feeReserve"), set before the job starts and read back when it has finished.
    static void putContext(QObject* watcher, const Pending& pending);
    static Pending contextOf(const QObject* watcher, Pending pending);

    FeeEstimator* feeEstimator() const { return m_feeEstimator; }
    AddressVerifier* addressVerifier() const { return m_addressVerifier; }

    // The bare address of a recipient text: what stands between "<" and ">" when both are there in order.
    static QString normalizedRecipient(const QString& text);
    // The engine is there, unlocked, and an account is chosen.
    bool canSendFrom(const QString& accountId) const;
    QString accountAddress(const QString& accountId) const;
    // The accounts to send from, in the engine's order; `previousId` stays selected when it is still
    // there, else the (last) default account, else the first.
    AccountList accountList(const QString& previousId) const;
    // The balance line of the account: confirmed (the node's) and available, or no figure before the node
    // reported one.
    QString balanceText(const QString& accountId) const;
    // What one send can move: the tracked balance, capped at the largest signed amount, less what the
    // account's sends the node has not mined yet hold (their amounts and fee reserves).
    qint64 availableBalance(const QString& accountId) const;

    // A custom fee, or a fee price the node has given.
    bool hasFeePrice(const SendDraft& draft) const;
    qint64 maxFee(const SendDraft& draft);
    Totals totals(const SendDraft& draft);
    // The fee line and the 1% warning; with no price yet, asks the node for one.
    FeeLine feeLine(const SendDraft& draft);
    // What Max puts in the amount: the available balance less the fee reserve; nothing while no price is known.
    std::optional<double> maxAmount(const SendDraft& draft);
    // Every check of the form, in the order the user is told; the last failure's message is the one shown.
    Check check(const SendDraft& draft);

    QJsonObject request(const SendDraft& draft, const QString& fromAddress, qint64 amount, qint64 maxFee) const;
    Pending prepare(const SendDraft& draft);
    static QString confirmationText(const Pending& pending);

    // The bridge's work, on a pool thread: it may take minutes. The engine must outlive the job.
    QFuture<SendJobResult> submit(const QJsonObject& request) const;
    // Reads the job's result and records a transfer that went out (row and reservations in one write);
    // tracking is left to follow(), which waits in nested event loops.
    SendResult settle(const Pending& pending, const SendJobResult& job);
    // For a job whose screen goes away: waits for it to end, then records a transfer that went out, so that
    // the monitor picks it up at its next start; tells no one.
    void settleWhenDone(QFuture<SendJobResult> job, const Pending& pending);
    // Tracks a transfer that went out and remembers its recipient; false when the model went away while the
    // monitor's first query waited for the node.
    bool follow(const QString& txHash, const QString& toAddress);
    QStringList completerEntries() const;

    // The custom fee the form last had, kept across restarts.
    static bool storedCustomFeeEnabled();
    static double storedCustomFeeSvq(); // never 0 or below
    static void storeCustomFeeEnabled(bool enabled);
    static void storeCustomFeeSvq(double svq);

Q_SIGNALS:
    // A fee price has come from the node.
    void feePriceUpdated();
    // The engine's accounts, or whether they can be used, changed.
    void accountsChanged();
    void contactsChanged();
    void balanceChanged(QString address, Balance balance);
    // The ledger of an account changed; a turn of the event loop later, since the database tells it under its
    // own lock and reading it back there would deadlock.
    void ledgerUpdated(QString accountId);

private:
    bool record(const Pending& pending, const SendResult& result, QString* failure);
    // Records an unknown outcome whose transaction the bridge announced, and words what the user is told.
    void settleUnknown(const Pending& pending, SendResult* result);
    void handleFeeError();

    WalletEngine* m_engine = nullptr;
    WalletDatabase* m_database = nullptr;
    TransactionMonitor* m_monitor = nullptr;
    FeeEstimator* m_feeEstimator = nullptr;
    AddressVerifier* m_addressVerifier = nullptr;
    QTimer* m_feeRetryTimer = nullptr;
};
