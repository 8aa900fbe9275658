#include "wallet/EncryptedKeystore.h"

#include "core/SecretWipe.h"

#include "core/PrivateFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cmath>
#include <memory>
#include <utility>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kKdfAlgorithm = QStringLiteral("pbkdf2-sha3-256");
const QString kCipherAlgorithm = QStringLiteral("aes-256-gcm");

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// A secret that is wiped however the function that holds it returns.
class WipedBytes
{
public:
    explicit WipedBytes(QByteArray bytes = {})
        : m_bytes(std::move(bytes))
    {
    }
    ~WipedBytes() { SecretWipe::wipe(m_bytes); }
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    QByteArray& get() { return m_bytes; }

private:
    QByteArray m_bytes;
};

QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

QString base64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// A field that is not clean Base64 is damage, not something to guess around.
bool fromBase64(const QJsonValue& value, QByteArray& out)
{
    auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    out = *decoded;
    return true;
}

// Where the file system keeps no second names (a link fails with one of these), a copy on disk does.
bool copyWhole(const QString& from, const QString& to, int linkError)
{
    if (linkError != EPERM && linkError != EOPNOTSUPP && linkError != ENOSYS)
        return false;
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly) || source.size() > EncryptedKeystore::kMaxFileBytes)
        return false;
    QByteArray bytes = source.readAll();
    const bool copied
        = source.error() == QFileDevice::NoError && PrivateFile::saveWhole(to, bytes, PrivateFile::Access::OwnerOnly);
    SecretWipe::wipe(bytes);
    return copied;
}

QString backupPathFor(const QString& keystore)
{
    return keystore + QStringLiteral(".backup");
}

// Whether two names are one file, not a link to it and not a copy.
bool isSameFile(const QString& a, const QString& b)
{
    struct stat first {
    };
    struct stat second {
    };
    return ::lstat(QFile::encodeName(a).constData(), &first) == 0
        && ::lstat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

// The keystore file's document; false when the file cannot be read, is too large or holds no JSON object.
bool readDocument(const QString& path, QJsonObject& document)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > EncryptedKeystore::kMaxFileBytes)
        return false;
    // One byte more than the bound tells a file that grew after its size was read.
    const QByteArray bytes = file.read(EncryptedKeystore::kMaxFileBytes + 1);
    if (bytes.size() > EncryptedKeystore::kMaxFileBytes)
        return false;
    const QJsonDocument parsed = QJsonDocument::fromJson(bytes);
    if (!parsed.isObject())
        return false;
    document = parsed.object();
    return true;
}

QJsonObject kdfObject(const QByteArray& salt, int iterations)
{
    return QJsonObject { { QStringLiteral("algorithm"), kKdfAlgorithm },
        { QStringLiteral("params"),
            QJsonObject { { QStringLiteral("iterations"), iterations }, { QStringLiteral("salt"), base64(salt) } } } };
}

QJsonObject encryptionObject(const QByteArray& nonce, const QByteArray& tag)
{
    return QJsonObject { { QStringLiteral("algorithm"), kCipherAlgorithm }, { QStringLiteral("nonce"), base64(nonce) },
        { QStringLiteral("tag"), base64(tag) } };
}

QJsonObject kdfParams(const QJsonObject& document)
{
    return document.value(QStringLiteral("kdf")).toObject().value(QStringLiteral("params")).toObject();
}

// 0 when the stored count is missing, not a whole number or outside the accepted bounds.
int storedIterations(const QJsonObject& document)
{
    const double raw = kdfParams(document).value(QStringLiteral("iterations")).toDouble(0);
    if (std::floor(raw) != raw || raw < EncryptedKeystore::kMinIterations || raw > EncryptedKeystore::kMaxIterations)
        return 0;
    return static_cast<int>(raw);
}

bool storedSalt(const QJsonObject& document, QByteArray& salt)
{
    return fromBase64(kdfParams(document).value(QStringLiteral("salt")), salt);
}

// Whether the document holds all that unlocking it takes, as every file this class writes does: a whole
// keystore, not a damaged one.
bool isSealed(const QJsonObject& document)
{
    const QJsonObject encryption = document.value(QStringLiteral("encryption")).toObject();
    QByteArray salt;
    QByteArray nonce;
    QByteArray tag;
    QByteArray ciphertext;
    return storedIterations(document) != 0 && storedSalt(document, salt) && !salt.isEmpty()
        && fromBase64(encryption.value(QStringLiteral("nonce")), nonce)
        && nonce.size() == EncryptedKeystore::kNonceBytes && fromBase64(encryption.value(QStringLiteral("tag")), tag)
        && tag.size() == EncryptedKeystore::kTagBytes && document.value(QStringLiteral("encrypted_payload")).isString()
        && fromBase64(document.value(QStringLiteral("encrypted_payload")), ciphertext);
}

