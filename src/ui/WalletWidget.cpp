/*
 * Assembles the main wallet screen: a toolbar, a connection banner, tabs for accounts, address
 * book, send, receive, history, contracts and settings, a dropped-payment notice and a status
 * strip. It listens to WalletEngine for lock and balance changes, to SolvaneRpcClient for
 * connection state, and to TransactionMonitor for send outcomes, which become notices and history
 * refetches. Connectivity is judged by asking the node for its chain id and comparing it with
 * RpcSettings::canonicalChainId. A timer keeps the status strip current. While wallet encryption
 * is enabled, an open store is locked at start and after each applied settings change.
 */
#include "ui/WalletWidget.h"

#include "core/SecretWipe.h"

#include "core/JsonInteger.h"
#include "core/TxDirection.h"
#include "core/TxState.h"

#include "core/SvqAmount.h"
#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "node/BalanceTracker.h"
#include "node/RpcReply.h"
#include "node/RpcSettings.h"
#include "node/SolvaneRpcClient.h"
#include "ui/AccountsWidget.h"
#include "ui/AddressBookWidget.h"
#include "ui/CreateAccountDialog.h"
#include "ui/DroppedPaymentNotice.h"
#include "ui/SettingsWidget.h"
#include "ui/WalletPasswordPrompt.h"
#include "ui/common/PlainMessageBox.h"
#include "ui/transactions/ContractInteractionWidget.h"
#include "ui/transactions/ReceiveWidget.h"
#include "ui/transactions/SendWidget.h"
#include "ui/transactions/TransactionHistoryWidget.h"
#include "wallet/WalletEngine.h"
#include "wallet/WalletSecuritySettings.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Period of the timer that reruns updateStatus, which also runs directly on lock and balance
// events.
const int kStatusRefreshMs = 5000;
// Decimal places of the total in the status strip, passed to SvqAmount::formatFixedSum.
const int kTotalDecimals = 6;
// Chain ids must fit an int, because parseChainIdValue writes into one.
const qint64 kMaxChainId = std::numeric_limits<int>::max();

// QSettings key read once at construction; later explorer URL changes arrive through
// settingsApplied.
const char kExplorerUrlKey[] = "WalletQt/explorerUrl";
// Error texts that start with this, in any letter case, get the outage banner instead of the
// unreachable one.
const char kHostedUnavailablePrefix[] = "Hosted RPC unavailable";

const char kColourChecking[] = "#92400e";
const char kColourConnected[] = "#15803d";
const char kColourFailed[] = "#b91c1c";
const char kColourMuted[] = "#6b7280";

// Each rule names its widget: a bare "QFrame" or "QWidget" rule would also reach the labels inside (a
// QLabel is a QFrame), and each of them would draw the line of its own.
const char kBannerStyle[] = "QFrame#connectionBanner { background-color: #fff4e5; border-bottom: 1px solid #f59e0b; }"
                            "QLabel#connectionBannerTitle { font-weight: 600; color: #9a3412; }"
                            "QLabel#connectionBannerDetails { color: #7c2d12; }"
                            "QPushButton#connectionBannerRetry { padding: 6px 12px; }";
const char kStatusStripStyle[] = "QWidget#statusStrip { background-color: #f5f5f5; border-top: 1px solid #d0d0d0; }";

// Tells the notice of a send the wallet recorded, once its row is in one of the states the monitor's signal
// speaks of, with the row's own amount, recipient and reason.
void tellPayment(WalletDatabase* database, DroppedPaymentNotice* notice, const QString& txHash,
    std::initializer_list<TxState::Value> states, DroppedPaymentNotice::Outcome outcome)
{
    // A row with no txid, or one that is not an outgoing send, is skipped, so only the wallet's
    // own payments reach the notice.
    const WalletTx row = database->getTransaction(txHash);
    if (row.txid.isEmpty() || row.direction != TxDirection::word(TxDirection::Out))
        return;
    // States are compared as TxState::word text, the form the row stores.
    const auto inState = [&row](TxState::Value state) { return row.state == TxState::word(state); };
    // A row that has moved to another state by the time this queued call runs gets no notice.
    if (std::any_of(states.begin(), states.end(), inState))
        notice->addPayment(row, outcome);
}
} // namespace

