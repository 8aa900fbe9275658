#pragma once

#include <QString>
#include <QWidget>

// The "Settings" tab. Not built yet: it shows a notice in its place.
class SettingsWidget : public QWidget
{
    Q_OBJECT

public:
    SettingsWidget(const QString& walletFile, const QString& dataDir, QWidget* parent = nullptr);

Q_SIGNALS:
    void settingsApplied(QString explorerUrl, int pollIntervalMs, int timeoutMs);
};
