#pragma once

#include <QByteArray>
#include <QString>

// The transfer password lives only as a salted PBKDF2 verifier in the user settings; nothing here keeps
// state, and every question reads the settings afresh. The work itself is TransferPassword's; these are the
// questions the store's opening and locking ask of it.
class WalletSecuritySettings
{
public:
    static constexpr char kTransferPasswordSaltKey[] = "WalletQt/security/transferPasswordSalt";
    static constexpr char kTransferPasswordHashKey[] = "WalletQt/security/transferPasswordHash";
    static constexpr char kRequireTransferPasswordKey[] = "WalletQt/security/requireTransferPassword";
    static constexpr char kWalletEncryptionEnabledKey[] = "WalletQt/security/walletEncryptionEnabled";

    static QByteArray deriveVerifier(const QString& password, const QByteArray& salt);
    static bool hasTransferPassword();
    static bool walletEncryptionEnabled();
    static bool verifyTransferPassword(const QString& password);
};