// m_rpcClient and m_monitor may be null and are checked, while m_engine is used unchecked. The
// outcome handlers are wired only when a database is present, since tellPayment reads rows from
// it.
WalletWidget::WalletWidget(WalletEngine* engine, SolvaneRpcClient* rpcClient, WalletDatabase* database,
    TransactionMonitor* monitor, QWidget* parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_rpcClient(rpcClient)
    , m_database(database)
    , m_monitor(monitor)
{
    setupUi();

    connect(m_engine, &WalletEngine::walletLocked, this, &WalletWidget::handleWalletLocked);
    connect(m_engine, &WalletEngine::walletUnlocked, this, &WalletWidget::handleWalletUnlocked);
    connect(m_engine, &WalletEngine::balanceUpdated, this, &WalletWidget::handleBalanceUpdated);
    connect(m_engine, &WalletEngine::balanceFreshnessChanged, this, &WalletWidget::handleBalanceUpdated);
    connect(m_engine, &WalletEngine::syncStatusChanged, this, &WalletWidget::handleSyncStatusChanged);
    if (m_rpcClient) {
        connect(m_rpcClient, &SolvaneRpcClient::connected, this, &WalletWidget::handleRpcConnected);
        connect(m_rpcClient, &SolvaneRpcClient::disconnected, this, &WalletWidget::handleRpcDisconnected);
        connect(m_rpcClient, &SolvaneRpcClient::error, this, &WalletWidget::handleRpcError);
        // The endpoint shown and handed to the engine comes from the client when one exists.
        setRpcEndpoint(m_rpcClient->endpointUrl().toString());
    }
    if (m_monitor) {
        // Queued: the monitor is in the middle of a tick, and these handlers read the database and start fetches.
        if (m_database) {
            connect(m_monitor, &TransactionMonitor::transactionDropped, this, &WalletWidget::handleTransactionDropped,
                Qt::QueuedConnection);
            connect(m_monitor, &TransactionMonitor::transactionFailed, this, &WalletWidget::handleTransactionFailed,
                Qt::QueuedConnection);
            connect(m_monitor, &TransactionMonitor::transactionDroppedForGood, this,
                &WalletWidget::handleTransactionDroppedForGood, Qt::QueuedConnection);
            connect(m_monitor, &TransactionMonitor::failureUndone, this, &WalletWidget::handleFailureUndone,
                Qt::QueuedConnection);
            connect(m_monitor, &TransactionMonitor::minedAfterAll, this, &WalletWidget::handleMinedAfterAll,
                Qt::QueuedConnection);
        }
        // The history screen shows what the node says of these sends: it fetches again when one of them moves.
        const auto changed = [this](const QString& txHash) { m_historyWidget->noteTransactionChanged(txHash); };
        // These six monitor signals refetch history; transactionDropped and transactionFailed also
        // reach the notice handlers above when a database exists.
        connect(m_monitor, &TransactionMonitor::transactionSeen, this, changed, Qt::QueuedConnection);
        connect(m_monitor, &TransactionMonitor::transactionMined, this, changed, Qt::QueuedConnection);
        connect(m_monitor, &TransactionMonitor::transactionFinalized, this, changed, Qt::QueuedConnection);
        connect(m_monitor, &TransactionMonitor::transactionDropped, this, changed, Qt::QueuedConnection);
        connect(m_monitor, &TransactionMonitor::transactionFailed, this, changed, Qt::QueuedConnection);
        connect(m_monitor, &TransactionMonitor::transactionReorged, this, changed, Qt::QueuedConnection);
    }

    // Applies the stored explorer URL at start, before any Save from the settings tab.
    m_engine->setExplorerUrl(QSettings().value(QString::fromLatin1(kExplorerUrlKey)).toString());

    // With encryption enabled, a store that is already open is locked at start, so the user must
    // unlock it before use.
    if (WalletSecuritySettings::walletEncryptionEnabled() && m_engine->isLoaded() && !m_engine->isLocked())
        m_engine->lockWallet();

    // Toolbar and status are set before the timer starts, so the widget shows real state from the
    // first frame.
    updateToolbarState();
    updateStatus();

    m_statusTimer = new QTimer(this);
    connect(m_statusTimer, &QTimer::timeout, this, &WalletWidget::updateStatus);
    m_statusTimer->start(kStatusRefreshMs);

    // A zero timer defers the first refresh and RPC probe to the event loop, so they start after
    // construction returns.
    QTimer::singleShot(0, this, &WalletWidget::refresh);
}

void WalletWidget::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_toolbar = new QToolBar(tr("Wallet Toolbar"), this);
    m_toolbar->setObjectName(QStringLiteral("walletToolbar"));
    m_toolbar->setMovable(false);
    m_unlockAction = m_toolbar->addAction(tr("Unlock Wallet"));
    m_unlockAction->setObjectName(QStringLiteral("unlockAction"));
    m_unlockAction->setToolTip(tr("Unlock the wallet store for account management"));
    m_lockAction = m_toolbar->addAction(tr("Lock Wallet"));
    m_lockAction->setObjectName(QStringLiteral("lockAction"));
    m_lockAction->setToolTip(tr("Lock the wallet store for this session"));
    m_toolbar->addSeparator();
    m_createAccountAction = m_toolbar->addAction(tr("Create Account"));
    m_createAccountAction->setObjectName(QStringLiteral("createAccountAction"));
    m_createAccountAction->setToolTip(tr("Create a new wallet entry"));
    m_toolbar->addSeparator();
    m_refreshAction = m_toolbar->addAction(tr("Refresh"));
    m_refreshAction->setObjectName(QStringLiteral("refreshAction"));
    m_refreshAction->setToolTip(tr("Refresh balances and connection state"));
    m_retryRpcAction = m_toolbar->addAction(tr("Retry RPC"));
    m_retryRpcAction->setObjectName(QStringLiteral("retryRpcAction"));
    m_retryRpcAction->setToolTip(tr("Retry the hosted Solvane RPC connection"));
    connect(m_unlockAction, &QAction::triggered, this, &WalletWidget::onUnlockWalletAction);
    connect(m_lockAction, &QAction::triggered, this, &WalletWidget::onLockWalletAction);
    connect(m_createAccountAction, &QAction::triggered, this, &WalletWidget::onCreateAccountAction);
    connect(m_refreshAction, &QAction::triggered, this, &WalletWidget::onRefreshAction);
    connect(m_retryRpcAction, &QAction::triggered, this, &WalletWidget::retryRpcProbe);
    layout->addWidget(m_toolbar);

    m_connectionBanner = new QFrame(this);
    m_connectionBanner->setObjectName(QStringLiteral("connectionBanner"));
    m_connectionBanner->setStyleSheet(QString::fromLatin1(kBannerStyle));
    m_connectionBanner->hide();
    auto* bannerLayout = new QHBoxLayout(m_connectionBanner);
    bannerLayout->setContentsMargins(16, 12, 16, 12);
    bannerLayout->setSpacing(12);
    auto* bannerText = new QVBoxLayout;
    bannerText->setContentsMargins(0, 0, 0, 0);
    bannerText->setSpacing(4);
    m_bannerTitle = new QLabel(m_connectionBanner);
    m_bannerTitle->setObjectName(QStringLiteral("connectionBannerTitle"));
    m_bannerTitle->setTextFormat(Qt::PlainText);
    m_bannerDetails = new QLabel(m_connectionBanner);
    m_bannerDetails->setObjectName(QStringLiteral("connectionBannerDetails"));
    m_bannerDetails->setTextFormat(Qt::PlainText);
    m_bannerDetails->setWordWrap(true);
    bannerText->addWidget(m_bannerTitle);
    bannerText->addWidget(m_bannerDetails);
    bannerLayout->addLayout(bannerText, 1);
    auto* retryButton = new QPushButton(tr("Retry"), m_connectionBanner);
    retryButton->setObjectName(QStringLiteral("connectionBannerRetry"));
    connect(retryButton, &QPushButton::clicked, this, &WalletWidget::retryRpcProbe);
    bannerLayout->addWidget(retryButton);
    layout->addWidget(m_connectionBanner);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("walletTabs"));
    // Every tab is built on the same engine. SendWidget also takes the client, database and
    // monitor, and its fee estimator is shared with the contracts tab.
    m_accountsWidget = new AccountsWidget(m_engine, this);
    m_tabs->addTab(m_accountsWidget, tr("Accounts"));
    connect(
        m_accountsWidget, &AccountsWidget::createAccountRequested, this, &WalletWidget::handleCreateAccountRequested);
    m_addressBookWidget = new AddressBookWidget(m_engine, this);
    m_tabs->addTab(m_addressBookWidget, tr("Address Book"));
    m_sendWidget = new SendWidget(m_engine, m_rpcClient, m_database, m_monitor, this);
    m_tabs->addTab(m_sendWidget, tr("Send"));
    m_receiveWidget = new ReceiveWidget(m_engine, this, nullptr);
    m_tabs->addTab(m_receiveWidget, tr("Receive"));
    m_historyWidget = new TransactionHistoryWidget(m_engine, this);
    m_tabs->addTab(m_historyWidget, tr("History"));
    m_contractWidget = new ContractInteractionWidget(m_engine, this);
    m_contractWidget->setFeeEstimator(m_sendWidget->feeEstimator());
    m_tabs->addTab(m_contractWidget, tr("Contracts"));
    // The settings tab gets the engine's wallet path and data directory once, and shows them
    // read-only.
    m_settingsWidget = new SettingsWidget(m_engine->walletPath(), m_engine->dataDir(), this);
    m_tabs->addTab(m_settingsWidget, tr("Settings"));
    connect(m_tabs, &QTabWidget::currentChanged, this, &WalletWidget::handleTabChanged);
    connect(m_settingsWidget, &SettingsWidget::settingsApplied, this, &WalletWidget::handleSettingsApplied);
    layout->addWidget(m_tabs, 1);

    // Sits between the tabs and the status strip; tellPayment adds payments to it.
    m_dropNotice = new DroppedPaymentNotice(this);
    layout->addWidget(m_dropNotice);

    auto* statusStrip = new QWidget(this);
    statusStrip->setObjectName(QStringLiteral("statusStrip"));
    statusStrip->setStyleSheet(QString::fromLatin1(kStatusStripStyle));
    auto* statusLayout = new QHBoxLayout(statusStrip);
    statusLayout->setContentsMargins(8, 4, 8, 4);
    m_statusLabel = new QLabel(tr("Ready"), statusStrip);
    m_statusLabel->setObjectName(QStringLiteral("walletStatusLabel"));
    m_rpcStatusLabel = new QLabel(tr("RPC: Connecting"), statusStrip);
    m_rpcStatusLabel->setObjectName(QStringLiteral("rpcStatusLabel"));
    m_endpointLabel = new QLabel(statusStrip);
    m_endpointLabel->setObjectName(QStringLiteral("walletEndpointLabel"));
    m_endpointLabel->setTextFormat(Qt::PlainText);
    m_endpointLabel->setStyleSheet(QStringLiteral("color: #666;"));
    m_totalLabel = new QLabel(tr("Total: 0.000000 SVQ"), statusStrip);
    m_totalLabel->setObjectName(QStringLiteral("walletTotalLabel"));
    statusLayout->addWidget(m_statusLabel);
    statusLayout->addStretch();
    statusLayout->addWidget(m_rpcStatusLabel);
    statusLayout->addWidget(m_endpointLabel);
    statusLayout->addWidget(m_totalLabel);
    layout->addWidget(statusStrip);
}

