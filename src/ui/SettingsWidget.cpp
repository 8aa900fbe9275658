/*
 * Builds the settings tab as a form over SettingsValues: load fills it from SettingsStore at
 * construction, and formValues reads it back. Every field edit re-renders the read-only
 * effective-config view through updateEffectiveConfig. Only Save writes the form to the store,
 * after SettingsRules::validate and, when saveNeedsCurrentPassword asks for it, a check of the
 * current transfer password. The two transfer-password buttons act on TransferPassword at once and
 * wipe each typed secret with SecretWipe on every exit path. Whenever no password is set,
 * refreshSecurityState unchecks both protection boxes in the form.
 */
#include "ui/SettingsWidget.h"

#include "core/SecretWipe.h"

#include "core/PrivateFile.h"
#include "node/RpcSettings.h"
#include "ui/SettingsRules.h"
#include "ui/SettingsStore.h"
#include "ui/common/PlainMessageBox.h"
#include "wallet/TransferPassword.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
// Shared by every prompt that re-checks the existing password, and passed through tr() where it is
// used.
const char kCurrentPasswordLabel[] = "Enter current transfer password:";
// Only the suggested file name in the export dialog, placed in the home directory; the user may
// pick any other path.
const char kExportFileName[] = "solvane-wallet-settings.json";

// Plain text keeps a path or URL from being read as markup, and mouse selection lets the user copy
// it.
QLabel* selectableLabel(const QString& objectName, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The step is kStepMs, so with its 1000 ms a poll interval of 5000 moves to 4000 or 6000; the
// range bounds what can be typed.
QSpinBox* millisecondsSpin(const QString& objectName, int min, int max, QWidget* parent)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(objectName);
    spin->setRange(min, max);
    spin->setSingleStep(SettingsValues::kStepMs);
    return spin;
}

QPushButton* button(const QString& objectName, const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    return b;
}
} // namespace

// setupUi must run first, because the connects below dereference widget pointers that are null
// until it assigns them. load() comes last, so the stored values arrive after every field is wired
// and the effective-config view matches them.
SettingsWidget::SettingsWidget(const QString& walletFile, const QString& dataDir, QWidget* parent)
    : QWidget(parent)
    , m_walletFile(walletFile)
    , m_dataDir(dataDir)
{
    setupUi();

    connect(m_saveButton, &QPushButton::clicked, this, &SettingsWidget::onSaveClicked);
    connect(m_defaultsButton, &QPushButton::clicked, this, &SettingsWidget::onDefaultsClicked);
    connect(m_exportButton, &QPushButton::clicked, this, &SettingsWidget::onExportClicked);
    connect(m_importButton, &QPushButton::clicked, this, &SettingsWidget::onImportClicked);
    connect(m_setPasswordButton, &QPushButton::clicked, this, &SettingsWidget::onSetTransferPasswordClicked);
    connect(m_clearPasswordButton, &QPushButton::clicked, this, &SettingsWidget::onClearTransferPasswordClicked);
    // Any field change re-renders the effective-config view from the form rather than the store,
    // so it previews unsaved edits.
    connect(m_explorerEdit, &QLineEdit::textChanged, this, &SettingsWidget::updateEffectiveConfig);
    connect(m_pollIntervalSpin, qOverload<int>(&QSpinBox::valueChanged), this, &SettingsWidget::updateEffectiveConfig);
    connect(m_timeoutSpin, qOverload<int>(&QSpinBox::valueChanged), this, &SettingsWidget::updateEffectiveConfig);
    connect(m_requireTransferPasswordCheck, &QCheckBox::toggled, this, &SettingsWidget::updateEffectiveConfig);
    connect(m_walletEncryptionCheck, &QCheckBox::toggled, this, &SettingsWidget::updateEffectiveConfig);

    load();
}

SettingsWidget::~SettingsWidget() = default;

