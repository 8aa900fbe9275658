/*
 * The Receive tab's behaviour: it fills the account combo from the wallet engine, shows the chosen
 * account's address and balance, and renders a payment QR on a pool thread through a shared
 * ReceiveQrService. Engine and balance-tracker signals rebuild the combo or the balance line, and
 * a rebuild flows through onAccountChanged into updateAddress and updateBalance. Every change to
 * the address, amount or memo goes through scheduleQrGeneration, which bumps a request serial and
 * starts the debounce timer. startQrGeneration copies the inputs and starts a job, and
 * onQrGenerationFinished shows the result only if its serial is still current. Saving writes the
 * last image that was shown successfully.
 */
#include "ui/transactions/ReceiveWidget.h"

#include "core/SvqAmount.h"
#include "node/BalanceTracker.h"
#include "ui/common/PlainMessageBox.h"
#include "ui/transactions/ReceiveQrService.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletEngine.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {
// Decimals passed to SvqAmount::formatFixed for amounts of at least one coin; trailing zeros are
// trimmed afterwards.
constexpr int kWholeCoinDecimals = 6;
constexpr int kBelowOneCoinDecimals = 8;
// At most this many filtered address characters go into a suggested file name, after the
// "solvane-" prefix.
constexpr int kFileNameAddressChars = 12;
// The QR label is fixed at this square size, so a rendered pixmap is scaled to its contents rect
// rather than resizing the column.
constexpr int kQrLabelSize = 220;
constexpr int kQrColumnWidth = 280;
constexpr int kColumnSpacing = 30;

const char kBlueButtonStyle[]
    = "QPushButton { background-color: #1976D2; color: white; font-weight: bold; border: none; "
      "border-radius: 4px; padding: 8px 16px; }"
      "QPushButton:hover { background-color: #1565C0; }"
      "QPushButton:pressed { background-color: #0D47A1; }";
const char kGreenButtonStyle[]
    = "QPushButton { background-color: #2E7D32; color: white; font-weight: bold; border: none; "
      "border-radius: 4px; padding: 8px 16px; }";
// Used when the address is empty or none of its characters pass the file-name filter.
const char kDefaultFileName[] = "solvane-receive-qr.png";
const char kBalanceStyle[] = "QLabel { color: #2E7D32; font-weight: bold; padding-left: 60px; }";
// Not the green of a confirmed figure: a balance nobody has read, or one the node could not confirm.
const char kMutedBalanceStyle[] = "QLabel { color: #6b7280; font-weight: bold; padding-left: 60px; }";

// The label is owned by `parent` through Qt's object tree, so callers never delete it.
QLabel* boldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(QFont::Bold);
    label->setFont(font);
    return label;
}

// Stretches on both sides keep the widget at its own size, centred in the column.
void addCentred(QVBoxLayout* layout, QWidget* widget)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(widget);
    row->addStretch();
    layout->addLayout(row);
}
} // namespace

// A null service falls back to a default instance; the shared pointer lets a running job keep the
// service alive past the widget.
ReceiveWidget::ReceiveWidget(WalletEngine* engine, QWidget* parent, std::shared_ptr<ReceiveQrService> service)
    : QWidget(parent)
    , m_engine(engine)
    , m_qrService(service ? std::move(service) : std::make_shared<ReceiveQrService>())
{
    // Single-shot, so each start() during typing restarts the 150 ms wait and a burst of
    // keystrokes yields one rendering.
    m_debounceTimer = new QTimer(this);
    m_debounceTimer->setObjectName(QStringLiteral("qrDebounceTimer"));
    m_debounceTimer->setSingleShot(true);
    m_debounceTimer->setInterval(kDebounceMs);
    m_qrWatcher = new QFutureWatcher<ReceiveQrResult>(this);
    connect(m_debounceTimer, &QTimer::timeout, this, &ReceiveWidget::startQrGeneration);
    connect(m_qrWatcher, &QFutureWatcher<ReceiveQrResult>::finished, this, &ReceiveWidget::onQrGenerationFinished);

    // setupUi ends with updateAccounts, so the engine must already be stored in m_engine.
    setupUi();

    // The tracker may be absent. Freshness changes go to the same slot, because it re-reads the
    // balance rather than using the one it is given.
    if (BalanceTracker* tracker = m_engine->balanceTracker()) {
        connect(tracker, &BalanceTracker::balanceUpdated, this, &ReceiveWidget::onBalanceUpdated);
        connect(tracker, &BalanceTracker::balanceFreshnessChanged, this, &ReceiveWidget::onBalanceUpdated);
    }
    // Any account or lock change rebuilds the whole combo, which keeps the selection when that
    // account still exists.
    connect(m_engine, &WalletEngine::accountAdded, this, &ReceiveWidget::refresh);
    connect(m_engine, &WalletEngine::accountUpdated, this, &ReceiveWidget::refresh);
    connect(m_engine, &WalletEngine::accountRemoved, this, &ReceiveWidget::refresh);
    connect(m_engine, &WalletEngine::walletLocked, this, &ReceiveWidget::refresh);
    connect(m_engine, &WalletEngine::walletUnlocked, this, &ReceiveWidget::refresh);
}