void WalletWidget::handleTransactionDropped(QString txHash, QString reason)
{
    Q_UNUSED(reason);
    // A final row the node calls rejected keeps its state: told only once the row did become "DROPPED".
    tellPayment(m_database, m_dropNotice, txHash, { TxState::Dropped }, DroppedPaymentNotice::Outcome::Dropped);
}

void WalletWidget::handleTransactionFailed(QString txHash, QString reason)
{
    Q_UNUSED(reason);
    tellPayment(m_database, m_dropNotice, txHash, { TxState::Failed }, DroppedPaymentNotice::Outcome::FailedOnChain);
}

void WalletWidget::handleTransactionDroppedForGood(QString txHash)
{
    tellPayment(m_database, m_dropNotice, txHash, { TxState::Dropped }, DroppedPaymentNotice::Outcome::DroppedForGood);
}

void WalletWidget::handleFailureUndone(QString txHash)
{
    // Told only while the row is still out of a block (it may have been mined again meanwhile).
    tellPayment(m_database, m_dropNotice, txHash, { TxState::Reorged, TxState::Mempool, TxState::Broadcast },
        DroppedPaymentNotice::Outcome::FailureUndone);
}

// toldState is what the user was told before: Failed gives MinedAfterFailure, and any other word
// gives MinedAfterDrop.
void WalletWidget::handleMinedAfterAll(QString txHash, QString toldState)
{
    // Told only while the row still stands in a block (a reorganisation may have taken it out meanwhile).
    tellPayment(m_database, m_dropNotice, txHash, { TxState::Confirmed, TxState::Final },
        toldState == TxState::word(TxState::Failed) ? DroppedPaymentNotice::Outcome::MinedAfterFailure
                                                    : DroppedPaymentNotice::Outcome::MinedAfterDrop);
}

