#pragma once

#include <QByteArray>
#include <QString>

// A new file that holds keys. It is created owner-only (mode 0600) from its first byte, exclusively and without
// following links, so that nobody else can read it for a moment and a planted link can never make us write
// into another file. Unless it was kept or renamed into place, the destructor removes it again, so a failed
// write leaves nothing half-written behind.
class PrivateFile
{
public:
    explicit PrivateFile(const QString& path);
    ~PrivateFile();

    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    // Fails when the name is taken.
    bool create();
    // A leftover regular file of ours at the name (from an interrupted write) is removed first; a link, a
    // folder or another user's file stays where it is and the call fails.
    bool createReplacingStale();
    // All of the bytes or false.
    bool write(const QByteArray& data);
    bool sync();
    bool close();
    // The file is complete: it stays after destruction.
    void keep();
    // Closes the file and moves it over the target in one step (the target is never removed first), then
    // syncs the folder so that the rename survives a crash. The target is left as it was on failure.
    bool renameOver(const QString& target);
    // Closes the file and gives it the target's name as well, failing when that name is taken, then syncs the
    // folder. The file's own name still goes with the object, so the target appears only once it is complete.
    bool linkAs(const QString& target);

    QString path() const { return m_path; }
    QString errorString() const { return m_error; }

    // Writes data to path as a private file: exclusive create, all bytes, fsync, close.
    static bool writeNew(const QString& path, const QByteArray& data, QString* error);
    // Overwrites the buffer's bytes in place (it holds key material).
    static void wipe(QByteArray& data);

private:
    bool openExclusive();
    void setErrno(int error);
    static void syncFolderOf(const QString& path);

    QString m_path;
    int m_fd = -1;
    bool m_created = false;
    bool m_kept = false;
    QString m_error;
};