ReceiveWidget::~ReceiveWidget()
{
    // Nothing pending and no running timer, so no new job can be started while the members are
    // torn down.
    m_regenerationPending = false;
    m_debounceTimer->stop();
    // The job holds its own pointer to the service, so only the screen's members need it to be over.
    disconnect(m_qrWatcher, nullptr, this, nullptr);
    // Blocks until a running job ends; with the watcher disconnected, its result is never applied.
    m_qrWatcher->waitForFinished();
}

void ReceiveWidget::setupUi()
{
    // The form stands beside the QR code rather than below it: one above the other is taller than the tab
    // of a window at its minimum size, and the amount and the memo would sit below the fold. The scroll area
    // only steps in where a larger font still makes the screen taller than its tab.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scrollArea = new QScrollArea(this);
    scrollArea->setObjectName(QStringLiteral("receiveScrollArea"));
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setWidgetResizable(true);
    auto* content = new QWidget(scrollArea);
    scrollArea->setWidget(content);
    outer->addWidget(scrollArea);

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);

    auto* title = new QLabel(tr("Receive Funds"), this);
    QFont titleFont = title->font();
    titleFont.setPointSize(16);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    auto* columns = new QHBoxLayout;
    columns->setSpacing(kColumnSpacing);
    auto* formColumn = new QVBoxLayout;
    formColumn->setSpacing(15);
    auto* qrColumn = new QVBoxLayout;
    qrColumn->setSpacing(10);
    // Stretch factor 1 gives all spare width to the form; the QR column keeps its natural width.
    columns->addLayout(formColumn, 1);
    columns->addLayout(qrColumn);
    layout->addLayout(columns);

    auto* accountRow = new QHBoxLayout;
    accountRow->addWidget(new QLabel(tr("Account:"), this));
    m_accountCombo = new QComboBox(this);
    m_accountCombo->setObjectName(QStringLiteral("receiveAccountCombo"));
    m_accountCombo->setMinimumWidth(300);
    accountRow->addWidget(m_accountCombo, 1);
    formColumn->addLayout(accountRow);
    connect(m_accountCombo, SIGNAL(currentIndexChanged(int)), this, SLOT(onAccountChanged(int)));

    m_balanceLabel = new QLabel(this);
    m_balanceLabel->setObjectName(QStringLiteral("receiveBalanceLabel"));
    m_balanceLabel->setStyleSheet(QLatin1String(kBalanceStyle));
    formColumn->addWidget(m_balanceLabel);

    formColumn->addSpacing(10);
    formColumn->addWidget(boldLabel(tr("Your Address:"), this));

    auto* addressFrame = new QFrame(this);
    addressFrame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    addressFrame->setStyleSheet(
        QStringLiteral("QFrame { background-color: #F5F5F5; border: 1px solid #CCCCCC; border-radius: 4px; }"));
    auto* addressLayout = new QVBoxLayout(addressFrame);
    addressLayout->setContentsMargins(10, 10, 10, 10);
    m_addressLabel = new QLabel(addressFrame);
    m_addressLabel->setObjectName(QStringLiteral("receiveAddressLabel"));
    // The address comes from the wallet store and is shown literally, never as rich text.
    m_addressLabel->setTextFormat(Qt::PlainText);
    m_addressLabel->setWordWrap(true);
    m_addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_addressLabel->setFont(QFont(QStringLiteral("Courier"), 10));
    m_addressLabel->setStyleSheet(QStringLiteral("QLabel { background-color: transparent; }"));
    addressLayout->addWidget(m_addressLabel);
    m_copyButton = new QPushButton(tr("Copy to Clipboard"), addressFrame);
    m_copyButton->setObjectName(QStringLiteral("receiveCopyButton"));
    m_copyButton->setStyleSheet(QLatin1String(kBlueButtonStyle));
    addressLayout->addWidget(m_copyButton);
    formColumn->addWidget(addressFrame);
    connect(m_copyButton, &QPushButton::clicked, this, &ReceiveWidget::onCopyClicked);

    formColumn->addSpacing(10);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_amountEdit = new QLineEdit(this);
    m_amountEdit->setObjectName(QStringLiteral("receiveAmountEdit"));
    m_amountEdit->setPlaceholderText(tr("Optional SVQ amount"));
    // Accepts digits with an optional point and up to nine decimals: "12.5" and "" pass, while
    // "1.2.3" and "-1" are refused.
    m_amountEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*(?:\\.\\d{0,9})?")), m_amountEdit));
    form->addRow(tr("Amount (SVQ):"), m_amountEdit);
    m_messageEdit = new QLineEdit(this);
    m_messageEdit->setObjectName(QStringLiteral("receiveMessageEdit"));
    m_messageEdit->setPlaceholderText(tr("Optional memo included in QR"));
    form->addRow(tr("Message:"), m_messageEdit);
    formColumn->addLayout(form);
    // Amount and memo edits both feed the debounced regeneration.
    connect(m_amountEdit, &QLineEdit::textChanged, this, &ReceiveWidget::scheduleQrGeneration);
    connect(m_messageEdit, &QLineEdit::textChanged, this, &ReceiveWidget::scheduleQrGeneration);
    formColumn->addStretch();

    qrColumn->addWidget(boldLabel(tr("QR Code:"), this));

    m_qrCodeLabel = new QLabel(this);
    m_qrCodeLabel->setObjectName(QStringLiteral("receiveQrCodeLabel"));
    // Plain text, because failure messages from the renderer are shown in this label.
    m_qrCodeLabel->setTextFormat(Qt::PlainText);
    m_qrCodeLabel->setMinimumSize(kQrLabelSize, kQrLabelSize);
    m_qrCodeLabel->setMaximumSize(kQrLabelSize, kQrLabelSize);
    m_qrCodeLabel->setAlignment(Qt::AlignCenter);
    m_qrCodeLabel->setWordWrap(true);
    m_qrCodeLabel->setStyleSheet(
        QStringLiteral("QLabel {  border: 1px solid #CCCCCC;  background-color: white;  padding: 12px;}"));
    addCentred(qrColumn, m_qrCodeLabel);

    m_saveQrButton = new QPushButton(tr("Save QR as PNG"), this);
    m_saveQrButton->setObjectName(QStringLiteral("receiveSaveQrButton"));
    // Enabled only by applyQrResult after a successful rendering.
    m_saveQrButton->setEnabled(false);
    addCentred(qrColumn, m_saveQrButton);
    connect(m_saveQrButton, &QPushButton::clicked, this, &ReceiveWidget::onSaveQrClicked);

    m_qrStatusLabel = new QLabel(this);
    m_qrStatusLabel->setObjectName(QStringLiteral("receiveQrStatusLabel"));
    m_qrStatusLabel->setTextFormat(Qt::PlainText);
    m_qrStatusLabel->setWordWrap(true);
    m_qrStatusLabel->setAlignment(Qt::AlignCenter);
    // As wide as the code and a little more: a long line would widen the column and push the form aside.
    m_qrStatusLabel->setFixedWidth(kQrColumnWidth);
    m_qrStatusLabel->setStyleSheet(QStringLiteral("QLabel { color: #555555; }"));
    qrColumn->addWidget(m_qrStatusLabel);
    qrColumn->addStretch();

    layout->addStretch();

    updateAccounts();
}

