#pragma once

#include "node/Balance.h"
#include "ui/transactions/ReceiveQrResult.h"

#include <QFutureWatcher>
#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QTimer;
class ReceiveQrService;
class WalletEngine;
struct WalletAccount;

// The "Receive" tab: the selected account's address and balance, and a payment QR code for an optional
// amount and memo, rendered in the background. Edits are folded by a short debounce, one rendering runs at
// a time, a result that no longer matches the inputs is dropped, and nothing renders while the tab is hidden.
class ReceiveWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDebounceMs = 150;
    static constexpr int kQrPixelSize = 512;
    static constexpr int kTransientLabelMs = 2000;

    ReceiveWidget(WalletEngine* engine, QWidget* parent = nullptr, std::shared_ptr<ReceiveQrService> service = nullptr);
    ~ReceiveWidget() override;

    // Base units as the balance line shows them: up to 6 decimals from 1 SVQ on, 8 below it. Unsigned, as the
    // node gives balances: a signed amount would read the largest ones as negative.
    static QString formatBalance(quint64 amount);
    // The file name the save dialog proposes for the QR of an address.
    static QString suggestedFileName(const QString& address);

public Q_SLOTS:
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void onAccountChanged(int index);
    void onCopyClicked();
    void onSaveQrClicked();
    void onBalanceUpdated(QString address, Balance balance);
    void onQrGenerationFinished();

private:
    void setupUi();
    void updateAccounts();
    void updateAddress();
    void updateBalance();
    // The account of the current item while the store is unlocked and the combo offers accounts.
    bool currentAccount(WalletAccount* account) const;
    void scheduleQrGeneration();
    void startQrGeneration();
    void applyQrResult(const ReceiveQrResult& result);
    bool renderingRuns() const { return m_renderRunning; }

    WalletEngine* m_engine = nullptr;
    std::shared_ptr<ReceiveQrService> m_qrService;
    QComboBox* m_accountCombo = nullptr;
    QLabel* m_addressLabel = nullptr;
    QLabel* m_qrCodeLabel = nullptr;
    QLabel* m_qrStatusLabel = nullptr;
    QPushButton* m_copyButton = nullptr;
    QPushButton* m_saveQrButton = nullptr;
    QLineEdit* m_amountEdit = nullptr;
    QLineEdit* m_messageEdit = nullptr;
    QLabel* m_balanceLabel = nullptr;
    QTimer* m_debounceTimer = nullptr;
    QFutureWatcher<ReceiveQrResult>* m_qrWatcher = nullptr;
    QImage m_currentQrImage;
    quint64 m_requestSerial = 0;
    quint64 m_inFlightSerial = 0;
    bool m_regenerationPending = false;
    // From the start of a job until its result has been handled: the watcher alone reports a finished job
    // as idle before its result has reached the screen.
    bool m_renderRunning = false;
};