// Updates the status-strip label and the engine's endpoint together.
void WalletWidget::setRpcEndpoint(const QString& url)
{
    m_endpointLabel->setText(tr("Endpoint: %1").arg(url));
    m_engine->setRpcEndpoint(url);
}

// Reloads every data tab, asks the engine to refetch balances and probes the node. updateStatus
// runs with what is known now; the chain-id answer arrives later by signal.
void WalletWidget::refresh()
{
    m_accountsWidget->refreshAccounts();
    m_addressBookWidget->refreshContacts();
    m_receiveWidget->refresh();
    m_historyWidget->refresh();
    m_engine->refreshBalances();
    probeRpcStatus();
    updateStatus();
}

void WalletWidget::onRefreshAction()
{
    refresh();
}

void WalletWidget::handleWalletLocked()
{
    updateToolbarState();
    updateStatus();
    // On lock only the accounts list is redrawn; the full refresh is left for unlock.
    m_accountsWidget->refreshAccounts();
}

void WalletWidget::handleWalletUnlocked()
{
    updateToolbarState();
    updateStatus();
    // Unlock triggers a full refresh, which reloads every tab and probes the node again.
    refresh();
}

// Both balance signals land here. The arguments are ignored because updateStatus recomputes the
// total from the engine.
void WalletWidget::handleBalanceUpdated(QString address, Balance balance)
{
    Q_UNUSED(address);
    Q_UNUSED(balance);
    updateStatus();
}

