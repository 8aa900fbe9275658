#include "ui/transactions/SendWidget.h"

#include "core/SendReply.h"
#include "core/TxDirection.h"
#include "core/TxState.h"

#include "core/SvqAmount.h"
#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "ledger/WalletTx.h"
#include "node/FeeEstimator.h"
#include "node/SolvaneRpcClient.h"
#include "ui/common/PlainMessageBox.h"
#include "ui/common/TransferPasswordGate.h"
#include "ui/transactions/RecipientCompleter.h"
#include "ui/transactions/TransferGas.h"
#include "wallet/AddressVerifier.h"
#include "wallet/WalletEngine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTabWidget>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <limits>

namespace {
const char kCustomFeeEnabledKey[] = "WalletQt/sendCustomFeeEnabled";
const char kCustomFeeSvqKey[] = "WalletQt/sendCustomFeeSvq";
const char kRecentRecipientsKey[] = "WalletQt/recentRecipients";
const double kDefaultCustomFeeSvq = 0.001;
const int kMaxRecentRecipients = 10;
const double kMinSpinSvq = 0.000000001;
const double kMaxSpinSvq = 1000000000.0;
const int kFromWalletMinWidth = 320;
const int kRecipientMinWidth = 420;
const int kAmountMinWidth = 200;
const int kCustomFeeMinWidth = 180;
const qint64 kAmountWarningDivisor = 100;
// How soon a fetch of the fee price is tried again while no price has ever come.
const int kFeeRetryMs = 5000;

const char kContextAccountId[] = "accountId";
const char kContextToAddress[] = "toAddress";
const char kContextAmountBase[] = "amountBase";
const char kContextFeeReserve[] = "feeReserve";

const char kInvalidStyle[] = "color: #b91c1c; font-weight: bold;";
const char kValidStyle[] = "color: #15803d; font-weight: bold;";
const char kAddressMessageStyle[] = "color: #b91c1c; font-size: 11px;";
const int kAddressMessagePixelSize = 11; // the font size of kAddressMessageStyle
// Room beyond the widest text for the rounding of font metrics.
const int kStatusLabelSlack = 4;
const char kInvalidAddressText[] = "Recipient address is invalid.";
const char kNoFeePriceText[] = "Fee price not known yet: waiting for the node.";
qint64 parseInteger(const QString& text, bool* ok)
{
    return text.trimmed().toLongLong(ok, 10);
}

QLabel* plainLabel(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// QLabel::clear() asks for a new layout and a repaint even when the label is empty already, and the checks
// that run on every key clear their labels.
void clearLabel(QLabel* label)
{
    if (!label->text().isEmpty())
        label->clear();
}

// Wide and tall enough for every text the label shows, each in the font its style gives it.
QSize recipientStatusSize(const QLabel* label)
{
    QFont bold = label->font();
    bold.setBold(true);
    QFont small = label->font();
    small.setPixelSize(kAddressMessagePixelSize);
    const QFontMetrics boldMetrics(bold);
    const QFontMetrics smallMetrics(small);
    const int width = std::max({ boldMetrics.horizontalAdvance(QStringLiteral("Valid")),
        boldMetrics.horizontalAdvance(QStringLiteral("Invalid")),
        smallMetrics.horizontalAdvance(QLatin1String(kInvalidAddressText)) });
    const int height = std::max(boldMetrics.height(), smallMetrics.height());
    return QSize(width + kStatusLabelSlack, height + kStatusLabelSlack);
}

QDoubleSpinBox* svqSpin(const QString& objectName, int minimumWidth, QWidget* parent)
{
    auto* spin = new QDoubleSpinBox(parent);
    spin->setObjectName(objectName);
    spin->setDecimals(SvqAmount::kDecimals);
    spin->setRange(kMinSpinSvq, kMaxSpinSvq);
    spin->setSuffix(QStringLiteral(" SVQ"));
    spin->setMinimumWidth(minimumWidth);
    return spin;
}

QLineEdit* lineEdit(const QString& objectName, const QString& placeholder, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(placeholder);
    return edit;
}
} // namespace

SendWidget::SendWidget(WalletEngine* engine, SolvaneRpcClient* rpcClient, WalletDatabase* database,
    TransactionMonitor* monitor, QWidget* parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_rpcClient(rpcClient)
    , m_database(database)
    , m_monitor(monitor)
{
    setObjectName(QStringLiteral("sendWidget"));
    m_feeEstimator = new FeeEstimator(m_rpcClient, this);
    m_addressVerifier = new AddressVerifier(m_engine, this);
    m_feeRetryTimer = new QTimer(this);
    m_feeRetryTimer->setSingleShot(true);
    m_feeRetryTimer->setInterval(kFeeRetryMs);
    m_sendWatcher = new QFutureWatcher<SendJobResult>(this);
    connect(m_addressVerifier, &AddressVerifier::verdictReady, this, &SendWidget::handleAddressVerdict);
    connect(m_feeEstimator, &FeeEstimator::baseFeeUpdated, this, &SendWidget::handleBaseFeeUpdated);
    connect(m_feeEstimator, &FeeEstimator::error, this, &SendWidget::handleFeeError);
    connect(m_feeRetryTimer, &QTimer::timeout, m_feeEstimator, &FeeEstimator::refreshBaseFee);
    setupUI();

    connect(m_sendWatcher, &QFutureWatcher<SendJobResult>::finished, this, &SendWidget::handleSendFinished);
    if (m_engine) {
        connect(m_engine, &WalletEngine::balanceUpdated, this, &SendWidget::onBalanceUpdated);
        connect(m_engine, &WalletEngine::balanceFreshnessChanged, this, &SendWidget::onBalanceUpdated);
        connect(m_engine, &WalletEngine::accountAdded, this, &SendWidget::refreshAccounts);
        connect(m_engine, &WalletEngine::accountRemoved, this, &SendWidget::refreshAccounts);
        connect(m_engine, &WalletEngine::accountUpdated, this, &SendWidget::refreshAccounts);
        // Locking and unlocking emit no account signal; without these a store opened locked never sends.
        connect(m_engine, &WalletEngine::walletLocked, this, &SendWidget::refreshAccounts);
        connect(m_engine, &WalletEngine::walletUnlocked, this, &SendWidget::refreshAccounts);
        connect(m_engine, &WalletEngine::contactAdded, this, &SendWidget::updateRecipientCompleter);
        connect(m_engine, &WalletEngine::contactUpdated, this, &SendWidget::updateRecipientCompleter);
        connect(m_engine, &WalletEngine::contactRemoved, this, &SendWidget::updateRecipientCompleter);
    }
    if (m_database) {
        // The database emits under its own lock; reading it back directly would deadlock.
        connect(
            m_database, &WalletDatabase::ledgerUpdated, this,
            [this](const QString& accountId) {
                if (accountId != getCurrentAccountId())
                    return;
                updateBalanceLabel();
                validateInputs();
            },
            Qt::QueuedConnection);
    }
    refreshAccounts();
}

SendWidget::~SendWidget()
{
    // A job that has just ended may still have its finished signal queued: it counts as running here.
    if (!m_jobUnhandled)
        return;
    disconnect(m_sendWatcher, nullptr, this, nullptr);
    m_sendWatcher->waitForFinished();
    // The transfer may well be on the chain: keep its row and reservations so the monitor picks it up at its
    // next start, but show nothing from a screen that is going away.
    const QFuture<SendJobResult> future = m_sendWatcher->future();
    if (future.resultCount() == 0)
        return;
    const QJsonObject result = future.result().result;
    const QString txHash = result.value(QStringLiteral("tx_hash")).toString();
    if (!txHash.isEmpty())
        recordSend(result, txHash);
}

void SendWidget::setupUI()
{
    auto* layout = new QVBoxLayout(this);

    auto* title = new QLabel(QStringLiteral("Send Transaction"), this);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
    layout->addWidget(title);

    auto* details = new QGroupBox(QStringLiteral("Transaction Details"), this);
    auto* form = new QFormLayout(details);

    m_fromWalletCombo = new QComboBox(details);
    m_fromWalletCombo->setObjectName(QStringLiteral("fromWalletCombo"));
    m_fromWalletCombo->setMinimumWidth(kFromWalletMinWidth);
    form->addRow(QStringLiteral("From Wallet:"), m_fromWalletCombo);

    m_balanceLabel = plainLabel(QStringLiteral("Balance: 0.000000000 SVQ"), QStringLiteral("balanceLabel"), details);
    m_balanceLabel->setStyleSheet(QStringLiteral("color: #666; font-size: 12px;"));
    form->addRow(m_balanceLabel);

    auto* recipientRow = new QHBoxLayout();
    m_recipientEdit = lineEdit(QStringLiteral("recipientEdit"), QStringLiteral("slvn1..."), details);
    m_recipientEdit->setMinimumWidth(kRecipientMinWidth);
    m_recipientStatusLabel = plainLabel(QString(), QStringLiteral("recipientStatusLabel"), details);
    // Its text changes on keys while the address is typed; with a size of its own that never asks the form
    // for a new layout.
    m_recipientStatusLabel->setFixedSize(recipientStatusSize(m_recipientStatusLabel));
    recipientRow->addWidget(m_recipientEdit);
    recipientRow->addWidget(m_recipientStatusLabel);
    recipientRow->addStretch();
    form->addRow(QStringLiteral("Recipient:"), recipientRow);

    auto* amountRow = new QHBoxLayout();
    m_amountSpin = svqSpin(QStringLiteral("amountSpin"), kAmountMinWidth, details);
    m_maxButton = new QPushButton(QStringLiteral("Max"), details);
    m_maxButton->setObjectName(QStringLiteral("maxButton"));
    amountRow->addWidget(m_amountSpin);
    amountRow->addWidget(m_maxButton);
    amountRow->addStretch();
    form->addRow(QStringLiteral("Amount:"), amountRow);

    m_validationLabel = plainLabel(QString(), QStringLiteral("validationLabel"), details);
    m_validationLabel->setStyleSheet(QStringLiteral("color: #b91c1c; font-size: 11px;"));
    form->addRow(m_validationLabel);

    m_feeTierCombo = new QComboBox(details);
    m_feeTierCombo->setObjectName(QStringLiteral("feeTierCombo"));
    m_feeTierCombo->addItem(QStringLiteral("Slow"), static_cast<int>(FeeEstimator::Slow));
    m_feeTierCombo->addItem(QStringLiteral("Normal"), static_cast<int>(FeeEstimator::Normal));
    m_feeTierCombo->addItem(QStringLiteral("Fast"), static_cast<int>(FeeEstimator::Fast));
    m_feeTierCombo->setCurrentIndex(0);
    form->addRow(QStringLiteral("Fee Tier:"), m_feeTierCombo);

    auto* customFeeRow = new QHBoxLayout();
    m_customFeeCheck = new QCheckBox(QStringLiteral("Use custom max fee"), details);
    m_customFeeCheck->setObjectName(QStringLiteral("customFeeCheck"));
    m_customFeeSpin = svqSpin(QStringLiteral("customFeeSpin"), kCustomFeeMinWidth, details);
    customFeeRow->addWidget(m_customFeeCheck);
    customFeeRow->addWidget(m_customFeeSpin);
    customFeeRow->addStretch();
    form->addRow(QStringLiteral("Custom Fee:"), customFeeRow);

    m_feeLabel = plainLabel(QStringLiteral("Max Fee/Gas: --"), QStringLiteral("feeLabel"), details);
    m_feeLabel->setStyleSheet(QStringLiteral("color: #666;"));
    form->addRow(m_feeLabel);

    m_feeWarningLabel = plainLabel(QString(), QStringLiteral("feeWarningLabel"), details);
    m_feeWarningLabel->setStyleSheet(QStringLiteral("color: #b45309; font-size: 11px;"));
    form->addRow(m_feeWarningLabel);

    auto* advanced = new QGroupBox(QStringLiteral("Advanced"), details);
    auto* advancedForm = new QFormLayout(advanced);
    m_nonceEdit = lineEdit(QStringLiteral("nonceEdit"), QStringLiteral("auto"), advanced);
    m_validAfterEdit = lineEdit(QStringLiteral("validAfterEdit"), QStringLiteral("head height"), advanced);
    m_validUntilEdit = lineEdit(QStringLiteral("validUntilEdit"), QStringLiteral("head + ttl"), advanced);
    m_rawPayloadEdit
        = lineEdit(QStringLiteral("rawPayloadEdit"), QStringLiteral("0x... raw call data / payload"), advanced);
    m_localNoteEdit = lineEdit(QStringLiteral("localNoteEdit"), QStringLiteral("Local note only"), advanced);
    advancedForm->addRow(QStringLiteral("Nonce Override:"), m_nonceEdit);
    advancedForm->addRow(QStringLiteral("Valid After:"), m_validAfterEdit);
    advancedForm->addRow(QStringLiteral("Valid Until:"), m_validUntilEdit);
    advancedForm->addRow(QStringLiteral("Raw Payload:"), m_rawPayloadEdit);
    advancedForm->addRow(QStringLiteral("Local Note:"), m_localNoteEdit);
    form->addRow(advanced);

    layout->addWidget(details);

    m_statusLabel = plainLabel(QString(), QStringLiteral("statusLabel"), this);
    m_statusLabel->setStyleSheet(QStringLiteral("color: #666;"));
    layout->addWidget(m_statusLabel);

    auto* buttonRow = new QHBoxLayout();
    buttonRow->addStretch();
    m_sendButton = new QPushButton(QStringLiteral("Send Transaction"), this);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    buttonRow->addWidget(m_sendButton);
    layout->addLayout(buttonRow);
    layout->addStretch();

    connect(m_fromWalletCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &SendWidget::onAccountChanged);
    connect(m_recipientEdit, &QLineEdit::textChanged, this, &SendWidget::onAddressChanged);
    connect(m_amountSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &SendWidget::onAmountChanged);
    connect(m_feeTierCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &SendWidget::onFeeTierChanged);
    connect(m_customFeeCheck, &QCheckBox::toggled, this, [this](bool checked) {
        QSettings().setValue(QString::fromLatin1(kCustomFeeEnabledKey), checked);
        updateFeeControls();
        updateFeeDisplay();
        validateInputs();
    });
    connect(m_customFeeSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double value) {
        QSettings().setValue(QString::fromLatin1(kCustomFeeSvqKey), value);
        updateFeeDisplay();
        validateInputs();
    });
    connect(m_maxButton, &QPushButton::clicked, this, &SendWidget::onMaxClicked);
    connect(m_sendButton, &QPushButton::clicked, this, &SendWidget::onSendClicked);
    for (QLineEdit* edit : { m_nonceEdit, m_validAfterEdit, m_validUntilEdit })
        connect(edit, &QLineEdit::textChanged, this, [this] { validateInputs(); });
    // The payload's length sets the gas, and with it the reserve that the fee line shows.
    connect(m_rawPayloadEdit, &QLineEdit::textChanged, this, [this] {
        updateFeeDisplay();
        validateInputs();
    });

    QSettings settings;
    const double storedFee = settings.value(QString::fromLatin1(kCustomFeeSvqKey), kDefaultCustomFeeSvq).toDouble();
    m_customFeeSpin->setValue(storedFee > 0 ? storedFee : kDefaultCustomFeeSvq);
    m_customFeeCheck->setChecked(settings.value(QString::fromLatin1(kCustomFeeEnabledKey), false).toBool());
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
    const QString previousId = getCurrentAccountId();
    const bool wasBlocked = m_fromWalletCombo->blockSignals(true);
    m_fromWalletCombo->clear();

    if (!m_engine || m_engine->isLocked()) {
        m_fromWalletCombo->blockSignals(wasBlocked);
        m_balanceLabel->setText(QStringLiteral("Balance: unavailable"));
        m_sendButton->setEnabled(false);
        return;
    }

    int previousIndex = -1;
    int defaultIndex = -1;
    const QList<WalletAccount> accounts = m_engine->listAccounts();
    for (const WalletAccount& account : accounts) {
        const QString label = account.isDefault ? QStringLiteral("%1 (Default)").arg(account.label) : account.label;
        m_fromWalletCombo->addItem(QStringLiteral("%1 | %2").arg(label, account.address), account.accountId);
        const int index = m_fromWalletCombo->count() - 1;
        if (!previousId.isEmpty() && account.accountId == previousId)
            previousIndex = index;
        if (account.isDefault)
            defaultIndex = index;
    }
    if (previousIndex >= 0)
        m_fromWalletCombo->setCurrentIndex(previousIndex);
    else if (defaultIndex >= 0)
        m_fromWalletCombo->setCurrentIndex(defaultIndex);
    else if (m_fromWalletCombo->count() > 0)
        m_fromWalletCombo->setCurrentIndex(0);

    m_fromWalletCombo->blockSignals(wasBlocked);
    onAccountChanged(m_fromWalletCombo->currentIndex());
}

void SendWidget::onAccountChanged(int index)
{
    Q_UNUSED(index);
    if (m_engine && !m_engine->isLocked() && !getCurrentAccountId().isEmpty()) {
        m_engine->refreshBalances();
        updateBalanceLabel();
        updateFeeDisplay();
        validateInputs();
        return;
    }
    m_balanceLabel->setText(QStringLiteral("Balance: unavailable"));
    m_sendButton->setEnabled(false);
}

void SendWidget::onAddressChanged()
{
    const QString address = normalizedRecipientAddress();
    if (address.isEmpty()) {
        clearLabel(m_recipientStatusLabel);
    } else {
        // An edit asks the bridge again about a text it could not answer for before.
        m_addressVerifier->forgetFailure(address);
        const AddressVerifier::Verdict verdict = m_addressVerifier->verdictFor(address);
        // While typing, most keys leave the text invalid; the validation below puts its own message back
        // beside the field, and flipping the label between the two texts on every key costs a relayout.
        if (verdict != AddressVerifier::Verdict::Invalid
            || m_recipientStatusLabel->text() != QLatin1String(kInvalidAddressText))
            showRecipientVerdict(static_cast<int>(verdict));
    }
    validateInputs();
}

void SendWidget::handleAddressVerdict(QString address, bool valid)
{
    // A verdict on a text the field no longer holds says nothing about the form.
    if (address != normalizedRecipientAddress())
        return;
    showRecipientVerdict(static_cast<int>(valid ? AddressVerifier::Verdict::Valid : AddressVerifier::Verdict::Invalid));
    validateInputs();
}

void SendWidget::showRecipientVerdict(int verdict)
{
    // Runs on every key: a style sheet set again re-polishes the label even when nothing changed.
    const auto show = [this](const QString& text, const char* style) {
        m_recipientStatusLabel->setText(text);
        const QString sheet = QString::fromLatin1(style);
        if (m_recipientStatusLabel->styleSheet() != sheet)
            m_recipientStatusLabel->setStyleSheet(sheet);
    };
    switch (static_cast<AddressVerifier::Verdict>(verdict)) {
    case AddressVerifier::Verdict::Valid:
        show(QStringLiteral("Valid"), kValidStyle);
        break;
    case AddressVerifier::Verdict::Invalid:
        show(QStringLiteral("Invalid"), kInvalidStyle);
        break;
    case AddressVerifier::Verdict::Pending:
        clearLabel(m_recipientStatusLabel);
        break;
    }
}

void SendWidget::handleBaseFeeUpdated()
{
    m_feeRetryTimer->stop();
    updateFeeDisplay();
    validateInputs();
}

void SendWidget::handleFeeError()
{
    if (!m_feeEstimator->hasBaseFee())
        m_feeRetryTimer->start();
}

void SendWidget::onAmountChanged()
{
    updateFeeDisplay();
    validateInputs();
}

void SendWidget::onFeeTierChanged(int index)
{
    Q_UNUSED(index);
    updateFeeDisplay();
    validateInputs();
}

void SendWidget::onMaxClicked()
{
    if (!m_customFeeCheck->isChecked() && !m_feeEstimator->hasBaseFee())
        return;
    qint64 available = getAvailableBalance();
    const qint64 maxFee = selectedMaxFee();
    const qint64 gas = gasLimit();
    if (maxFee > 0) {
        if (std::numeric_limits<qint64>::max() / maxFee < gas) {
            m_amountSpin->setValue(0);
            return;
        }
        available -= maxFee * gas;
    }
    if (available < 0)
        available = 0;
    m_amountSpin->setValue(SvqAmount::largestValueNotAbove(available));
}

void SendWidget::onBalanceUpdated(QString address, Balance balance)
{
    Q_UNUSED(balance);
    if (address != getCurrentAccountAddress())
        return;
    updateBalanceLabel();
    validateInputs();
}

void SendWidget::updateRecipientCompleter()
{
    auto* completer = qobject_cast<RecipientCompleter*>(m_recipientEdit->completer());
    if (!completer) {
        completer = new RecipientCompleter(
            m_recipientEdit,
            [this] {
                QStringList entries;
                if (m_engine) {
                    for (const Contact& contact : m_engine->listContacts(QString())) {
                        if (!contact.label.isEmpty())
                            entries << QStringLiteral("%1 <%2>").arg(contact.label, contact.address);
                        entries << contact.address;
                    }
                }
                const QSet<QString> present(entries.cbegin(), entries.cend());
                const QStringList recent = QSettings().value(QString::fromLatin1(kRecentRecipientsKey)).toStringList();
                for (const QString& recipient : recent) {
                    if (!present.contains(recipient))
                        entries << recipient;
                }
                return entries;
            },
            this);
    }
    // Built once, after every signal of the change has arrived: an import announces each contact.
    completer->invalidate();
}

void SendWidget::updateBalanceLabel()
{
    const Balance balance = m_engine ? m_engine->getBalance(getCurrentAccountAddress()) : Balance();
    // A balance the node has not reported yet is no figure (and nothing counts as available to send).
    if (balance.freshness == Balance::Freshness::Unknown) {
        m_balanceLabel->setText(QStringLiteral("Confirmed: \u2014 | Available: \u2014"));
        return;
    }
    const qint64 confirmed = static_cast<qint64>(balance.amount);
    m_balanceLabel->setText(
        QStringLiteral("Confirmed: %1 SVQ | Available: %2 SVQ%3")
            .arg(SvqAmount::format(confirmed), SvqAmount::format(getAvailableBalance()),
                balance.freshness == Balance::Freshness::LastKnown ? QStringLiteral(" (last known)") : QString()));
}

void SendWidget::updateFeeControls()
{
    const bool custom = m_customFeeCheck->isChecked();
    m_feeTierCombo->setEnabled(!custom);
    m_customFeeSpin->setEnabled(custom);
}

void SendWidget::updateFeeDisplay()
{
    if (!m_customFeeCheck->isChecked() && !m_feeEstimator->hasBaseFee()) {
        m_feeEstimator->getBaseFee(); // starts a fetch unless one runs
        m_feeLabel->setText(QStringLiteral("Max Fee/Gas: --"));
        m_feeWarningLabel->clear();
        return;
    }
    const qint64 maxFee = selectedMaxFee();
    const qint64 reserve = TransferGas::feeReserve(maxFee, gasLimit());
    const QString prefix
        = m_customFeeCheck->isChecked() ? QStringLiteral("Custom Max Fee/Gas: ") : QStringLiteral("Max Fee/Gas: ");
    m_feeLabel->setText(QStringLiteral("%1%2 | Reserve: %3")
                            .arg(prefix, FeeEstimator::formatFeeSVQ(maxFee), FeeEstimator::formatFeeSVQ(reserve)));
    // reserve > amount / 100 in exact integers: the reserve is more than 1% of the amount.
    const qint64 amount = amountBase();
    if (amount > 0 && reserve > amount / kAmountWarningDivisor)
        m_feeWarningLabel->setText(QStringLiteral("Fee reserve is more than 1% of the transfer amount."));
    else
        m_feeWarningLabel->clear();
}

bool SendWidget::validateInputs()
{
    return checkInputs(false);
}

bool SendWidget::checkInputs(bool forSend)
{
    clearValidationErrors();
    const auto refuse = [this] {
        m_sendButton->setEnabled(false);
        return false;
    };
    if (!m_engine || m_engine->isLocked() || (m_sendInProgress && !forSend) || getCurrentAccountId().isEmpty())
        return refuse();
    const QString address = normalizedRecipientAddress();
    if (address.isEmpty())
        return refuse();
    // Send waits for the bridge's verdict on this very text; its arrival runs these checks again.
    const AddressVerifier::Verdict verdict = m_addressVerifier->verdictFor(address);
    if (verdict == AddressVerifier::Verdict::Pending)
        return refuse();
    if (verdict == AddressVerifier::Verdict::Invalid) {
        showValidationError(QStringLiteral("address"), QString::fromLatin1(kInvalidAddressText));
        return refuse();
    }
    if (!m_customFeeCheck->isChecked() && !m_feeEstimator->hasBaseFee()) {
        m_feeEstimator->getBaseFee();
        showValidationError(QStringLiteral("amount"), QString::fromLatin1(kNoFeePriceText));
        return refuse();
    }

    bool valid = true;
    const auto fail = [this, &valid](const QString& message) {
        valid = false;
        showValidationError(QStringLiteral("amount"), message);
    };

    const qint64 amount = amountBase();
    const qint64 maxFee = selectedMaxFee();
    qint64 required = amount;
    if (maxFee < 1)
        fail(QStringLiteral("Max fee per gas must be greater than zero."));
    else
        required = SvqAmount::saturatingAdd(amount, TransferGas::feeReserve(maxFee, gasLimit()));
    if (getAvailableBalance() < required)
        fail(QStringLiteral("Insufficient available balance for amount plus fee reserve."));

    const auto checkNonNegative = [&fail](QLineEdit* edit, const QString& name) -> qint64 {
        const QString text = edit->text().trimmed();
        if (text.isEmpty())
            return -1;
        bool ok = false;
        const qint64 number = parseInteger(text, &ok);
        if (!ok || number < 0)
            fail(QStringLiteral("%1 must be a non-negative integer.").arg(name));
        return ok ? number : 0;
    };
    checkNonNegative(m_nonceEdit, QStringLiteral("Nonce"));
    const qint64 validAfter = checkNonNegative(m_validAfterEdit, QStringLiteral("Valid After"));
    const qint64 validUntil = checkNonNegative(m_validUntilEdit, QStringLiteral("Valid Until"));
    if (validAfter >= 0 && validUntil >= 0 && validAfter >= validUntil)
        fail(QStringLiteral("Valid Until must be greater than Valid After."));

    QString payload = m_rawPayloadEdit->text().trimmed();
    if (payload.startsWith(QLatin1String("0x")))
        payload.remove(0, 2);
    static const QRegularExpression hexPattern(QStringLiteral("^[0-9a-fA-F]+$"));
    if (!payload.isEmpty() && (!hexPattern.match(payload).hasMatch() || payload.size() % 2 != 0))
        fail(QStringLiteral("Raw payload must be even-length hexadecimal."));

    m_sendButton->setEnabled(valid && !m_sendInProgress);
    return valid;
}

void SendWidget::showValidationError(const QString& field, const QString& message)
{
    if (field == QLatin1String("address")) {
        m_recipientStatusLabel->setText(message);
        if (m_recipientStatusLabel->styleSheet() != QLatin1String(kAddressMessageStyle))
            m_recipientStatusLabel->setStyleSheet(QString::fromLatin1(kAddressMessageStyle));
        return;
    }
    m_validationLabel->setText(message);
}

void SendWidget::clearValidationErrors()
{
    clearLabel(m_validationLabel);
}

void SendWidget::clearForm()
{
    m_recipientEdit->clear();
    m_amountSpin->setValue(m_amountSpin->minimum());
    m_localNoteEdit->clear();
    m_nonceEdit->clear();
    m_validAfterEdit->clear();
    m_validUntilEdit->clear();
    m_rawPayloadEdit->clear();
    m_feeTierCombo->setCurrentIndex(0);
    m_validationLabel->clear();
    m_statusLabel->clear();
}

QString SendWidget::normalizedRecipientAddress() const
{
    const QString text = m_recipientEdit->text().trimmed();
    const int open = text.indexOf(QLatin1Char('<'));
    const int close = text.indexOf(QLatin1Char('>'));
    if (open >= 0 && open < close)
        return text.mid(open + 1, close - open - 1).trimmed();
    return text;
}

QString SendWidget::getCurrentAccountId() const
{
    return m_fromWalletCombo->currentData().toString();
}

QString SendWidget::getCurrentAccountAddress() const
{
    if (!m_engine)
        return QString();
    return m_engine->getAccount(getCurrentAccountId()).address;
}

qint64 SendWidget::getAvailableBalance() const
{
    if (!m_engine)
        return 0;
    // A node balance is unsigned; what one send can move is a signed amount, so a larger balance is capped
    // there rather than read as negative.
    const quint64 amount = m_engine->getBalance(getCurrentAccountAddress()).amount;
    return amount > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(amount);
}

int SendWidget::currentFeeTier() const
{
    return m_feeTierCombo->currentData().toInt();
}

qint64 SendWidget::selectedMaxFee()
{
    if (m_customFeeCheck->isChecked()) {
        const qint64 fee = SvqAmount::baseUnitsFromValue(m_customFeeSpin->value());
        return fee > 0 ? fee : 1;
    }
    return m_feeEstimator->getGasPrice(static_cast<FeeEstimator::FeeTier>(currentFeeTier()));
}

qint64 SendWidget::amountBase() const
{
    return SvqAmount::baseUnitsFromValue(m_amountSpin->value());
}

qint64 SendWidget::gasLimit() const
{
    return TransferGas::limitFor(m_rawPayloadEdit->text());
}

QJsonObject SendWidget::buildRequest(
    const QString& fromAddress, const QString& toAddress, qint64 amount, qint64 maxFee) const
{
    QJsonObject request;
    request.insert(QStringLiteral("from_address"), fromAddress);
    request.insert(QStringLiteral("to_address"), toAddress);
    request.insert(QStringLiteral("amount"), SvqAmount::format(amount));
    request.insert(QStringLiteral("gas_limit"), gasLimit());
    request.insert(QStringLiteral("max_fee"), maxFee);
    const auto insertNumber = [&request](const char* key, QLineEdit* edit) {
        const QString text = edit->text().trimmed();
        if (text.isEmpty())
            return;
        bool ok = false;
        const qint64 number = parseInteger(text, &ok);
        request.insert(QString::fromLatin1(key), ok ? number : 0);
    };
    insertNumber("nonce", m_nonceEdit);
    insertNumber("valid_after", m_validAfterEdit);
    insertNumber("valid_until", m_validUntilEdit);
    const QString payload = m_rawPayloadEdit->text().trimmed();
    if (!payload.isEmpty())
        request.insert(QStringLiteral("data_hex"), payload);
    return request;
}

void SendWidget::onSendClicked()
{
    // Taken before anything that can wait: the password prompt and the confirmation box turn nested event
    // loops, and a second click delivered inside one must find this send already in progress. Only this
    // click (until its job starts) and the end of the job's handling clear it.
    if (m_sendInProgress)
        return;
    m_sendInProgress = true;
    m_sendButton->setEnabled(false);
    const auto abandon = [this] {
        m_sendInProgress = false;
        validateInputs();
    };
    QPointer<SendWidget> self(this);
    const bool valid = checkInputs(true);
    if (!self)
        return;
    if (!valid) {
        abandon();
        return;
    }
    const bool authorized = authorizeTransferWithPassword();
    if (!self)
        return;
    if (!authorized) {
        abandon();
        return;
    }

    const QString accountId = getCurrentAccountId();
    const QString fromAddress = getCurrentAccountAddress();
    const QString toAddress = normalizedRecipientAddress();
    const qint64 amount = amountBase();
    const qint64 maxFee = selectedMaxFee();
    if (!self)
        return;
    const qint64 reserve = TransferGas::feeReserve(maxFee, gasLimit());
    const qint64 total = SvqAmount::saturatingAdd(amount, reserve);

    auto* confirm = new QMessageBox(QMessageBox::Question, QStringLiteral("Confirm Transaction"),
        QStringLiteral("Send %1 SVQ from\n%2\n\nto\n%3\n\nMax fee per gas: %4 SVQ\n"
                       "Fee reserve (gasLimit \u00d7 price): %5 SVQ\nTotal required: %6 SVQ")
            .arg(SvqAmount::format(amount), fromAddress, toAddress, SvqAmount::format(maxFee),
                SvqAmount::format(reserve), SvqAmount::format(total)),
        QMessageBox::Yes | QMessageBox::No, this);
    confirm->setObjectName(QStringLiteral("confirmTransactionBox"));
    const int answer = PlainMessageBox::exec(confirm);
    if (!self)
        return;
    if (answer != QMessageBox::Yes) {
        abandon();
        return;
    }

    const QJsonObject request = buildRequest(fromAddress, toAddress, amount, maxFee);
    m_sendWatcher->setProperty(kContextAccountId, accountId);
    m_sendWatcher->setProperty(kContextToAddress, toAddress);
    m_sendWatcher->setProperty(kContextAmountBase, amount);
    m_sendWatcher->setProperty(kContextFeeReserve, reserve);
    m_statusLabel->setText(QStringLiteral("Submitting transaction..."));
    m_sendButton->setEnabled(false);

    WalletEngine* engine = m_engine;
    m_jobUnhandled = true;
    m_sendWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [engine, request]() {
        SendJobResult outcome;
        outcome.result = engine->submitTransaction(request, &outcome.error, &outcome.outcomeUnknown);
        return outcome;
    }));
}

