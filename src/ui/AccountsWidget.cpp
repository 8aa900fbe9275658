/*
 * Shows the wallet engine's accounts in a table, one row per account, and offers create, import,
 * export, rename, set-default, copy and remove on the selected row. The row's account id is stored
 * in the star cell's UserRole data. findAccountRow() and selectedAccountId() use that id to map
 * engine signals and menu actions back to rows. Added, updated and removed signals change single
 * rows, while lock and unlock rebuild the whole table through refreshAccounts(). Balance cells are
 * always re-read from the engine by address, and their text and colour show how fresh the figure
 * is.
 */
#include "ui/AccountsWidget.h"

#include "core/SecretWipe.h"

#include "core/PrivateFile.h"
#include "core/SvqAmount.h"
#include "ui/WalletPasswordPrompt.h"
#include "ui/common/PlainMessageBox.h"
#include "wallet/WalletEngine.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {
// The order of these values must match the order of the header labels in setupUi().
enum Column { StarColumn = 0, LabelColumn, AddressColumn, AlgorithmColumn, CreatedColumn, BalanceColumn, ColumnCount };

// An address longer than 16 characters is shown as its first 10 characters, "...", and its last 6.
// A 40-character address therefore shows as 19 characters. An address of 16 characters or fewer is
// shown whole.
const int kShortAddressLimit = 16;
const int kShortAddressHead = 10;
const int kShortAddressTail = 6;
const int kStarColumnWidth = 30;
// Rows measured for the text columns' widths, beside the visible ones.
const int kSizedRows = 100;
const int kBalanceDecimals = 6;
const char kMutedColour[] = "#6b7280";
// Labels named in the summary of a replace; a store of many accounts would make a box taller than the screen.
const int kReplacedLabelsShown = 10;

QString createdText(const QDateTime& createdAt)
{
    // An invalid time gives an empty cell rather than a placeholder text.
    return createdAt.isValid() ? createdAt.toUTC().toString(Qt::ISODate) : QString();
}

QTableWidgetItem* plainItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    // Clearing the editable flag here and setting NoEditTriggers on the table together keep cell
    // texts out of reach of in-place editing.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

bool isSafeFileNameChar(QChar c)
{
    // Only ASCII letters, digits, '-', '_', '.' and space are kept. Letters outside ASCII and path
    // separators are dropped.
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_')
        || c == QLatin1Char('.') || c == QLatin1Char(' ');
}
} // namespace

AccountsWidget::AccountsWidget(WalletEngine* engine, QWidget* parent)
    : QWidget(parent)
    , m_engine(engine)
{
    setupUi();
    connect(m_engine, &WalletEngine::accountAdded, this, &AccountsWidget::handleAccountAdded);
    connect(m_engine, &WalletEngine::accountUpdated, this, &AccountsWidget::handleAccountUpdated);
    connect(m_engine, &WalletEngine::accountRemoved, this, &AccountsWidget::handleAccountRemoved);
    connect(m_engine, &WalletEngine::balanceUpdated, this, &AccountsWidget::handleBalanceUpdated);
    // A change of freshness is routed to the same slot as a balance update. That slot ignores the
    // passed balance and re-reads it from the engine, so one handler serves both signals.
    connect(m_engine, &WalletEngine::balanceFreshnessChanged, this, &AccountsWidget::handleBalanceUpdated);
    connect(m_engine, &WalletEngine::walletLocked, this, &AccountsWidget::refreshAccounts);
    connect(m_engine, &WalletEngine::walletUnlocked, this, &AccountsWidget::refreshAccounts);
    // Runs after the connections are made, so a change made by the engine after this point reaches
    // the table.
    refreshAccounts();
}