void WalletWidget::handleSyncStatusChanged(bool syncing)
{
    Q_UNUSED(syncing);
}

// Three cases. If the store is not loaded, Create, Lock and Unlock are disabled and both lock
// actions are hidden. If it is loaded and locked, only Unlock shows. If it is unlocked, Lock shows
// and Create is enabled. Refresh and Retry RPC stay enabled in every case.
void WalletWidget::updateToolbarState()
{
    const bool loaded = m_engine->isLoaded();
    const bool unlocked = loaded && !m_engine->isLocked();
    const bool lockedStore = loaded && !unlocked;
    m_createAccountAction->setEnabled(unlocked);
    m_lockAction->setEnabled(unlocked);
    m_lockAction->setVisible(unlocked);
    m_unlockAction->setEnabled(lockedStore);
    m_unlockAction->setVisible(lockedStore);
    m_refreshAction->setEnabled(true);
    m_retryRpcAction->setEnabled(true);
}

void WalletWidget::updateStatus()
{
    if (!m_engine->isLoaded())
        m_statusLabel->setText(tr("Wallet store unavailable"));
    else if (m_engine->isLocked())
        m_statusLabel->setText(tr("Wallet store locked"));
    else
        m_statusLabel->setText(tr("Wallets: %1").arg(m_engine->listAccounts().size()));
    // Starts as Current and may be lowered by formatTotalBalance; the switch then picks the
    // tooltip, and any state other than Current mutes the colour.
    Balance::Freshness freshness = Balance::Freshness::Current;
    m_totalLabel->setText(formatTotalBalance(&freshness));
    switch (freshness) {
    case Balance::Freshness::Unknown:
        m_totalLabel->setToolTip(tr("The node has not reported every account's balance yet."));
        break;
    case Balance::Freshness::LastKnown:
        m_totalLabel->setToolTip(
            tr("The node cannot be asked for current balances: this is the total of the last ones it reported."));
        break;
    case Balance::Freshness::Current:
        m_totalLabel->setToolTip(QString());
        break;
    }
    m_totalLabel->setStyleSheet(freshness == Balance::Freshness::Current
            ? QString()
            : QStringLiteral("color: %1;").arg(QLatin1String(kColourMuted)));
}

