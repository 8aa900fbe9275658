/*
 * Records the bytes of every plain file directly inside one folder, keyed by name, so a test can
 * compare a snapshot taken before an operation with one taken after. All file reading happens in
 * take(); the comparisons only walk the two maps. write() and modeOf() are standalone helpers for
 * preparing files with a set permission and checking it later.
 */
#include "DirSnapshot.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

DirSnapshot DirSnapshot::take(const QString& dir)
{
    DirSnapshot snapshot;
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names)
        snapshot.m_files.insert(name, read(QDir(dir).filePath(name)));
    return snapshot;
}

QStringList DirSnapshot::addedSince(const DirSnapshot& before) const
{
    QStringList added;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        if (!before.m_files.contains(it.key()))
            added << it.key();
    }
    return added;
}

QStringList DirSnapshot::changedSince(const DirSnapshot& before) const
{
    QStringList changed;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        const auto old = before.m_files.constFind(it.key());
        if (old != before.m_files.cend() && old.value() != it.value())
            changed << it.key();
    }
    return changed;
}

QStringList DirSnapshot::removedSince(const DirSnapshot& before) const
{
    // The same comparison run the other way: names in before that are absent here.
    return before.addedSince(*this);
}

QStringList DirSnapshot::matching(const QString& wildcard) const
{
    const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(wildcard));
    return names().filter(pattern);
}

QByteArray DirSnapshot::read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool DirSnapshot::write(const QString& path, const QByteArray& bytes, int mode)
{
    // Deleting first means a link or file already at path is replaced rather than written through.
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

int DirSnapshot::modeOf(const QString& path)
{
    struct stat info;
    // Only the permission, setuid, setgid and sticky bits are kept; -1 means lstat failed.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}