void AccountsWidget::setupUi()
{
    auto* layout = new QVBoxLayout(this);

    m_titleLabel = new QLabel(tr("Accounts"), this);
    m_titleLabel->setObjectName(QStringLiteral("accountsTitle"));
    m_titleLabel->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px;"));
    layout->addWidget(m_titleLabel);

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("accountsTable"));
    m_table->setHorizontalHeaderLabels(
        { QString(), tr("Label"), tr("Address"), tr("Algorithm"), tr("Created"), tr("Balance") });
    // Every text column fits its contents, so a label, a shortened address and a date always show whole
    // on one line; the balance takes what is left.
    QHeaderView* header = m_table->horizontalHeader();
    // The star column has a fixed width because it only ever holds one character or nothing.
    header->setSectionResizeMode(StarColumn, QHeaderView::Fixed);
    m_table->setColumnWidth(StarColumn, kStarColumnWidth);
    for (const int column : { LabelColumn, AddressColumn, AlgorithmColumn, CreatedColumn })
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(BalanceColumn, QHeaderView::Stretch);
    // Measuring every row lays out every cell's text on each resize before the window first shows: with a
    // thousand accounts that is half the start-up's own work. The first rows and the visible ones are enough.
    header->setResizeContentsPrecision(kSizedRows);
    // Balance is the last column, so it takes the space left over both from its own Stretch mode
    // and from this setting.
    header->setStretchLastSection(true);
    m_table->setWordWrap(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &AccountsWidget::onTableDoubleClicked);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &AccountsWidget::onTableSelectionChanged);
    connect(m_table, &QTableWidget::customContextMenuRequested, this, &AccountsWidget::onContextMenuRequested);
    layout->addWidget(m_table);

    auto* buttons = new QHBoxLayout;
    m_createButton = new QPushButton(tr("Create Account"), this);
    m_createButton->setObjectName(QStringLiteral("createButton"));
    m_importButton = new QPushButton(tr("Import"), this);
    m_importButton->setObjectName(QStringLiteral("importButton"));
    m_exportButton = new QPushButton(tr("Export"), this);
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    // Stays disabled until updateActionState() sees an unlocked store and a selected row.
    m_exportButton->setEnabled(false);
    buttons->addWidget(m_createButton);
    buttons->addWidget(m_importButton);
    buttons->addWidget(m_exportButton);
    buttons->addStretch();
    connect(m_createButton, &QPushButton::clicked, this, &AccountsWidget::onCreateClicked);
    connect(m_importButton, &QPushButton::clicked, this, &AccountsWidget::onImportClicked);
    connect(m_exportButton, &QPushButton::clicked, this, &AccountsWidget::onExportClicked);
    layout->addLayout(buttons);

    m_contextMenu = new QMenu(this);
    m_contextMenu->setObjectName(QStringLiteral("accountsContextMenu"));
    // Every menu action works on selectedAccountId(), and the menu only opens when that id is
    // non-empty.
    m_contextMenu->addAction(tr("Rename"), this, &AccountsWidget::onRenameAccount);
    m_contextMenu->addAction(tr("Set as Default"), this, &AccountsWidget::onSetDefaultAccount);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(tr("Copy Address"), this, &AccountsWidget::onCopyAddress);
    m_contextMenu->addAction(tr("Export Public Info..."), this, &AccountsWidget::onExportPublicInfo);
    m_contextMenu->addAction(tr("Export Secret Backup..."), this, &AccountsWidget::onExportSecretBackup);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(tr("Remove"), this, &AccountsWidget::onRemoveAccount);
}

QString AccountsWidget::formatAddress(const QString& address)
{
    if (address.size() <= kShortAddressLimit)
        return address;
    return address.left(kShortAddressHead) + QStringLiteral("...") + address.right(kShortAddressTail);
}

QString AccountsWidget::formatBalance(quint64 amount)
{
    // Always six decimals, so the figures line up in the column. The removal prompt uses the full
    // precision instead.
    return SvqAmount::formatFixed(amount, kBalanceDecimals) + QStringLiteral(" SVQ");
}

