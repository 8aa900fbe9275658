#pragma once

#include <QObject>
#include <QString>

class QSettings;

// Decides which per-user directory holds the wallet's state, checks that it can be written and stores the
// directory the user chooses.
class DataDirManager : public QObject
{
    Q_OBJECT

public:
    explicit DataDirManager(QObject* parent = nullptr);

    static QString getDefaultDataDir();
    QString getDataDir() const;
    QString getWalletsFilePath() const;
    QString getLogsDir() const;
    bool ensureDirectoriesExist();
    bool isDataDirInitialized() const;
    bool validateDataDir(const QString& path, QString& error) const;
    bool setDataDir(const QString& path, bool validate);

Q_SIGNALS:
    void dataDirChanged(QString newPath);

private:
    QSettings* m_settings;
};
