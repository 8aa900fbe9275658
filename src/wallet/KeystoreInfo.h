#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// What a keystore file says about itself, readable without the password.
struct KeystoreInfo {
    int schemaVersion = 0;
    QString kdfAlgorithm;
    QJsonObject kdfParams;
    QString encryptionAlgorithm;
    int accountCount = 0;
    QDateTime createdAt;
    QDateTime updatedAt;
};