// Lays out four groups and a button row. The network and endpoint labels are fixed here, while the
// wallet-file and data-directory labels are filled later by load().
void SettingsWidget::setupUi()
{
    auto* layout = new QVBoxLayout(this);

    auto* network = new QGroupBox(tr("Hosted Network"), this);
    auto* networkForm = new QFormLayout(network);
    m_networkLabel = selectableLabel(QStringLiteral("networkLabel"), tr("Solvane Mainnet"), network);
    // The endpoint comes from RpcSettings and cannot be edited here;
    // WalletWidget::handleSettingsApplied also always applies this canonical URL.
    m_rpcEndpointLabel = selectableLabel(QStringLiteral("rpcEndpointLabel"), RpcSettings::canonicalRpcUrl(), network);
    networkForm->addRow(tr("Network:"), m_networkLabel);
    networkForm->addRow(tr("RPC Endpoint:"), m_rpcEndpointLabel);
    layout->addWidget(network);

    auto* preferences = new QGroupBox(tr("Wallet Preferences"), this);
    auto* preferencesForm = new QFormLayout(preferences);
    m_explorerEdit = new QLineEdit(preferences);
    m_explorerEdit->setObjectName(QStringLiteral("explorerEdit"));
    m_explorerEdit->setPlaceholderText(tr("Optional explorer base URL"));
    m_pollIntervalSpin = millisecondsSpin(QStringLiteral("pollIntervalSpin"), SettingsValues::kMinPollIntervalMs,
        SettingsValues::kMaxPollIntervalMs, preferences);
    m_timeoutSpin = millisecondsSpin(
        QStringLiteral("timeoutSpin"), SettingsValues::kMinTimeoutMs, SettingsValues::kMaxTimeoutMs, preferences);
    m_walletFileLabel = selectableLabel(QStringLiteral("walletFileLabel"), QString(), preferences);
    m_dataDirLabel = selectableLabel(QStringLiteral("dataDirLabel"), QString(), preferences);
    preferencesForm->addRow(tr("Explorer URL:"), m_explorerEdit);
    preferencesForm->addRow(tr("Balance Polling (ms):"), m_pollIntervalSpin);
    preferencesForm->addRow(tr("RPC Timeout (ms):"), m_timeoutSpin);
    preferencesForm->addRow(tr("Wallet File:"), m_walletFileLabel);
    preferencesForm->addRow(tr("Data Directory:"), m_dataDirLabel);
    layout->addWidget(preferences);

    auto* security = new QGroupBox(tr("Security"), this);
    auto* securityLayout = new QVBoxLayout(security);
    m_securityStatusLabel = new QLabel(security);
    m_securityStatusLabel->setObjectName(QStringLiteral("securityStatusLabel"));
    m_securityStatusLabel->setStyleSheet(QStringLiteral("color: #555;"));
    securityLayout->addWidget(m_securityStatusLabel);
    auto* passwordRow = new QHBoxLayout;
    m_setPasswordButton = button(QStringLiteral("setPasswordButton"), tr("Set Transfer Password"), security);
    m_clearPasswordButton = button(QStringLiteral("clearPasswordButton"), tr("Clear Transfer Password"), security);
    passwordRow->addWidget(m_setPasswordButton);
    passwordRow->addWidget(m_clearPasswordButton);
    passwordRow->addStretch();
    securityLayout->addLayout(passwordRow);
    m_requireTransferPasswordCheck = new QCheckBox(tr("Require transfer password for sending SVQ"), security);
    m_requireTransferPasswordCheck->setObjectName(QStringLiteral("requireTransferPasswordCheck"));
    securityLayout->addWidget(m_requireTransferPasswordCheck);
    m_walletEncryptionCheck
        = new QCheckBox(tr("Encrypt wallet setting (lock wallet access with transfer password)"), security);
    m_walletEncryptionCheck->setObjectName(QStringLiteral("walletEncryptionCheck"));
    securityLayout->addWidget(m_walletEncryptionCheck);
    auto* note = new QLabel(
        tr("This setting protects wallet access in the app and keeps the canonical wallets.json format unchanged."),
        security);
    note->setObjectName(QStringLiteral("securityNote"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    securityLayout->addWidget(note);
    layout->addWidget(security);

    auto* config = new QGroupBox(tr("Effective Config"), this);
    auto* configLayout = new QVBoxLayout(config);
    m_effectiveConfigView = new QPlainTextEdit(config);
    m_effectiveConfigView->setObjectName(QStringLiteral("effectiveConfigView"));
    m_effectiveConfigView->setReadOnly(true);
    configLayout->addWidget(m_effectiveConfigView);
    // Stretch factor 1 gives the config view all spare vertical space.
    layout->addWidget(config, 1);

    auto* buttons = new QHBoxLayout;
    m_importButton = button(QStringLiteral("importButton"), tr("Import Settings"), this);
    m_exportButton = button(QStringLiteral("exportButton"), tr("Export Settings"), this);
    m_defaultsButton = button(QStringLiteral("defaultsButton"), tr("Restore Defaults"), this);
    m_saveButton = button(QStringLiteral("saveButton"), tr("Save"), this);
    buttons->addWidget(m_importButton);
    buttons->addWidget(m_exportButton);
    buttons->addStretch();
    buttons->addWidget(m_defaultsButton);
    buttons->addWidget(m_saveButton);
    layout->addLayout(buttons);
}

// The stored record passes through SettingsRules::formOfStored together with whether a password
// exists. refreshSecurityState must follow showValues, because showValues may check protection
// boxes that refreshSecurityState then unchecks when no password is set.
void SettingsWidget::load()
{
    showValues(SettingsRules::formOfStored(SettingsStore::load(), TransferPassword::isSet()));
    m_walletFileLabel->setText(m_walletFile);
    m_dataDirLabel->setText(m_dataDir);
    refreshSecurityState();
    updateEffectiveConfig();
}

SettingsValues SettingsWidget::formValues() const
{
    SettingsValues values;
    // Surrounding whitespace is trimmed, so a URL made only of spaces reads as empty.
    values.explorerUrl = m_explorerEdit->text().trimmed();
    values.pollIntervalMs = m_pollIntervalSpin->value();
    values.timeoutMs = m_timeoutSpin->value();
    values.requireTransferPassword = m_requireTransferPasswordCheck->isChecked();
    values.walletEncryption = m_walletEncryptionCheck->isChecked();
    return values;
}

// Each setter emits its change signal when the value differs, so one fill reruns
// updateEffectiveConfig several times; the last run sees the complete form.
void SettingsWidget::showValues(const SettingsValues& values)
{
    m_explorerEdit->setText(values.explorerUrl);
    m_pollIntervalSpin->setValue(values.pollIntervalMs);
    m_timeoutSpin->setValue(values.timeoutMs);
    m_requireTransferPasswordCheck->setChecked(values.requireTransferPassword);
    m_walletEncryptionCheck->setChecked(values.walletEncryption);
}

// Reads TransferPassword::isSet() each time instead of caching it, so it reflects a set or clear
// done a moment ago. Unchecking here changes only the form; the store keeps its values until Save.
void SettingsWidget::refreshSecurityState()
{
    const bool hasPassword = TransferPassword::isSet();
    m_securityStatusLabel->setText(
        hasPassword ? tr("Transfer password: configured") : tr("Transfer password: not configured"));
    m_clearPasswordButton->setEnabled(hasPassword);
    if (!hasPassword) {
        m_requireTransferPasswordCheck->setChecked(false);
        m_walletEncryptionCheck->setChecked(false);
    }
}

void SettingsWidget::updateEffectiveConfig()
{
    // Renders the form values with the fixed wallet file and data directory; Export writes this
    // same text.
    m_effectiveConfigView->setPlainText(SettingsRules::effectiveConfigText(formValues(), m_walletFile, m_dataDir));
}

bool SettingsWidget::validate(QString& error) const
{
    // The rules get the live password state along with the form, and the error text they fill is
    // what Save shows.
    return SettingsRules::validate(formValues(), TransferPassword::isSet(), &error);
}

bool SettingsWidget::askPassword(const QString& title, const QString& label, QString& password)
{
    // On the heap: the screen may go while the prompt's loop runs, taking its children along.
    QPointer<QInputDialog> dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("settingsPasswordDialog"));
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setTextEchoMode(QLineEdit::Password);
    // Starts empty on every call so no earlier entry shows.
    dialog->setTextValue(QString());
    // exec runs a nested event loop, so anything, this widget included, may be deleted before it
    // returns.
    const int result = dialog->exec();
    if (!dialog)
        return false;
    password = dialog->textValue();
    // The text is taken out and the field emptied before the dialog is deleted, so the caller's
    // string holds the only copy.
    dialog->setTextValue(QString());
    delete dialog;
    // On cancel the entry the caller received is wiped, and false is returned.
    if (result != QDialog::Accepted) {
        SecretWipe::wipe(password);
        return false;
    }
    return true;
}

SettingsWidget::Authorization SettingsWidget::authorizeWithCurrentPassword(const QString& title)
{
    // The screen may go while the prompt waits; then there is no form left to put back.
    const QPointer<SettingsWidget> alive(this);
    QString password;
    // A cancel puts the stored values back into the form, so an edit that needed the password does
    // not look applied. The alive check skips this when the widget went away during the prompt.
    if (!askPassword(title, tr(kCurrentPasswordLabel), password)) {
        if (alive)
            load();
        return Authorization::Cancelled;
    }
    // The plain text is wiped right after the check, before any warning dialog can run.
    const bool verified = TransferPassword::verify(password);
    SecretWipe::wipe(password);
    if (!verified) {
        // A wrong password also restores the stored form before the warning shows.
        load();
        PlainMessageBox::warning(this, tr("Authorization Failed"), tr("Current transfer password is incorrect."));
        return Authorization::Refused;
    }
    return Authorization::Granted;
}

// Validation comes before the password check, so the user is not asked to authorize a form that
// would be refused anyway. saveNeedsCurrentPassword compares the stored record with the new
// values. When the prompt is cancelled or the password is wrong, authorizeWithCurrentPassword has
// already reloaded the form, and nothing is saved.
void SettingsWidget::onSaveClicked()
{
    QString error;
    if (!validate(error)) {
        PlainMessageBox::warning(this, tr("Invalid Settings"), error);
        return;
    }
    const SettingsValues values = formValues();
    if (SettingsRules::saveNeedsCurrentPassword(SettingsStore::load(), values, TransferPassword::isSet())
        && authorizeWithCurrentPassword(tr("Transfer Password")) != Authorization::Granted)
        return;

    // settingsApplied is emitted only after a successful save, so listeners never act on values
    // the store lacks.
    if (!SettingsStore::save(values)) {
        PlainMessageBox::warning(this, tr("Save Failed"), tr("Failed to save settings."));
        return;
    }
    Q_EMIT settingsApplied(values.explorerUrl, values.pollIntervalMs, values.timeoutMs);
    // Re-reads the password state after saving so the protection boxes and status line agree with
    // it.
    refreshSecurityState();
    updateEffectiveConfig();
}

void SettingsWidget::onDefaultsClicked()
{
    // A default SettingsValues has an empty explorer URL, 5000 ms polling, an 8000 ms timeout and
    // both protections off. These values reach the store only through Save.
    showValues(SettingsValues());
    // The explicit call renders the view even when the form already held the defaults and no
    // change signal fired.
    updateEffectiveConfig();
}

void SettingsWidget::onExportClicked()
{
    // An empty path means the save dialog was cancelled.
    const QString path = QFileDialog::getSaveFileName(this, tr("Export Settings"),
        QDir::home().filePath(QString::fromLatin1(kExportFileName)), tr("JSON Files (*.json)"));
    if (path.isEmpty())
        return;
    // The export is the effective-config text of the current form, whether saved or not, encoded
    // as UTF-8.
    const QByteArray bytes = SettingsRules::effectiveConfigText(formValues(), m_walletFile, m_dataDir).toUtf8();
    // A write failure only warns; the form stays as it was.
    if (!PrivateFile::saveWhole(path, bytes, PrivateFile::Access::Default))
        PlainMessageBox::warning(this, tr("Export Failed"), tr("Unable to write the selected settings file."));
}

void SettingsWidget::onImportClicked()
{
    const QString path
        = QFileDialog::getOpenFileName(this, tr("Import Settings"), QDir::homePath(), tr("JSON Files (*.json)"));
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        PlainMessageBox::warning(this, tr("Import Failed"), tr("Unable to read the selected settings file."));
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    SettingsValues values;
    QString error;
    // parseImport decides whether the bytes are valid settings and fills values. On failure its
    // error text is shown and the form keeps its current values.
    if (!SettingsRules::parseImport(bytes, &values, &error)) {
        PlainMessageBox::warning(this, tr("Import Failed"), error);
        return;
    }
    // Imported values only fill the form; nothing is stored until Save. refreshSecurityState then
    // unchecks the protections when no password is set.
    showValues(values);
    refreshSecurityState();
    updateEffectiveConfig();
}

// Replacing an existing password first requires the current one, but a first password needs none.
// Every later step wipes each typed string before returning, whichever way it exits.
void SettingsWidget::onSetTransferPasswordClicked()
{
    const QString title = tr("Set Transfer Password");
    if (TransferPassword::isSet() && authorizeWithCurrentPassword(title) != Authorization::Granted)
        return;

    QString password;
    // A cancelled prompt has already wiped its text inside askPassword.
    if (!askPassword(
            title, tr("Enter a transfer password (%1+ characters):").arg(SettingsRules::kMinPasswordLength), password))
        return;
    // The length rule lives in SettingsRules, and the same kMinPasswordLength feeds both the
    // prompt and this warning.
    if (SettingsRules::isWeakPassword(password)) {
        SecretWipe::wipe(password);
        PlainMessageBox::warning(this, tr("Weak Password"),
            tr("Transfer password must be at least %1 characters.").arg(SettingsRules::kMinPasswordLength));
        return;
    }
    QString confirmation;
    if (!askPassword(tr("Confirm Transfer Password"), tr("Re-enter the transfer password:"), confirmation)) {
        SecretWipe::wipe(password);
        return;
    }
    // The result is kept so the confirmation can be wiped before either branch runs.
    const bool match = password == confirmation;
    SecretWipe::wipe(confirmation);
    if (!match) {
        SecretWipe::wipe(password);
        PlainMessageBox::warning(this, tr("Password Mismatch"), tr("The two password entries do not match."));
        return;
    }
    // The plain text is wiped whether or not storing worked.
    const bool stored = TransferPassword::store(password);
    SecretWipe::wipe(password);
    if (!stored) {
        PlainMessageBox::warning(this, tr("Password Error"), tr("Failed to save transfer password."));
        return;
    }
    PlainMessageBox::information(this, tr("Password Saved"), tr("Transfer password has been updated."));
    // Now that a password exists, the status line changes to configured and the Clear button is
    // enabled.
    refreshSecurityState();
    updateEffectiveConfig();
}

void SettingsWidget::onClearTransferPasswordClicked()
{
    // With no password there is nothing to clear; the refresh only brings the status line and
    // Clear button in line with the real state.
    if (!TransferPassword::isSet()) {
        refreshSecurityState();
        return;
    }
    // Clearing always requires the current password first.
    if (authorizeWithCurrentPassword(tr("Clear Transfer Password")) != Authorization::Granted)
        return;
    if (!TransferPassword::clear()) {
        PlainMessageBox::warning(this, tr("Password Error"), tr("Failed to clear transfer password."));
        return;
    }
    // Unchecks both protections in the form only; they reach the store with the next Save.
    m_requireTransferPasswordCheck->setChecked(false);
    m_walletEncryptionCheck->setChecked(false);
    PlainMessageBox::information(
        this, tr("Password Cleared"), tr("Transfer password and security locks were removed."));
    refreshSecurityState();
    updateEffectiveConfig();
}
