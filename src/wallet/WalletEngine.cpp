/*
 * Runs the wallet. It opens a wallets.json store, sends every store, key and chain operation to
 * the Python bridge, keeps the listed accounts, and drives the address book, balance tracker and
 * auto-lock timer. Each bridge call goes through backendResult, which sets or clears the engine's
 * last error, and most also go through expectResult, which turns a success that lacks the member
 * the caller reads into the invalid-response failure. m_loaded and m_locked gate the operations: a
 * locked store holds no accounts and refuses writes, and reloadAccounts rebuilds the list and
 * restarts balance tracking after changes. Sends and contract writes go through passThrough, which
 * also fills a SubmitOutcome from the stage the bridge announced.
 */
#include "wallet/WalletEngine.h"

#include "core/PrivateFile.h"
#include "core/SendReply.h"
#include "node/RpcSettings.h"
#include "node/SolvaneRpcClient.h"
#include "wallet/AddressFormat.h"
#include "wallet/SolvaneWalletBackend.h"
#include "wallet/TransferPassword.h"
#include "wallet/WalletLogging.h"
#include "wallet/WalletSecuritySettings.h"
#include "wallet/WalletStoreFile.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMutexLocker>
#include <QSet>

#include <climits>
#include <utility>

namespace {
// Bridge time limits, by how much work the bridge does before it answers.
const int kLookupLimitMs = 30000;
// The limits run 30 s for lookups, 60 s for store operations, 2 minutes for key work and 3 minutes
// for broadcasts.
const int kStoreLimitMs = 60000;
const int kKeyWorkLimitMs = 120000;
const int kBroadcastLimitMs = 180000;

// Also sets the top of the auto-lock range, so minutes times this factor always fits an int.
const int kMillisecondsPerMinute = 60000;
const int kSphincsAlgorithmId = 4098;

const char kAddressBookFileName[] = "address_book.json";
const char kWalletsFileName[] = "wallets.json";

// Lowercase fragments matched against the lowered failure text; a failure that contains one is
// taken as an unreadable store, which openWallet sets aside and replaces.
const char* const kRecoveryPhrases[] = {
    "failed to parse wallet store",
    "failed to parse wallet file",
    "invalid json",
    "unsupported wallets.json",
    "wallets must be a list",
};

QString lockedText()
{
    return QStringLiteral("Wallet store is locked.");
}

QString notLoadedText()
{
    return QStringLiteral("No wallet store is loaded.");
}

// A bare {"ok":true} without a result is not a success.
bool succeeded(const QJsonObject& reply)
{
    return SolvaneWalletBackend::isProtocolReply(reply) && reply.value(QStringLiteral("ok")).toBool();
}

QString textOf(const QJsonValue& value)
{
    return value.isString() ? value.toString() : QString();
}

// Example: message "X" with details "Y" gives "X\n\nDetails: Y", while message "X: Y" with details
// "Y" stays "X: Y".
QString failureText(const QJsonObject& reply)
{
    // The raw text of an answer of the wrong shape (a traceback, say) stays in the reply's details.
    const QString invalid = SolvaneWalletBackend::invalidResponseMessage();
    if (!SolvaneWalletBackend::isProtocolReply(reply))
        return invalid;
    const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
    QString message = error.value(QStringLiteral("message")).toString();
    // The invalid-response failure is returned without its details, so the raw text never reaches
    // the user through this path.
    if (message == invalid)
        return invalid;
    // A failure without words would leave the last error empty, which reads as success.
    if (message.trimmed().isEmpty())
        message = QStringLiteral("Wallet backend operation failed.");
    const QString details = textOf(error.value(QStringLiteral("details"))).trimmed();
    if (details.isEmpty() || message.contains(details, Qt::CaseSensitive))
        return message;
    return QStringLiteral("%1\n\nDetails: %2").arg(message, details);
}

// The match ignores case, so "Invalid JSON" also asks for recovery.
bool asksForRecovery(const QString& failure)
{
    const QString lowered = failure.toLower();
    for (const char* phrase : kRecoveryPhrases) {
        if (lowered.contains(QLatin1String(phrase)))
            return true;
    }
    return false;
}

// openWallet passes overwrite as false.
bool writeCanonicalWalletStore(const QString& path, bool overwrite, QString& error)
{
    return WalletStoreFile(path).createEmpty(overwrite, error);
}

} // namespace

