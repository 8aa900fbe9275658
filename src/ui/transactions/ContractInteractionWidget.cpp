/*
 * Hosts the contract form and drives reads, writes and calldata previews from it. Each edit
 * rebuilds a ContractCall::Form and, for a normal call, asks the ContractCallPreviewer; the call
 * buttons stay disabled while a preview is pending. Read and Write check the form and refuse to
 * start while a preview is pending. They then run the bridge call on the global thread pool behind
 * a future watcher; a write must first pass the transfer password and a confirmation. Results land
 * in the output view, and a successful call saves its contract address in the settings.
 */
#include "ui/transactions/ContractInteractionWidget.h"

#include "models/TransferGas.h"
#include "node/FeeEstimator.h"
#include "node/RpcSettings.h"
#include "ui/common/PlainMessageBox.h"
#include "ui/common/TransferPasswordGate.h"
#include "wallet/WalletEngine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {
const int kAbiEditHeight = 140;
const int kArgsEditHeight = 90;

// Example: reason "  " gives the sentence alone; "timeout\n" gives the sentence, a blank line and
// "timeout".
QString failureText(const QString& sentence, const QString& reason)
{
    const QString trimmed = reason.trimmed();
    return trimmed.isEmpty() ? sentence : sentence + QStringLiteral("\n\n") + trimmed;
}

QString indentedJson(const QJsonObject& result)
{
    return QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Indented));
}
} // namespace

ContractInteractionWidget::ContractInteractionWidget(WalletEngine* engine, QWidget* parent)
    : QWidget(parent)
    , m_engine(engine)
{
    setObjectName(QStringLiteral("contractInteractionWidget"));
    // The watchers and previewer exist before any edit can reach updatePreview() through the
    // connections below.
    m_readWatcher = new QFutureWatcher<ContractCall::JobResult>(this);
    m_writeWatcher = new QFutureWatcher<ContractCall::JobResult>(this);
    m_previewer = new ContractCallPreviewer(m_engine, this);
    setupUI();

    // Index 0 is the "Recent Contracts" heading with empty data, so choosing it leaves the address
    // field alone.
    connect(m_recentContractsCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        const QString address = m_recentContractsCombo->itemData(index).toString();
        if (!address.isEmpty())
            m_contractAddressEdit->setText(address);
    });
    connect(m_abiEdit, &QPlainTextEdit::textChanged, this, &ContractInteractionWidget::updateMethodList);
    connect(m_argsEdit, &QPlainTextEdit::textChanged, this, &ContractInteractionWidget::updatePreview);
    connect(m_rawPayloadEdit, &QLineEdit::textChanged, this, &ContractInteractionWidget::updatePreview);
    connect(m_methodCombo, &QComboBox::currentTextChanged, this, &ContractInteractionWidget::updatePreview);
    connect(m_rawModeCheck, &QCheckBox::toggled, this, &ContractInteractionWidget::updatePreview);
    connect(m_readButton, &QPushButton::clicked, this, &ContractInteractionWidget::onReadClicked);
    connect(m_writeButton, &QPushButton::clicked, this, &ContractInteractionWidget::onWriteClicked);
    connect(m_readWatcher, &QFutureWatcher<ContractCall::JobResult>::finished, this,
        &ContractInteractionWidget::handleReadFinished);
    connect(m_writeWatcher, &QFutureWatcher<ContractCall::JobResult>::finished, this,
        &ContractInteractionWidget::handleWriteFinished);
    connect(m_previewer, &ContractCallPreviewer::previewReady, this, &ContractInteractionWidget::handlePreviewReady);
    // Account changes refill the signing-wallet list; without an engine the list stays empty.
    if (m_engine) {
        connect(m_engine, &WalletEngine::accountAdded, this, &ContractInteractionWidget::refreshWallets);
        connect(m_engine, &WalletEngine::accountRemoved, this, &ContractInteractionWidget::refreshWallets);
    }

    // Both run after the connections, so the first method list also sets the first preview and
    // button state.
    refreshWallets();
    updateMethodList();
}

ContractInteractionWidget::~ContractInteractionWidget()
{
    // The jobs call the engine and hand their results to the watchers: neither may go before they end.
    disconnect(m_readWatcher, nullptr, this, nullptr);
    disconnect(m_writeWatcher, nullptr, this, nullptr);
    // The previewer is not waited for here: as a child it is destroyed later, and its own
    // destructor waits for its job.
    disconnect(m_previewer, nullptr, this, nullptr);
    m_readWatcher->waitForFinished();
    m_writeWatcher->waitForFinished();
}

