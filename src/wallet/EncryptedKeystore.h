#pragma once

#include "wallet/KeystoreInfo.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// An account payload kept in a password-protected JSON file: AES-256-GCM under a key derived with
// PBKDF2-HMAC-SHA3-256. No key or plaintext is kept between calls; every write replaces the file atomically
// through the whole-file writer and leaves it readable by its owner only. The version before it is kept
// beside it as "<path>.backup", owner-only, only until the new one is in place, so that no copy under an old
// password or an old count outlives a write; the next load clears away one that a killed write left. One object
// is for one thread and one file at a time.
class EncryptedKeystore
{
public:
    static constexpr int kSchemaVersion = 1;
    static constexpr int kIterations = 200000;
    // A stored count outside these bounds marks a damaged or hostile file: above the ceiling one unlock
    // would hold the thread for minutes or more.
    static constexpr int kMinIterations = 1;
    static constexpr int kMaxIterations = 10000000;
    static constexpr int kSaltBytes = 16;
    static constexpr int kNonceBytes = 12;
    static constexpr int kTagBytes = 16;
    static constexpr int kKeyBytes = 32;
    // Far beyond any real keystore (a few kilobytes); a larger file is taken as damaged and not read.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    EncryptedKeystore() = default;

    static bool create(const QString& path, const QByteArray& payload, const QString& password);

    bool load(const QString& path);
    KeystoreInfo readInfo() const;
    bool unlock(const QString& password, QByteArray& payload);
    void lock() { }
    bool save(const QByteArray& payload, const QString& password);
    bool changePassword(const QString& oldPassword, const QString& newPassword);

    static QByteArray deriveKey(const QString& password, const QByteArray& salt, int iterations);
    static bool encryptAES256GCM(const QByteArray& plaintext, const QByteArray& key, const QByteArray& nonce,
        QByteArray& ciphertext, QByteArray& tag);
    static bool decryptAES256GCM(const QByteArray& ciphertext, const QByteArray& key, const QByteArray& nonce,
        const QByteArray& tag, QByteArray& plaintext);
    static QByteArray randomBytes(int count);
    static bool atomicWrite(const QString& path, const QJsonObject& object);
    static void setRestrictivePermissions(const QString& path);
    // Removes the temporary files that a writer killed half-way left beside the keystore at `path` (only
    // regular files of ours, under the writer's temporary names).
    static void removeStaleTemporaries(const QString& path);

private:
    QString m_path;
    QJsonObject m_document;
    bool m_loaded = false;
};