// Example: three accounts, two sharing an address, sum two balances. If one of them is LastKnown,
// the text gets the last-known suffix. If any is Unknown, the whole total becomes a dash.
QString WalletWidget::formatTotalBalance(Balance::Freshness* freshness) const
{
    *freshness = Balance::Freshness::Current;
    // A missing or locked store shows a dash but leaves freshness Current, so the label is not
    // muted.
    if (!m_engine->isLoaded() || m_engine->isLocked())
        return tr("Total: \u2014");
    // Only the open store's accounts count, whatever else the tracker still remembers.
    QSet<QString> counted;
    QList<quint64> amounts;
    const QMap<QString, Balance> balances = m_engine->getBalances();
    for (const WalletAccount& account : m_engine->listAccounts()) {
        // Accounts with an empty address are skipped, and a repeated address is counted once.
        if (account.address.isEmpty() || counted.contains(account.address))
            continue;
        counted.insert(account.address);
        const Balance balance = balances.value(account.address);
        // A sum with a balance nobody has read yet would be a figure that may be far too low.
        if (balance.freshness == Balance::Freshness::Unknown) {
            *freshness = Balance::Freshness::Unknown;
            return tr("Total: \u2014");
        }
        if (balance.freshness == Balance::Freshness::LastKnown)
            *freshness = Balance::Freshness::LastKnown;
        amounts.append(balance.amount);
    }
    // formatFixedSum adds the raw amounts and formats the sum with six decimals.
    const QString total = tr("Total: %1 SVQ").arg(SvqAmount::formatFixedSum(amounts, kTotalDecimals));
    return *freshness == Balance::Freshness::LastKnown ? tr("%1 (last known)").arg(total) : total;
}

// ---- node connection status

bool WalletWidget::parseChainIdValue(const QJsonValue& value, int* chainId)
{
    // An object is searched for chainId first and chain_id second, each value parsed by these same
    // rules.
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return parseChainIdValue(object.value(QStringLiteral("chainId")), chainId)
            || parseChainIdValue(object.value(QStringLiteral("chain_id")), chainId);
    }
    // "0x" or "0X" and hexadecimal digits, decimal text, or a JSON number of at least 0, a fraction truncated.
    // A number past the largest id is refused before its fraction is dropped, not truncated into range.
    if (value.isDouble() && value.toDouble() > static_cast<double>(kMaxChainId))
        return false;
    // Because of the check above, a double such as 2147483647.7 is refused instead of read as
    // 2147483647. Text such as "0x1F" or "0X1F" reads as 31.
    JsonInteger::Rules rules;
    rules.hex = JsonInteger::Hex::AnyCasePrefix;
    const std::optional<quint64> read = JsonInteger::readUnsigned(value, rules);
    // A value JsonInteger cannot read, or one above kMaxChainId, returns false and leaves *chainId
    // untouched.
    if (!read || *read > static_cast<quint64>(kMaxChainId))
        return false;
    *chainId = static_cast<int>(*read);
    return true;
}

void WalletWidget::retryRpcProbe()
{
    probeRpcStatus();
}

void WalletWidget::probeRpcStatus()
{
    // Without a client only the banner changes; the status label keeps its last text.
    if (!m_rpcClient) {
        setConnectionBanner(tr("RPC client unavailable."),
            tr("The wallet cannot create requests for the hosted Solvane RPC endpoint."));
        return;
    }
    updateRpcStatusLabel(tr("RPC: Checking"), QString::fromLatin1(kColourChecking));
    RpcReply* reply = m_rpcClient->getChainId();
    // this is the lambda's context, so it is dropped if the widget is destroyed before the reply
    // finishes.
    connect(reply, &RpcReply::finished, this, [this, reply] { handleChainIdReply(reply); });
}

