/*
 * Keeps the transfer password in the user's QSettings as a base64 salt and a hex
 * PBKDF2-HMAC-SHA-256 verifier. store derives a verifier over a fresh random salt and writes both
 * through writeSettings. verify re-derives the verifier with the stored salt and compares the two
 * in constant time. change checks the new password's length, then the current password when one is
 * set, and then stores. writeSettings applies a batch of changes, syncs, and on an access error
 * puts every key back to what it held.
 */
#include "wallet/TransferPassword.h"

#include "core/SecretWipe.h"
#include "wallet/WalletSecuritySettings.h"

#include <QRandomGenerator>
#include <QSettings>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {
// Sets the cost of every derivation; changing it stops every stored verifier from matching.
const int kIterations = 200000;
const int kVerifierLength = 32;

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// An invalid QVariant removes the key. writeSettings uses this both to write and to roll back, so
// a key that was absent before is removed again.
void apply(QSettings& settings, const TransferPassword::SettingChange& change)
{
    if (change.second.isValid())
        settings.setValue(change.first, change.second);
    else
        settings.remove(change.first);
}
} // namespace

QByteArray TransferPassword::deriveVerifier(const QString& password, const QByteArray& salt)
{
    // An empty result means failure to both store and verify, so an empty password or salt can
    // never produce a usable verifier.
    if (password.isEmpty() || salt.isEmpty())
        return QByteArray();

    QByteArray utf8 = password.toUtf8();
    QByteArray verifier(kVerifierLength, '\0');
    const int ok
        = PKCS5_PBKDF2_HMAC(utf8.constData(), utf8.size(), reinterpret_cast<const unsigned char*>(salt.constData()),
            salt.size(), kIterations, EVP_sha256(), verifier.size(), reinterpret_cast<unsigned char*>(verifier.data()));
    // The UTF-8 copy of the password is wiped whether or not derivation succeeded.
    SecretWipe::wipe(utf8);
    if (ok != 1) {
        SecretWipe::wipe(verifier);
        return QByteArray();
    }
    return verifier;
}

QByteArray TransferPassword::newSalt()
{
    // Each byte is the top 8 bits of one 32-bit draw from the global generator, so a 16-byte salt
    // takes 16 draws.
    QByteArray salt(kSaltLength, Qt::Uninitialized);
    for (char& byte : salt)
        byte = static_cast<char>(QRandomGenerator::global()->generate() >> 24);
    return salt;
}

bool TransferPassword::isSet()
{
    // Only checks that both stored strings are non-empty; whether they decode is first tested by
    // verify.
    const QSettings settings;
    return !settings.value(key(WalletSecuritySettings::kTransferPasswordSaltKey)).toString().isEmpty()
        && !settings.value(key(WalletSecuritySettings::kTransferPasswordHashKey)).toString().isEmpty();
}

bool TransferPassword::guardsTransfers()
{
    // A missing protection key reads as false, so a stored password alone guards nothing.
    return isSet() && QSettings().value(key(WalletSecuritySettings::kRequireTransferPasswordKey), false).toBool();
}

bool TransferPassword::guardsUnlock()
{
    return isSet() && QSettings().value(key(WalletSecuritySettings::kWalletEncryptionEnabledKey), false).toBool();
}

bool TransferPassword::verify(const QString& password)
{
    if (password.isEmpty())
        return false;

    const QSettings settings;
    // Decoded with the same encodings store writes: base64 for the salt, hex for the verifier. A
    // value that decodes to nothing makes verify return false.
    const QByteArray salt = QByteArray::fromBase64(
        settings.value(key(WalletSecuritySettings::kTransferPasswordSaltKey)).toString().toLatin1());
    const QByteArray stored = QByteArray::fromHex(
        settings.value(key(WalletSecuritySettings::kTransferPasswordHashKey)).toString().toLatin1());
    if (salt.isEmpty() || stored.isEmpty())
        return false;

    QByteArray derived = deriveVerifier(password, salt);
    // The sizes are compared first because CRYPTO_memcmp reads derived.size() bytes from both
    // buffers. Its constant-time comparison does not reveal how many leading bytes matched.
    const bool matches = !derived.isEmpty() && derived.size() == stored.size()
        && CRYPTO_memcmp(derived.constData(), stored.constData(), static_cast<size_t>(derived.size())) == 0;
    SecretWipe::wipe(derived);
    return matches;
}

bool TransferPassword::isLongEnough(const QString& password)
{
    return password.size() >= kMinimumLength;
}

bool TransferPassword::store(const QString& password)
{
    // Every store uses a fresh salt, so storing the same password twice gives different verifiers.
    const QByteArray salt = newSalt();
    QByteArray verifier = deriveVerifier(password, salt);
    if (verifier.isEmpty())
        return false;
    const bool stored = writeSettings({
        { key(WalletSecuritySettings::kTransferPasswordSaltKey), QString::fromLatin1(salt.toBase64()) },
        { key(WalletSecuritySettings::kTransferPasswordHashKey), QString::fromLatin1(verifier.toHex()) },
    });
    SecretWipe::wipe(verifier);
    return stored;
}

// Switching both protections off with the verifier keeps the screens from asking for a password
// that is no longer stored.
bool TransferPassword::clear()
{
    return writeSettings({
        { key(WalletSecuritySettings::kTransferPasswordSaltKey), QVariant() },
        { key(WalletSecuritySettings::kTransferPasswordHashKey), QVariant() },
        { key(WalletSecuritySettings::kRequireTransferPasswordKey), false },
        { key(WalletSecuritySettings::kWalletEncryptionEnabledKey), false },
    });
}

TransferPassword::Change TransferPassword::change(const QString& currentPassword, const QString& newPassword)
{
    // Length is checked first, so a short new password is refused without running PBKDF2. When no
    // password is set, any current text is accepted.
    if (!isLongEnough(newPassword))
        return Change::TooShort;
    if (isSet() && !verify(currentPassword))
        return Change::WrongCurrent;
    return store(newPassword) ? Change::Changed : Change::NotStored;
}

bool TransferPassword::writeSettings(const QList<SettingChange>& changes)
{
    QSettings settings;
    QList<SettingChange> previous;
    // Each key's old value is recorded before it is changed; an absent key is recorded as an
    // invalid QVariant, so rollback removes it again.
    for (const SettingChange& change : changes) {
        previous << SettingChange(
            change.first, settings.contains(change.first) ? settings.value(change.first) : QVariant());
        apply(settings, change);
    }
    settings.sync();
    // A format error only reports unreadable lines of the old file, which this write has replaced.
    if (settings.status() != QSettings::AccessError)
        return true;
    // The rollback is applied in order and synced again; the call returns false even when that
    // second sync succeeds.
    for (const SettingChange& change : previous)
        apply(settings, change);
    settings.sync();
    return false;
}