void ReceiveWidget::refresh()
{
    updateAccounts();
}

void ReceiveWidget::updateAccounts()
{
    // The account id is kept so that rebuilding the list keeps the same account selected.
    const QString previousId = m_accountCombo->currentData().toString();
    // Signals are blocked so that clear() and addItem() do not run onAccountChanged on a
    // half-built list.
    m_accountCombo->blockSignals(true);
    m_accountCombo->clear();

    QString placeholder;
    // Checked in this order, so an unloaded wallet reads as unavailable even if it would also
    // report locked.
    if (!m_engine->isLoaded())
        placeholder = tr("(Wallet Unavailable)");
    else if (m_engine->isLocked())
        placeholder = tr("(Wallet Locked)");
    else if (m_engine->listAccounts().isEmpty())
        placeholder = tr("(No Accounts)");

    // The placeholder item carries no account id, and disabling the combo makes currentAccount
    // refuse it. Regeneration is still scheduled so the QR area follows the now-empty address.
    if (!placeholder.isEmpty()) {
        m_accountCombo->addItem(placeholder);
        m_accountCombo->setEnabled(false);
        m_addressLabel->clear();
        m_balanceLabel->clear();
        m_balanceLabel->setToolTip(QString());
        m_accountCombo->blockSignals(false);
        scheduleQrGeneration();
        return;
    }

    // Falls back to the first account when the previous one is gone.
    int selected = 0;
    const QList<WalletAccount> accounts = m_engine->listAccounts();
    for (const WalletAccount& account : accounts) {
        const QString text = account.isDefault ? account.label + tr(" (Default)") : account.label;
        if (account.accountId == previousId)
            selected = m_accountCombo->count();
        m_accountCombo->addItem(text, account.accountId);
    }
    m_accountCombo->setEnabled(true);
    m_accountCombo->setCurrentIndex(selected);
    m_accountCombo->blockSignals(false);
    // Called directly because the index was set while signals were blocked.
    onAccountChanged(selected);
}