void ContractInteractionWidget::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    m_recentContractsCombo = new QComboBox(this);
    m_recentContractsCombo->setObjectName(QStringLiteral("recentContractsCombo"));
    m_recentContractsCombo->addItem(QStringLiteral("Recent Contracts"), QString());
    // The saved list is read once here; addresses saved later by rememberContract() appear only in
    // a new widget.
    const QStringList recent = QSettings().value(QString::fromLatin1(ContractCall::kRecentContractsKey)).toStringList();
    for (const QString& address : recent)
        m_recentContractsCombo->addItem(address, address);
    m_recentContractsCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    form->addRow(QStringLiteral("Saved:"), m_recentContractsCombo);

    m_contractAddressEdit = new QLineEdit(this);
    m_contractAddressEdit->setObjectName(QStringLiteral("contractAddressEdit"));
    form->addRow(QStringLiteral("Contract Address:"), m_contractAddressEdit);

    m_abiEdit = new QPlainTextEdit(this);
    m_abiEdit->setObjectName(QStringLiteral("abiEdit"));
    m_abiEdit->setPlaceholderText(QStringLiteral("{\"abi\": [...]} or [...]"));
    // Fixed heights keep the ABI and argument editors from growing into the output view's space.
    m_abiEdit->setFixedHeight(kAbiEditHeight);
    form->addRow(QStringLiteral("ABI / Schema:"), m_abiEdit);

    m_methodCombo = new QComboBox(this);
    m_methodCombo->setObjectName(QStringLiteral("methodCombo"));
    form->addRow(QStringLiteral("Method:"), m_methodCombo);

    m_argsEdit = new QPlainTextEdit(this);
    m_argsEdit->setObjectName(QStringLiteral("argsEdit"));
    m_argsEdit->setPlaceholderText(QStringLiteral("[] or {\"arg\": value}"));
    m_argsEdit->setFixedHeight(kArgsEditHeight);
    form->addRow(QStringLiteral("Arguments:"), m_argsEdit);

    m_rawModeCheck = new QCheckBox(QStringLiteral("Use raw payload mode"), this);
    m_rawModeCheck->setObjectName(QStringLiteral("rawModeCheck"));
    form->addRow(QString(), m_rawModeCheck);

    m_rawPayloadEdit = new QLineEdit(this);
    m_rawPayloadEdit->setObjectName(QStringLiteral("rawPayloadEdit"));
    m_rawPayloadEdit->setPlaceholderText(QStringLiteral("0x..."));
    form->addRow(QStringLiteral("Raw Payload:"), m_rawPayloadEdit);

    m_signingWalletCombo = new QComboBox(this);
    m_signingWalletCombo->setObjectName(QStringLiteral("signingWalletCombo"));
    m_signingWalletCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    form->addRow(QStringLiteral("Signing Wallet:"), m_signingWalletCombo);

    // Starts with the canonical chain id, which stays editable; chainId() turns any unparsable
    // text into 0.
    m_chainIdEdit = new QLineEdit(QString::number(RpcSettings::canonicalChainId()), this);
    m_chainIdEdit->setObjectName(QStringLiteral("chainIdEdit"));
    form->addRow(QStringLiteral("Chain ID:"), m_chainIdEdit);

    m_maxFeeEdit = new QLineEdit(this);
    m_maxFeeEdit->setObjectName(QStringLiteral("maxFeeEdit"));
    m_maxFeeEdit->setPlaceholderText(QStringLiteral("optional"));
    form->addRow(QStringLiteral("Max Fee:"), m_maxFeeEdit);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout();
    m_readButton = new QPushButton(QStringLiteral("Read"), this);
    m_readButton->setObjectName(QStringLiteral("readButton"));
    m_writeButton = new QPushButton(QStringLiteral("Write"), this);
    m_writeButton->setObjectName(QStringLiteral("writeButton"));
    buttons->addWidget(m_readButton);
    buttons->addWidget(m_writeButton);
    buttons->addStretch();
    layout->addLayout(buttons);

    m_outputView = new QPlainTextEdit(this);
    m_outputView->setObjectName(QStringLiteral("outputView"));
    m_outputView->setReadOnly(true);
    layout->addWidget(m_outputView);
}

void ContractInteractionWidget::setFeeEstimator(FeeEstimator* estimator)
{
    m_feeEstimator = estimator;
}