void WalletWidget::handleChainIdReply(RpcReply* reply)
{
    // Any nonzero error code goes to handleRpcError, which picks the banner text.
    if (reply->errorCode() != 0) {
        handleRpcError(reply->errorText());
        reply->deleteLater();
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply->responseBody());
    // The body is already parsed into document, so the reply can be released; deleteLater keeps it
    // valid until this handler returns.
    reply->deleteLater();
    if (!document.isObject()) {
        setConnectionBanner(tr("Unexpected RPC response."),
            tr("The hosted endpoint returned malformed JSON while checking mainnet connectivity."));
        updateRpcStatusLabel(tr("RPC: Error"), QString::fromLatin1(kColourFailed));
        return;
    }
    int chainId = 0;
    if (!parseChainIdValue(document.object().value(QStringLiteral("result")), &chainId)) {
        setConnectionBanner(tr("Unexpected RPC response."), tr("The hosted endpoint did not return a valid chain ID."));
        updateRpcStatusLabel(tr("RPC: Error"), QString::fromLatin1(kColourFailed));
        return;
    }
    // Only an exact match with the canonical id clears the banner. Any other valid id is reported
    // as the wrong network, with both numbers.
    if (chainId == RpcSettings::canonicalChainId()) {
        clearConnectionBanner();
        updateRpcStatusLabel(tr("RPC: Connected"), QString::fromLatin1(kColourConnected));
        return;
    }
    setConnectionBanner(tr("Wrong network detected."),
        tr("The wallet expects Solvane mainnet (chain ID %1) but the RPC returned chain ID %2.")
            .arg(RpcSettings::canonicalChainId())
            .arg(chainId));
    updateRpcStatusLabel(tr("RPC: Wrong Network"), QString::fromLatin1(kColourFailed));
}

void WalletWidget::handleRpcConnected()
{
    clearConnectionBanner();
    updateRpcStatusLabel(tr("RPC: Connected"), QString::fromLatin1(kColourConnected));
}

void WalletWidget::handleRpcDisconnected()
{
    updateRpcStatusLabel(tr("RPC: Unreachable"), QString::fromLatin1(kColourFailed));
    setConnectionBanner(tr("Cannot reach the Solvane network."),
        tr("The wallet could not contact %1. Check internet access and retry.").arg(RpcSettings::canonicalRpcUrl()));
}

void WalletWidget::handleRpcError(QString message)
{
    updateRpcStatusLabel(tr("RPC: Error"), QString::fromLatin1(kColourFailed));
    // The prefix means the endpoint answered but its service failed, so the banner reports an
    // outage instead of no connection.
    if (message.startsWith(QLatin1String(kHostedUnavailablePrefix), Qt::CaseInsensitive)) {
        setConnectionBanner(tr("Hosted RPC temporarily unavailable."),
            tr("%1\n\nThe wallet reached %2, but the service behind it failed. This is a server-side outage; retry "
               "again shortly.")
                .arg(message, RpcSettings::canonicalRpcUrl()));
        return;
    }
    setConnectionBanner(tr("Cannot reach the Solvane network."),
        tr("The wallet could not complete a request to %1.\n\n%2").arg(RpcSettings::canonicalRpcUrl(), message));
}

void WalletWidget::setConnectionBanner(const QString& title, const QString& details)
{
    m_bannerTitle->setText(title);
    m_bannerDetails->setText(details);
    m_connectionBanner->show();
}

void WalletWidget::clearConnectionBanner()
{
    m_connectionBanner->hide();
    m_bannerTitle->clear();
    m_bannerDetails->clear();
}

void WalletWidget::updateRpcStatusLabel(const QString& text, const QString& colour)
{
    m_rpcStatusLabel->setText(text);
    m_rpcStatusLabel->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
}

// ---- lock, unlock and create-account flows

bool WalletWidget::requestWalletPassword(QString& password)
{
    // The single place the wallet password is requested; it returns true with an empty password
    // when unlocking is not guarded.
    return WalletPasswordPrompt::request(this, password);
}

void WalletWidget::onLockWalletAction()
{
    // A store that is unloaded or already locked is left alone.
    if (m_engine->isLoaded() && !m_engine->isLocked())
        m_engine->lockWallet();
}

void WalletWidget::onUnlockWalletAction()
{
    requestUnlock();
}

