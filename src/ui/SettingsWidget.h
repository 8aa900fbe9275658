#pragma once

#include "ui/SettingsValues.h"

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

// The "Settings" tab. Edits, Restore Defaults and Import change only the form; Save validates it, stores
// it and announces it through settingsApplied. The transfer-password buttons store their result at once.
class SettingsWidget : public QWidget
{
    Q_OBJECT

public:
    SettingsWidget(const QString& walletFile, const QString& dataDir, QWidget* parent = nullptr);
    ~SettingsWidget() override;

Q_SIGNALS:
    void settingsApplied(QString explorerUrl, int pollIntervalMs, int timeoutMs);

private Q_SLOTS:
    void onSaveClicked();
    void onDefaultsClicked();
    void onExportClicked();
    void onImportClicked();
    void onSetTransferPasswordClicked();
    void onClearTransferPasswordClicked();
    void updateEffectiveConfig();

private:
    enum class Authorization { Granted, Cancelled, Refused };

    void setupUi();
    void load();
    void refreshSecurityState();
    bool validate(QString& error) const;

    SettingsValues formValues() const;
    void showValues(const SettingsValues& values);
    // Asks for a password in a modal prompt; false when cancelled. The prompt keeps no copy of the text.
    bool askPassword(const QString& title, const QString& label, QString& password);
    // Asks for the current transfer password and checks it, telling the user when it is wrong. A change
    // the user did not authorize must not look made: when cancelled or refused, the form shows the stored
    // values again, which are what the send gate and the lock go by.
    Authorization authorizeWithCurrentPassword(const QString& title);

    QString m_walletFile;
    QString m_dataDir;
    QLabel* m_networkLabel = nullptr;
    QLabel* m_rpcEndpointLabel = nullptr;
    QLineEdit* m_explorerEdit = nullptr;
    QSpinBox* m_pollIntervalSpin = nullptr;
    QSpinBox* m_timeoutSpin = nullptr;
    QLabel* m_walletFileLabel = nullptr;
    QLabel* m_dataDirLabel = nullptr;
    QLabel* m_securityStatusLabel = nullptr;
    QCheckBox* m_requireTransferPasswordCheck = nullptr;
    QCheckBox* m_walletEncryptionCheck = nullptr;
    QPlainTextEdit* m_effectiveConfigView = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_defaultsButton = nullptr;
    QPushButton* m_exportButton = nullptr;
    QPushButton* m_importButton = nullptr;
    QPushButton* m_setPasswordButton = nullptr;
    QPushButton* m_clearPasswordButton = nullptr;
};
