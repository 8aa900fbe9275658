#pragma once

#include "ui/SettingsValues.h"
#include "wallet/TransferPassword.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The settings screen's rules, apart from its widgets: what may be saved, what the Effective Config shows
// and exports, what an imported settings file may hold, and when a save needs the current password.
class SettingsRules
{
public:
    static constexpr int kMinPasswordLength = TransferPassword::kMinimumLength;

    // An empty URL passes; otherwise it must give a scheme and a host the way a browser's address bar
    // reads it.
    static bool isExplorerUrlValid(const QString& explorerUrl);
    static bool validate(const SettingsValues& values, bool hasTransferPassword, QString* error);

    // What the form shows of the stored values: a stored protection is shown on only while a transfer
    // password backs it, since only then does it guard anything.
    static SettingsValues formOfStored(const SettingsValues& stored, bool hasTransferPassword);

    static QJsonObject effectiveConfig(const SettingsValues& values, const QString& walletFile, const QString& dataDir);
    static QString effectiveConfigText(const SettingsValues& values, const QString& walletFile, const QString& dataDir);

    // Reads an exported settings file into `values`. A file is outside input: it must be a JSON object
    // whose keys of the form have the form's types and ranges; an absent key takes its default. On failure
    // `values` is left as it was and `error` says why.
    static bool parseImport(const QByteArray& bytes, SettingsValues* values, QString* error);

    // Switching off a protection that is stored as on needs the current transfer password.
    static bool saveNeedsCurrentPassword(
        const SettingsValues& stored, const SettingsValues& form, bool hasTransferPassword);

    static bool isWeakPassword(const QString& password);
};
