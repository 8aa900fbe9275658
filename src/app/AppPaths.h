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
};
