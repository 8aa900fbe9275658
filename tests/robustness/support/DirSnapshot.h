#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// The names and bytes of the regular files in one folder (not below it), to tell exactly which files an
// operation changed, added or removed.
class DirSnapshot
{
public:
    static DirSnapshot take(const QString& dir);

    QStringList names() const { return m_files.keys(); }
    bool contains(const QString& name) const { return m_files.contains(name); }
    QByteArray bytes(const QString& name) const { return m_files.value(name); }
    // Names present here and not in `before`, and names whose bytes differ from it.
    QStringList addedSince(const DirSnapshot& before) const;
    QStringList changedSince(const DirSnapshot& before) const;
    QStringList removedSince(const DirSnapshot& before) const;
    // Names that match the wildcard pattern.
    QStringList matching(const QString& wildcard) const;

    static QByteArray read(const QString& path);
    static bool write(const QString& path, const QByteArray& bytes, int mode = 0600);
    static int modeOf(const QString& path);

private:
    QMap<QString, QByteArray> m_files;
};
