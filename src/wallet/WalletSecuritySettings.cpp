/*
 * Each call is forwarded unchanged to TransferPassword, which gives every answer.
 */
#include "wallet/WalletSecuritySettings.h"

#include "wallet/TransferPassword.h"

QByteArray WalletSecuritySettings::deriveVerifier(const QString& password, const QByteArray& salt)
{
    return TransferPassword::deriveVerifier(password, salt);
}

bool WalletSecuritySettings::hasTransferPassword()
{
    return TransferPassword::isSet();
}

bool WalletSecuritySettings::walletEncryptionEnabled()
{
    // Encryption counts as enabled whenever the transfer password guards unlocking.
    return TransferPassword::guardsUnlock();
}

bool WalletSecuritySettings::verifyTransferPassword(const QString& password)
{
    return TransferPassword::verify(password);
}
