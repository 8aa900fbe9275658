#pragma once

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
class QTimer;
class SolvaneRpcClient;
class TransactionMonitor;
class WalletDatabase;
class WalletEngine;

// What the send job hands back: the bridge's result, or an empty object and that call's own failure text
// (the engine's shared last error may hold another thread's outcome by the time the result is handled).
struct SendJobResult {
    QJsonObject result;
    QString error;
    bool outcomeUnknown = false; // the bridge ended without a reply after it had begun to sign
};

// The "Send" tab: the form with its validation and fees, and the submission of a transfer through the
// wallet engine on a pool thread, its recording in the activity database and its tracking.
class SendWidget : public QWidget
{
    Q_OBJECT

public:
    SendWidget(WalletEngine* engine, SolvaneRpcClient* rpcClient, WalletDatabase* database, TransactionMonitor* monitor,
        QWidget* parent = nullptr);
    ~SendWidget() override;

    void setRecipientAddress(const QString& address);
    void setAmount(double amount);

    // From the start of a send's job until its result has arrived to be recorded or reported: a transfer
    // that may be on its way and has no row yet.
    bool isTransferInProgress() const;
    // A close of the window waits for the transfer in progress: the screen says so, and once the row is
    // written it reports only what needs the user (a failure, a send it could not record).
    void holdCloseForTransfer();

Q_SIGNALS:
    void transactionSent(QString txHash);
    void error(QString message);
    // The send in progress has ended: recorded, failed or of unknown outcome, each reported.
    void transferSettled();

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
    void handleBaseFeeUpdated();
    void handleFeeError();

private:
    void setupUI();
    void updateRecipientCompleter();
    void updateBalanceLabel();
    void updateFeeControls();
    void updateFeeDisplay();
    bool validateInputs();
    // The checks of validateInputs(); `forSend` is the click's own pass, made while its send is in progress.
    bool checkInputs(bool forSend);
    void showValidationError(const QString& field, const QString& message);
    void clearValidationErrors();
    void clearForm();
    void showRecipientVerdict(int verdict);
    QString normalizedRecipientAddress() const;
    QString getCurrentAccountId() const;
    QString getCurrentAccountAddress() const;
    qint64 getAvailableBalance() const;
    int currentFeeTier() const;
    qint64 selectedMaxFee();
    qint64 amountBase() const;
    qint64 gasLimit() const;
    QJsonObject buildRequest(const QString& fromAddress, const QString& toAddress, qint64 amount, qint64 maxFee) const;
    // True when the transaction row and its reservations were written; false (and the reason) otherwise.
    bool recordSend(const QJsonObject& result, const QString& txHash, QString* failure = nullptr);
    void showError(const QString& title, const QString& message);
    void showSuccess(const QString& title, const QString& message);
    bool authorizeTransferWithPassword();

    WalletEngine* m_engine = nullptr;
    SolvaneRpcClient* m_rpcClient = nullptr;
    WalletDatabase* m_database = nullptr;
    TransactionMonitor* m_monitor = nullptr;
    FeeEstimator* m_feeEstimator = nullptr;
    AddressVerifier* m_addressVerifier = nullptr;
    QTimer* m_feeRetryTimer = nullptr;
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
    bool m_sendInProgress = false;
    bool m_jobUnhandled = false;
    bool m_closeHeld = false;
};