void removeStaleBackup(const QString& path, bool keystoreIsWhole)
{
    // A writer killed between keeping the version before and removing it left the backup: a second name of the
    // keystore, or the version the keystore has just replaced, perhaps under an older password. A second name
    // costs nothing to drop. Another file is nobody's only copy once the keystore is whole; beside a missing or
    // damaged keystore it may be all that is left of the keys, and it stays.
    const QString backup = backupPathFor(path);
    if (keystoreIsWhole || isSameFile(path, backup))
        PrivateFile::removeIfOurs(backup);
}

// The payload encrypted under a key derived from the password, this salt and count, with a fresh nonce: the
// document's "kdf", "encryption" and "encrypted_payload" members. Empty when any step fails.
QJsonObject sealedMembers(const QByteArray& payload, const QString& password, const QByteArray& salt, int iterations)
{
    const QByteArray nonce = EncryptedKeystore::randomBytes(EncryptedKeystore::kNonceBytes);
    if (nonce.size() != EncryptedKeystore::kNonceBytes)
        return {};
    WipedBytes key(EncryptedKeystore::deriveKey(password, salt, iterations));
    if (key.get().isEmpty())
        return {};
    QByteArray ciphertext;
    QByteArray tag;
    if (!EncryptedKeystore::encryptAES256GCM(payload, key.get(), nonce, ciphertext, tag))
        return {};
    return { { QStringLiteral("kdf"), kdfObject(salt, iterations) },
        { QStringLiteral("encryption"), encryptionObject(nonce, tag) },
        { QStringLiteral("encrypted_payload"), base64(ciphertext) } };
}
} // namespace

QByteArray EncryptedKeystore::deriveKey(const QString& password, const QByteArray& salt, int iterations)
{
    WipedBytes secret(password.toUtf8());
    if (iterations < 1)
        return {};
    QByteArray key(kKeyBytes, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(secret.get().constData(), static_cast<int>(secret.get().size()),
        reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()), iterations,
        EVP_sha3_256(), kKeyBytes, reinterpret_cast<unsigned char*>(key.data()));
    if (ok != 1) {
        SecretWipe::wipe(key);
        return {};
    }
    return key;
}

bool EncryptedKeystore::encryptAES256GCM(const QByteArray& plaintext, const QByteArray& key, const QByteArray& nonce,
    QByteArray& ciphertext, QByteArray& tag)
{
    QByteArray out(plaintext.size(), '\0');
    QByteArray outTag(kTagBytes, '\0');
    int length = 0;
    int finalLength = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(plaintext.constData());
    auto* cipherOut = reinterpret_cast<unsigned char*>(out.data());
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const bool ok = key.size() == kKeyBytes && nonce.size() == kNonceBytes && context
        && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1
        && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
               reinterpret_cast<const unsigned char*>(nonce.constData()))
            == 1
        && EVP_EncryptUpdate(context.get(), cipherOut, &length, in, static_cast<int>(plaintext.size())) == 1
        && EVP_EncryptFinal_ex(context.get(), cipherOut + length, &finalLength) == 1
        && length + finalLength == plaintext.size()
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, outTag.data()) == 1;
    if (!ok) {
        ciphertext.fill('\0');
        tag.fill('\0');
        return false;
    }
    ciphertext = out;
    tag = outTag;
    return true;
}