// The backend, address book and tracker are children of the engine; the constructor forwards their
// signals as the engine's own.
WalletEngine::WalletEngine(SolvaneRpcClient* client, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_backend(new SolvaneWalletBackend(this))
    , m_addressBook(new AddressBook(this))
    , m_balanceTracker(new BalanceTracker(client, this))
{
    m_autoLockTimer.setSingleShot(true);
    connect(&m_autoLockTimer, &QTimer::timeout, this, &WalletEngine::handleAutoLock);

    connect(m_addressBook, &AddressBook::contactAdded, this, &WalletEngine::contactAdded);
    connect(m_addressBook, &AddressBook::contactUpdated, this, &WalletEngine::contactUpdated);
    connect(m_addressBook, &AddressBook::contactRemoved, this, &WalletEngine::contactRemoved);
    connect(m_balanceTracker, &BalanceTracker::balanceUpdated, this, &WalletEngine::balanceUpdated);
    connect(m_balanceTracker, &BalanceTracker::balanceFreshnessChanged, this, &WalletEngine::balanceFreshnessChanged);
    connect(m_balanceTracker, &BalanceTracker::syncStatusChanged, this, &WalletEngine::syncStatusChanged);
    connect(m_balanceTracker, &BalanceTracker::error, this, &WalletEngine::error);

    // With a client, the bridge gets the client's endpoint, or the canonical URL when that is
    // blank, so both use the same node.
    if (m_client) {
        QString url = m_client->endpointUrl().toString();
        if (url.trimmed().isEmpty())
            url = RpcSettings::canonicalRpcUrl();
        setRpcEndpoint(url);
    }
}

// Tracking is stopped before the children are destroyed.
WalletEngine::~WalletEngine()
{
    stopBalanceTracking();
}

bool WalletEngine::openWallet(const QString& path)
{
    // All paths are made absolute; the address book lives beside the store.
    const QFileInfo info(path);
    const QString storeFile = info.absoluteFilePath();
    const QString storeDir = info.absolutePath();
    const QString addressBookPath = QDir(storeDir).filePath(QLatin1String(kAddressBookFileName));

    // A link whose file is gone (a volume not mounted, say) would otherwise be replaced by a new empty store,
    // and the wallet would go on without the user's accounts once the file is back.
    if (info.isSymLink() && !info.exists()) {
        fail(QStringLiteral("The wallet store %1 is a link to %2, which does not exist; the wallet does not put a new "
                            "store in its place.")
                 .arg(storeFile, info.symLinkTarget()));
        return false;
    }
    // A non-empty kind names what the path is instead of a regular file.
    const QString kind = WalletStoreFile(storeFile).nonRegularKind();
    if (!kind.isEmpty()) {
        fail(QStringLiteral("The wallet store %1 is %2, not a regular file; the wallet opens its store only from a "
                            "regular file.")
                 .arg(storeFile, kind));
        return false;
    }
    QString writeError;
    // A store file exists before the bridge reads it; with overwrite false an existing file is not
    // replaced.
    if (!writeCanonicalWalletStore(storeFile, false, writeError)) {
        fail(writeError);
        return false;
    }
    // Checked after the store exists, so the message can point at the file.
    if (SolvaneWalletBackend::findPythonInterpreter().trimmed().isEmpty()) {
        fail(QStringLiteral("Bundled Python runtime was not found for the Solvane wallet backend.\n\n"
                            "The canonical wallets.json store exists at:\n%1\n\n"
                            "Reinstall the wallet package, or set SOLVANE_WALLET_PYTHON to a valid Python 3.10+ "
                            "interpreter.")
                 .arg(storeFile));
        return false;
    }

    // Snapshot of everything openWallet changes. rollBack records the failure and restores the
    // snapshot, so a failed open leaves the previous wallet as it was, and it returns false for
    // direct use in a return.
    const QString previousWalletFile = m_backend->walletFile();
    const QString previousWalletPath = m_walletPath;
    const QString previousDataDir = m_dataDir;
    const QString previousAddressBookPath = m_addressBookPath;
    const bool previousLoaded = m_loaded;
    const bool previousLocked = m_locked;
    const QList<WalletAccount> previousAccounts = m_accounts;
    const auto rollBack = [&](const QString& failure) {
        setLastError(failure);
        m_backend->setWalletFile(previousWalletFile);
        m_walletPath = previousWalletPath;
        m_dataDir = previousDataDir;
        m_addressBookPath = previousAddressBookPath;
        m_loaded = previousLoaded;
        m_locked = previousLocked;
        m_accounts = previousAccounts;
        return false;
    };

    // The bridge must point at the new file before init_store, since call() sends the current
    // wallet file with every request.
    m_backend->setWalletFile(storeFile);
    // The engine-wide last error may be rewritten by a pool job at any moment, so every decision below is
    // taken from this call's own replies.
    QJsonObject reply = backendResult(QStringLiteral("init_store"), QJsonObject(), kStoreLimitMs);
    QString backupPath;
    // Only a failure that names an unreadable store starts recovery. The file is then set aside
    // and init_store retried once, and a second failure reports where the backup went.
    if (!succeeded(reply)) {
        const QString firstFailure = failureText(reply);
        if (!asksForRecovery(firstFailure))
            return rollBack(firstFailure);
        QString recoveryError;
        if (!WalletStoreFile(storeFile).setAsideUnreadable(backupPath, recoveryError))
            return rollBack(QStringLiteral("%1\n\nAutomatic recovery failed: %2").arg(firstFailure, recoveryError));
        reply = backendResult(QStringLiteral("init_store"), QJsonObject(), kStoreLimitMs);
        if (!succeeded(reply)) {
            return rollBack(QStringLiteral("Recovered unreadable wallets.json to a fresh store, but backend "
                                           "initialization still failed.\nBackup saved at: %1\n\n%2")
                                .arg(backupPath, failureText(reply)));
        }
    }

    // A bridge or an import killed while it wrote the store left its temporary beside it: a whole copy of the
    // store's keys, which would go on holding those of accounts removed later. Under the store's lock, since a
    // writer at work holds it while its temporary exists; should one hold it past the wait, the next open sweeps.
    WalletStoreFile(storeFile).sweepStaleTemporaries();

    // The new state is committed before listing so that rollBack can undo it if the listing fails.
    m_walletPath = storeFile;
    m_dataDir = storeDir;
    m_addressBookPath = addressBookPath;
    m_loaded = true;
    m_locked = false;
    QString listFailure;
    if (!reloadAccounts(false, &listFailure))
        return rollBack(listFailure);

    // An address book that fails to load is reported but does not fail the open.
    if (!m_addressBook->load(m_addressBookPath))
        Q_EMIT error(QStringLiteral("Failed to load address book."));

    // Built from the backup path, the accounts the bridge skipped, any partial read and the
    // address book's notice, joined by blank lines.
    m_storeNotice.clear();
    if (!backupPath.isEmpty()) {
        m_storeNotice = QStringLiteral("The wallet store could not be read and was set aside as:\n%1\n\nThe "
                                       "accounts it held are in that file; the wallet started with a new, empty "
                                       "store.")
                            .arg(QDir::toNativeSeparators(backupPath));
    }
    const QJsonObject opened = reply.value(QStringLiteral("result")).toObject();
    QStringList skipped;
    for (const QJsonValue& line : opened.value(QStringLiteral("skipped")).toArray())
        skipped.append(line.toString());
    QStringList notices;
    if (!skipped.isEmpty()) {
        notices << QStringLiteral("Some accounts in %1 could not be read and are not shown; they are left "
                                  "untouched in the file:\n\n%2")
                       .arg(QDir::toNativeSeparators(storeFile), skipped.join(QLatin1Char('\n')));
    }
    // A member named twice: the accounts shown are only part of what the file holds.
    const QString readInPart = textOf(opened.value(QStringLiteral("read_in_part"))).trimmed();
    if (!readInPart.isEmpty()) {
        notices << QStringLiteral("The wallet store %1 could not be read whole. %2")
                       .arg(QDir::toNativeSeparators(storeFile), readInPart);
    }
    if (!notices.isEmpty())
        m_storeNotice = notices.join(QStringLiteral("\n\n"));
    const QString bookNotice = m_addressBook->loadNotice();
    if (!bookNotice.isEmpty())
        m_storeNotice += (m_storeNotice.isEmpty() ? QString() : QStringLiteral("\n\n")) + bookNotice;

    setLastError(QString());
    // With encryption on, lockWallet drops the accounts just listed and the store waits for
    // unlockWallet; otherwise the wallet is unlocked and auto-lock starts.
    if (WalletSecuritySettings::walletEncryptionEnabled()) {
        lockWallet();
    } else {
        Q_EMIT walletUnlocked();
        resetAutoLock();
    }
    return true;
}

bool WalletEngine::unlockWallet(const QString& password)
{
    // A wallet that is already unlocked returns true without checking the password.
    if (!m_loaded) {
        fail(notLoadedText());
        return false;
    }
    if (!m_locked) {
        setLastError(QString());
        return true;
    }
    if (WalletSecuritySettings::walletEncryptionEnabled()
        && !WalletSecuritySettings::verifyTransferPassword(password)) {
        fail(QStringLiteral("Wallet password is incorrect."));
        return false;
    }
    // Cleared before listing and set back if the listing fails, so a failed unlock leaves the
    // wallet locked with no accounts.
    m_locked = false;
    if (!reloadAccounts(false)) {
        m_locked = true;
        return false;
    }
    setLastError(QString());
    Q_EMIT walletUnlocked();
    resetAutoLock();
    return true;
}

bool WalletEngine::changePassword(const QString& currentPassword, const QString& newPassword)
{
    // Each outcome of TransferPassword::change maps to one fixed message; NotStored falls through
    // to the generic failure.
    switch (TransferPassword::change(currentPassword, newPassword)) {
    case TransferPassword::Change::Changed:
        setLastError(QString());
        return true;
    case TransferPassword::Change::TooShort:
        fail(QStringLiteral("Password must be at least %1 characters.").arg(TransferPassword::kMinimumLength));
        return false;
    case TransferPassword::Change::WrongCurrent:
        fail(QStringLiteral("Current password is incorrect."));
        return false;
    case TransferPassword::Change::NotStored:
        break;
    }
    fail(QStringLiteral("Failed to update wallet password."));
    return false;
}

// The name is ignored; the store is always wallets.json inside a directory created as private.
bool WalletEngine::createWallet(const QString& name, const QString& directory)
{
    Q_UNUSED(name);
    if (!PrivateFile::createPrivateDir(directory)) {
        fail(QStringLiteral("Failed to create wallet data directory."));
        return false;
    }
    return openWallet(QDir(directory).filePath(QLatin1String(kWalletsFileName)));
}

QString WalletEngine::lastError() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastError;
}