QString AccountsWidget::balanceText(const Balance& balance)
{
    switch (balance.freshness) {
    case Balance::Freshness::Unknown:
        // An em dash rather than 0, so an unreported balance is never mistaken for an empty one.
        return QStringLiteral("\u2014");
    case Balance::Freshness::LastKnown:
        return tr("%1 (last known)").arg(formatBalance(balance.amount));
    case Balance::Freshness::Current:
        break;
    }
    return formatBalance(balance.amount);
}

void AccountsWidget::showBalance(QTableWidgetItem* cell, const Balance& balance)
{
    cell->setText(balanceText(balance));
    switch (balance.freshness) {
    case Balance::Freshness::Unknown:
        cell->setToolTip(tr("The node has not reported this balance yet."));
        cell->setForeground(QColor(QLatin1String(kMutedColour)));
        break;
    case Balance::Freshness::LastKnown:
        cell->setToolTip(tr("The node cannot be asked for the current balance: this is the last one it reported."));
        cell->setForeground(QColor(QLatin1String(kMutedColour)));
        break;
    case Balance::Freshness::Current:
        cell->setToolTip(QString());
        // Clearing the role restores the palette's default colour. Without this, a cell that had
        // been muted would stay grey once its balance became current.
        cell->setData(Qt::ForegroundRole, QVariant());
        break;
    }
}

QString AccountsWidget::secretBackupFileName(const QString& label)
{
    QString safe;
    for (const QChar c : label) {
        if (isSafeFileNameChar(c))
            safe += c;
    }
    // No hidden files and no ".." from a label of dots.
    while (safe.startsWith(QLatin1Char('.')) || safe.startsWith(QLatin1Char(' ')))
        safe.remove(0, 1);
    // Example: "../My Wallet!" is first filtered to "..My Wallet", then its leading dots are
    // stripped, giving "My Wallet-wallet.json". A label with no kept characters gives just
    // "-wallet.json".
    return safe + QStringLiteral("-wallet.json");
}

void AccountsWidget::updateActionState()
{
    const bool loaded = m_engine->isLoaded();
    const bool unlocked = loaded && !m_engine->isLocked();
    m_createButton->setEnabled(unlocked);
    // Import only needs a loaded store. When the store is locked, onImportClicked() asks for the
    // password first.
    m_importButton->setEnabled(loaded);
    m_exportButton->setEnabled(unlocked && !selectedAccountId().isEmpty());
}

void AccountsWidget::setCountTitle()
{
    m_titleLabel->setText(tr("Accounts (%1)").arg(m_table->rowCount()));
}

void AccountsWidget::refreshAccounts()
{
    // Clearing the rows also clears the selection, and updateActionState() at the end takes that
    // into account.
    m_table->setRowCount(0);
    if (m_engine->isLoaded() && !m_engine->isLocked()) {
        const QList<WalletAccount> accounts = m_engine->listAccounts();
        m_titleLabel->setText(tr("Accounts (%1)").arg(accounts.size()));
        for (const WalletAccount& account : accounts) {
            const int row = m_table->rowCount();
            m_table->insertRow(row);
            updateAccountRow(row, account);
        }
    } else if (m_engine->isLoaded()) {
        m_titleLabel->setText(tr("Accounts (Locked)"));
    } else {
        m_titleLabel->setText(tr("Accounts (Unavailable)"));
    }
    updateActionState();
}

void AccountsWidget::updateAccountRow(int row, const WalletAccount& account)
{
    QTableWidgetItem* star = plainItem(account.isDefault ? QStringLiteral("\u2605") : QString());
    star->setTextAlignment(Qt::AlignCenter);
    // This id is the only key linking a row back to its account. The label and address cells are
    // display text only.
    star->setData(Qt::UserRole, account.accountId);
    m_table->setItem(row, StarColumn, star);
    m_table->setItem(row, LabelColumn, plainItem(account.label));
    QTableWidgetItem* address = plainItem(formatAddress(account.address));
    // A tooltip that looks like markup is shown as rich text: escaped, the store's text stays text.
    address->setToolTip(Qt::convertFromPlainText(account.address));
    m_table->setItem(row, AddressColumn, address);
    m_table->setItem(row, AlgorithmColumn, plainItem(account.algName));
    m_table->setItem(row, CreatedColumn, plainItem(createdText(account.createdAt)));
    QTableWidgetItem* balance = plainItem(QString());
    // The balance is looked up by address, not by account id.
    showBalance(balance, m_engine->getBalance(account.address));
    m_table->setItem(row, BalanceColumn, balance);
}