void ReceiveWidget::onAccountChanged(int index)
{
    // clear() can report index -1; there is nothing to show then.
    if (index < 0 || m_accountCombo->count() == 0)
        return;
    updateAddress();
    updateBalance();
}

bool ReceiveWidget::currentAccount(WalletAccount* account) const
{
    // A disabled combo holds only a placeholder, so the lock state and the enabled flag are
    // checked before any id is looked up.
    if (m_engine->isLocked() || !m_accountCombo->isEnabled() || m_accountCombo->count() == 0)
        return false;
    const QString id = m_accountCombo->currentData().toString();
    // The account is looked up afresh by id, so the address and label reflect the engine's latest
    // data.
    const QList<WalletAccount> accounts = m_engine->listAccounts();
    for (const WalletAccount& candidate : accounts) {
        if (candidate.accountId == id) {
            *account = candidate;
            return true;
        }
    }
    return false;
}

void ReceiveWidget::updateAddress()
{
    WalletAccount account;
    if (currentAccount(&account))
        m_addressLabel->setText(account.address);
    else
        m_addressLabel->clear();
    // Every address change reschedules, including a change to an empty address.
    scheduleQrGeneration();
}

void ReceiveWidget::updateBalance()
{
    WalletAccount account;
    if (!currentAccount(&account)) {
        m_balanceLabel->clear();
        m_balanceLabel->setToolTip(QString());
        return;
    }
    const BalanceTracker* tracker = m_engine->balanceTracker();
    // Without a tracker there is no balance to show.
    if (!tracker) {
        m_balanceLabel->setText(tr("Balance: N/A"));
        return;
    }
    const Balance balance = tracker->getBalance(account.address);
    // Unknown and LastKnown use the muted style with an explanatory tooltip. Current falls through
    // to the green style and clears the tooltip.
    switch (balance.freshness) {
    case Balance::Freshness::Unknown:
        m_balanceLabel->setText(tr("Balance: \u2014"));
        m_balanceLabel->setToolTip(tr("The node has not reported this balance yet."));
        m_balanceLabel->setStyleSheet(QLatin1String(kMutedBalanceStyle));
        return;
    case Balance::Freshness::LastKnown:
        m_balanceLabel->setText(tr("Balance: %1 (last known)").arg(formatBalance(balance.amount)));
        m_balanceLabel->setToolTip(
            tr("The node cannot be asked for the current balance: this is the last one it reported."));
        m_balanceLabel->setStyleSheet(QLatin1String(kMutedBalanceStyle));
        return;
    case Balance::Freshness::Current:
        break;
    }
    m_balanceLabel->setText(tr("Balance: ") + formatBalance(balance.amount));
    m_balanceLabel->setToolTip(QString());
    m_balanceLabel->setStyleSheet(QLatin1String(kBalanceStyle));
}

