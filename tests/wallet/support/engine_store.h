#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

#include <sys/stat.h>

namespace engine_store {

// The empty wallet store byte for byte, for the given time stamp.
inline QByteArray emptyStore(const QString& stamp)
{
    return QStringLiteral("{\n"
                          "    \"created_at\": \"%1\",\n"
                          "    \"default\": null,\n"
                          "    \"format\": \"solvane.wallets\",\n"
                          "    \"updated_at\": \"%1\",\n"
                          "    \"version\": 2,\n"
                          "    \"wallets\": [\n"
                          "    ]\n"
                          "}\n")
        .arg(stamp)
        .toUtf8();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The permission bits of a file, as chmod takes them; -1 when it cannot be read.
inline int modeOf(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The file's inode number, 0 when it cannot be read: the same number means the same file, not a copy.
inline quint64 inodeOf(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<quint64>(info.st_ino) : 0;
}

// Empty when `bytes` is exactly the empty store written within the last minute; otherwise why not.
inline QString emptyStoreMismatch(const QByteArray& bytes)
{
    static const QRegularExpression stampPattern(QStringLiteral("\"created_at\": \"([^\"]*)\""));
    const QRegularExpressionMatch match = stampPattern.match(QString::fromUtf8(bytes));
    if (!match.hasMatch())
        return QStringLiteral("no created_at in: ") + QString::fromUtf8(bytes);
    const QString stamp = match.captured(1);
    const QDateTime written = QDateTime::fromString(stamp, Qt::ISODate);
    if (!written.isValid() || written.timeSpec() != Qt::UTC || stamp.size() != 20)
        return QStringLiteral("not a UTC time to the second: ") + stamp;
    if (qAbs(written.secsTo(QDateTime::currentDateTimeUtc())) > 60)
        return QStringLiteral("not written just now: ") + stamp;
    if (bytes != emptyStore(stamp))
        return QStringLiteral("layout differs:\n") + QString::fromUtf8(bytes);
    return QString();
}

// Whether a thread of this process has the file open. A wallet lock being waited for is: its file is opened
// first and held open through every try, so a test sees that the wait has begun without timing it.
inline bool isOpenHere(const QString& path)
{
    const QString wanted = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (!wanted.isEmpty() && QFile::symLinkTarget(descriptors.filePath(name)) == wanted)
            return true;
    }
    return false;
}

} // namespace engine_store
