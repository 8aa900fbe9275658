#pragma once

#include "wallet/WalletStoreLock.h"

#include <QByteArray>
#include <QString>

// Every step the desktop wallet takes on the wallets.json file itself, as opposed to its contents, which
// belong to the bridge: the empty store, setting an unreadable store aside, replacing the store with a new
// text, the backups taken before that, the copy an export makes, and the temporaries a writer killed half-way
// leaves. All of them write through PrivateFile, so a file of keys is owner-only from its first byte and a
// failed write leaves the old file as it was.
class WalletStoreFile
{
public:
    explicit WalletStoreFile(const QString& path);

    QString path() const { return m_path; }

    // What stands at the path (links followed) when it is not a regular file; empty when it is one, or when
    // nothing is there yet. Reading anything else could block for ever (a named pipe waits for a writer).
    QString nonRegularKind() const;

    // Writes the empty store (header, no wallets), owner-only, making the folder first. With `overwrite`
    // false an existing file is left as it is. On failure `error` holds the sentence to show.
    bool createEmpty(bool overwrite, QString& error) const;

    // Renames an unreadable store aside (never copies it, so every byte of its keys survives) and puts an
    // empty store in its place, under the bridge's exclusive lock. `backupPath` names the file set aside.
    bool setAsideUnreadable(QString& backupPath, QString& error) const;
    // The name an unreadable store is set aside under, beside `storeFile`.
    static QString setAsidePathFor(const QString& storeFile);

    // Replaces the store with `text` in one step through the whole-file writer, beside the file a linked store
    // points to (the link stays); `replaced` (may be null) tells whether the new file took the store's name,
    // since a failed folder sync comes after that. The file ends owner-only.
    bool replaceWith(const QByteArray& text, QString& error, bool* replaced) const;
    // Copies the store whole to `backupPath`, which must not exist: written under a temporary name, then
    // linked into place, so no half copy ever carries the backup's name.
    bool backUpTo(const QString& backupPath) const;
    // Reads the whole store under the bridge's shared lock.
    bool readShared(QByteArray& bytes, QString& error) const;
    // Writes `bytes` owner-only to `destination` through the whole-file writer, beside the file a link there
    // points to (the link stays), over whatever was there.
    static bool copyOut(QByteArray bytes, const QString& destination);

    // Removes the temporaries that the store's writers give their files beside it, left by a writer killed
    // half-way (only regular files of ours): beside the file the store stands for and, when the store is a
    // link, beside the link too. The caller holds the store's exclusive lock.
    void removeStaleTemporaries() const;
    // The same under the store's exclusive lock, taken here; false, with nothing removed, when the lock is not
    // had within `lockTimeoutMs` (a writer is at work, and its temporary is no leftover).
    bool sweepStaleTemporaries(int lockTimeoutMs = WalletStoreLock::kDefaultTimeoutMs) const;

    // The file a store path stands for, its links resolved once, as the bridge resolves them: where the
    // store's writes, backups and folder syncs go, so that a linked store stays a link.
    static QString resolvedPath(const QString& path);
    static QString backupTempPathFor(const QString& backupPath);
    // Whether two names are one file: by canonical path or by device and inode.
    static bool isSameFile(const QString& a, const QString& b);
    // Gives the file (a link followed) owner read and write only.
    static bool setOwnerOnly(const QString& path);

private:
    static void removeStaleTemporariesBeside(const QString& path);

    QString m_path;
};
