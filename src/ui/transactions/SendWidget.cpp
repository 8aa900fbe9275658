/*
 * Runs the Send tab: every edit of the form goes to the send model as a SendDraft, and the screen
 * shows what the model answers. That answer covers the balance text, the fee line, the check
 * messages and whether Send is enabled. A send goes through onSendClicked: the password gate, the
 * model's prepare, a Yes/No confirmation, then a job on a QFutureWatcher whose finished signal
 * lands in handleSendFinished, where the model settles the result. Three flags track that path:
 * m_sendInProgress from click to end, m_asking while a prompt is open, and m_jobUnhandled until
 * the job's result is handled. Boxes and prompts run nested event loops, so code after them checks
 * a QPointer to the widget before touching members.
 */
#include "ui/transactions/SendWidget.h"

#include "ui/common/PlainMessageBox.h"
#include "ui/common/TransferPasswordGate.h"
#include "ui/transactions/RecipientCompleter.h"
#include "ui/transactions/SendFormWidgets.h"
#include "wallet/AddressVerifier.h"
#include "wallet/WalletEngine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

using Form = SendFormWidgets;

SendWidget::SendWidget(WalletEngine* engine, SolvaneRpcClient* rpcClient, WalletDatabase* database,
    TransactionMonitor* monitor, QWidget* parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_rpcClient(rpcClient)
    , m_database(database)
    , m_monitor(monitor)
{
    setObjectName(QStringLiteral("sendWidget"));
    // The model must exist before setupUI, because the stored fee values set there fire slots that
    // call m_model.
    m_model = new SendModel(m_engine, m_rpcClient, m_database, m_monitor, this);
    m_feeEstimator = m_model->feeEstimator();
    m_addressVerifier = m_model->addressVerifier();
    m_sendWatcher = new QFutureWatcher<SendJobResult>(this);
    connect(m_addressVerifier, &AddressVerifier::verdictReady, this, &SendWidget::handleAddressVerdict);
    // A price that has come changes the fee line as an edit of the amount does.
    connect(m_model, &SendModel::feePriceUpdated, this, &SendWidget::onAmountChanged);
    setupUI();

    connect(m_sendWatcher, &QFutureWatcher<SendJobResult>::finished, this, &SendWidget::handleSendFinished);
    // onBalanceUpdated ignores its Balance argument, so an empty one is passed.
    connect(m_model, &SendModel::balanceChanged, this,
        [this](const QString& address) { onBalanceUpdated(address, Balance()); });
    connect(m_model, &SendModel::accountsChanged, this, &SendWidget::refreshAccounts);
    connect(m_model, &SendModel::contactsChanged, this, &SendWidget::updateRecipientCompleter);
    connect(m_model, &SendModel::ledgerUpdated, this, [this](const QString& accountId) {
        if (accountId != getCurrentAccountId())
            return;
        updateBalanceLabel();
        validateInputs();
    });
    // Fills the wallet combo and runs the first balance, fee and validation pass.
    refreshAccounts();
}

SendWidget::~SendWidget()
{
    // A job that has just ended may still have its finished signal queued: it counts as running here.
    if (m_jobUnhandled) {
        // Disconnecting first keeps a still-queued finished signal from reaching
        // handleSendFinished on a widget being destroyed. The future and m_pending go to the model
        // instead.
        disconnect(m_sendWatcher, nullptr, this, nullptr);
        m_model->settleWhenDone(m_sendWatcher->future(), m_pending);
    }
}

void SendWidget::setupUI()
{
    // The invalid-address text is passed as the longest text shown beside the recipient, so the
    // status label's fixed size is measured from it.
    SendFormWidgets::build(this, QString::fromLatin1(SendModel::kInvalidAddressText));
    connect(m_fromWalletCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &SendWidget::onAccountChanged);
    connect(m_recipientEdit, &QLineEdit::textChanged, this, &SendWidget::onAddressChanged);
    connect(m_amountSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &SendWidget::onAmountChanged);
    connect(m_feeTierCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &SendWidget::onFeeTierChanged);
    // A custom fee is kept for the next start before the fee line and the checks follow it.
    connect(m_customFeeCheck, &QCheckBox::toggled, this, &SendModel::storeCustomFeeEnabled);
    connect(m_customFeeCheck, &QCheckBox::toggled, this, [this] {
        updateFeeControls();
        onAmountChanged();
    });
    connect(m_customFeeSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &SendModel::storeCustomFeeSvq);
    // Connected after the store above, so the value is saved before the fee line is recomputed.
    connect(m_customFeeSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &SendWidget::onAmountChanged);
    connect(m_maxButton, &QPushButton::clicked, this, &SendWidget::onMaxClicked);
    connect(m_sendButton, &QPushButton::clicked, this, &SendWidget::onSendClicked);
    // These fields change neither the fee nor the amount, so they only rerun the checks.
    for (QLineEdit* edit : { m_nonceEdit, m_validAfterEdit, m_validUntilEdit })
        connect(edit, &QLineEdit::textChanged, this, [this] { validateInputs(); });
    // The payload's length sets the gas, and with it the reserve: the fee line changes as with the amount.
    connect(m_rawPayloadEdit, &QLineEdit::textChanged, this, &SendWidget::onAmountChanged);
    // The last send's word is about the form as it was then; while a send runs, the line says what is going on.
    Form::onAnyEdit(this, [this] {
        if (!m_sendInProgress && !m_jobUnhandled)
            Form::clearLabel(m_statusLabel);
    });

    // Restored after the connections are made, so the fee line and checks follow the stored
    // values. setChecked emits toggled only when the state changes, which is why updateFeeControls
    // is called explicitly below.
    m_customFeeSpin->setValue(SendModel::storedCustomFeeSvq());
    m_customFeeCheck->setChecked(SendModel::storedCustomFeeEnabled());
    updateFeeControls();
    updateRecipientCompleter();
}

void SendWidget::setRecipientAddress(const QString& address)
{
    m_recipientEdit->setText(address);
}

void SendWidget::setAmount(double amount)
{
    m_amountSpin->setValue(amount);
}

void SendWidget::refreshAccounts()
{
    // The model receives the selected id and returns the rows, the index to select, and whether
    // that account is usable.
    const SendModel::AccountList list = m_model->accountList(getCurrentAccountId());
    // Signals are blocked so that clear and each addItem do not run onAccountChanged and the edit
    // callbacks once per row. The earlier blocking state is restored, and one explicit call below
    // takes their place.
    const bool wasBlocked = m_fromWalletCombo->blockSignals(true);
    m_fromWalletCombo->clear();
    for (const auto& [text, accountId] : list.items)
        m_fromWalletCombo->addItem(text, accountId);
    m_fromWalletCombo->setCurrentIndex(list.current);
    m_fromWalletCombo->blockSignals(wasBlocked);
    if (list.usable)
        onAccountChanged(m_fromWalletCombo->currentIndex());
    else
        showUnavailable();
}

void SendWidget::onAccountChanged(int /*index*/)
{
    // For an account the model will not send from, the screen shows the unavailable state and
    // stops here.
    if (!m_model->canSendFrom(getCurrentAccountId()))
        return showUnavailable();
    // Asks the engine for fresh balances. The label set next shows what the model has now, and a
    // later balanceChanged updates it.
    m_engine->refreshBalances();
    updateBalanceLabel();
    updateFeeDisplay();
    validateInputs();
}

void SendWidget::showUnavailable()
{
    m_balanceLabel->setText(QStringLiteral("Balance: unavailable"));
    m_sendButton->setEnabled(false);
}

void SendWidget::onAddressChanged()
{
    const QString address = normalizedRecipientAddress();
    if (address.isEmpty()) {
        // With the field empty, neither a verdict nor an address message is shown.
        Form::clearLabel(m_recipientStatusLabel);
    } else {
        // An edit asks the bridge again about a text it could not answer for before.
        m_addressVerifier->forgetFailure(address);
        // A Pending verdict clears the label. The verifier's answer, when it emits verdictReady,
        // arrives in handleAddressVerdict.
        const AddressVerifier::Verdict verdict = m_addressVerifier->verdictFor(address);
        // While typing, most keys leave the text invalid; the validation below puts its own message back
        // beside the field, and flipping the label between the two texts on every key costs a relayout.
        if (verdict != AddressVerifier::Verdict::Invalid
            || m_recipientStatusLabel->text() != QLatin1String(SendModel::kInvalidAddressText))
            Form::showVerdict(m_recipientStatusLabel, verdict);
    }
    validateInputs();
}

void SendWidget::handleAddressVerdict(QString address, bool valid)
{
    // A verdict on a text the field no longer holds says nothing about the form.
    if (address != normalizedRecipientAddress())
        return;
    Form::showVerdict(
        m_recipientStatusLabel, valid ? AddressVerifier::Verdict::Valid : AddressVerifier::Verdict::Invalid);
    validateInputs();
}

void SendWidget::onAmountChanged()
{
    // Shared by the amount spin, the custom fee spin and toggle, the payload edit and fee price
    // updates, since each of these changes the fee line.
    updateFeeDisplay();
    validateInputs();
}

void SendWidget::onFeeTierChanged(int /*index*/)
{
    updateFeeDisplay();
    validateInputs();
}

void SendWidget::onMaxClicked()
{
    // A nullopt from the model leaves the amount as it is. Setting a value fires valueChanged,
    // which updates the fee line and the checks.
    if (const std::optional<double> amount = m_model->maxAmount(draft()))
        m_amountSpin->setValue(*amount);
}

void SendWidget::onBalanceUpdated(QString address, Balance /*balance*/)
{
    // Balances arrive keyed by address, so the selected account's id is turned into its address
    // for the comparison.
    if (address != getCurrentAccountAddress())
        return;
    updateBalanceLabel();
    validateInputs();
}

void SendWidget::updateRecipientCompleter()
{
    // The completer already installed on the edit is reused; only the first call creates one,
    // which reads its entries from the model.
    auto* completer = qobject_cast<RecipientCompleter*>(m_recipientEdit->completer());
    if (!completer)
        completer = new RecipientCompleter(
            m_recipientEdit, [this] { return m_model->completerEntries(); }, this);
    // Built once, after every signal of the change has arrived: an import announces each contact.
    completer->invalidate();
}

void SendWidget::updateBalanceLabel()
{
    m_balanceLabel->setText(m_model->balanceText(getCurrentAccountId()));
}

void SendWidget::updateFeeControls()
{
    const bool custom = m_customFeeCheck->isChecked();
    // A custom fee replaces the tier, so only one of the two controls is editable at a time.
    m_feeTierCombo->setEnabled(!custom);
    m_customFeeSpin->setEnabled(custom);
}

void SendWidget::updateFeeDisplay()
{
    const SendModel::FeeLine line = m_model->feeLine(draft());
    m_feeLabel->setText(line.text);
    m_feeWarningLabel->setText(line.warning);
}

bool SendWidget::checkInputs(bool forSend)
{
    clearValidationErrors();
    // While a send is in progress, only the click's own pass asks the model; other passes use a
    // default Check. The button stays disabled either way because of m_sendInProgress.
    const SendModel::Check check = m_sendInProgress && !forSend ? SendModel::Check() : m_model->check(draft());
    if (!check.addressMessage.isEmpty())
        showValidationError(QStringLiteral("address"), check.addressMessage);
    if (!check.message.isEmpty())
        showValidationError(QStringLiteral("amount"), check.message);
    m_sendButton->setEnabled(check.valid && !m_sendInProgress);
    return check.valid;
}

void SendWidget::showValidationError(const QString& field, const QString& message)
{
    // An address message replaces the verdict in the recipient status label, in the smaller red
    // style; any other field's message goes to the validation line.
    if (field == QLatin1String("address"))
        Form::showStyled(m_recipientStatusLabel, message, Form::kAddressMessageStyle);
    else
        m_validationLabel->setText(message);
}

void SendWidget::clearValidationErrors()
{
    // Only the validation line is cleared here; the recipient status label is left to the verdict
    // and address code.
    Form::clearLabel(m_validationLabel);
}

void SendWidget::clearForm()
{
    m_recipientEdit->clear();
    // The minimum is the smallest SVQ step, not zero, since the spin's range starts there.
    m_amountSpin->setValue(m_amountSpin->minimum());
    // The wallet, the custom fee box and its value stay as they were.
    for (QLineEdit* edit : { m_localNoteEdit, m_nonceEdit, m_validAfterEdit, m_validUntilEdit, m_rawPayloadEdit })
        edit->clear();
    m_feeTierCombo->setCurrentIndex(0);
    m_validationLabel->clear();
    m_statusLabel->clear();
}

SendDraft SendWidget::draft() const
{
    // In the order of SendDraft's members.
    return { getCurrentAccountId(), m_recipientEdit->text(), m_amountSpin->value(), currentFeeTier(),
        m_customFeeCheck->isChecked(), m_customFeeSpin->value(), m_nonceEdit->text(), m_validAfterEdit->text(),
        m_validUntilEdit->text(), m_rawPayloadEdit->text() };
}

QString SendWidget::normalizedRecipientAddress() const
{
    return SendModel::normalizedRecipient(m_recipientEdit->text());
}

QString SendWidget::getCurrentAccountId() const
{
    return m_fromWalletCombo->currentData().toString();
}

int SendWidget::currentFeeTier() const
{
    return m_feeTierCombo->currentData().toInt();
}

void SendWidget::onSendClicked()
{
    // Taken before anything that can wait: the password prompt and the confirmation box turn nested event
    // loops, and a second click delivered inside one must find this send already in progress. Only this
    // click (until its job starts) and the end of the job's handling clear it.
    if (m_sendInProgress)
        return;
    m_sendInProgress = true;
    m_asking = true;
    m_sendButton->setEnabled(false);
    // The prompts below run nested event loops, and this widget can be deleted inside them.
    QPointer<SendWidget> self(this);
    // forSend makes checkInputs ask the model even though m_sendInProgress is already set.
    const bool valid = checkInputs(true);
    // Short-circuits: an invalid form or a deleted widget skips the password prompt, and with it
    // the prepare and the confirmation.
    const bool authorized = self && valid && authorizeTransferWithPassword();
    const SendModel::Pending pending = self && authorized ? m_model->prepare(draft()) : SendModel::Pending();
    // Without authorization the answer is No, which takes the declined path below.
    const int answer = self && authorized ? Form::confirm(this, SendModel::confirmationText(pending)) : QMessageBox::No;
    if (!self)
        return;
    m_asking = false;
    if (answer != QMessageBox::Yes) {
        // Clearing the flag before validateInputs lets the checks enable Send again.
        m_sendInProgress = false;
        validateInputs();
        Q_EMIT sendDeclined();
        return;
    }
    // Kept for handleSendFinished, and for the destructor, which hands it to the model if the
    // widget goes before the result is handled.
    m_pending = pending;
    SendModel::putContext(m_sendWatcher, pending);
    m_statusLabel->setText(QStringLiteral("Submitting transaction..."));
    m_sendButton->setEnabled(false);
    // Set before setFuture, so the finished signal, whenever it arrives, finds the job counted as
    // unhandled.
    m_jobUnhandled = true;
    m_sendWatcher->setFuture(m_model->submit(pending.request));
    Q_EMIT transferStarted();
}

bool SendWidget::authorizeTransferWithPassword()
{
    const TransferPasswordGate::Outcome outcome = TransferPasswordGate::ask(this);
    // Only Refused shows a box. Any outcome other than Authorized returns false, which
    // onSendClicked treats like a No.
    if (outcome == TransferPasswordGate::Outcome::Refused)
        showError(TransferPasswordGate::refusedTitle(), TransferPasswordGate::refusedText());
    return outcome == TransferPasswordGate::Outcome::Authorized;
}

void SendWidget::showStatus(const QString& text)
{
    m_statusLabel->setText(text);
}

void SendWidget::handleSendFinished()
{
    // Cleared first: from here on the result counts as handled, and the destructor no longer
    // passes the job to the model.
    m_jobUnhandled = false;
    const SendResult result = m_model->settle(SendModel::contextOf(m_sendWatcher, m_pending),
        m_sendWatcher->future().resultCount() > 0 ? m_sendWatcher->result() : SendJobResult());
    QPointer<SendWidget> self(this);
    // After a failure the form is kept and Send is enabled again, so the user can correct it and
    // retry.
    if (result.kind == SendResult::Kind::Failed) {
        m_sendInProgress = false;
        m_sendButton->setEnabled(true);
        m_statusLabel->setText(QStringLiteral("Transaction failed."));
        showError(QStringLiteral("Send Failed"), result.message);
    } else if (result.outcomeUnknown()) {
        // Followed like any unanswered broadcast: the node's word settles it, and its nonce if it never came.
        if (!result.txHash.isEmpty() && (!m_model->follow(result.txHash, m_pending.toAddress) || !self))
            return;
        m_statusLabel->setText(QStringLiteral("Transaction outcome unknown."));
        showBox(QMessageBox::Warning, QStringLiteral("Send Outcome Unknown"), result.message);
        if (!self)
            return;
        // The same form one click away would be the second payment.
        clearForm();
        // clearForm emptied the status line, so the unknown outcome is written again.
        m_statusLabel->setText(QStringLiteral("Transaction outcome unknown."));
    } else {
        reportResult(result);
    }
    // The boxes above run nested event loops, so members are touched only if the widget survived
    // them.
    if (!self)
        return;
    m_sendInProgress = false;
    Q_EMIT transferSettled();
}

void SendWidget::reportResult(const SendResult& result)
{
    QPointer<SendWidget> self(this);
    // A false from follow, or the widget being deleted during it, ends the report before anything
    // is shown.
    if (!m_model->follow(result.txHash, m_pending.toAddress) || !self)
        return;
    // Refreshed after follow, so the completer's entries are read again from the model.
    updateRecipientCompleter();
    m_statusLabel->setText(QStringLiteral("Submitted: %1").arg(result.txHash));
    if (result.kind == SendResult::Kind::NotRecorded) {
        showBox(QMessageBox::Warning, QStringLiteral("Transaction Not Recorded"), result.message);
    } else if (m_successBoxesShown) {
        const bool unconfirmed = result.kind == SendResult::Kind::Unconfirmed;
        showSuccess(unconfirmed ? QStringLiteral("Transaction Unconfirmed") : QStringLiteral("Transaction Sent"),
            result.message);
    }
    if (!self)
        return;
    // A slot connected to transactionSent may delete this widget, hence the check after it.
    Q_EMIT transactionSent(result.txHash);
    if (!self)
        return;
    clearForm();
    updateBalanceLabel();
}

void SendWidget::showError(const QString& title, const QString& message)
{
    // The error signal is emitted only if the widget outlived the box's event loop.
    QPointer<SendWidget> self(this);
    showBox(QMessageBox::Critical, title, message);
    if (self)
        Q_EMIT error(message);
}

void SendWidget::showSuccess(const QString& title, const QString& message)
{
    showBox(QMessageBox::Information, title, message);
}

void SendWidget::showBox(int icon, const QString& title, const QString& text)
{
    // The int is cast back to QMessageBox::Icon; the box has only an Ok button and this widget as
    // its parent.
    PlainMessageBox::exec(new QMessageBox(QMessageBox::Icon(icon), title, text, QMessageBox::Ok, this));
}