// Searches only the cached list, so while the wallet is locked or for an unknown id it returns a
// default account whose accountId is empty.
WalletAccount WalletEngine::getAccount(const QString& accountId) const
{
    for (const WalletAccount& account : m_accounts) {
        if (account.accountId == accountId)
            return account;
    }
    return WalletAccount();
}

// Only the SPHINCS+ id maps to its own name; every other id, including unknown ones, maps to
// dilithium3.
QString WalletEngine::algorithmNameForId(int algId) const
{
    return algId == kSphincsAlgorithmId ? QStringLiteral("sphincs_shake_128s") : QStringLiteral("dilithium3");
}

WalletAccount WalletEngine::walletFromJson(const QJsonObject& wallet) const
{
    WalletAccount account;
    const QString address = textOf(wallet.value(QStringLiteral("address")));
    const QJsonValue walletId = wallet.value(QStringLiteral("wallet_id"));
    // Without a string wallet_id the address serves as the id, so accounts can still be matched
    // across reloads.
    account.accountId = walletId.isString() ? walletId.toString() : address;
    account.label = textOf(wallet.value(QStringLiteral("label")));
    account.address = address;
    account.algId = wallet.value(QStringLiteral("algorithm_id")).toInt(0);
    account.algName = textOf(wallet.value(QStringLiteral("algorithm")));
    account.publicKey = QByteArray::fromHex(textOf(wallet.value(QStringLiteral("public_key_hex"))).toLatin1());
    // A missing or unparseable created_at becomes the current UTC time, and lastUsedAt takes the
    // same value; a missing algorithm_id gives 0.
    QDateTime createdAt = QDateTime::fromString(textOf(wallet.value(QStringLiteral("created_at"))), Qt::ISODateWithMs);
    if (!createdAt.isValid())
        createdAt = QDateTime::currentDateTimeUtc();
    account.createdAt = createdAt;
    account.lastUsedAt = createdAt;
    const QJsonValue isDefault = wallet.value(QStringLiteral("is_default"));
    account.isDefault = isDefault.isBool() && isDefault.toBool();
    return account;
}