// Reacts only when the updated address is the one shown; updateBalance re-reads the tracker, so
// freshness is handled in one place.
void ReceiveWidget::onBalanceUpdated(QString address, Balance balance)
{
    Q_UNUSED(balance);
    if (m_engine->isLocked())
        return;
    WalletAccount account;
    if (currentAccount(&account) && account.address == address)
        updateBalance();
}

QString ReceiveWidget::formatBalance(quint64 amount)
{
    // Zero is special-cased so that it reads "0.0 SVQ" rather than being trimmed down to "0".
    if (amount == 0)
        return QStringLiteral("0.0 SVQ");
    const bool wholeCoins = amount >= static_cast<quint64>(SvqAmount::kBaseUnitsPerSvq);
    QString text = SvqAmount::formatFixed(amount, wholeCoins ? kWholeCoinDecimals : kBelowOneCoinDecimals);
    // Trims trailing zeros, then a bare point: "12.500000" becomes "12.5", and "3.000000" becomes
    // "3." and then "3".
    while (text.contains(QLatin1Char('.'))) {
        if (text.endsWith(QLatin1Char('.'))) {
            text.chop(1);
            break;
        }
        if (!text.endsWith(QLatin1Char('0')))
            break;
        text.chop(1);
    }
    return text + QStringLiteral(" SVQ");
}

QString ReceiveWidget::suggestedFileName(const QString& address)
{
    // The address comes from the store file, so only characters that cannot steer the dialog to another
    // directory or hide an extension go into the name.
    QString safe;
    for (const QChar c : address) {
        // isLetterOrNumber alone would accept non-ASCII letters, so the code-point test keeps only
        // ASCII letters and digits.
        const bool asciiLetterOrDigit = c.unicode() < 128 && c.isLetterOrNumber();
        if (asciiLetterOrDigit || c == QLatin1Char('-') || c == QLatin1Char('_'))
            safe += c;
    }
    if (safe.isEmpty())
        return QLatin1String(kDefaultFileName);
    // For example, "slv1/../ab.c" keeps "slv1abc" and yields "solvane-slv1abc.png"; a longer
    // address is cut to its first 12 kept characters.
    return QStringLiteral("solvane-%1.png").arg(safe.left(kFileNameAddressChars));
}

void ReceiveWidget::scheduleQrGeneration()
{
    // Bumping the serial marks any running job's result as stale.
    ++m_requestSerial;
    m_regenerationPending = true;
    // The shown image no longer matches the inputs, so it cannot be saved until a new result
    // arrives.
    m_saveQrButton->setEnabled(false);
    // While hidden, the request stays pending for showEvent. While a job runs,
    // onQrGenerationFinished starts the timer once that job ends.
    if (isVisible() && !renderingRuns())
        m_debounceTimer->start();
}

void ReceiveWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Work scheduled while the tab was hidden starts once the tab is shown.
    if (m_regenerationPending && !renderingRuns())
        m_debounceTimer->start();
}

void ReceiveWidget::startQrGeneration()
{
    // The timer can still fire after the tab is hidden or while a job runs; the request then stays
    // as it is.
    if (renderingRuns() || !m_regenerationPending || !isVisible())
        return;

    ReceiveQrRequest request;
    request.address = m_addressLabel->text();
    request.amount = m_amountEdit->text();
    request.memo = m_messageEdit->text();
    request.pixelSize = kQrPixelSize;
    // Records which inputs this job renders, so that its result can be matched against later
    // edits.
    m_inFlightSerial = m_requestSerial;
    m_regenerationPending = false;

    // With no address, the label keeps its current content until the result replaces it.
    if (!request.address.trimmed().isEmpty()) {
        m_qrCodeLabel->setPixmap(QPixmap());
        m_qrCodeLabel->setText(tr("Generating QR..."));
        m_qrStatusLabel->setText(tr("Rendering an solvane payment QR for the selected wallet."));
    }

    m_renderRunning = true;
    // The job holds a copy of the shared pointer and a copy of the request, so it never reads the
    // widgets from the pool thread.
    const std::shared_ptr<ReceiveQrService> service = m_qrService;
    m_qrWatcher->setFuture(QtConcurrent::run([service, request] { return service->generate(request); }));
}