ContractCall::Form ContractInteractionWidget::currentForm() const
{
    ContractCall::Form form;
    form.contractAddress = m_contractAddressEdit->text();
    form.abiText = m_abiEdit->toPlainText();
    form.method = m_methodCombo->currentText();
    form.argsText = m_argsEdit->toPlainText();
    form.rawMode = m_rawModeCheck->isChecked();
    form.rawPayload = m_rawPayloadEdit->text();
    // The address is the item's data, not its label; with no wallet listed it is an empty string.
    form.signingAddress = m_signingWalletCombo->currentData().toString();
    form.chainIdText = m_chainIdEdit->text();
    form.maxFeeText = m_maxFeeEdit->text();
    // Without an engine the wallet path is empty.
    form.walletPath = m_engine ? m_engine->walletPath() : QString();
    return form;
}

void ContractInteractionWidget::refreshWallets()
{
    const QString current = m_signingWalletCombo->currentData().toString();
    m_signingWalletCombo->clear();
    if (!m_engine)
        return;
    for (const WalletAccount& account : m_engine->listAccounts())
        m_signingWalletCombo->addItem(account.label, account.address);
    // The previous choice is restored only on an exact, case-sensitive address match; otherwise
    // the combo keeps the first account.
    const int index = m_signingWalletCombo->findData(current, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!current.isEmpty() && index >= 0)
        m_signingWalletCombo->setCurrentIndex(index);
}

void ContractInteractionWidget::updateMethodList()
{
    // Clearing and refilling the combo may already fire updatePreview() through
    // currentTextChanged; the explicit call covers an ABI edit that leaves the current method text
    // the same.
    m_methodCombo->clear();
    m_methodCombo->addItems(ContractCall::methodNames(m_abiEdit->toPlainText()));
    updatePreview();
}

void ContractInteractionWidget::updatePreview()
{
    const ContractCall::Form form = currentForm();
    // Raw payloads are never previewed through the bridge, so the buttons are enabled at once and
    // the raw text is echoed.
    if (form.rawMode) {
        // Dropping queued calls keeps a preview typed before the switch from starting later.
        m_previewer->dropQueued();
        m_outputView->setPlainText(ContractCall::rawPreviewText(form));
        setCallButtonsEnabled(true);
        return;
    }
    QString key;
    QJsonObject request;
    if (!previewCall(form, &key, &request)) {
        // Nothing the bridge could encode: a click says what is missing.
        m_previewer->dropQueued();
        setCallButtonsEnabled(true);
        return;
    }
    // An edit asks the bridge again about a call it could not answer for before.
    showPreview(m_previewer->previewFor(key, request, true));
}

void ContractInteractionWidget::handlePreviewReady(const QString& key)
{
    QString current;
    QJsonObject request;
    // A preview of a call the form no longer holds says nothing about the form.
    if (!previewCall(currentForm(), &current, &request) || current != key)
        return;
    // The outcome is now cached, so previewFor() returns it without scheduling anything.
    showPreview(m_previewer->previewFor(key, request));
}

bool ContractInteractionWidget::previewCall(const ContractCall::Form& form, QString* key, QJsonObject* request)
{
    if (form.rawMode || !m_engine)
        return false;
    // The parsed ABI is kept with its text, so typing arguments does not reparse a long ABI on
    // every keystroke.
    if (form.abiText != m_parsedAbiText) {
        QJsonParseError error;
        m_parsedAbi = QJsonDocument::fromJson(form.abiText.toUtf8(), &error);
        m_abiParses = error.error == QJsonParseError::NoError;
        m_parsedAbiText = form.abiText;
    }
    // A form whose ABI does not parse, or that has no method or no parsable arguments, gives no
    // key and is never sent for preview.
    if (!m_abiParses || !ContractCall::previewRequest(form, m_parsedAbi, request))
        return false;
    *key = ContractCall::callKey(form);
    return true;
}

bool ContractInteractionWidget::previewOf(const ContractCall::Form& form, ContractCallPreviewer::Preview* preview)
{
    QString key;
    QJsonObject request;
    if (!previewCall(form, &key, &request))
        return false;
    *preview = m_previewer->previewFor(key, request);
    return true;
}

