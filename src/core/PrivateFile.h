#pragma once

#include <QByteArray>
#include <QString>

// A new file that holds keys. It is created owner-only (mode 0600) from its first byte, exclusively and without
// following links, so that nobody else can read it for a moment and a planted link can never make us write
// into another file. Unless it was kept or renamed into place, the destructor removes it again, so a failed
// write leaves nothing half-written behind.
//
// It is also the project's one way to write a whole file (saveWhole) and to make the folders such files go
// in (createPrivateDir).
class PrivateFile
{
public:
    // The mode a saved file ends with: owner-only from the moment its temporary file exists, or the usual
    // one (an existing file keeps its mode, a new one gets 0666 less the umask).
    enum class Access { Default, OwnerOnly };
    // The step of a save that failed: the temporary file could not be made, not every byte reached the disk,
    // or it could not be moved over the old file.
    enum class Step { None, Create, Write, Commit };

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
    // syncs the folder so that the rename survives a crash. A failed rename leaves the target as it was; a
    // folder that cannot be synced fails the call too, with the new file already in place (isCommitted()).
    bool renameOver(const QString& target);
    // Closes the file and gives it the target's name as well, failing when that name is taken, then syncs the
    // folder (a failed sync fails the call). The file's own name still goes with the object, so the target
    // appears only once it is complete.
    bool linkAs(const QString& target);
    // The rename of renameOver has happened, whatever became of the folder's sync after it.
    bool isCommitted() const { return m_committed; }

    QString path() const { return m_path; }
    QString errorString() const { return m_error; }
    // The errno of the last failure.
    int errorNumber() const { return m_errno; }

    // Steps that a test can make fail with EIO in this process, as a failing disk makes them fail, since
    // no real file system lets a test choose which sync fails: the first `passing` of them still succeed,
    // every later one fails until the fault is set back to None.
    enum class Fault { None, FileSync, FolderSync };
    static void injectFault(Fault fault, int passing = 0);

    // Writes data to path as a private file: exclusive create, all bytes, fsync, close.
    static bool writeNew(const QString& path, const QByteArray& data, QString* error);
    // Replaces the file at path with data in one step: a temporary file beside it takes every byte
    // unbuffered, each write checked, is synced and closed, and only then renamed over the old file, and the
    // folder is synced after the rename. A full disk or a crash leaves the old file or the new one, never a
    // cut-off one; a buffered writer can lose a short write in its last flush and still put the cut-off file
    // in place. A link at path is written through to its target, as QSaveFile does. On failure no temporary
    // file is left, and `failedStep` and `error` (either may be null) say where and why; the old file is as
    // it was, except after a Commit failure of the folder's sync, which comes after the rename: `renamed`
    // (may be null) tells whether the new file took the name.
    static bool saveWhole(const QString& path, const QByteArray& data, Access access, Step* failedStep = nullptr,
        QString* error = nullptr, bool* renamed = nullptr);
    // Creates the directory and every missing parent owner-only (0700). True when the directory exists
    // afterwards; a parent that exists already is left as it is.
    static bool createPrivateDir(const QString& path);
    // Narrows an existing regular file of ours to owner-only; a link or somebody else's file is left alone.
    // True when the file is owner-only afterwards.
    static bool restrictToOwner(const QString& path);

    // A fresh name for the temporary file of a write of `path`, beside it: ".<file name>.<12 hex digits>.tmp".
    // Every writer of whole files names its temporaries so, and the sweeps of what a killed writer left know
    // them by it.
    static QString temporaryPathFor(const QString& path);
    // The file name that `name` (a bare file name) is a temporary of, by the rule of temporaryPathFor; empty
    // when it is no such temporary.
    static QString temporaryOwnerOf(const QString& name);
    // Removes what stands at `path` only when it is a regular file of ours: a link (its target untouched), a
    // folder or somebody else's file stays. True when such a file was removed.
    static bool removeIfOurs(const QString& path);

private:
    bool openExclusive(unsigned int mode = 0600);
    void setErrno(int error);
    bool syncFolderOf(const QString& path);

    QString m_path;
    int m_fd = -1;
    int m_errno = 0;
    bool m_created = false;
    bool m_kept = false;
    bool m_committed = false;
    QString m_error;
};
