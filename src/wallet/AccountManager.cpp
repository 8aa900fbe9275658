/*
 * Creates, imports, renames and stores wallet accounts, each with a post-quantum key pair. Keys
 * and addresses are made by short Python snippets run through runOneLiner() with the bridge's
 * interpreter and environment. Key material is wiped from temporary buffers as it is consumed. The
 * accounts live in m_accounts. Changes are reported through the accountAdded and accountUpdated
 * signals, which the history screen and others use to refresh. saveAccounts() splits each account
 * into a secret payload and a public list; loadAccounts() joins the two again by account id.
 */
#include "wallet/AccountManager.h"

#include "core/SecretWipe.h"

#include "wallet/PythonRuntime.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include <openssl/crypto.h>

namespace {
// How long a killed process may take to exit before the process object is given up.
const int kKillWaitMs = 1000;

// The three log texts for one kind of run: could not start, did not finish in time, exited badly.
// The last one is followed by the process's stderr.
struct RunMessages {
    const char* notStarted;
    const char* timedOut;
    const char* failed;
};

const RunMessages kKeygenMessages { "Failed to start Python keygen process", "Python keygen process timeout",
    "Python keygen failed:" };
const RunMessages kAddressMessages { "Failed to start Python address process", "Python address process timeout",
    "Python address failed:" };

QString newAccountId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Runs `-c code` with the interpreter, key modules and environment that the wallet bridge runs with, so
// that a "pq" package lying in the current folder or a "python" early on the search path never makes the
// keys; true with the whole standard output when the process ran to a normal exit with code 0.
bool runOneLiner(const QString& code, int finishTimeoutMs, const RunMessages& messages, QByteArray& output)
{
    const QString interpreter = PythonRuntime::interpreter();
    if (interpreter.isEmpty()) {
        qWarning() << messages.notStarted;
        return false;
    }
    QProcess process;
    process.setProgram(interpreter);
    process.setArguments({ QStringLiteral("-c"), code });
    process.setProcessEnvironment(PythonRuntime::environment());
    process.start(QIODevice::ReadWrite);
    // The start timeout is shared by all runs; only the finish timeout differs between keygen and
    // address runs.
    if (!process.waitForStarted(AccountManager::kStartTimeoutMs)) {
        qWarning() << messages.notStarted;
        return false;
    }
    // Closing stdin gives the script end of input, so nothing waits on a read.
    process.closeWriteChannel();
    // A process that already ended before this check is not waited on again.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(finishTimeoutMs)) {
        qWarning() << messages.timedOut;
        process.kill();
        process.waitForFinished(kKillWaitMs);
        return false;
    }
    // A crash is a failure whatever exit code the platform reports with it.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << messages.failed << QString::fromUtf8(process.readAllStandardError());
        // Standard output of a failed run may still hold key material, so it is wiped instead of
        // dropped.
        QByteArray discarded = process.readAllStandardOutput();
        SecretWipe::wipe(discarded);
        return false;
    }
    output = process.readAllStandardOutput();
    return true;
}
} // namespace

AccountManager::AccountManager(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<WalletAccount>("WalletAccount");
}

QString AccountManager::algIdToName(int algId) const
{
    // Only the two ids listed map to names; any other id gives an empty name, which
    // generateKeypair() refuses.
    switch (algId) {
    case 4097:
        return QStringLiteral("dilithium3");
    case 4098:
        return QStringLiteral("sphincs-shake-128s");
    default:
        return QString();
    }
}