int AccountsWidget::findAccountRow(const QString& accountId) const
{
    // A linear scan that returns -1 when no row holds the id, for example while the store is
    // locked.
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem* item = m_table->item(row, StarColumn);
        if (item && item->data(Qt::UserRole).toString() == accountId)
            return row;
    }
    return -1;
}

QString AccountsWidget::selectedAccountId() const
{
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return QString();
    // Selection is single and by whole rows, so the first selected item's row is the selected row.
    const QTableWidgetItem* star = m_table->item(selected.first()->row(), StarColumn);
    return star ? star->data(Qt::UserRole).toString() : QString();
}

void AccountsWidget::handleAccountAdded(WalletAccount account)
{
    // New accounts are always appended at the end, whatever order listAccounts() would give them.
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    updateAccountRow(row, account);
    setCountTitle();
}

void AccountsWidget::handleAccountUpdated(WalletAccount account)
{
    const int row = findAccountRow(account.accountId);
    if (row >= 0)
        updateAccountRow(row, account);
}

void AccountsWidget::handleAccountRemoved(QString accountId)
{
    const int row = findAccountRow(accountId);
    if (row < 0)
        return;
    m_table->removeRow(row);
    setCountTitle();
}

void AccountsWidget::handleBalanceUpdated(QString address, Balance balance)
{
    Q_UNUSED(balance);
    // Only the first account with this address gets its balance cell updated.
    for (const WalletAccount& account : m_engine->listAccounts()) {
        if (account.address != address)
            continue;
        const int row = findAccountRow(account.accountId);
        if (row >= 0) {
            if (QTableWidgetItem* cell = m_table->item(row, BalanceColumn))
                showBalance(cell, m_engine->getBalance(address));
        }
        return;
    }
}

void AccountsWidget::onTableSelectionChanged()
{
    updateActionState();
    const QString id = selectedAccountId();
    // Clearing the selection is not announced. Only a non-empty id is emitted.
    if (!id.isEmpty())
        Q_EMIT accountSelected(id);
}

void AccountsWidget::onContextMenuRequested(QPoint pos)
{
    if (selectedAccountId().isEmpty())
        return;
    // The requested position is in viewport coordinates, so it is mapped to global coordinates for
    // the popup.
    m_contextMenu->popup(m_table->viewport()->mapToGlobal(pos));
}

void AccountsWidget::onTableDoubleClicked(int row, int column)
{
    Q_UNUSED(column);
    const QTableWidgetItem* star = m_table->item(row, StarColumn);
    if (!star)
        return;
    showAccountDetails(m_engine->getAccount(star->data(Qt::UserRole).toString()));
}

void AccountsWidget::showAccountDetails(const WalletAccount& account)
{
    // An empty id means the engine returned no account for the row, and no box is shown.
    if (account.accountId.isEmpty())
        return;
    // Filled in one multi-argument arg() call, so a label containing "%2" cannot take the place of
    // the address.
    const QString text = tr("Label: %1\nAddress: %2\nAlgorithm: %3 (%4)\nCreated: %5\nDefault: %6\nBalance: %7")
                             .arg(account.label, account.address, account.algName, QString::number(account.algId),
                                 createdText(account.createdAt), account.isDefault ? tr("Yes") : tr("No"),
                                 balanceText(m_engine->getBalance(account.address)));
    PlainMessageBox::information(this, tr("Wallet Details"), text);
}

void AccountsWidget::onCreateClicked()
{
    Q_EMIT createAccountRequested();
}

