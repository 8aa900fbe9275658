/*
 * Builds the send screen's widgets straight into a SendWidget's members, through its friend
 * access, and supplies the small helpers the screen uses afterwards. build must run before
 * onAnyEdit, because onAnyEdit connects to the members that build creates. The label helpers skip
 * a clear or a style sheet that would change nothing, since the checks call them on every key.
 * recipientStatusSize fixes the recipient status label's size, so its changing text stays out of
 * the form's layout. The confirmation box, the tab lookup and the verdict display keep no state of
 * their own; each call works only on the widgets it is given.
 */
#include "ui/transactions/SendFormWidgets.h"

#include "core/SvqAmount.h"
#include "node/FeeEstimator.h"
#include "ui/common/PlainMessageBox.h"
#include "ui/transactions/SendWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Lowest value of every SVQ spin: one unit in the ninth decimal place. Neither the amount nor the
// custom fee can be set to zero, and clearForm's reset to the minimum lands here.
const double kMinSpinSvq = 0.000000001;
// Highest value the spins accept; QDoubleSpinBox keeps set and typed values within this range.
const double kMaxSpinSvq = 1000000000.0;
// Room beyond the widest text for the rounding of font metrics.
const int kStatusLabelSlack = 4;
// Minimum widths in pixels for the wallet combo, the recipient edit and the two spins.
const int kFromWalletMinWidth = 320;
const int kRecipientMinWidth = 420;
const int kAmountMinWidth = 200;
const int kCustomFeeMinWidth = 180;
} // namespace

