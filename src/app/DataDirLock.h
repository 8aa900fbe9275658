#pragma once

#include <QString>

// Keeps a second wallet process off a data directory that one is already using: two of them would each
// rewrite the address book and the database over the other's changes. An exclusive flock(2) on a file of
// ours in the directory, held for the life of the object; the kernel drops it when the process ends, however
// it ends, so a lock file left by a crashed wallet is simply taken over.
class DataDirLock
{
public:
    enum class State { Locked, HeldElsewhere, Failed };

    explicit DataDirLock(const QString& dataDir);
    ~DataDirLock();

    DataDirLock(const DataDirLock&) = delete;
    DataDirLock& operator=(const DataDirLock&) = delete;

    State state() const { return m_state; }
    // Why the lock could not be taken, when it failed for another reason than another holder.
    QString errorString() const { return m_error; }

    static QString lockFilePath(const QString& dataDir);

private:
    int m_fd = -1;
    State m_state = State::Failed;
    QString m_error;
};