// Every bridge call records its outcome: success clears the last error, while failure records it
// and emits error through fail.
QJsonObject WalletEngine::backendResult(const QString& op, const QJsonObject& args, int timeoutMs) const
{
    qCDebug(lcWallet).noquote() << "Wallet backend request:" << op << QStringLiteral("(limit %1 ms)").arg(timeoutMs);
    const QJsonObject reply = m_backend->call(op, args, timeoutMs);
    if (succeeded(reply))
        setLastError(QString());
    else
        fail(failureText(reply));
    return reply;
}

bool WalletEngine::reloadAccounts(bool emitSignals)
{
    return reloadAccounts(emitSignals, nullptr);
}

// A failed listing leaves m_accounts unchanged and reports the failure text through failure when
// one is given.
bool WalletEngine::reloadAccounts(bool emitSignals, QString* failure)
{
    const QJsonObject reply = expectResult(backendResult(QStringLiteral("list_wallets"), QJsonObject(), kStoreLimitMs),
        QStringLiteral("wallets"), QJsonValue::Array);
    if (!succeeded(reply)) {
        if (failure)
            *failure = failureText(reply);
        return false;
    }
    const QJsonArray wallets
        = reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("wallets")).toArray();

    // Keyed by id, so for duplicate ids the last account listed is kept.
    QMap<QString, WalletAccount> previous;
    for (const WalletAccount& account : std::as_const(m_accounts))
        previous.insert(account.accountId, account);

    QList<WalletAccount> fresh;
    QSet<QString> freshIds;
    for (const QJsonValue& value : wallets) {
        if (!value.isObject())
            continue;
        fresh.append(walletFromJson(value.toObject()));
        freshIds.insert(fresh.last().accountId);
    }
    // Non-object entries are skipped, so a list with nothing usable empties the cache without
    // failing.
    m_accounts = fresh;

    // Example: previous ids {a,b} and fresh {b,c} give accountRemoved(a), accountUpdated(b) and
    // accountAdded(c); a kept account emits accountUpdated even when nothing about it changed.
    if (emitSignals) {
        for (auto it = previous.cbegin(); it != previous.cend(); ++it) {
            if (!freshIds.contains(it.key()))
                Q_EMIT accountRemoved(it.key());
        }
        for (const WalletAccount& account : std::as_const(fresh)) {
            if (previous.contains(account.accountId))
                Q_EMIT accountUpdated(account);
            else
                Q_EMIT accountAdded(account);
        }
    }
    // Tracking follows the new list, and stops when no listed account has an address.
    startBalanceTracking();
    return true;
}