void AccountsWidget::onRenameAccount()
{
    const QString id = selectedAccountId();
    if (id.isEmpty())
        return;
    bool accepted = false;
    const QString label = QInputDialog::getText(this, tr("Rename Account"), tr("Enter new label:"), QLineEdit::Normal,
        m_engine->getAccount(id).label, &accepted);
    // A cancelled dialog or an empty label leaves the account as it is. No row is changed here:
    // rows change only in handleAccountUpdated().
    if (!accepted || label.isEmpty())
        return;
    if (!m_engine->renameAccount(id, label))
        PlainMessageBox::warning(this, tr("Error"), tr("Failed to rename account"));
}

void AccountsWidget::onSetDefaultAccount()
{
    const QString id = selectedAccountId();
    if (!id.isEmpty())
        m_engine->setDefaultAccount(id);
}

void AccountsWidget::onCopyAddress()
{
    const QString id = selectedAccountId();
    if (!id.isEmpty())
        QApplication::clipboard()->setText(m_engine->getAccount(id).address);
}

void AccountsWidget::onRemoveAccount()
{
    const QString id = selectedAccountId();
    if (id.isEmpty())
        return;
    const WalletAccount account = m_engine->getAccount(id);
    QString text = tr("Remove account '%1'?").arg(account.label);
    // The keys go with the account: a balance that may still be on it is worth a second look.
    const Balance balance = m_engine->getBalance(account.address);
    // Unknown and a positive amount are noted. A known balance of zero adds nothing to the prompt.
    if (balance.freshness == Balance::Freshness::Unknown)
        text += tr("\n\nIts balance is not known: the node has not reported it yet.");
    else if (balance.amount > 0)
        text += tr("\n\nIts last known balance is %1 SVQ.")
                    .arg(SvqAmount::formatFixed(balance.amount, SvqAmount::kDecimals));
    text += tr("\n\nThis cannot be undone unless you have a backup.");
    // No is the default button, so pressing Enter does not remove the account.
    if (PlainMessageBox::ask(this, QMessageBox::Question, tr("Remove Account"), text, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    if (!m_engine->removeAccount(id))
        PlainMessageBox::warning(this, tr("Error"), tr("Failed to remove account"));
}

void AccountsWidget::onExportPublicInfo()
{
    const QString id = selectedAccountId();
    if (id.isEmpty())
        return;
    const QJsonObject info = m_engine->exportPublicInfo(id);
    if (info.isEmpty()) {
        PlainMessageBox::warning(this, tr("Export Failed"), tr("Failed to export wallet public information."));
        return;
    }
    const QString path = QFileDialog::getSaveFileName(this, tr("Export Wallet Public Info"),
        QDir::home().filePath(QStringLiteral("wallet-public.json")), tr("JSON Files (*.json)"));
    if (path.isEmpty())
        return;
    const QByteArray bytes = QJsonDocument(info).toJson(QJsonDocument::Indented);
    PrivateFile::Step failed = PrivateFile::Step::None;
    // Public information is saved with the default access. The secret backup is restricted to the
    // owner after it has been written.
    if (PrivateFile::saveWhole(path, bytes, PrivateFile::Access::Default, &failed))
        return;
    // The step at which saving failed picks the message: creating the file, or writing it.
    PlainMessageBox::warning(this, tr("Export Failed"),
        failed == PrivateFile::Step::Create ? tr("Failed to open the destination file.")
                                            : tr("The destination file could not be written."));
}

void AccountsWidget::onExportClicked()
{
    onExportSecretBackup();
}

void AccountsWidget::onExportSecretBackup()
{
    const QString id = selectedAccountId();
    if (id.isEmpty())
        return;
    const QString label = m_engine->getAccount(id).label;
    const QString warning
        = tr("Export the secret material for '%1'?\n\nThis file grants control over the wallet and must be stored "
             "securely.")
              .arg(label);
    // The warning comes before the file dialog, and No is its default button.
    if (PlainMessageBox::ask(this, QMessageBox::Warning, tr("Export Secret Backup"), warning, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    const QString path = QFileDialog::getSaveFileName(this, tr("Export Secret Wallet Backup"),
        QDir::home().filePath(secretBackupFileName(label)), tr("Wallet Files (*.json)"));
    if (path.isEmpty())
        return;
    if (!m_engine->exportSecretMaterial(id, path)) {
        PlainMessageBox::warning(this, tr("Export Failed"), tr("Failed to export wallet secret material."));
        return;
    }
    // Owner read and write only, applied after the engine has written the file.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void AccountsWidget::onImportClicked()
{
    if (m_engine->isLocked()) {
        QString password;
        // A locked store needs the password prompt to be accepted before a file can be chosen. The
        // text entered is not used here and is wiped at once.
        if (!WalletPasswordPrompt::request(this, password))
            return;
        SecretWipe::wipe(password);
    }
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Import wallets.json"), QDir::homePath(), tr("Wallet Files (wallets.json *.json);;All Files (*)"));
    if (path.isEmpty())
        return;

    QMessageBox box(QMessageBox::Question, tr("Import Wallets"),
        tr("Import the selected wallets.json into the current wallet store."), QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    QAbstractButton* merge = box.addButton(tr("Merge"), QMessageBox::AcceptRole);
    QAbstractButton* replace = box.addButton(tr("Replace"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    QAbstractButton* chosen = box.clickedButton();
    // Closing the box or pressing Cancel leaves clickedButton() as neither button, which counts as
    // cancelling.
    if (chosen != merge && chosen != replace)
        return;
    // What a replace takes away, as far as this screen knows it (a locked store lists no accounts).
    QStringList replacedLabels;
    // The labels are collected before the import, because a replace removes the accounts they come
    // from.
    for (const WalletAccount& account : m_engine->listAccounts())
        replacedLabels << account.label;
    QJsonObject summary;
    // True means merge. Any other accepted choice here is a replace.
    if (!m_engine->importWalletsFile(path, chosen == merge, &summary)) {
        PlainMessageBox::warning(this, tr("Import Failed"), tr("Failed to import the selected wallets.json file."));
        return;
    }
    // The whole table is rebuilt, because an import can add or remove many accounts at once.
    refreshAccounts();
    if (chosen == replace)
        PlainMessageBox::information(
            this, tr("Import Successful"), replaceSummary(summary, replacedLabels, m_engine->isLocked()));
}

QString AccountsWidget::replaceSummary(const QJsonObject& summary, const QStringList& replacedLabels, bool locked)
{
    // A missing key reads as 0.
    const int imported = summary.value(QStringLiteral("imported")).toInt();
    QString text;
    if (locked) {
        text = tr("Replaced the accounts of the wallet store with %1 imported wallet(s).").arg(imported);
    } else if (replacedLabels.isEmpty()) {
        text = tr("Replaced the wallet store, which held no accounts, with %1 imported wallet(s).").arg(imported);
    } else {
        // With 13 labels, the first 10 are shown and then "and 3 more".
        QStringList shown = replacedLabels.mid(0, kReplacedLabelsShown);
        if (replacedLabels.size() > kReplacedLabelsShown)
            shown << tr("and %1 more").arg(replacedLabels.size() - kReplacedLabelsShown);
        // In one pass: a label holding "%3" would otherwise take the count's place.
        text = tr("Replaced the %1 account(s) of the wallet store (%2) with %3 imported wallet(s).")
                   .arg(QString::number(replacedLabels.size()), shown.join(QStringLiteral(", ")),
                       QString::number(imported));
    }
    // Duplicates are mentioned only when at least one was skipped, and the backup path only when
    // the summary has one.
    const int skipped = summary.value(QStringLiteral("duplicates_skipped")).toInt();
    if (skipped > 0)
        text += tr("\n%1 duplicate(s) skipped.").arg(skipped);
    const QString backup = summary.value(QStringLiteral("backup_path")).toString();
    if (!backup.isEmpty())
        text += tr("\n\nBackup created:\n%1").arg(backup);
    return text;
}