bool SendWidget::authorizeTransferWithPassword()
{
    switch (TransferPasswordGate::ask(this)) {
    case TransferPasswordGate::Outcome::Authorized:
        return true;
    case TransferPasswordGate::Outcome::Cancelled:
        return false;
    case TransferPasswordGate::Outcome::Refused:
        break;
    }
    showError(TransferPasswordGate::refusedTitle(), TransferPasswordGate::refusedText());
    return false;
}

bool SendWidget::recordSend(const QJsonObject& result, const QString& txHash, QString* failure)
{
    if (!m_database)
        return false;
    const QString accountId = m_sendWatcher->property(kContextAccountId).toString();
    const qint64 amount = m_sendWatcher->property(kContextAmountBase).toLongLong();
    const qint64 reserve = m_sendWatcher->property(kContextFeeReserve).toLongLong();
    const bool mined = SendReply::isMined(result);
    const QString blockHash = result.value(QStringLiteral("block_hash")).toString().trimmed();
    const qint64 blockHeight = SendReply::blockHeight(result);
    // Mined in a block the reply does not name: a confirmed row in no block would meet its real block at the
    // first check and be taken for a reorganisation, so it waits as pending for that check to fill it in.
    const bool inBlock = mined && !blockHash.isEmpty() && blockHeight >= 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();

    WalletTx tx;
    tx.txid = txHash;
    tx.direction = TxDirection::word(TxDirection::Out);
    tx.fromAccountId = accountId;
    tx.toAddress = m_sendWatcher->property(kContextToAddress).toString();
    tx.amount = amount;
    tx.fee = reserve;
    if (inBlock)
        tx.state = TxState::word(TxState::Confirmed);
    else if (mined || result.value(QStringLiteral("mempool_admitted")).toBool(false))
        tx.state = TxState::word(TxState::Mempool);
    else
        tx.state = TxState::word(TxState::Broadcast);
    tx.firstSeenAt = now;
    tx.lastUpdateAt = now;
    tx.blockHash = inBlock ? blockHash : QString();
    tx.blockHeight = inBlock ? blockHeight : -1;
    tx.confirmations = inBlock ? 1 : 0;
    QString raw = result.value(QStringLiteral("raw_transaction")).toString();
    if (raw.startsWith(QLatin1String("0x")))
        raw.remove(0, 2);
    tx.rawTx = QByteArray::fromHex(raw.toLatin1());
    // The row and its two reservations ("PENDING_OUT", "FEE_RESERVED"; none once mined) in one write.
    return m_database->applyTransactionState(tx, WalletDatabase::RowWrite::Insert, failure);
}

