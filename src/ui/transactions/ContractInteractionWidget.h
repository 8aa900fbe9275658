#pragma once

#include "ui/transactions/ContractCall.h"
#include "ui/transactions/ContractCallPreviewer.h"

#include <QFutureWatcher>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

class FeeEstimator;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class WalletEngine;

// The "Contracts" tab: previews, reads and writes a contract call given by ABI and method or by a raw
// payload. Reads and writes run on pool threads, at most one of each at a time; the preview of an edited
// call runs there too, once the edits pause (and locally in raw-payload mode), and Read and Write wait for it.
// A preview that fails changes nothing: the Read or Write says why it cannot run. A write is confirmed with
// what it may cost before anything is signed.
class ContractInteractionWidget : public QWidget
{
    Q_OBJECT

public:
    ContractInteractionWidget(WalletEngine* engine, QWidget* parent = nullptr);
    ~ContractInteractionWidget() override;

    // Where the node's current minimum price per gas is read, for the cost of a write with no maximum fee.
    void setFeeEstimator(FeeEstimator* estimator);

private Q_SLOTS:
    void refreshWallets();
    void updateMethodList();
    void updatePreview();
    void onReadClicked();
    void onWriteClicked();
    void handleReadFinished();
    void handleWriteFinished();
    void handlePreviewReady(const QString& key);

private:
    void setupUI();
    ContractCall::Form currentForm() const;
    void rememberContract(const QString& address);
    // False when the form is not fit for a call; the user has been told why.
    bool checkForm(const ContractCall::Form& form);
    // The form's call for the bridge to preview, or false when it holds none it could encode (raw mode, ABI
    // or arguments that do not parse, no method).
    bool previewCall(const ContractCall::Form& form, QString* key, QJsonObject* request);
    // The preview of the form's call, or false when it holds none.
    bool previewOf(const ContractCall::Form& form, ContractCallPreviewer::Preview* preview);
    void showPreview(const ContractCallPreviewer::Preview& preview);
    void setCallButtonsEnabled(bool enabled);
    // Asks the user to confirm the write with its cost (`gas` 0: not known); true for Yes.
    bool confirmWrite(const ContractCall::Form& form, qint64 gas);
    void showBox(QMessageBox::Icon icon, const QString& title, const QString& text);

    WalletEngine* m_engine = nullptr;
    QPointer<FeeEstimator> m_feeEstimator; // another screen's, which may go first
    ContractCallPreviewer* m_previewer = nullptr;
    QComboBox* m_recentContractsCombo = nullptr;
    QLineEdit* m_contractAddressEdit = nullptr;
    QPlainTextEdit* m_abiEdit = nullptr;
    QComboBox* m_methodCombo = nullptr;
    QPlainTextEdit* m_argsEdit = nullptr;
    QCheckBox* m_rawModeCheck = nullptr;
    QLineEdit* m_rawPayloadEdit = nullptr;
    QComboBox* m_signingWalletCombo = nullptr;
    QLineEdit* m_chainIdEdit = nullptr;
    QLineEdit* m_maxFeeEdit = nullptr;
    QPlainTextEdit* m_outputView = nullptr;
    QPushButton* m_readButton = nullptr;
    QPushButton* m_writeButton = nullptr;
    QFutureWatcher<ContractCall::JobResult>* m_readWatcher = nullptr;
    QFutureWatcher<ContractCall::JobResult>* m_writeWatcher = nullptr;
    // From the start of a job until its handler has taken the result: a finished job's signal may still be
    // queued, and a second job started then would take its result away unseen.
    bool m_readPending = false;
    bool m_writePending = false;
    // The ABI as last parsed: every key typed into the arguments would parse it again.
    QString m_parsedAbiText;
    QJsonDocument m_parsedAbi;
    bool m_abiParses = false;
};
