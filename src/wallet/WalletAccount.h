#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

// One account of the wallet store, handed around by value. Copies never share a secret key that a wipe of
// one copy could reach, and the destructor does not wipe: callers that are done with a secret call
// clearSecrets().
struct WalletAccount {
    static constexpr int kDefaultAlgId = 4097;

    QString accountId;
    QString label;
    QString address;
    int algId = kDefaultAlgId;
    QString algName = QStringLiteral("dilithium3");
    QByteArray publicKey;
    QByteArray secretKey;
    QDateTime createdAt;
    QDateTime lastUsedAt;
    bool isDefault = false;

    void clearSecrets();
    bool hasSecretKey() const { return !secretKey.isEmpty(); }

    QJsonObject toPublicJson() const;
    QJsonObject toSecretJson() const;
    static WalletAccount fromPublicJson(const QJsonObject& object);
    static WalletAccount fromSecretJson(const QJsonObject& object);
};

Q_DECLARE_METATYPE(WalletAccount)
