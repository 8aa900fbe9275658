"""Writing the wallets.json file: atomically beside the file it stands for, with what a rewrite would drop
kept aside first, and the secret export's temporary file noted while it exists.

Loaded by writing operations only; reading the store (storefile) never needs it.
"""

import errno
import os
import stat

from solvane.common import BridgeError, now_iso
from solvane.storefile import AS_READ, FORMAT, NOTE_PREFIX, NOTE_SUFFIX, SKIPPED, SOURCE, VERSION, resolve


def save(path, doc):
    """Callers hold the store's exclusive lock, so no other writer of the store is half-way through."""
    target = doc.pop(SOURCE, None) or resolve(path)
    as_read = doc.pop(AS_READ, None)
    skipped = doc.pop(SKIPPED, ())
    remove_stale_temporaries(target)
    if as_read:
        keep_aside(target, as_read[0])
    wallets = list(doc["wallets"])
    for entry in wallets:
        entry["secret_key_hex"] = entry["secret_key_hex"].lower()
    # Entries this wallet could not use go back as they were read, each at its old place.
    for index, entry, _reason in skipped:
        wallets.insert(min(index, len(wallets)), entry)
    doc = dict(doc, wallets=wallets)
    doc["format"] = FORMAT
    doc["version"] = VERSION
    stamp = now_iso()
    if not isinstance(doc.get("created_at"), str):
        doc["created_at"] = stamp
    doc["updated_at"] = stamp
    atomic_write(target, dump(doc))


def keep_aside(path, data):
    """Writes `data` beside the store as "<name>.corrupt.<time>.bak", never over an existing file."""
    import time

    directory = os.path.dirname(path) or "."
    base = os.path.basename(path)
    now = time.time()
    stamp = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(now))
    names = ["%s.corrupt.%s.bak" % (base, stamp), "%s.corrupt.%s-%03d.bak" % (base, stamp, int(now * 1000) % 1000)]
    tmp = _write_temporary(directory, base, data)
    try:
        for name in names:
            try:
                os.link(tmp, os.path.join(directory, name))  # a link, unlike a rename, never replaces a file
            except FileExistsError:
                continue
            _sync_folder(directory)
            return os.path.join(directory, name)
        raise BridgeError("Failed to keep a copy of %s before writing it: %s is taken." % (path, names[-1]))
    except OSError as exc:
        raise BridgeError("Failed to keep a copy of %s before writing it." % path, exc.strerror or str(exc)) from None
    finally:
        try:
            os.unlink(tmp)
        except OSError:
            pass


def _temporary_pattern(base):
    import re

    # The names atomic_write gives the store's and its backups' temporary files, and the one the wallet's
    # File-menu import writes beside wallets.json (it holds the same lock while it writes).
    own = r"\.%s(?:\.bak\.[0-9A-Za-z-]+)?\.[0-9a-f]{12}\.tmp" % re.escape(base)
    if base == "wallets.json":
        own += r"|\.wallets\.json\.tmp"
    return re.compile(own)


def remove_stale_temporaries(path):
    """Removes what a writer killed half-way left beside the store: full copies of its keys.

    Only regular files of ours under one of our own temporary names; a link, a folder or someone else's
    file is left where it is.
    """
    directory = os.path.dirname(path) or "."
    pattern = _temporary_pattern(os.path.basename(path))
    try:
        entries = list(os.scandir(directory))
    except OSError:
        return
    for entry in entries:
        if not pattern.fullmatch(entry.name):
            continue
        try:
            info = entry.stat(follow_symlinks=False)
            if stat.S_ISREG(info.st_mode) and info.st_uid == os.geteuid():
                os.unlink(entry.path)
        except OSError:
            pass


def dump(doc):
    import json

    try:
        return (json.dumps(doc, indent=4, sort_keys=True, ensure_ascii=False) + "\n").encode("utf-8")
    except UnicodeEncodeError:
        # Half of a surrogate pair already in the store (from another writer) has no UTF-8 form; escaped, it
        # reads back as it was, and one such label no longer blocks every write of the store.
        return (json.dumps(doc, indent=4, sort_keys=True, ensure_ascii=True) + "\n").encode("ascii")


def _sync_folder(directory):
    dir_fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(dir_fd)
    finally:
        os.close(dir_fd)


