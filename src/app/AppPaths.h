#pragma once

#include <QString>

// The platform's per-user application data location and the paths below it.
class AppPaths
{
public:
    static bool ensureDir(const QString& path);
    static QString baseDir();
    static QString walletDir();
    static QString logsDir();
    static QString walletLogFile();
    static bool ensureDirectoriesExist();

    // Creates the directory and every missing parent with owner-only access (they hold keys). True when the
    // directory exists afterwards.
    static bool createPrivateDir(const QString& path);
};
