/*
 * Collects a label and an algorithm for a new account, checks the store and the label, and creates
 * the account on the wallet bridge in a pool thread. The state runs Ready, then Starting (busy
 * view painted, start timer pending), then Creating (bridge call under m_createWatcher). It ends
 * in Created, or goes back to Ready on failure. done holds back a close while Creating, and the
 * destructor waits for a running call. The pool thread only calls createAccountOnBridge; its reply
 * is handed to finishCreateAccount on the dialog's thread, and an empty address in the result
 * means failure.
 */
#include "ui/CreateAccountDialog.h"

#include "core/SecretWipe.h"

#include "ui/WalletPasswordPrompt.h"
#include "ui/common/PlainMessageBox.h"
#include "wallet/WalletEngine.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {
const int kMinimumWidth = 450;
const int kButtonSpacing = 10;
// The busy state is painted before the bridge is started.
const int kStartDelayMs = 100;
// Long enough to read that the account was made before the dialog closes itself.
const int kAcceptDelayMs = 1500;

// This name gets the recommended suffix, and it is the entry offered when the engine lists no
// algorithms.
const char kRecommendedName[] = "dilithium3";
const char kResultStyle[] = "QLabel { background-color: #f0f0f0; padding: 8px; border-radius: 4px; }";

// Gives labels of the form "Account N", left untranslated.
QString labelFor(int n)
{
    return QStringLiteral("Account %1").arg(n);
}

bool hasLabel(const QList<WalletAccount>& accounts, const QString& label)
{
    for (const WalletAccount& account : accounts) {
        if (account.label == label)
            return true;
    }
    return false;
}
} // namespace

CreateAccountDialog::CreateAccountDialog(WalletEngine* engine, QWidget* parent)
    : QDialog(parent)
    , m_engine(engine)
{
    setWindowTitle(tr("Create New Account"));
    setMinimumWidth(kMinimumWidth);
    m_createWatcher = new QFutureWatcher<CreateOutcome>(this);
    connect(
        m_createWatcher, &QFutureWatcher<CreateOutcome>::finished, this, &CreateAccountDialog::handleCreateFinished);
    m_acceptTimer = new QTimer(this);
    m_acceptTimer->setObjectName(QStringLiteral("acceptTimer"));
    m_acceptTimer->setSingleShot(true);
    m_acceptTimer->setInterval(kAcceptDelayMs);
    // The timer may fire after the dialog was closed some other way, so a hidden dialog is not
    // accepted.
    connect(m_acceptTimer, &QTimer::timeout, this, [this] {
        if (isVisible())
            accept();
    });
    setupUi();
}

CreateAccountDialog::~CreateAccountDialog()
{
    // Only a running bridge call needs handling; no other state has work in flight.
    if (m_state != State::Creating)
        return;
    // Only a parent going away can end the dialog here: the account is on its way, so wait for it and let
    // the engine list it.
    disconnect(m_createWatcher, nullptr, this, nullptr);
    m_createWatcher->waitForFinished();
    // If the task left no result, nothing is passed on.
    if (m_createWatcher->future().resultCount() > 0)
        m_engine->finishCreateAccount(m_createWatcher->result().reply);
}

