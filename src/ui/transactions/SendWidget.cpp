#include "ui/transactions/SendWidget.h"

#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "node/FeeEstimator.h"
#include "node/SolvaneRpcClient.h"
#include "wallet/WalletEngine.h"

#include <QVBoxLayout>

SendWidget::SendWidget(WalletEngine* engine, SolvaneRpcClient* rpcClient, WalletDatabase* database,
    TransactionMonitor* monitor, QWidget* parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_rpcClient(rpcClient)
    , m_database(database)
    , m_monitor(monitor)
{
    m_feeEstimator = new FeeEstimator(rpcClient, this);
    m_sendWatcher = new QFutureWatcher<QJsonObject>(this);
    setupUI();
}

SendWidget::~SendWidget() = default;

void SendWidget::setRecipientAddress(const QString&) { }
void SendWidget::setAmount(double) { }
void SendWidget::onAccountChanged(int) { }
void SendWidget::onAddressChanged() { }
void SendWidget::onAmountChanged() { }
void SendWidget::onFeeTierChanged(int) { }
void SendWidget::onMaxClicked() { }
void SendWidget::onBalanceUpdated(QString, Balance) { }
void SendWidget::onSendClicked() { }
void SendWidget::handleSendFinished() { }
void SendWidget::refreshAccounts() { }
void SendWidget::setupUI()
{
    new QVBoxLayout(this);
}
void SendWidget::updateRecipientCompleter() { }
void SendWidget::updateBalanceLabel() { }
void SendWidget::updateFeeControls() { }
void SendWidget::updateFeeDisplay() { }
bool SendWidget::validateInputs()
{
    return false;
}
void SendWidget::showValidationError(const QString&, const QString&) { }
void SendWidget::clearValidationErrors() { }
void SendWidget::clearForm() { }
bool SendWidget::validateAddress(const QString&)
{
    return false;
}
QString SendWidget::normalizedRecipientAddress() const
{
    return {};
}
QString SendWidget::getCurrentAccountId() const
{
    return {};
}
QString SendWidget::getCurrentAccountAddress() const
{
    return {};
}
qint64 SendWidget::getAvailableBalance() const
{
    return 0;
}
int SendWidget::currentFeeTier() const
{
    return 0;
}
qint64 SendWidget::selectedMaxFee()
{
    return 0;
}
qint64 SendWidget::amountBase() const
{
    return 0;
}
void SendWidget::showError(const QString&, const QString&) { }
void SendWidget::showSuccess(const QString&, const QString&) { }
bool SendWidget::authorizeTransferWithPassword()
{
    return false;
}