void ContractInteractionWidget::showPreview(const ContractCallPreviewer::Preview& preview)
{
    switch (preview.verdict) {
    // Pending leaves the last output in place; only the buttons change below.
    case ContractCallPreviewer::Verdict::Pending:
        break;
    case ContractCallPreviewer::Verdict::Valid:
        m_outputView->setPlainText(
            QStringLiteral("Calldata preview:\n%1").arg(preview.result.value(QStringLiteral("payload")).toString()));
        break;
    case ContractCallPreviewer::Verdict::Invalid:
        // A failed, empty or timed-out preview changes nothing: the Read or Write reports its own failure.
        break;
    }
    // Keeps Read and Write from running against a preview still under way; the click handlers
    // check the same again.
    setCallButtonsEnabled(preview.verdict != ContractCallPreviewer::Verdict::Pending);
}

void ContractInteractionWidget::setCallButtonsEnabled(bool enabled)
{
    m_readButton->setEnabled(enabled);
    m_writeButton->setEnabled(enabled);
}

bool ContractInteractionWidget::checkForm(const ContractCall::Form& form)
{
    const ContractCall::Problem problem = ContractCall::check(form);
    if (problem == ContractCall::Problem::None)
        return true;
    showBox(QMessageBox::Warning, ContractCall::problemTitle(problem), ContractCall::problemText(problem));
    return false;
}

void ContractInteractionWidget::onReadClicked()
{
    // A second click while a read runs is ignored; the watcher holds one future at a time.
    if (m_readPending || !m_engine)
        return;
    const ContractCall::Form form = currentForm();
    if (!checkForm(form))
        return;
    ContractCallPreviewer::Preview preview;
    // An Invalid preview does not block the read, which then reports the bridge's own failure; raw
    // mode has no preview at all.
    if (previewOf(form, &preview) && preview.verdict == ContractCallPreviewer::Verdict::Pending)
        return;

    const QJsonObject request = ContractCall::readRequest(form);
    // The address is trimmed once here, so the saved entry matches the one the request used.
    const QString address = form.contractAddress.trimmed();
    const bool raw = form.rawMode;
    WalletEngine* engine = m_engine;
    m_readPending = true;
    // The job captures copies and the engine pointer only, so the form may change while it runs.
    m_readWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [engine, request, address, raw] {
        ContractCall::JobResult job;
        job.contractAddress = address;
        // Raw reads take the raw read path with data_hex; normal reads take the ABI path.
        job.result = raw ? engine->rawContractRead(request, &job.error) : engine->contractRead(request, &job.error);
        return job;
    }));
}

void ContractInteractionWidget::onWriteClicked()
{
    // A locked engine makes Write do nothing, with no message.
    if (m_writePending || !m_engine || m_engine->isLocked())
        return;
    const ContractCall::Form form = currentForm();
    if (!checkForm(form))
        return;
    // What is confirmed must be what the bridge signs: the gas of a normal call comes from its preview, and
    // is not known when the preview failed.
    ContractCallPreviewer::Preview preview;
    if (previewOf(form, &preview) && preview.verdict == ContractCallPreviewer::Verdict::Pending)
        return;
    // The gas stays 0 when a normal call's preview was Invalid, and the confirmation then says the
    // gas limit is not known.
    qint64 gas = 0;
    if (form.rawMode)
        gas = TransferGas::limitFor(form.rawPayload);
    else if (preview.verdict == ContractCallPreviewer::Verdict::Valid)
        gas = ContractCall::previewGas(preview.result);

    // No second write may start while the prompt, its refusal or the confirmation is open.
    m_writePending = true;
    QPointer<ContractInteractionWidget> self(this);
    const TransferPasswordGate::Outcome outcome = TransferPasswordGate::ask(this);
    // The prompt runs a nested event loop in which this widget may be destroyed; nothing of it may
    // be touched then.
    if (!self)
        return;
    if (outcome != TransferPasswordGate::Outcome::Authorized) {
        if (outcome == TransferPasswordGate::Outcome::Refused)
            showBox(QMessageBox::Critical, TransferPasswordGate::refusedTitle(), TransferPasswordGate::refusedText());
        // The refusal box runs its own loop too, hence the second check.
        if (self)
            m_writePending = false;
        return;
    }
    // The confirmation is another nested loop, so the widget is checked again before
    // m_writePending is touched.
    const bool confirmed = confirmWrite(form, gas);
    if (!self)
        return;
    if (!confirmed) {
        m_writePending = false;
        return;
    }

    // m_writePending stays set while the job runs and is cleared in handleWriteFinished().
    const QJsonObject request = ContractCall::writeRequest(form);
    const QString address = form.contractAddress.trimmed();
    const bool raw = form.rawMode;
    WalletEngine* engine = m_engine;
    m_writeWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [engine, request, address, raw] {
        ContractCall::JobResult job;
        job.contractAddress = address;
        // Raw writes go through the plain transfer path and normal writes through the contract
        // path; both fill job.outcome for writeOutcome().
        job.result = raw ? engine->submitTransaction(request, &job.error, &job.outcome)
                         : engine->contractWrite(request, &job.error, &job.outcome);
        return job;
    }));
}

