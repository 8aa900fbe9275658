#include "wallet/WalletSecuritySettings.h"

#include "core/SecretWipe.h"

#include <QSettings>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {
const int kIterations = 200000;
const int kVerifierLength = 32;

} // namespace

QByteArray WalletSecuritySettings::deriveVerifier(const QString& password, const QByteArray& salt)
{
    if (password.isEmpty() || salt.isEmpty())
        return QByteArray();

    QByteArray utf8 = password.toUtf8();
    QByteArray verifier(kVerifierLength, '\0');
    const int ok
        = PKCS5_PBKDF2_HMAC(utf8.constData(), utf8.size(), reinterpret_cast<const unsigned char*>(salt.constData()),
            salt.size(), kIterations, EVP_sha256(), verifier.size(), reinterpret_cast<unsigned char*>(verifier.data()));
    SecretWipe::wipe(utf8);
    if (ok != 1) {
        SecretWipe::wipe(verifier);
        return QByteArray();
    }
    return verifier;
}

bool WalletSecuritySettings::hasTransferPassword()
{
    QSettings settings;
    return !settings.value(QLatin1String(kTransferPasswordSaltKey)).toString().isEmpty()
        && !settings.value(QLatin1String(kTransferPasswordHashKey)).toString().isEmpty();
}

bool WalletSecuritySettings::walletEncryptionEnabled()
{
    if (!hasTransferPassword())
        return false;
    QSettings settings;
    return settings.value(QLatin1String(kWalletEncryptionEnabledKey), false).toBool();
}

bool WalletSecuritySettings::verifyTransferPassword(const QString& password)
{
    if (password.isEmpty())
        return false;

    QSettings settings;
    const QByteArray salt
        = QByteArray::fromBase64(settings.value(QLatin1String(kTransferPasswordSaltKey)).toString().toLatin1());
    const QByteArray stored
        = QByteArray::fromHex(settings.value(QLatin1String(kTransferPasswordHashKey)).toString().toLatin1());
    if (salt.isEmpty() || stored.isEmpty())
        return false;

    QByteArray derived = deriveVerifier(password, salt);
    const bool matches = !derived.isEmpty() && derived.size() == stored.size()
        && CRYPTO_memcmp(derived.constData(), stored.constData(), static_cast<size_t>(derived.size())) == 0;
    SecretWipe::wipe(derived);
    return matches;
}