bool SendWidget::isTransferInProgress() const
{
    return m_jobUnhandled;
}

void SendWidget::holdCloseForTransfer()
{
    m_closeHeld = true;
    m_statusLabel->setText(QStringLiteral("Waiting for the transfer in progress to be recorded before closing."));
    // Said where it is seen: the close may have come from any tab.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(up); tabs && tabs->indexOf(this) >= 0) {
            tabs->setCurrentWidget(this);
            break;
        }
    }
}

void SendWidget::handleSendFinished()
{
    m_jobUnhandled = false;
    const QFuture<SendJobResult> future = m_sendWatcher->future();
    const SendJobResult outcome = future.resultCount() > 0 ? future.result() : SendJobResult();
    const QJsonObject& result = outcome.result;
    QPointer<SendWidget> self(this);

    const auto settled = [this, &self] {
        if (!self)
            return;
        m_sendInProgress = false;
        Q_EMIT transferSettled();
    };
    const auto fail = [this, &self, &settled](const QString& message) {
        m_sendInProgress = false;
        m_sendButton->setEnabled(true);
        showError(QStringLiteral("Send Failed"), message);
        if (self)
            m_statusLabel->setText(QStringLiteral("Transaction failed."));
        settled();
    };
    if (result.isEmpty() && outcome.outcomeUnknown) {
        // Killed or dead after it had begun to sign: the transfer may be on its way. Only a failure the bridge
        // itself reported says that nothing went out.
        QString text = QStringLiteral("The wallet bridge stopped before it said whether the transaction went out, "
                                      "so the outcome of this send is unknown.\n\nIf the transaction went out, the "
                                      "History tab will show the transfer. Sending again before checking there may "
                                      "pay twice.");
        if (!outcome.error.trimmed().isEmpty())
            text += QStringLiteral("\n\n%1").arg(outcome.error.trimmed());
        m_statusLabel->setText(QStringLiteral("Transaction outcome unknown."));
        PlainMessageBox::exec(
            new QMessageBox(QMessageBox::Warning, QStringLiteral("Send Outcome Unknown"), text, QMessageBox::Ok, this));
        if (!self)
            return;
        // The same form one click away would be the second payment.
        clearForm();
        m_statusLabel->setText(QStringLiteral("Transaction outcome unknown."));
        settled();
        return;
    }
    if (result.isEmpty()) {
        QString text = outcome.error.trimmed();
        if (text.isEmpty())
            text = QStringLiteral("The transaction was not admitted by the node.");
        fail(text);
        return;
    }
    const QString txHash = result.value(QStringLiteral("tx_hash")).toString();
    if (txHash.isEmpty()) {
        fail(QStringLiteral("The node did not return a transaction hash."));
        return;
    }

    const QString toAddress = m_sendWatcher->property(kContextToAddress).toString();
    const bool unanswered = SendReply::isUnanswered(result);
    QString recordFailure;
    const bool recorded = !m_database || recordSend(result, txHash, &recordFailure);
    if (m_monitor) {
        m_monitor->trackTransaction(txHash, TxDirection::word(TxDirection::Out));
        if (!self)
            return;
    }

    QSettings settings;
    QStringList recent = settings.value(QString::fromLatin1(kRecentRecipientsKey)).toStringList();
    recent.removeAll(toAddress);
    recent.prepend(toAddress);
    while (recent.size() > kMaxRecentRecipients)
        recent.removeLast();
    settings.setValue(QString::fromLatin1(kRecentRecipientsKey), recent);
    updateRecipientCompleter();

    m_statusLabel->setText(QStringLiteral("Submitted: %1").arg(txHash));
    if (!recorded) {
        // The payment may well be on its way: say so, with the hash to find it by, and never that all is well.
        QString text = QStringLiteral("The transaction was sent, but the wallet could not record it, so it "
                                      "neither follows it nor holds its amount as reserved.\n\nTransaction hash:\n%1"
                                      "\n\nLook the payment up by this hash before sending again.")
                           .arg(txHash);
        if (!recordFailure.trimmed().isEmpty())
            text += QStringLiteral("\n\n%1").arg(recordFailure.trimmed());
        auto* box = new QMessageBox(
            QMessageBox::Warning, QStringLiteral("Transaction Not Recorded"), text, QMessageBox::Ok, this);
        PlainMessageBox::exec(box);
    } else if (m_closeHeld) {
        // The window is closing and waited only for this row; the History tab shows the transfer next time.
    } else if (unanswered) {
        showSuccess(QStringLiteral("Transaction Unconfirmed"),
            QStringLiteral("The node did not confirm that it received this transaction; it may have been "
                           "accepted all the same.\n\nTransaction hash:\n%1\n\nThe wallet keeps watching it. If "
                           "the node has it, the History tab shows the transfer and whether it is mined. Sending it "
                           "again may pay twice.")
                .arg(txHash));
    } else {
        showSuccess(QStringLiteral("Transaction Sent"), txHash);
    }
    if (!self)
        return;
    Q_EMIT transactionSent(txHash);
    if (!self)
        return;
    clearForm();
    updateBalanceLabel();
    settled();
}

void SendWidget::showError(const QString& title, const QString& message)
{
    QPointer<SendWidget> self(this);
    PlainMessageBox::exec(new QMessageBox(QMessageBox::Critical, title, message, QMessageBox::Ok, this));
    if (self)
        Q_EMIT error(message);
}

void SendWidget::showSuccess(const QString& title, const QString& message)
{
    PlainMessageBox::exec(new QMessageBox(QMessageBox::Information, title, message, QMessageBox::Ok, this));
}