// Widgets are parented to the details box or to the screen, so Qt frees them with the screen. The
// order of the addRow calls is the order in which the rows appear.
void SendFormWidgets::build(SendWidget* screen, const QString& longestAddressMessage)
{
    SendWidget& f = *screen;
    auto* layout = new QVBoxLayout(screen);

    auto* title = new QLabel(QStringLiteral("Send Transaction"), screen);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
    layout->addWidget(title);

    auto* details = new QGroupBox(QStringLiteral("Transaction Details"), screen);
    auto* form = new QFormLayout(details);

    f.m_fromWalletCombo = new QComboBox(details);
    f.m_fromWalletCombo->setObjectName(QStringLiteral("fromWalletCombo"));
    f.m_fromWalletCombo->setMinimumWidth(kFromWalletMinWidth);
    form->addRow(QStringLiteral("From Wallet:"), f.m_fromWalletCombo);

    // This text stays until updateBalanceLabel or showUnavailable writes the real state.
    f.m_balanceLabel = plainLabel(QStringLiteral("Balance: 0.000000000 SVQ"), QStringLiteral("balanceLabel"), details);
    f.m_balanceLabel->setStyleSheet(QStringLiteral("color: #666; font-size: 12px;"));
    form->addRow(f.m_balanceLabel);

    auto* recipientRow = new QHBoxLayout();
    f.m_recipientEdit = lineEdit(QStringLiteral("recipientEdit"), QStringLiteral("slvn1..."), details);
    f.m_recipientEdit->setMinimumWidth(kRecipientMinWidth);
    f.m_recipientStatusLabel = plainLabel(QString(), QStringLiteral("recipientStatusLabel"), details);
    // Its text changes on keys while the address is typed; with a size of its own that never asks the form
    // for a new layout.
    f.m_recipientStatusLabel->setFixedSize(recipientStatusSize(f.m_recipientStatusLabel, longestAddressMessage));
    recipientRow->addWidget(f.m_recipientEdit);
    recipientRow->addWidget(f.m_recipientStatusLabel);
    // The stretch keeps the edit and its fixed-size status label packed to the left as the window
    // widens.
    recipientRow->addStretch();
    form->addRow(QStringLiteral("Recipient:"), recipientRow);

    auto* amountRow = new QHBoxLayout();
    f.m_amountSpin = svqSpin(QStringLiteral("amountSpin"), kAmountMinWidth, details);
    f.m_maxButton = new QPushButton(QStringLiteral("Max"), details);
    f.m_maxButton->setObjectName(QStringLiteral("maxButton"));
    amountRow->addWidget(f.m_amountSpin);
    amountRow->addWidget(f.m_maxButton);
    amountRow->addStretch();
    form->addRow(QStringLiteral("Amount:"), amountRow);

    f.m_validationLabel = plainLabel(QString(), QStringLiteral("validationLabel"), details);
    f.m_validationLabel->setStyleSheet(QStringLiteral("color: #b91c1c; font-size: 11px;"));
    form->addRow(f.m_validationLabel);

    f.m_feeTierCombo = new QComboBox(details);
    f.m_feeTierCombo->setObjectName(QStringLiteral("feeTierCombo"));
    // Each tier carries its FeeEstimator value as item data, and currentFeeTier reads it back with
    // currentData().toInt(). The tier therefore does not depend on an item's position.
    f.m_feeTierCombo->addItem(QStringLiteral("Slow"), static_cast<int>(FeeEstimator::Slow));
    f.m_feeTierCombo->addItem(QStringLiteral("Normal"), static_cast<int>(FeeEstimator::Normal));
    f.m_feeTierCombo->addItem(QStringLiteral("Fast"), static_cast<int>(FeeEstimator::Fast));
    // Slow is the starting tier, and clearForm returns to index 0, the same item.
    f.m_feeTierCombo->setCurrentIndex(0);
    form->addRow(QStringLiteral("Fee Tier:"), f.m_feeTierCombo);

    auto* customFeeRow = new QHBoxLayout();
    f.m_customFeeCheck = new QCheckBox(QStringLiteral("Use custom max fee"), details);
    f.m_customFeeCheck->setObjectName(QStringLiteral("customFeeCheck"));
    f.m_customFeeSpin = svqSpin(QStringLiteral("customFeeSpin"), kCustomFeeMinWidth, details);
    customFeeRow->addWidget(f.m_customFeeCheck);
    customFeeRow->addWidget(f.m_customFeeSpin);
    customFeeRow->addStretch();
    form->addRow(QStringLiteral("Custom Fee:"), customFeeRow);

    f.m_feeLabel = plainLabel(QStringLiteral("Max Fee/Gas: --"), QStringLiteral("feeLabel"), details);
    f.m_feeLabel->setStyleSheet(QStringLiteral("color: #666;"));
    form->addRow(f.m_feeLabel);

    f.m_feeWarningLabel = plainLabel(QString(), QStringLiteral("feeWarningLabel"), details);
    f.m_feeWarningLabel->setStyleSheet(QStringLiteral("color: #b45309; font-size: 11px;"));
    form->addRow(f.m_feeWarningLabel);

    // The group sits inside the details box as one full-width row of the outer form.
    auto* advanced = new QGroupBox(QStringLiteral("Advanced"), details);
    auto* advancedForm = new QFormLayout(advanced);
    // Each of these edits starts empty; the placeholder is only the grey hint shown while it is.
    f.m_nonceEdit = lineEdit(QStringLiteral("nonceEdit"), QStringLiteral("auto"), advanced);
    f.m_validAfterEdit = lineEdit(QStringLiteral("validAfterEdit"), QStringLiteral("head height"), advanced);
    f.m_validUntilEdit = lineEdit(QStringLiteral("validUntilEdit"), QStringLiteral("head + ttl"), advanced);
    f.m_rawPayloadEdit
        = lineEdit(QStringLiteral("rawPayloadEdit"), QStringLiteral("0x... raw call data / payload"), advanced);
    f.m_localNoteEdit = lineEdit(QStringLiteral("localNoteEdit"), QStringLiteral("Local note only"), advanced);
    advancedForm->addRow(QStringLiteral("Nonce Override:"), f.m_nonceEdit);
    advancedForm->addRow(QStringLiteral("Valid After:"), f.m_validAfterEdit);
    advancedForm->addRow(QStringLiteral("Valid Until:"), f.m_validUntilEdit);
    advancedForm->addRow(QStringLiteral("Raw Payload:"), f.m_rawPayloadEdit);
    advancedForm->addRow(QStringLiteral("Local Note:"), f.m_localNoteEdit);
    form->addRow(advanced);

    layout->addWidget(details);

    f.m_statusLabel = plainLabel(QString(), QStringLiteral("statusLabel"), screen);
    f.m_statusLabel->setStyleSheet(QStringLiteral("color: #666;"));
    layout->addWidget(f.m_statusLabel);

    auto* buttonRow = new QHBoxLayout();
    buttonRow->addStretch();
    f.m_sendButton = new QPushButton(QStringLiteral("Send Transaction"), screen);
    f.m_sendButton->setObjectName(QStringLiteral("sendButton"));
    buttonRow->addWidget(f.m_sendButton);
    layout->addLayout(buttonRow);
    // The final stretch takes the spare height, so the form stays at the top of the screen.
    layout->addStretch();
}