bool EncryptedKeystore::decryptAES256GCM(const QByteArray& ciphertext, const QByteArray& key, const QByteArray& nonce,
    const QByteArray& tag, QByteArray& plaintext)
{
    WipedBytes out(QByteArray(ciphertext.size(), '\0'));
    QByteArray expectedTag = tag;
    int length = 0;
    int finalLength = 0;
    auto* plainOut = reinterpret_cast<unsigned char*>(out.get().data());
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const bool ok = key.size() == kKeyBytes && nonce.size() == kNonceBytes && tag.size() == kTagBytes && context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
               reinterpret_cast<const unsigned char*>(nonce.constData()))
            == 1
        && EVP_DecryptUpdate(context.get(), plainOut, &length,
               reinterpret_cast<const unsigned char*>(ciphertext.constData()), static_cast<int>(ciphertext.size()))
            == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, expectedTag.data()) == 1
        && EVP_DecryptFinal_ex(context.get(), plainOut + length, &finalLength) == 1
        && length + finalLength == ciphertext.size();
    // Bytes that did not authenticate are never handed out, not even in part.
    SecretWipe::wipe(plaintext);
    if (!ok)
        return false;
    // A deep copy: the wipe of `out` must not reach what the caller now holds.
    plaintext = QByteArray(out.get().constData(), out.get().size());
    return true;
}

QByteArray EncryptedKeystore::randomBytes(int count)
{
    if (count <= 0)
        return {};
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        return {};
    return bytes;
}

bool EncryptedKeystore::create(const QString& path, const QByteArray& payload, const QString& password)
{
    const QByteArray salt = randomBytes(kSaltBytes);
    if (salt.size() != kSaltBytes)
        return false;
    QJsonObject document = sealedMembers(payload, password, salt, kIterations);
    if (document.isEmpty())
        return false;
    const QString now = nowText();
    document.insert(QStringLiteral("schema_version"), kSchemaVersion);
    document.insert(QStringLiteral("public_accounts"), QJsonArray());
    document.insert(QStringLiteral("created_at"), now);
    document.insert(QStringLiteral("updated_at"), now);
    return atomicWrite(path, document);
}

bool EncryptedKeystore::load(const QString& path)
{
    // What a writer killed half-way left beside the file: a whole keystore, possibly under an old password.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString target = canonical.isEmpty() ? path : canonical;
    removeStaleTemporaries(target);
    QJsonObject document;
    const bool read = readDocument(path, document);
    removeStaleBackup(target, read && isSealed(document));
    if (!read)
        return false;
    m_document = document;
    m_path = path;
    m_loaded = true;
    return true;
}

KeystoreInfo EncryptedKeystore::readInfo() const
{
    KeystoreInfo info;
    info.schemaVersion = m_document.value(QStringLiteral("schema_version")).toInt(0);
    const QJsonObject kdf = m_document.value(QStringLiteral("kdf")).toObject();
    info.kdfAlgorithm = kdf.value(QStringLiteral("algorithm")).toString();
    info.kdfParams = kdf.value(QStringLiteral("params")).toObject();
    info.encryptionAlgorithm
        = m_document.value(QStringLiteral("encryption")).toObject().value(QStringLiteral("algorithm")).toString();
    info.accountCount = static_cast<int>(m_document.value(QStringLiteral("public_accounts")).toArray().size());
    info.createdAt = QDateTime::fromString(m_document.value(QStringLiteral("created_at")).toString(), Qt::ISODate);
    info.updatedAt = QDateTime::fromString(m_document.value(QStringLiteral("updated_at")).toString(), Qt::ISODate);
    return info;
}

bool EncryptedKeystore::unlock(const QString& password, QByteArray& payload)
{
    SecretWipe::wipe(payload);
    if (!m_loaded)
        return false;
    const int iterations = storedIterations(m_document);
    QByteArray salt;
    if (iterations == 0 || !storedSalt(m_document, salt))
        return false;

    const QJsonObject encryption = m_document.value(QStringLiteral("encryption")).toObject();
    QByteArray nonce;
    QByteArray tag;
    QByteArray ciphertext;
    if (!fromBase64(encryption.value(QStringLiteral("nonce")), nonce) || nonce.size() != kNonceBytes
        || !fromBase64(encryption.value(QStringLiteral("tag")), tag) || tag.size() != kTagBytes
        || !fromBase64(m_document.value(QStringLiteral("encrypted_payload")), ciphertext))
        return false;

    WipedBytes key(deriveKey(password, salt, iterations));
    if (key.get().isEmpty())
        return false;
    return decryptAES256GCM(ciphertext, key.get(), nonce, tag, payload);
}