bool AccountManager::generateKeypair(int algId, QByteArray& publicKey, QByteArray& secretKey)
{
    const QString name = algIdToName(algId);
    if (name.isEmpty())
        return false;
    // The name goes into Python source; the key module names the SPHINCS+ variant with hyphens.
    static const QRegularExpression safeName(QStringLiteral("^[a-z0-9_-]+$"));
    if (!safeName.match(name).hasMatch()) {
        qWarning() << "Invalid algorithm name:" << name;
        return false;
    }

    // The script prints a single JSON object with both keys as hex; only the checked name is put
    // into the source.
    const QString code = QStringLiteral("from pq.py.keygen import keygen_sig; import json; kp = keygen_sig('%1'); "
                                        "print(json.dumps({'public_key': kp.public_key.hex(), "
                                        "'secret_key': kp.secret_key.hex()}))")
                             .arg(name);
    QByteArray output;
    if (!runOneLiner(code, kKeygenTimeoutMs, kKeygenMessages, output))
        return false;

    // Parsed before the raw output is wiped; the parsed document itself is not wiped.
    const QJsonDocument answer = QJsonDocument::fromJson(output);
    const qsizetype outputSize = output.size();
    SecretWipe::wipe(output);
    if (!answer.isObject()) {
        // The output may hold a secret key: only its size is worth a log line.
        qWarning().noquote() << "Invalid keygen output:" << QStringLiteral("(%1 bytes withheld)").arg(outputSize);
        return false;
    }
    const QJsonObject keys = answer.object();
    // fromHex() skips characters that are not hex, so malformed text yields short or empty keys,
    // and the check below refuses empty ones.
    publicKey = QByteArray::fromHex(keys.value(QStringLiteral("public_key")).toString().toLatin1());
    QByteArray secretHex = keys.value(QStringLiteral("secret_key")).toString().toLatin1();
    secretKey = QByteArray::fromHex(secretHex);
    SecretWipe::wipe(secretHex);
    return !publicKey.isEmpty() && !secretKey.isEmpty();
}

QString AccountManager::deriveAddress(const QByteArray& publicKey, int algId)
{
    // The public key goes in as hex and algId as a decimal literal, so neither can change the
    // Python syntax.
    const QString code = QStringLiteral("from pq.py.address import address_from_pubkey; "
                                        "print(address_from_pubkey(bytes.fromhex('%1'), %2))")
                             .arg(QString::fromLatin1(publicKey.toHex()), QString::number(algId));
    QByteArray output;
    if (!runOneLiner(code, kAddressTimeoutMs, kAddressMessages, output))
        return QString();
    // trimmed() drops the newline print() adds; any failure yields an empty address.
    return QString::fromUtf8(output).trimmed();
}

WalletAccount AccountManager::createAccount(const QString& label, int algId)
{
    WalletAccount account;
    account.accountId = newAccountId();
    account.label = label;
    account.algId = algId;
    account.algName = algIdToName(algId);
    account.createdAt = QDateTime::currentDateTimeUtc();
    account.lastUsedAt = account.createdAt;
    // The first account created or imported becomes the default.
    account.isDefault = m_accounts.isEmpty();

    // A default-constructed account, with an empty id, is what callers get on failure; nothing is
    // appended and no signal is sent.
    if (!generateKeypair(algId, account.publicKey, account.secretKey)) {
        account.clearSecrets();
        qWarning() << "Failed to generate keypair for algorithm" << algId;
        return WalletAccount();
    }
    account.address = deriveAddress(account.publicKey, algId);
    if (account.address.isEmpty()) {
        account.clearSecrets();
        qWarning() << "Failed to derive address";
        return WalletAccount();
    }

    m_accounts.append(account);
    Q_EMIT accountAdded(account);
    return account;
}

WalletAccount AccountManager::importAccount(const QJsonObject& object)
{
    WalletAccount account = WalletAccount::fromSecretJson(object);
    // Missing fields are filled in. An account already holding an address keeps it, and one with
    // neither address nor public key stays without an address.
    if (account.accountId.isEmpty())
        account.accountId = newAccountId();
    if (account.createdAt.isNull())
        account.createdAt = QDateTime::currentDateTimeUtc();
    if (account.lastUsedAt.isNull())
        account.lastUsedAt = account.createdAt;
    if (account.address.isEmpty() && !account.publicKey.isEmpty())
        account.address = deriveAddress(account.publicKey, account.algId);
    account.isDefault = m_accounts.isEmpty();

    m_accounts.append(account);
    Q_EMIT accountAdded(account);
    return account;
}

WalletAccount AccountManager::getAccount(const QString& accountId) const
{
    for (const WalletAccount& account : m_accounts) {
        if (account.accountId == accountId)
            return account;
    }
    return WalletAccount();
}

