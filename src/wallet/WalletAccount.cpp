/*
 * Converts a WalletAccount to and from two JSON shapes. The public shape holds ids, label, address
 * and ISO dates; the secret shape holds the algorithm, the public and secret keys in hex, and a
 * null seed. Hex text built or read along the way is wiped after use, and clearSecrets wipes the
 * key itself.
 */
#include "wallet/WalletAccount.h"

#include "core/SecretWipe.h"

#include <QJsonValue>

#include <openssl/crypto.h>

namespace {
QString isoText(const QDateTime& value)
{
    // An invalid date is written as an empty string, which parseIso reads back as an invalid date.
    return value.isValid() ? value.toString(Qt::ISODate) : QString();
}

QDateTime parseIso(const QJsonValue& value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODate);
}

// A missing or non-string value gives an empty array.
QByteArray hexBytes(const QJsonValue& value)
{
    return QByteArray::fromHex(value.toString().toLatin1());
}
} // namespace

void WalletAccount::clearSecrets()
{
    if (secretKey.isEmpty())
        return;
    // data() detaches first, so only this record's own buffer is overwritten.
    SecretWipe::wipe(secretKey);
    // Drops the wiped buffer so hasSecretKey reports false afterwards.
    secretKey.clear();
}

QJsonObject WalletAccount::toPublicJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("account_id"), accountId);
    object.insert(QStringLiteral("label"), label);
    object.insert(QStringLiteral("address"), address);
    object.insert(QStringLiteral("alg_id"), algId);
    object.insert(QStringLiteral("created_at"), isoText(createdAt));
    object.insert(QStringLiteral("last_used_at"), isoText(lastUsedAt));
    return object;
}

QJsonObject WalletAccount::toSecretJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("account_id"), accountId);
    object.insert(QStringLiteral("alg_id"), algId);
    object.insert(QStringLiteral("alg_name"), algName);
    object.insert(QStringLiteral("public_key"), QString::fromLatin1(publicKey.toHex()));
    QByteArray secretHex = secretKey.toHex();
    object.insert(QStringLiteral("secret_key"), QString::fromLatin1(secretHex));
    SecretWipe::wipe(secretHex);
    // The seed is always written as null.
    object.insert(QStringLiteral("seed"), QJsonValue(QJsonValue::Null));
    return object;
}

WalletAccount WalletAccount::fromPublicJson(const QJsonObject& object)
{
    WalletAccount account;
    account.accountId = object.value(QStringLiteral("account_id")).toString();
    account.label = object.value(QStringLiteral("label")).toString();
    account.address = object.value(QStringLiteral("address")).toString();
    // A missing alg_id gives 0, not kDefaultAlgId.
    account.algId = object.value(QStringLiteral("alg_id")).toInt(0);
    account.createdAt = parseIso(object.value(QStringLiteral("created_at")));
    account.lastUsedAt = parseIso(object.value(QStringLiteral("last_used_at")));
    return account;
}

WalletAccount WalletAccount::fromSecretJson(const QJsonObject& object)
{
    WalletAccount account;
    account.accountId = object.value(QStringLiteral("account_id")).toString();
    account.algId = object.value(QStringLiteral("alg_id")).toInt(0);
    account.algName = object.value(QStringLiteral("alg_name")).toString();
    account.publicKey = hexBytes(object.value(QStringLiteral("public_key")));
    // Only id, algorithm and keys are read; label, address and dates stay empty. The hex text is
    // wiped once decoded.
    QByteArray secretHex = object.value(QStringLiteral("secret_key")).toString().toLatin1();
    account.secretKey = QByteArray::fromHex(secretHex);
    SecretWipe::wipe(secretHex);
    return account;
}