void ReceiveWidget::onQrGenerationFinished()
{
    const ReceiveQrResult result = m_qrWatcher->future().result();
    // Cleared before anything else, so a pending request can start again below.
    m_renderRunning = false;
    // For example, typing "1" starts job 5 and typing "12" raises the serial to 6; job 5's result
    // is dropped, and the timer then starts a job for "12".
    if (m_inFlightSerial == m_requestSerial)
        applyQrResult(result);
    if (m_regenerationPending)
        m_debounceTimer->start();
}

void ReceiveWidget::applyQrResult(const ReceiveQrResult& result)
{
    // Cleared first, so a failed result leaves no stale image to save.
    m_currentQrImage = QImage();
    m_saveQrButton->setEnabled(false);

    // On failure, the message goes in the code area and the details, or the message when there are
    // none, go in the status line.
    if (result.status != ReceiveQrResult::Success || result.image.isNull()) {
        m_qrCodeLabel->setPixmap(QPixmap());
        m_qrCodeLabel->setText(result.message);
        m_qrCodeLabel->setToolTip(QString());
        m_qrStatusLabel->setToolTip(QString());
        m_qrStatusLabel->setText(result.details.isEmpty() ? result.message : result.details);
        return;
    }

    m_currentQrImage = result.image;
    // Scaled to the area inside the label's padding, so that no part of the code, its quiet zone
    // included, is cut off at the edges.
    const QPixmap pixmap
        = QPixmap::fromImage(result.image)
              .scaled(m_qrCodeLabel->contentsRect().size(), Qt::KeepAspectRatio, Qt::FastTransformation);
    m_qrCodeLabel->setText(QString());
    m_qrCodeLabel->setPixmap(pixmap);
    // The payload is shown as a tooltip, so the encoded URI can be checked before scanning.
    m_qrCodeLabel->setToolTip(result.payload);
    m_qrStatusLabel->setToolTip(result.payload);
    m_qrStatusLabel->setText(tr("QR ready. Scan it or save it as a PNG from this screen."));
    m_saveQrButton->setEnabled(true);
}

void ReceiveWidget::onCopyClicked()
{
    const QString address = m_addressLabel->text();
    if (address.isEmpty())
        return;
    QApplication::clipboard()->setText(address);
    m_copyButton->setText(tr("✓ Copied!"));
    m_copyButton->setStyleSheet(QLatin1String(kGreenButtonStyle));
    // The widget is the context object, so the reset is dropped if the widget is destroyed first.
    QTimer::singleShot(kTransientLabelMs, this, [this] {
        m_copyButton->setText(tr("Copy to Clipboard"));
        m_copyButton->setStyleSheet(QLatin1String(kBlueButtonStyle));
    });
}

void ReceiveWidget::onSaveQrClicked()
{
    // The image the user asked to save, whatever a rendering that ends while the dialog is open shows.
    const QImage image = m_currentQrImage;
    if (image.isNull())
        return;
    const QString address = m_addressLabel->text();
    // An empty address proposes the default name rather than filtering an empty string.
    const QString name = address.isEmpty() ? QLatin1String(kDefaultFileName) : suggestedFileName(address);
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save Receive QR"), QDir::home().filePath(name), tr("PNG Images (*.png)"));
    // A cancelled dialog returns an empty path.
    if (path.isEmpty())
        return;

    QString error;
    // A failed save shows savePng's own error text.
    if (!ReceiveQrService::savePng(image, path, &error)) {
        PlainMessageBox::warning(this, tr("Save QR Failed"), error);
        return;
    }
    m_saveQrButton->setText(tr("✓ Saved!"));
    QTimer::singleShot(kTransientLabelMs, this, [this] { m_saveQrButton->setText(tr("Save QR as PNG")); });
}