void CreateAccountDialog::setupUi()
{
    auto* layout = new QVBoxLayout(this);

    auto* form = new QFormLayout;
    m_labelEdit = new QLineEdit(this);
    m_labelEdit->setObjectName(QStringLiteral("labelEdit"));
    m_labelEdit->setText(suggestLabel());
    m_labelEdit->setPlaceholderText(tr("e.g., Main Account, Savings, ..."));
    form->addRow(tr("Account Label:"), m_labelEdit);

    m_algorithmCombo = new QComboBox(this);
    m_algorithmCombo->setObjectName(QStringLiteral("algorithmCombo"));
    // With no engine the list is empty, and algorithmItems supplies the default entry.
    const QJsonArray algorithms = m_engine ? m_engine->supportedAlgorithms() : QJsonArray();
    for (const AlgorithmItem& item : algorithmItems(algorithms))
        m_algorithmCombo->addItem(item.text, item.algorithmId);
    // Index 0 is the first listed algorithm, which is not necessarily the recommended one.
    m_algorithmCombo->setCurrentIndex(0);
    form->addRow(tr("Algorithm:"), m_algorithmCombo);
    layout->addLayout(form);

    m_statusLabel = new QLabel(tr("Ready to create account"), this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(m_statusLabel);

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    // A 0..0 range turns the bar into an endless busy indicator, since creation reports no
    // progress.
    m_progressBar->setRange(0, 0);
    m_progressBar->hide();
    layout->addWidget(m_progressBar);

    m_resultLabel = new QLabel(this);
    m_resultLabel->setObjectName(QStringLiteral("resultLabel"));
    // Rich text lets the address heading be bold; showCreated escapes the address before inserting
    // it.
    m_resultLabel->setTextFormat(Qt::RichText);
    m_resultLabel->setWordWrap(true);
    m_resultLabel->setStyleSheet(QString::fromLatin1(kResultStyle));
    m_resultLabel->hide();
    layout->addWidget(m_resultLabel);

    layout->addSpacing(kButtonSpacing);

    auto* buttons = new QDialogButtonBox(this);
    m_createButton = buttons->addButton(tr("Create"), QDialogButtonBox::AcceptRole);
    m_createButton->setObjectName(QStringLiteral("createButton"));
    m_cancelButton = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(m_createButton, &QPushButton::clicked, this, &CreateAccountDialog::onCreateClicked);
    // Cancel's rejected signal goes through done, which holds the close back while an account is
    // being created.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString CreateAccountDialog::accountLabel() const
{
    return m_labelEdit->text().trimmed();
}

int CreateAccountDialog::algorithmId() const
{
    // The item data is the algorithm id that setupUi took from algorithmItems.
    return m_algorithmCombo->currentData().toInt();
}

QString CreateAccountDialog::suggestLabel() const
{
    if (!m_engine)
        return labelFor(1);
    return suggestLabel(m_engine->listAccounts());
}

QString CreateAccountDialog::suggestLabel(const QList<WalletAccount>& accounts)
{
    // Starts at the account count plus one and counts up past labels already taken. Example:
    // accounts labelled "Account 1" and "Account 3" give n = 3, which is taken, so the suggestion
    // is "Account 4".
    int n = accounts.size() + 1;
    while (hasLabel(accounts, labelFor(n)))
        ++n;
    return labelFor(n);
}

QList<CreateAccountDialog::AlgorithmItem> CreateAccountDialog::algorithmItems(const QJsonArray& algorithms)
{
    QList<AlgorithmItem> items;
    for (const QJsonValue& value : algorithms) {
        const QJsonObject entry = value.toObject();
        const QJsonValue nameValue = entry.value(QStringLiteral("name"));
        // A name that is not a string counts as empty, so it can never match the recommended name.
        const QString name = nameValue.isString() ? nameValue.toString() : QString();
        const QJsonValue displayValue = entry.value(QStringLiteral("display_name"));
        AlgorithmItem item;
        // The display name is used when it is a string, otherwise the plain name.
        item.text = displayValue.isString() ? displayValue.toString() : name;
        if (name == QLatin1String(kRecommendedName))
            item.text += tr(" (Recommended)");
        // A missing or non-numeric alg_id becomes 0.
        item.algorithmId = entry.value(QStringLiteral("alg_id")).toInt(0);
        items.append(item);
    }
    // The default entry keeps the combo from ever being empty.
    if (items.isEmpty())
        items.append({ QString::fromLatin1(kRecommendedName), WalletAccount::kDefaultAlgId });
    return items;
}

CreateAccountDialog::CreateStep CreateAccountDialog::nextStep(
    bool loaded, bool locked, const QString& label, const QList<WalletAccount>& accounts)
{
    if (!loaded)
        return CreateStep::StoreUnavailable;
    if (locked)
        return CreateStep::UnlockStore;
    // The label is compared after trimming, exactly and case-sensitively, against the existing
    // labels.
    const QString trimmed = label.trimmed();
    if (trimmed.isEmpty())
        return CreateStep::EmptyLabel;
    if (hasLabel(accounts, trimmed))
        return CreateStep::DuplicateLabel;
    return CreateStep::Create;
}

void CreateAccountDialog::done(int result)
{
    // A close during the bridge call is only recorded here; showCreated or showFailed carries it
    // out when the call ends.
    if (m_state == State::Creating) {
        m_closeRequested = true;
        return;
    }
    // The start timer is still pending; going back to Ready makes onAccountCreated do nothing when
    // it fires.
    if (m_state == State::Starting) {
        // Closed before the bridge was started: nothing is made.
        m_state = State::Ready;
        m_progressBar->hide();
        m_statusLabel->setText(tr("Ready to create account"));
        setFormEnabled(true);
    }
    QDialog::done(result);
}

void CreateAccountDialog::onCreateClicked()
{
    if (m_state != State::Ready)
        return;
    // A lambda so the step can be worked out again after unlocking, when the store may report a
    // different one.
    const auto step = [this] {
        if (!m_engine)
            return CreateStep::StoreUnavailable;
        return nextStep(m_engine->isLoaded(), m_engine->isLocked(), m_labelEdit->text(), m_engine->listAccounts());
    };
    CreateStep next = step();
    if (next == CreateStep::StoreUnavailable) {
        // The engine's last error is shown when it has one, otherwise a default sentence.
        const QString reason = m_engine ? m_engine->lastError().trimmed() : QString();
        PlainMessageBox::warning(this, tr("Wallet Unavailable"),
            reason.isEmpty() ? tr("The wallet store is unavailable. The application could not open or create "
                                  "wallets.json.")
                             : reason);
        return;
    }
    if (next == CreateStep::UnlockStore) {
        if (!unlockStore())
            return;
        next = step();
    }
    if (next == CreateStep::EmptyLabel) {
        PlainMessageBox::warning(this, tr("Error"), tr("Account label cannot be empty"));
        return;
    }
    if (next == CreateStep::DuplicateLabel) {
        PlainMessageBox::warning(this, tr("Error"), tr("An account with this label already exists"));
        return;
    }
    // Stops any step not handled above.
    if (next != CreateStep::Create)
        return;

    setFormEnabled(false);
    m_statusLabel->setText(tr("Generating cryptographic keys..."));
    m_progressBar->show();
    m_state = State::Starting;
    // The delay lets the busy view paint first. onAccountCreated checks the state in case the
    // dialog was closed meanwhile.
    QTimer::singleShot(kStartDelayMs, this, &CreateAccountDialog::onAccountCreated);
}

bool CreateAccountDialog::unlockStore()
{
    QString password;
    if (!WalletPasswordPrompt::request(this, password))
        return false;
    // The store may already be unlocked by the time the prompt returns; then no unlock is
    // attempted.
    bool unlocked = !m_engine->isLocked();
    if (!unlocked)
        unlocked = m_engine->unlockWallet(password);
    // The password is wiped whether or not the unlock worked, and before any message is shown.
    SecretWipe::wipe(password);
    if (unlocked)
        return true;
    const QString reason = m_engine->lastError().trimmed();
    PlainMessageBox::warning(this, tr("Unlock Failed"),
        reason.isEmpty() ? tr("The wallet store could not be unlocked.")
                         : tr("The wallet store could not be unlocked.\n\n%1").arg(reason));
    return false;
}

void CreateAccountDialog::onAccountCreated()
{
    if (m_state != State::Starting)
        return;
    m_state = State::Creating;
    // The lambda captures copies of the pointer, the label and the id, so the pool thread never
    // reads the dialog's widgets.
    WalletEngine* engine = m_engine;
    const QString label = accountLabel();
    const int algorithm = algorithmId();
    m_createWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [engine, label, algorithm] {
        CreateOutcome outcome;
        outcome.reply = engine->createAccountOnBridge(label, algorithm, &outcome.error);
        return outcome;
    }));
}