class _ExportNote:
    """A note in the data folder naming the temporary file a secret export is writing, held locked while it
    writes: an export killed before its rename leaves the whole secret key in that file, in the user's
    folder, where no store write ever looks, and the note lets the next start or export remove it."""

    def __init__(self, folder):
        import fcntl

        self.fd = self.path = None
        for _ in range(16):
            candidate = os.path.join(folder, "%s%s%s" % (NOTE_PREFIX, os.urandom(6).hex(), NOTE_SUFFIX))
            try:
                self.fd = os.open(candidate, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC | os.O_NOFOLLOW, 0o600)
            except FileExistsError:
                continue
            self.path = candidate
            break
        if self.fd is None:
            raise OSError(errno.EEXIST, "no free name for the export's note")
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def write(self, temporary, info=None):
        import json

        note = {"temporary": temporary}
        if info is not None:
            note.update(device=info.st_dev, inode=info.st_ino)
        data = json.dumps(note).encode("ascii")
        # Written over the old note in one write, never emptied first: a kill at any moment leaves a whole note.
        os.pwrite(self.fd, data, 0)
        os.ftruncate(self.fd, len(data))
        os.fsync(self.fd)

    def remove(self):
        if self.fd is not None:
            try:
                os.unlink(self.path)
            except OSError:
                pass
            os.close(self.fd)  # after the unlink: a cleaner that waits for the lock finds no note
            self.fd = None


def remove_noted(folder, names):
    """Removes the temporary files that killed secret exports noted in `folder` (the notes `names`) and never
    renamed, while each is still ours: a regular file of this user, the very file noted when its inode is
    known."""
    import fcntl
    import json

    for name in names:
        path = os.path.join(folder, name)
        try:
            fd = os.open(path, os.O_RDWR | os.O_CLOEXEC | os.O_NOFOLLOW | os.O_NONBLOCK)
        except OSError:
            continue
        try:
            info = os.fstat(fd)
            if not stat.S_ISREG(info.st_mode) or info.st_uid != os.geteuid():
                continue
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                continue  # an export that is still running holds it
            if os.fstat(fd).st_nlink == 0:
                continue  # its export finished while this waited
            try:
                note = json.loads(os.pread(fd, 1 << 16, 0) or b"{}")
            except ValueError:
                note = {}
            temporary = note.get("temporary") if isinstance(note, dict) else None
            if isinstance(temporary, str) and _is_export_temporary(temporary):
                try:
                    left = os.lstat(temporary)
                    same = "inode" not in note or (left.st_dev, left.st_ino) == (note.get("device"), note.get("inode"))
                    if stat.S_ISREG(left.st_mode) and left.st_uid == os.geteuid() and same:
                        os.unlink(temporary)
                except OSError:
                    pass
            os.unlink(path)
        except OSError:
            pass
        finally:
            os.close(fd)


def _is_export_temporary(path):
    # Only names atomic_write gives: a note that was tampered with removes nothing else.
    name = os.path.basename(path)
    token = name[-16:-4]
    return (os.path.isabs(path) and name.startswith(".") and name.endswith(".tmp") and len(name) > 18
            and name[-17] == "." and len(token) == 12 and all(c in "0123456789abcdef" for c in token))


def _write_temporary(directory, base, data, note=None):
    """A new file of ours beside the target, written and synced; returns its path."""
    fd = tmp = None
    try:
        for _ in range(16):
            candidate = os.path.join(directory, ".%s.%s.tmp" % (base, os.urandom(6).hex()))
            if os.path.lexists(candidate):
                continue
            if note is not None:
                note.write(candidate)  # noted before it exists, so that a kill at any moment leaves it noted
            try:
                fd = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
            except FileExistsError:
                continue
            # Only a file this call made is ever removed again; a taken name belongs to someone else.
            tmp = candidate
            break
        if fd is None:
            raise OSError(errno.EEXIST, "no free temporary file name")
        if note is not None:
            note.write(tmp, os.fstat(fd))
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fchmod(fd, 0o600)
        os.fsync(fd)
        os.close(fd)
        fd = None
        done, tmp = tmp, None
        return done
    finally:
        if fd is not None:
            os.close(fd)
        if tmp is not None:
            try:
                os.unlink(tmp)
            except OSError:
                pass


def atomic_write(path, data, note_folder=None):
    """Temporary file beside the target, fsync, rename over it, fsync the folder; always mode 0600.

    With `note_folder`, the temporary file's name is noted there while it exists (see _ExportNote)."""
    directory = os.path.dirname(path) or "."
    base = os.path.basename(path)
    note = tmp = None
    try:
        if note_folder is not None:
            try:
                note = _ExportNote(note_folder)
            except OSError as exc:
                raise BridgeError("Cannot note the export in the data folder %s." % note_folder,
                                  exc.strerror or str(exc)) from None
        tmp = _write_temporary(directory, base, data, note)
        os.replace(tmp, path)
        tmp = None
        _sync_folder(directory)
    except OSError as exc:
        raise BridgeError("Failed to write %s." % path, exc.strerror or str(exc)) from None
    finally:
        if tmp is not None:
            try:
                os.unlink(tmp)
            except OSError:
                pass
        if note is not None:
            note.remove()
