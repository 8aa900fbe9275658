#pragma once

#include "ui/transactions/ContractCall.h"

#include <QFutureWatcher>
#include <QMessageBox>
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class WalletEngine;

// The "Contracts" tab: previews, reads and writes a contract call given by ABI and method or by a raw
// payload. Reads and writes run on pool threads, at most one of each at a time; the preview runs the
// bridge on the GUI thread on every edit of the call (and locally in raw-payload mode).
class ContractInteractionWidget : public QWidget
{
    Q_OBJECT

public:
    ContractInteractionWidget(WalletEngine* engine, QWidget* parent = nullptr);
    ~ContractInteractionWidget() override;

private Q_SLOTS:
    void refreshWallets();
    void updateMethodList();
    void updatePreview();
    void onReadClicked();
    void onWriteClicked();
    void handleReadFinished();
    void handleWriteFinished();

private:
    void setupUI();
    ContractCall::Form currentForm() const;
    void rememberContract(const QString& address);
    // False when the form is not fit for a call; the user has been told why.
    bool checkForm(const ContractCall::Form& form);
    void showBox(QMessageBox::Icon icon, const QString& title, const QString& text);

    WalletEngine* m_engine = nullptr;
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
};