WalletAccount WalletEngine::createAccount(const QString& label, int algorithmId)
{
    // Split in two: createAccountOnBridge changes no engine state beyond the last error, and
    // finishCreateAccount updates the list.
    return finishCreateAccount(createAccountOnBridge(label, algorithmId));
}

// Refuses with an empty object when no store is loaded or it is locked, giving the reason through
// error when one is asked for.
QJsonObject WalletEngine::createAccountOnBridge(const QString& label, int algorithmId, QString* error) const
{
    if (!m_loaded) {
        if (error)
            *error = notLoadedText();
        fail(notLoadedText());
        return QJsonObject();
    }
    if (refuseWhileLocked(error))
        return QJsonObject();
    const QJsonObject reply = expectResult(
        backendResult(QStringLiteral("create_wallet"),
            { { QStringLiteral("label"), label }, { QStringLiteral("algorithm"), algorithmNameForId(algorithmId) } },
            kKeyWorkLimitMs),
        QStringLiteral("wallet"), QJsonValue::Object);
    if (error)
        *error = succeeded(reply) ? QString() : failureText(reply);
    return reply;
}

WalletAccount WalletEngine::finishCreateAccount(const QJsonObject& reply)
{
    if (!succeeded(reply))
        return WalletAccount();
    // The store may have been locked while the key was made; a locked store lists nothing until it is
    // unlocked, and the new account is among those listed then.
    if (m_loaded && !m_locked)
        reloadAccounts(true);
    // The returned account comes from the reply, even when the store was locked and the list was
    // not reloaded.
    return walletFromJson(reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("wallet")).toObject());
}

// The locked state is not checked before the bridge call; the result object is returned through
// summary when one is given.
bool WalletEngine::importWalletsFile(const QString& path, bool merge, QJsonObject* summary)
{
    const QJsonObject reply = backendResult(QStringLiteral("import_wallets"),
        { { QStringLiteral("source_file"), path },
            { QStringLiteral("mode"), merge ? QStringLiteral("merge") : QStringLiteral("replace") } },
        kKeyWorkLimitMs);
    if (!succeeded(reply))
        return false;
    if (summary)
        *summary = reply.value(QStringLiteral("result")).toObject();
    // A locked store shows no accounts; the imported ones are listed when it is unlocked.
    if (m_locked)
        return true;
    // The import has already succeeded, so a false here means only that the list could not be
    // reloaded.
    return reloadAccounts(true);
}

bool WalletEngine::removeAccount(const QString& accountId)
{
    if (refuseWhileLocked())
        return false;
    const QJsonObject reply
        = backendResult(QStringLiteral("remove_wallet"), { { QStringLiteral("wallet_id"), accountId } }, kStoreLimitMs);
    // Reloads only after the bridge succeeds; false when either step fails.
    return succeeded(reply) && reloadAccounts(true);
}

bool WalletEngine::renameAccount(const QString& accountId, const QString& label)
{
    if (refuseWhileLocked())
        return false;
    const QJsonObject reply = backendResult(QStringLiteral("rename_wallet"),
        { { QStringLiteral("wallet_id"), accountId }, { QStringLiteral("label"), label } }, kStoreLimitMs);
    return succeeded(reply) && reloadAccounts(true);
}

WalletAccount WalletEngine::setDefaultAccount(const QString& accountId)
{
    if (refuseWhileLocked())
        return WalletAccount();
    const QJsonObject reply = expectResult(
        backendResult(QStringLiteral("set_default"), { { QStringLiteral("wallet_id"), accountId } }, kStoreLimitMs),
        QStringLiteral("wallet"), QJsonValue::Object);
    if (!succeeded(reply))
        return WalletAccount();
    // The reload's result is ignored; the account returned is the one the bridge named.
    reloadAccounts(true);
    return walletFromJson(reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("wallet")).toObject());
}