bool EncryptedKeystore::save(const QByteArray& payload, const QString& password)
{
    if (!m_loaded)
        return false;
    // Re-encrypting under a count that unlock refuses would lock the owner out of the new file.
    int iterations = storedIterations(m_document);
    QByteArray salt;
    if (iterations == 0 || !storedSalt(m_document, salt))
        return false;
    // A count below ours (a file edited down to one round, say) would put every later save under a key that
    // is cheap to guess: such a file gets a new derivation with our count.
    const bool strengthen = iterations < kIterations;
    if (strengthen) {
        iterations = kIterations;
        salt = randomBytes(kSaltBytes);
        if (salt.size() != kSaltBytes)
            return false;
    }
    QJsonObject sealed = sealedMembers(payload, password, salt, iterations);
    if (sealed.isEmpty())
        return false;
    // Otherwise the key derivation stays as stored: same salt, same count.
    if (strengthen)
        m_document.insert(QStringLiteral("kdf"), sealed.value(QStringLiteral("kdf")));
    m_document.insert(QStringLiteral("encryption"), sealed.value(QStringLiteral("encryption")));
    m_document.insert(QStringLiteral("encrypted_payload"), sealed.value(QStringLiteral("encrypted_payload")));
    m_document.insert(QStringLiteral("updated_at"), nowText());
    return atomicWrite(m_path, m_document);
}

bool EncryptedKeystore::changePassword(const QString& oldPassword, const QString& newPassword)
{
    WipedBytes payload;
    if (!unlock(oldPassword, payload.get()))
        return false;
    const QByteArray salt = randomBytes(kSaltBytes);
    if (salt.size() != kSaltBytes)
        return false;
    const QJsonObject sealed = sealedMembers(payload.get(), newPassword, salt, kIterations);
    if (sealed.isEmpty())
        return false;

    // The file keeps the old password when the write fails, so the object must too.
    const QJsonObject previous = m_document;
    for (auto it = sealed.constBegin(); it != sealed.constEnd(); ++it)
        m_document.insert(it.key(), it.value());
    m_document.insert(QStringLiteral("updated_at"), nowText());
    if (!atomicWrite(m_path, m_document)) {
        m_document = previous;
        return false;
    }
    return true;
}

bool EncryptedKeystore::atomicWrite(const QString& path, const QJsonObject& object)
{
    // A link at the path is written through, as the whole-file writer does: the backup goes beside the file
    // it points to.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString target = canonical.isEmpty() ? path : canonical;
    removeStaleTemporaries(target);

    // The previous version stays as the backup, a second name of the same file, until the new one is in
    // place: the path itself is only ever replaced by the rename, so there is no moment without a keystore
    // at it. The second name shares the file's mode, so the file is made owner-only before it gets one.
    const QString backup = backupPathFor(target);
    const QByteArray current = QFile::encodeName(target);
    const QByteArray kept = QFile::encodeName(backup);
    struct stat existing {
    };
    const bool replacing = ::lstat(current.constData(), &existing) == 0;
    if (replacing) {
        if (::unlink(kept.constData()) != 0 && errno != ENOENT)
            return false;
        if (!PrivateFile::restrictToOwner(target)
            || (::link(current.constData(), kept.constData()) != 0 && !copyWhole(target, backup, errno)))
            return false;
    }

    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    bool renamed = false;
    const bool written
        = PrivateFile::saveWhole(target, text, PrivateFile::Access::OwnerOnly, nullptr, nullptr, &renamed);
    SecretWipe::wipe(text);
    if (!replacing)
        return written;
    // Once the new file is in place and its name on disk, the old one opens with an old password or under an
    // old count and is no backup of anything: it goes. A failed write leaves the old file at the path, and a
    // rename that may not survive a crash is taken back to it.
    if (renamed && !written)
        ::rename(kept.constData(), current.constData());
    else
        ::unlink(kept.constData());
    return written;
}

void EncryptedKeystore::removeStaleTemporaries(const QString& path)
{
    // The whole-file writer's temporary names (of the keystore, and of the backup's copy where the file system
    // keeps no second names), and the ones this class once gave its own temporaries.
    const QFileInfo keystore(path);
    const QRegularExpression earlier(
        QRegularExpression::anchoredPattern(QStringLiteral("%1\\.tmp\\.[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}")
                                                .arg(QRegularExpression::escape(keystore.fileName()))));
    const QDir folder = keystore.absoluteDir();
    for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString owner = PrivateFile::temporaryOwnerOf(entry);
        if (owner == keystore.fileName() || owner == QFileInfo(backupPathFor(path)).fileName()
            || earlier.match(entry).hasMatch())
            PrivateFile::removeIfOurs(folder.filePath(entry));
    }
}

void EncryptedKeystore::setRestrictivePermissions(const QString& path)
{
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