void CreateAccountDialog::handleCreateFinished()
{
    // A finish that arrives outside Creating is ignored.
    if (m_state != State::Creating)
        return;
    CreateOutcome outcome;
    // Without a result, the default-constructed outcome is used.
    if (m_createWatcher->future().resultCount() > 0)
        outcome = m_createWatcher->result();
    // The reply goes to the engine before the view changes. An empty address in what it returns is
    // treated as failure, with the error text written by the bridge call.
    const WalletAccount account = m_engine->finishCreateAccount(outcome.reply);
    m_progressBar->hide();
    if (account.address.isEmpty())
        showFailed(outcome.error);
    else
        showCreated(account.address);
}

void CreateAccountDialog::showCreated(const QString& address)
{
    m_state = State::Created;
    m_createdAddress = address;
    m_statusLabel->setText(tr("Account created successfully!"));
    // The address is escaped because the result label renders rich text.
    m_resultLabel->setText(tr("<b>Address:</b><br>%1").arg(address.toHtmlEscaped()));
    m_resultLabel->show();
    m_createButton->hide();
    m_cancelButton->setText(tr("Close"));
    // A close requested during creation is carried out now, after the address has been shown;
    // otherwise the timer accepts once the delay has passed.
    if (m_closeRequested) {
        reject();
        return;
    }
    m_acceptTimer->start();
}

void CreateAccountDialog::showFailed(const QString& error)
{
    // Back to Ready with the form enabled again, so the user can change the label or the algorithm
    // and try again.
    m_state = State::Ready;
    m_statusLabel->setText(tr("Failed to create account"));
    setFormEnabled(true);
    if (m_closeRequested) {
        // The user asked to close while the key was being made; nothing was made, so there is nothing to say.
        m_closeRequested = false;
        reject();
        return;
    }
    const QString reason = error.trimmed();
    // The reason gets its own paragraph when there is one.
    PlainMessageBox::critical(this, tr("Error"),
        reason.isEmpty() ? tr("Failed to create account.") : tr("Failed to create account.\n\n%1").arg(reason));
}

void CreateAccountDialog::setFormEnabled(bool enabled)
{
    // Only the inputs and Create are switched; Cancel stays usable, so done can still record a
    // close.
    m_labelEdit->setEnabled(enabled);
    m_algorithmCombo->setEnabled(enabled);
    m_createButton->setEnabled(enabled);
}