WalletAccount WalletEngine::importAccount(const QJsonObject& account)
{
    Q_UNUSED(account);
    fail(QStringLiteral("Single-account import is not supported; import a canonical wallets.json file instead."));
    return WalletAccount();
}

// Does nothing when already locked. Otherwise it stops tracking and drops the cached accounts, so
// getAccount and the balances show nothing until unlockWallet.
void WalletEngine::lockWallet()
{
    if (m_locked)
        return;
    stopBalanceTracking();
    m_accounts.clear();
    m_locked = true;
    Q_EMIT walletLocked();
}

void WalletEngine::setAutoLockTimeout(int minutes)
{
    // Example: INT_MAX / 60000 is 35791 minutes, the longest timeout kept; a negative value
    // becomes 0, which turns auto-lock off.
    m_autoLockMinutes = qBound(0, minutes, INT_MAX / kMillisecondsPerMinute);
    resetAutoLock();
}

void WalletEngine::resetAutoLock()
{
    // Runs only while unlocked with a positive timeout; each call restarts the countdown from the
    // full timeout.
    if (!m_locked && m_autoLockMinutes > 0)
        m_autoLockTimer.start(m_autoLockMinutes * kMillisecondsPerMinute);
    else
        m_autoLockTimer.stop();
}

void WalletEngine::handleAutoLock()
{
    lockWallet();
}

void WalletEngine::startBalanceTracking()
{
    // Accounts without an address are not tracked.
    QList<QString> addresses;
    for (const WalletAccount& account : std::as_const(m_accounts)) {
        if (!account.address.isEmpty())
            addresses.append(account.address);
    }
    if (addresses.isEmpty())
        stopBalanceTracking();
    else
        m_balanceTracker->startTracking(addresses);
}

void WalletEngine::stopBalanceTracking()
{
    m_balanceTracker->stopTracking();
}

void WalletEngine::refreshBalances()
{
    // A locked wallet has no accounts to refresh.
    if (m_locked)
        return;
    startBalanceTracking();
    m_balanceTracker->refresh();
}

QMap<QString, Balance> WalletEngine::getBalances() const
{
    return m_balanceTracker->getBalances();
}

Balance WalletEngine::getBalance(const QString& address) const
{
    return m_balanceTracker->getBalance(address);
}

void WalletEngine::setRpcEndpoint(const QString& url)
{
    // The client's endpoint is reset only when it differs; the bridge always gets the URL.
    if (m_client && m_client->endpointUrl().toString() != url)
        m_client->setEndpoint(url);
    m_backend->setRpcUrl(url);
}

void WalletEngine::setExplorerUrl(const QString& url)
{
    m_backend->setExplorerUrl(url);
}

// An empty array means failure; the reason is in lastError.
QJsonArray WalletEngine::supportedAlgorithms() const
{
    const QJsonObject reply
        = expectResult(backendResult(QStringLiteral("supported_algorithms"), QJsonObject(), kStoreLimitMs),
            QStringLiteral("algorithms"), QJsonValue::Array);
    if (!succeeded(reply))
        return QJsonArray();
    return reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("algorithms")).toArray();
}

QJsonObject WalletEngine::exportPublicInfo(const QString& accountId) const
{
    const QJsonObject reply = expectResult(
        backendResult(QStringLiteral("export_public"), { { QStringLiteral("wallet_id"), accountId } }, kStoreLimitMs),
        QStringLiteral("wallet"), QJsonValue::Object);
    if (!succeeded(reply))
        return QJsonObject();
    return reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("wallet")).toObject();
}

bool WalletEngine::exportSecretMaterial(const QString& accountId, const QString& destination)
{
    if (refuseWhileLocked())
        return false;
    const QJsonObject reply = backendResult(QStringLiteral("export_secret"),
        { { QStringLiteral("wallet_id"), accountId }, { QStringLiteral("destination"), destination } }, kStoreLimitMs);
    return succeeded(reply);
}

// error stays empty for a clean "not valid" verdict and is set only when the bridge call failed.
bool WalletEngine::validateAddress(const QString& address, QString* error) const
{
    const QJsonObject reply = expectResult(
        backendResult(QStringLiteral("validate_address"), { { QStringLiteral("address"), address } }, kStoreLimitMs),
        QStringLiteral("valid"), QJsonValue::Bool);
    if (error)
        *error = succeeded(reply) ? QString() : failureText(reply);
    const QJsonValue valid = reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("valid"));
    return succeeded(reply) && valid.isBool() && valid.toBool();
}