bool AccountManager::renameAccount(const QString& accountId, const QString& label)
{
    for (WalletAccount& account : m_accounts) {
        if (account.accountId == accountId) {
            account.label = label;
            // The signal carries a copy, so a receiver that changes m_accounts cannot invalidate
            // the reference it was given.
            const WalletAccount updated = account;
            Q_EMIT accountUpdated(updated);
            return true;
        }
    }
    return false;
}

void AccountManager::updateLastUsed(const QString& accountId)
{
    for (WalletAccount& account : m_accounts) {
        if (account.accountId == accountId) {
            account.lastUsedAt = QDateTime::currentDateTimeUtc();
            const WalletAccount updated = account;
            Q_EMIT accountUpdated(updated);
            return;
        }
    }
}

WalletAccount AccountManager::setDefault(const QString& accountId)
{
    WalletAccount chosen;
    // By index: a receiver of accountUpdated may add accounts while the pass runs.
    for (int i = 0; i < m_accounts.size(); ++i) {
        WalletAccount& account = m_accounts[i];
        if (account.accountId == accountId) {
            account.isDefault = true;
            chosen = account;
            Q_EMIT accountUpdated(chosen);
        } else if (account.isDefault) {
            account.isDefault = false;
            const WalletAccount updated = account;
            Q_EMIT accountUpdated(updated);
        }
    }
    // For an unknown id no account is marked, every former default is cleared, and an empty
    // account is returned.
    return chosen;
}

void AccountManager::clearAccounts()
{
    // Secrets are wiped in place before the list drops the accounts.
    for (WalletAccount& account : m_accounts)
        account.clearSecrets();
    m_accounts.clear();
}

void AccountManager::saveAccounts(QByteArray& payload, QJsonArray& publicAccounts) const
{
    publicAccounts = QJsonArray();
    QJsonArray secrets;
    for (const WalletAccount& account : m_accounts) {
        secrets.append(account.toSecretJson());
        publicAccounts.append(account.toPublicJson());
    }
    // Only the "accounts" array carries data; the seed is written as null and the notes as an
    // empty object.
    const QJsonObject document { { QStringLiteral("accounts"), secrets },
        { QStringLiteral("master_seed"), QJsonValue(QJsonValue::Null) },
        { QStringLiteral("address_book_notes"), QJsonObject() } };
    payload = QJsonDocument(document).toJson(QJsonDocument::Compact);
}

void AccountManager::loadAccounts(const QByteArray& payload, const QJsonArray& publicAccounts)
{
    // Cleared first: an unparsable payload leaves no accounts rather than a mix of old and new
    // ones.
    clearAccounts();
    const QJsonDocument parsed = QJsonDocument::fromJson(payload);
    if (!parsed.isObject())
        return;

    QHash<QString, QJsonObject> publicById;
    for (const QJsonValue& entry : publicAccounts) {
        const QJsonObject object = entry.toObject();
        // QHash::insert() replaces, so with duplicate ids the last public entry wins.
        publicById.insert(object.value(QStringLiteral("account_id")).toString(), object);
    }

    const QJsonArray secrets = parsed.object().value(QStringLiteral("accounts")).toArray();
    for (const QJsonValue& entry : secrets) {
        const QJsonObject secret = entry.toObject();
        WalletAccount account = WalletAccount::fromSecretJson(secret);
        const auto found = publicById.constFind(secret.value(QStringLiteral("account_id")).toString());
        // The public list's id, label, address and times override what the secret JSON gave. An
        // account without a public entry keeps the secret JSON's values.
        if (found != publicById.constEnd()) {
            const QJsonObject& info = *found;
            account.accountId = info.value(QStringLiteral("account_id")).toString();
            account.label = info.value(QStringLiteral("label")).toString();
            account.address = info.value(QStringLiteral("address")).toString();
            account.createdAt = QDateTime::fromString(info.value(QStringLiteral("created_at")).toString(), Qt::ISODate);
            account.lastUsedAt
                = QDateTime::fromString(info.value(QStringLiteral("last_used_at")).toString(), Qt::ISODate);
        }
        m_accounts.append(account);
    }
}
