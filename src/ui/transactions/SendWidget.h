#pragma once

#include "models/SendModel.h"
#include "node/Balance.h"

#include <QFutureWatcher>
#include <QJsonObject>
#include <QString>
#include <QWidget>

class AddressVerifier;
class FeeEstimator;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SolvaneRpcClient;
class TransactionMonitor;
class WalletDatabase;
class WalletEngine;

// The "Send" tab: the form and its boxes. What the form costs, whether it may go, and what becomes of a
// send once the bridge has answered are the send model's; the screen shows them and runs the job.
class SendWidget : public QWidget
{
    Q_OBJECT

public:
    SendWidget(WalletEngine* engine, SolvaneRpcClient* rpcClient, WalletDatabase* database, TransactionMonitor* monitor,
        QWidget* parent = nullptr);
    ~SendWidget() override;

    void setRecipientAddress(const QString& address);
    void setAmount(double amount);
    // The node's fee prices as this screen follows them, for other screens to read.
    FeeEstimator* feeEstimator() const { return m_feeEstimator; }

    // From the start of a send's job until its result has arrived to be recorded or reported: a transfer
    // that may be on its way and has no row yet.
    bool isTransferInProgress() const { return m_jobUnhandled; }
    // From the press of Send until the send has ended (declined at the prompt or the confirmation, or its
    // result handled): the user is being asked about a transfer, or it runs.
    bool isSendInProgress() const { return m_sendInProgress; }
    // The password prompt or the confirmation of the send in progress is open.
    bool isAsking() const { return m_asking; }
    // The status line under the form, for the window to say what a send in progress holds up.
    void showStatus(const QString& text);
    // Whether a send that went out is told in a box ("Transaction Sent", "Transaction Unconfirmed") or only on
    // the status line; what needs the user (a failure, a send it could not record) is always told in a box.
    void setSuccessBoxesShown(bool shown) { m_successBoxesShown = shown; }

Q_SIGNALS:
    void transactionSent(QString txHash);
    void error(QString message);
    // The send's job has started: from here the transfer may go out.
    void transferStarted();
    // The send in progress has ended: recorded, failed or of unknown outcome, each reported.
    void transferSettled();
    // The send in progress has ended before its job: the password prompt or the confirmation did not let it
    // go, and nothing went out.
    void sendDeclined();

private Q_SLOTS:
    void onAccountChanged(int index);
    void onAddressChanged();
    void onAmountChanged();
    void onFeeTierChanged(int index);
    void onMaxClicked();
    void onBalanceUpdated(QString address, Balance balance);
    void onSendClicked();
    void handleSendFinished();
    void refreshAccounts();
    void handleAddressVerdict(QString address, bool valid);

private:
    // The layout fills the form members.
    friend class SendFormWidgets;

    void setupUI();
    void updateRecipientCompleter();
    void updateBalanceLabel();
    void updateFeeControls();
    void updateFeeDisplay();
    bool validateInputs() { return checkInputs(false); }
    // The checks of validateInputs(); `forSend` is the click's own pass, made while its send is in progress.
    bool checkInputs(bool forSend);
    void showValidationError(const QString& field, const QString& message);
    void clearValidationErrors();
    void clearForm();
    void showUnavailable();
    QString normalizedRecipientAddress() const;
    QString getCurrentAccountId() const;
    QString getCurrentAccountAddress() const { return m_model->accountAddress(getCurrentAccountId()); }
    qint64 getAvailableBalance() const { return m_model->availableBalance(getCurrentAccountId()); }
    int currentFeeTier() const;
    qint64 selectedMaxFee() { return m_model->maxFee(draft()); }
    SendDraft draft() const;
    // A transfer that went out: tracked, its recipient remembered, told, and the form cleared.
    void reportResult(const SendResult& result);
    void showError(const QString& title, const QString& message);
    void showSuccess(const QString& title, const QString& message);
    void showBox(int icon, const QString& title, const QString& text); // a QMessageBox::Icon
    bool authorizeTransferWithPassword();

    WalletEngine* m_engine = nullptr;
    SolvaneRpcClient* m_rpcClient = nullptr;
    WalletDatabase* m_database = nullptr;
    TransactionMonitor* m_monitor = nullptr;
    SendModel* m_model = nullptr;
    FeeEstimator* m_feeEstimator = nullptr; // the model's
    AddressVerifier* m_addressVerifier = nullptr; // the model's
    QComboBox* m_fromWalletCombo = nullptr;
    QLineEdit* m_recipientEdit = nullptr;
    QDoubleSpinBox* m_amountSpin = nullptr;
    QComboBox* m_feeTierCombo = nullptr;
    QCheckBox* m_customFeeCheck = nullptr;
    QDoubleSpinBox* m_customFeeSpin = nullptr;
    QLabel* m_feeLabel = nullptr;
    QLineEdit* m_localNoteEdit = nullptr;
    QLineEdit* m_nonceEdit = nullptr;
    QLineEdit* m_validAfterEdit = nullptr;
    QLineEdit* m_validUntilEdit = nullptr;
    QLineEdit* m_rawPayloadEdit = nullptr;
    QPushButton* m_maxButton = nullptr;
    QPushButton* m_sendButton = nullptr;
    QLabel* m_balanceLabel = nullptr;
    QLabel* m_recipientStatusLabel = nullptr;
    QLabel* m_validationLabel = nullptr;
    QLabel* m_feeWarningLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QFutureWatcher<SendJobResult>* m_sendWatcher = nullptr;
    SendModel::Pending m_pending; // the send the job runs
    bool m_sendInProgress = false;
    bool m_asking = false; // the password prompt or the confirmation is open
    bool m_jobUnhandled = false;
    bool m_successBoxesShown = true;
};