// Example: for ["junk","A","B"] with A and B plausible, asked is [A,B] and askedAt is [1,2];
// answers [true,false] give [false,true,false]. Implausible addresses are never sent to the
// bridge.
QList<bool> WalletEngine::validateAddresses(const QStringList& addresses, QString* error) const
{
    if (error)
        error->clear();
    QList<bool> verdicts;
    QJsonArray asked;
    QList<int> askedAt;
    for (int i = 0; i < addresses.size(); ++i) {
        verdicts.append(false);
        if (AddressFormat::isPlausible(addresses.at(i))) {
            asked.append(addresses.at(i));
            askedAt.append(i);
        }
    }
    if (asked.isEmpty())
        return verdicts;
    const QJsonObject reply = expectResult(
        backendResult(QStringLiteral("validate_address"), { { QStringLiteral("addresses"), asked } }, kStoreLimitMs),
        QStringLiteral("verdicts"), QJsonValue::Array);
    const QJsonArray answers
        = reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("verdicts")).toArray();
    // Any failure or a count mismatch leaves every verdict false, since answers could not be
    // matched to their addresses.
    if (!succeeded(reply) || answers.size() != asked.size()) {
        if (error) {
            *error = succeeded(reply) ? QStringLiteral("The wallet bridge did not judge every address.")
                                      : failureText(reply);
        }
        return verdicts;
    }
    // A verdict that is not a boolean counts as invalid.
    for (int i = 0; i < answers.size(); ++i)
        verdicts[askedAt.at(i)] = answers.at(i).isBool() && answers.at(i).toBool();
    return verdicts;
}

QJsonObject WalletEngine::submitTransaction(const QJsonObject& request, QString* error, SubmitOutcome* outcome)
{
    // The outcome is reset first, so stale values never survive, not even a refusal while locked.
    if (outcome)
        *outcome = SubmitOutcome();
    if (refuseWhileLocked(error))
        return QJsonObject();
    return passThrough(QStringLiteral("send_transaction"), request, kBroadcastLimitMs, error, outcome);
}

// Always refuses; both arguments are ignored.
QJsonObject WalletEngine::signTransaction(const QJsonObject& request, const QString& password)
{
    Q_UNUSED(request);
    Q_UNUSED(password);
    fail(QStringLiteral("Direct transaction signing is not exposed; use the canonical send flow."));
    return QJsonObject();
}

QJsonObject WalletEngine::transactionStatus(const QString& txHash) const
{
    // Any failure gives an empty object, and the reason is only in lastError.
    return passThrough(QStringLiteral("transaction_status"), { { QStringLiteral("tx_hash"), txHash } }, kLookupLimitMs);
}

QJsonObject WalletEngine::transactionDetails(const QString& txHash, QString* error) const
{
    return passThrough(
        QStringLiteral("transaction_details"), { { QStringLiteral("tx_hash"), txHash } }, kLookupLimitMs, error);
}

QJsonObject WalletEngine::fetchTransactionHistory(const QJsonObject& request, QString* error) const
{
    return passThrough(QStringLiteral("fetch_history"), request, kStoreLimitMs, error);
}

QJsonObject WalletEngine::contractRead(const QJsonObject& request, QString* error) const
{
    return passThrough(QStringLiteral("contract_read"), request, kStoreLimitMs, error);
}

QJsonObject WalletEngine::rawContractRead(const QJsonObject& request, QString* error) const
{
    return passThrough(QStringLiteral("raw_contract_read"), request, kStoreLimitMs, error);
}

QJsonObject WalletEngine::previewContractCall(const QJsonObject& request, QString* error) const
{
    return passThrough(QStringLiteral("preview_contract_call"), request, kLookupLimitMs, error);
}

QJsonObject WalletEngine::contractWrite(const QJsonObject& request, QString* error, SubmitOutcome* outcome)
{
    if (outcome)
        *outcome = SubmitOutcome();
    if (refuseWhileLocked(error))
        return QJsonObject();
    return passThrough(QStringLiteral("contract_write"), request, kBroadcastLimitMs, error, outcome);
}

bool WalletEngine::addContact(const QString& label, const QString& address, const QString& note)
{
    if (!isBridgeValidAddress(address)) {
        fail(QStringLiteral("Invalid Solvane address."));
        return false;
    }
    return addCheckedContact(label, address, note);
}

bool WalletEngine::updateContact(const QString& address, const QString& label, const QString& note)
{
    if (!isBridgeValidAddress(address)) {
        fail(QStringLiteral("Invalid Solvane address."));
        return false;
    }
    return updateCheckedContact(address, label, note);
}

bool WalletEngine::addCheckedContact(const QString& label, const QString& address, const QString& note)
{
    return bookResult(m_addressBook->addContact(label, address, note));
}

bool WalletEngine::updateCheckedContact(const QString& address, const QString& label, const QString& note)
{
    return bookResult(m_addressBook->updateContact(address, label, note));
}