bool ContractInteractionWidget::confirmWrite(const ContractCall::Form& form, qint64 gas)
{
    // Without an estimator or a base fee the price is 0, and the confirmation then names the
    // node's price without a figure.
    const qint64 nodePrice = m_feeEstimator && m_feeEstimator->hasBaseFee() ? m_feeEstimator->getBaseFee() : 0;
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Confirm Contract Transaction"),
        ContractCall::confirmationText(form, gas, nodePrice), QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("confirmContractWriteBox"));
    // A stray Return must not pay for a call.
    box->setDefaultButton(QMessageBox::No);
    return PlainMessageBox::exec(box) == QMessageBox::Yes;
}

void ContractInteractionWidget::handleReadFinished()
{
    const QFuture<ContractCall::JobResult> future = m_readWatcher->future();
    // A future without a result is read as an empty JobResult, which reports as a failure.
    const ContractCall::JobResult job = future.resultCount() > 0 ? future.result() : ContractCall::JobResult();
    m_readPending = false;
    // An empty result counts as a failure even without an error text; only a successful read saves
    // the contract.
    if (job.result.isEmpty()) {
        showBox(QMessageBox::Warning, QStringLiteral("Read Failed"),
            failureText(QStringLiteral("Contract read failed."), job.error));
        return;
    }
    rememberContract(job.contractAddress);
    // The result replaces any preview text, shown as indented JSON.
    m_outputView->setPlainText(indentedJson(job.result));
}

void ContractInteractionWidget::handleWriteFinished()
{
    const QFuture<ContractCall::JobResult> future = m_writeWatcher->future();
    const ContractCall::JobResult job = future.resultCount() > 0 ? future.result() : ContractCall::JobResult();
    m_writePending = false;
    const SendResult result = ContractCall::writeResult(job);
    // Failed and Unknown leave the output and the saved list untouched; NoHash shows the result
    // with no message box.
    const ContractCall::WriteOutcome outcome = ContractCall::writeOutcome(job);
    switch (outcome) {
    case ContractCall::WriteOutcome::Failed:
        showBox(QMessageBox::Warning, QStringLiteral("Write Failed"),
            failureText(QStringLiteral("Contract write failed."), job.error));
        return;
    case ContractCall::WriteOutcome::Unknown:
        // The bridge had the call to sign and send when it was killed or died: "failed" could invite a
        // second run of a call that went out.
        showBox(QMessageBox::Warning, QStringLiteral("Contract Write Outcome Unknown"),
            ContractCall::unknownOutcomeText(job.error, result.txHash));
        return;
    case ContractCall::WriteOutcome::Sent:
    case ContractCall::WriteOutcome::Unconfirmed:
    case ContractCall::WriteOutcome::NoHash:
        break;
    }
    // Every answered write, with or without a hash, saves the contract.
    rememberContract(job.contractAddress);
    m_outputView->setPlainText(indentedJson(job.result));
    const QString hash = result.txHash;
    // Unconfirmed shows the hash with its warning; Sent shows the hash alone.
    if (outcome == ContractCall::WriteOutcome::Sent)
        showBox(QMessageBox::Information, QStringLiteral("Contract Transaction Sent"), hash);
    else if (outcome == ContractCall::WriteOutcome::Unconfirmed)
        showBox(QMessageBox::Information, QStringLiteral("Contract Transaction Unconfirmed"),
            ContractCall::unconfirmedText(hash));
}

void ContractInteractionWidget::rememberContract(const QString& address)
{
    // An empty address, as from a job with no result, saves nothing.
    if (address.isEmpty())
        return;
    QSettings settings;
    const QString key = QString::fromLatin1(ContractCall::kRecentContractsKey);
    // The stored list is reread each time, so it also takes in addresses saved since this widget
    // was built.
    settings.setValue(key, ContractCall::remember(settings.value(key).toStringList(), address));
}

void ContractInteractionWidget::showBox(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    PlainMessageBox::exec(new QMessageBox(icon, title, text, QMessageBox::Ok, this));
}