// Plain text format shows messages and addresses literally, so a text that looks like HTML is not
// rendered as rich text.
QLabel* SendFormWidgets::plainLabel(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The decimals come from SvqAmount, so the spin rounds to the same places as the amounts it edits.
// The suffix is display only; QDoubleSpinBox::value() returns the bare number.
QDoubleSpinBox* SendFormWidgets::svqSpin(const QString& objectName, int minimumWidth, QWidget* parent)
{
    auto* spin = new QDoubleSpinBox(parent);
    spin->setObjectName(objectName);
    spin->setDecimals(SvqAmount::kDecimals);
    spin->setRange(kMinSpinSvq, kMaxSpinSvq);
    spin->setSuffix(QStringLiteral(" SVQ"));
    spin->setMinimumWidth(minimumWidth);
    return spin;
}

QLineEdit* SendFormWidgets::lineEdit(const QString& objectName, const QString& placeholder, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(placeholder);
    return edit;
}

void SendFormWidgets::clearLabel(QLabel* label)
{
    if (!label->text().isEmpty())
        label->clear();
}

void SendFormWidgets::showStyled(QLabel* label, const QString& text, const char* style)
{
    label->setText(text);
    // The style arrives as a Latin-1 C string, one of the class's style constants. It is turned
    // into a QString so it can be compared with the label's current sheet.
    const QString sheet = QString::fromLatin1(style);
    if (label->styleSheet() != sheet)
        label->setStyleSheet(sheet);
}

// Width is the largest of three advances: bold "Valid", bold "Invalid", and the longest message at
// the message pixel size, each in the font its style gives. Height is the taller of the two fonts.
// With advances of 38, 46 and 210 pixels, the label becomes 214 wide and gains 4 in height.
QSize SendFormWidgets::recipientStatusSize(const QLabel* label, const QString& longestMessage)
{
    QFont bold = label->font();
    bold.setBold(true);
    QFont small = label->font();
    // Both fonts start from the label's own font, so only weight and size differ from what the
    // label will draw.
    small.setPixelSize(kAddressMessagePixelSize);
    const QFontMetrics boldMetrics(bold);
    const QFontMetrics smallMetrics(small);
    const int width = std::max({ boldMetrics.horizontalAdvance(QStringLiteral("Valid")),
        boldMetrics.horizontalAdvance(QStringLiteral("Invalid")), smallMetrics.horizontalAdvance(longestMessage) });
    const int height = std::max(boldMetrics.height(), smallMetrics.height());
    return QSize(width + kStatusLabelSlack, height + kStatusLabelSlack);
}

// The Max and Send buttons are not connected. Max still reaches `edited` through the amount spin's
// valueChanged when it changes the value.
void SendFormWidgets::onAnyEdit(SendWidget* screen, const std::function<void()>& edited)
{
    const SendWidget& f = *screen;
    // `edited` is copied into the lambda, so the caller's std::function need not outlive this
    // call.
    const auto call = [edited] { edited(); };
    QObject::connect(f.m_fromWalletCombo, qOverload<int>(&QComboBox::currentIndexChanged), screen, call);
    QObject::connect(f.m_amountSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), screen, call);
    QObject::connect(f.m_feeTierCombo, qOverload<int>(&QComboBox::currentIndexChanged), screen, call);
    QObject::connect(f.m_customFeeCheck, &QCheckBox::toggled, screen, call);
    QObject::connect(f.m_customFeeSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), screen, call);
    // These are the recipient edit and every advanced field, including the local note.
    for (QLineEdit* edit : { f.m_recipientEdit, f.m_nonceEdit, f.m_validAfterEdit, f.m_validUntilEdit,
             f.m_rawPayloadEdit, f.m_localNoteEdit })
        QObject::connect(edit, &QLineEdit::textChanged, screen, call);
}

int SendFormWidgets::confirm(QWidget* screen, const QString& text)
{
    // A Question box with only Yes and No; whatever PlainMessageBox::exec returns is passed
    // straight back.
    auto* box = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Confirm Transaction"), text, QMessageBox::Yes | QMessageBox::No, screen);
    box->setObjectName(QStringLiteral("confirmTransactionBox"));
    // A Return still held from the password prompt, or pressed out of habit, must not pay.
    box->setDefaultButton(QMessageBox::No);
    return PlainMessageBox::exec(box);
}

void SendFormWidgets::bringForward(QWidget* screen)
{
    // QTabWidget keeps its pages inside an internal stacked widget. The holding tab widget is
    // therefore found by walking up past the direct parent.
    for (QWidget* up = screen->parentWidget(); up; up = up->parentWidget()) {
        // A tab widget whose indexOf gives -1 holds the screen only deeper inside one of its
        // pages, so the walk goes on upward. If no tab widget lists the screen, nothing changes.
        if (auto* tabs = qobject_cast<QTabWidget*>(up); tabs && tabs->indexOf(screen) >= 0) {
            tabs->setCurrentWidget(screen);
            return;
        }
    }
}

void SendFormWidgets::showVerdict(QLabel* label, AddressVerifier::Verdict verdict)
{
    // Pending clears the label, Valid shows green, and any other verdict shows "Invalid" in red.
    if (verdict == AddressVerifier::Verdict::Pending)
        clearLabel(label);
    else if (verdict == AddressVerifier::Verdict::Valid)
        showStyled(label, QStringLiteral("Valid"), kValidStyle);
    else
        showStyled(label, QStringLiteral("Invalid"), kInvalidStyle);
}