bool WalletEngine::isBridgeValidAddress(const QString& address) const
{
    // Every address the bridge accepts passes the local rule and checksum, so a text that fails them costs
    // no process.
    return AddressFormat::isPlausible(address) && validateAddress(address);
}

bool WalletEngine::removeContact(const QString& address)
{
    return bookResult(m_addressBook->removeContact(address));
}

bool WalletEngine::bookResult(bool changed)
{
    // Always the book's own reason: a text left by an earlier, unrelated failure is never the answer.
    if (!changed) {
        const QString reason = m_addressBook->lastError();
        fail(reason.isEmpty() ? QStringLiteral("Failed to save contact.") : reason);
    }
    return changed;
}

QList<Contact> WalletEngine::listContacts(const QString& filter) const
{
    return m_addressBook->listContacts(filter);
}

QString WalletEngine::addressBookWarning() const
{
    return m_addressBook->warning();
}

ContactImportResult WalletEngine::importContactsFile(const QString& path, bool replace)
{
    // The rows are read first, with every address checked by the bridge in one batch, then applied
    // against the book as it stood at the start.
    return finishContactsImport(readContactsImport(path), replace, m_addressBook->listContacts(QString()));
}

// The validator passed to the address book calls validateAddresses, which sends one bridge request
// per batch of plausible addresses.
ContactImportRows WalletEngine::readContactsImport(const QString& path) const
{
    return AddressBook::readImportRows(
        path, [this](const QStringList& addresses) { return validateAddresses(addresses); });
}

ContactImportResult WalletEngine::finishContactsImport(
    const ContactImportRows& rows, bool replace, const QList<Contact>& bookAtStart)
{
    return m_addressBook->applyImportRows(rows, replace, bookAtStart);
}

ContactExportResult WalletEngine::exportContactsFile(const QString& path) const
{
    return m_addressBook->exportToFile(path);
}

QJsonObject WalletEngine::passThrough(
    const QString& op, const QJsonObject& args, int timeoutMs, QString* error, SubmitOutcome* outcome) const
{
    // The outcome is read from this envelope, before expectResult can replace it.
    const QJsonObject envelope = backendResult(op, args, timeoutMs);
    // With an empty member, the result itself must be a JSON object.
    const QJsonObject reply = expectResult(envelope, QString(), QJsonValue::Object);
    const bool ok = succeeded(reply);
    if (error)
        *error = ok ? QString() : failureText(reply);
    if (outcome) {
        // Read on the bridge's own envelope: a result of the wrong shape is a failure to the caller, but after
        // the broadcast it leaves the outcome unknown all the same.
        outcome->unknown = SendReply::outcomeUnknown(envelope);
        outcome->txHash = outcome->unknown ? SendReply::announcedHash(envelope) : QString();
        outcome->rawTransaction = outcome->unknown ? SendReply::announcedRawTransaction(envelope) : QString();
    }
    if (!ok)
        return QJsonObject();
    return reply.value(QStringLiteral("result")).toObject();
}

// Replies that did not succeed are returned unchanged. Example:
// {"ok":true,"result":{"wallets":{}}} checked for an array "wallets" becomes the invalid-response
// failure, with the whole reply as its details.
QJsonObject WalletEngine::expectResult(const QJsonObject& reply, const QString& member, QJsonValue::Type type) const
{
    if (!succeeded(reply))
        return reply;
    // A success without what the caller reads would show as an empty result without a word: no accounts, no
    // algorithms to choose from, a blank account.
    const QJsonValue result = reply.value(QStringLiteral("result"));
    const QJsonValue read = member.isEmpty() ? result : result.toObject().value(member);
    // With a member named, the result must also be an object, because toObject on any other value
    // yields an empty object.
    if (read.type() == type && (member.isEmpty() || result.isObject()))
        return reply;
    // The replacement has the protocol shape, so callers that test succeeded on it see a plain
    // failure.
    const QJsonObject failure = SolvaneWalletBackend::errorResponse(SolvaneWalletBackend::invalidResponseMessage(),
        QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
    fail(failureText(failure));
    return failure;
}

void WalletEngine::setLastError(const QString& message) const
{
    QMutexLocker locker(&m_mutex);
    m_lastError = message;
}

// Every failure is both recorded and emitted; the const_cast lets const methods emit error.
void WalletEngine::fail(const QString& message) const
{
    setLastError(message);
    Q_EMIT const_cast<WalletEngine*>(this)->error(message);
}

// True means refused; the locked text goes through error and through the error signal.
bool WalletEngine::refuseWhileLocked(QString* error) const
{
    if (!m_locked)
        return false;
    if (error)
        *error = lockedText();
    fail(lockedText());
    return true;
}