// Returns whether the store ended unlocked; the toolbar action ignores the result. The typed
// password is wiped right after unlockWallet, whatever its result.
bool WalletWidget::requestUnlock()
{
    if (!m_engine->isLoaded()) {
        const QString reason = m_engine->lastError().trimmed();
        PlainMessageBox::warning(
            this, tr("Wallet Unavailable"), reason.isEmpty() ? tr("The wallet store is unavailable.") : reason);
        return false;
    }
    QString password;
    if (!requestWalletPassword(password))
        return false;
    const bool unlocked = m_engine->unlockWallet(password);
    SecretWipe::wipe(password);
    if (unlocked)
        return true;
    // The engine's trimmed last error is appended when there is one.
    const QString reason = m_engine->lastError().trimmed();
    PlainMessageBox::warning(this, tr("Unlock Failed"),
        reason.isEmpty() ? tr("The wallet store could not be unlocked.")
                         : tr("The wallet store could not be unlocked.\n\n%1").arg(reason));
    return false;
}

void WalletWidget::onCreateAccountAction()
{
    handleCreateAccountRequested();
}

// A locked store is first unlocked through the same prompt; a cancelled or failed unlock stops
// before the dialog opens.
void WalletWidget::handleCreateAccountRequested()
{
    if (!m_engine->isLoaded()) {
        const QString reason = m_engine->lastError().trimmed();
        PlainMessageBox::warning(this, tr("Wallet Unavailable"),
            reason.isEmpty() ? tr("The wallet store is unavailable. The application could not open or create "
                                  "wallets.json.")
                             : reason);
        return;
    }
    if (m_engine->isLocked()) {
        QString password;
        if (!requestWalletPassword(password))
            return;
        const bool unlocked = m_engine->unlockWallet(password);
        SecretWipe::wipe(password);
        if (!unlocked) {
            const QString reason = m_engine->lastError().trimmed();
            PlainMessageBox::warning(this, tr("Unlock Failed"),
                reason.isEmpty()
                    ? tr("The wallet store could not be unlocked for account creation.")
                    : tr("The wallet store could not be unlocked for account creation.\n\n%1").arg(reason));
            return;
        }
    }
    runCreateAccountDialog();
}

void WalletWidget::runCreateAccountDialog()
{
    // Runs modally on the engine; the new address is read only after Accept.
    CreateAccountDialog dialog(m_engine, this);
    const int result = dialog.exec();
    // The account count changed whatever the outcome (a dialog closed early has made its account too);
    // the status strip need not wait for its timer to say so.
    updateStatus();
    if (result != QDialog::Accepted)
        return;
    m_accountsWidget->refreshAccounts();
    const QString address = dialog.createdAddress();
    if (!address.isEmpty())
        PlainMessageBox::information(this, tr("Success"), tr("Account created.\n\nAddress:\n%1").arg(address));
}

// ---- tabs and settings

void WalletWidget::handleTabChanged(int index)
{
    // History and Receive reload each time they are selected; the other tabs keep their content.
    QWidget* screen = m_tabs->widget(index);
    if (screen == m_historyWidget)
        m_historyWidget->refresh();
    else if (screen == m_receiveWidget)
        m_receiveWidget->refresh();
}

void WalletWidget::handleSettingsApplied(QString explorerUrl, int pollIntervalMs, int timeoutMs)
{
    // The endpoint is always the canonical one, since the signal carries none; the client, the
    // engine and the status label are all reset to it.
    const QString canonical = RpcSettings::canonicalRpcUrl();
    if (m_rpcClient) {
        m_rpcClient->setEndpoint(canonical);
        m_rpcClient->setTimeoutMs(timeoutMs);
    }
    m_engine->setRpcEndpoint(canonical);
    m_engine->setExplorerUrl(explorerUrl);
    // The polling interval changes only when the engine has a balance tracker.
    if (BalanceTracker* tracker = m_engine->balanceTracker())
        tracker->setPollingInterval(pollIntervalMs);
    setRpcEndpoint(canonical);
    // The signal carries no security flags, so WalletSecuritySettings is read here; if encryption
    // is now on, an open store is locked at once.
    if (WalletSecuritySettings::walletEncryptionEnabled() && m_engine->isLoaded() && !m_engine->isLocked())
        m_engine->lockWallet();
    // A full refresh follows, probing the node with the new timeout.
    refresh();
}
