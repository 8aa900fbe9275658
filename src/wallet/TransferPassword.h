#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

// Everything the wallet does with the transfer password: its salted verifier, the questions the screens ask
// (is one set, does it guard sends, does it guard unlocking), setting, changing and clearing it, and the
// checked write of the settings that hold it and its protections. The password itself is never stored; the
// settings are read afresh on every call, so any thread may ask.
class TransferPassword
{
public:
    static constexpr int kMinimumLength = 8;
    static constexpr int kSaltLength = 16;

    // How a change ended.
    enum class Change { Changed, TooShort, WrongCurrent, NotStored };

    // The 32-byte PBKDF2-HMAC-SHA-256 verifier of the password's UTF-8 bytes, or empty.
    static QByteArray deriveVerifier(const QString& password, const QByteArray& salt);
    static QByteArray newSalt();

    // Salt and verifier are both stored (their contents are not examined).
    static bool isSet();
    // Sends and contract writes ask for it: one is set and the send protection is on.
    static bool guardsTransfers();
    // Unlocking the store asks for it: one is set and wallet encryption is on.
    static bool guardsUnlock();
    static bool verify(const QString& password);
    static bool isLongEnough(const QString& password);

    // Stores a new salt and the verifier of `password`; false when nothing could be stored.
    static bool store(const QString& password);
    // Removes the verifier and switches both protections off.
    static bool clear();
    // A new password of at least kMinimumLength characters, after the current one when one is set.
    static Change change(const QString& currentPassword, const QString& newPassword);

    // One write of the user settings, synced to disk and its status checked; a write that did not reach the
    // file is also taken back in memory, since the rest of the process reads the same settings (the send
    // screen's password gate, the lock at start-up) and must not act on values the disk does not hold. An
    // invalid value removes its key.
    using SettingChange = QPair<QString, QVariant>;
    static bool writeSettings(const QList<SettingChange>& changes);
};
