"""The wallets.json file: reading and checking it, locking it, and replacing it atomically.

Layout: the header the wallet writes for an empty store ("format", "version", "created_at",
"updated_at", "default", "wallets") and, in "wallets", one object per account:
"wallet_id", "label", "address", "algorithm_id", "algorithm", "public_key_hex", "secret_key_hex",
"created_at". "default" holds the default account's "wallet_id" or null. Members this module does not
know are carried through unchanged.

The wallet opens the store with two bridge processes on its GUI thread, so a read costs one read of the
file and one pass of json's C scanner, and the json package itself (which pulls in re) is imported only to
word a syntax error. Listing never looks at a secret key beyond checking that it is hex.
"""

import binascii
import errno
import os
import stat

from solvane.common import BridgeError, now_iso
from solvane.errors import carries_secret, remember_secret

FORMAT = "solvane.wallets"
VERSION = 2
ALGORITHM_NAMES = {4097: "dilithium3", 4098: "sphincs_shake_128s"}
# Public-key length in bytes -> algorithm, for entries written by tools that leave out "algorithm_id".
_ALGORITHM_BY_KEY_LENGTH = {1952: 4097, 32: 4098}
# What an account shows to the wallet: the members public_view copies.
# The shortest secret key of the algorithms the wallet knows (SLH-DSA's 64 bytes), as hex.
_SHORTEST_KEY_HEX = 128
_PUBLIC_MEMBERS = ("wallet_id", "label", "address", "algorithm", "public_key_hex", "created_at")

STORE_PARSE = "Failed to parse wallet store"
SOURCE_PARSE = "The selected wallet file cannot be read"

# Members a parsed store carries for save() alone; never written.
# The entries it could not use, as (index, entry as read, reason).
SKIPPED = "\x00skipped"
# The file it was read from, links resolved once: the file save() replaces.
SOURCE = "\x00source"
# The bytes as read and the member names met twice at the top level, where the reader keeps only the
# last: save() keeps those bytes aside before the first rewrite would drop the others.
AS_READ = "\x00as read"

_NOTE_PREFIX = ".secret-export."
_NOTE_SUFFIX = ".note"


def is_hex(text):
    try:
        binascii.a2b_hex(text)  # in C; a store of a thousand keys is twelve million digits
    except ValueError:  # binascii.Error, and text that is not ASCII
        return False
    return True


class StoreLock:
    """flock on "<store>.lock": shared for readers, exclusive for writers, across bridge processes.

    The lock stands beside the store as named, also when the store is a link to a file elsewhere."""

    def __init__(self, store_path, exclusive):
        self.path = store_path + ".lock"
        self.exclusive = exclusive
        self.fd = None

    def __enter__(self):
        import fcntl

        try:
            self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        except OSError as exc:
            # A reader in a folder it may not write still gets a consistent file: writers rename.
            if not self.exclusive and exc.errno in (errno.EACCES, errno.EPERM, errno.EROFS):
                return self
            raise BridgeError("Cannot lock the wallet store.", "%s: %s" % (self.path, exc.strerror)) from None
        fcntl.flock(self.fd, fcntl.LOCK_EX if self.exclusive else fcntl.LOCK_SH)
        return self

    def __exit__(self, *exc):
        if self.fd is not None:
            os.close(self.fd)  # closing releases the lock
            self.fd = None


def _kind(mode):
    if stat.S_ISDIR(mode):
        return "a folder"
    if stat.S_ISFIFO(mode):
        return "a named pipe"
    if stat.S_ISSOCK(mode):
        return "a socket"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    return "not a file"


def read_bytes(path, missing_message, shown=None):
    """The whole file; anything but a regular file is refused at once, before a read could block. Messages
    name the file as `shown` (the path as the wallet named it, before its links were resolved)."""
    shown = shown or path
    try:
        # Without O_NONBLOCK, opening a named pipe would wait for a writer that may never come.
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK)
    except FileNotFoundError:
        raise BridgeError(missing_message % shown) from None
    except OSError as exc:
        try:
            mode = os.stat(path).st_mode  # a socket cannot even be opened
        except OSError:
            mode = stat.S_IFREG
        if not stat.S_ISREG(mode) and not stat.S_ISDIR(mode):
            raise BridgeError("%s is %s, not a regular file; the wallet reads wallet files only from regular "
                              "files." % (shown, _kind(mode))) from None
        raise BridgeError("Cannot read %s." % shown, exc.strerror or str(exc)) from None
    try:
        mode = os.fstat(fd).st_mode
        if stat.S_ISDIR(mode):
            raise BridgeError("%s is a folder, not a wallet file." % shown)
        if not stat.S_ISREG(mode):
            raise BridgeError("%s is %s, not a regular file; the wallet reads wallet files only from regular "
                              "files." % (shown, _kind(mode)))
        with open(fd, "rb", closefd=False) as handle:
            return handle.read()
    except OSError as exc:
        raise BridgeError("Cannot read %s." % shown, exc.strerror or str(exc)) from None
    finally:
        os.close(fd)


class _EntryFault(Exception):
    """Why one wallet entry cannot be used, as the end of a sentence ("has no secret_key_hex")."""


class _Member(tuple):
    """One (name, value) pair; ordered by its name alone, so that sorting keeps repeated names in their order."""

    def __lt__(self, other):
        return self[0] < other[0]


class _Members(dict):
    """An object that names a member more than once. It reads as the last of each, as JSON readers do, and
    keeps every member in its order, so that it is written back exactly as it was read."""

    def __init__(self, pairs):
        super().__init__(pairs)
        self.pairs = pairs

    def items(self):  # what json's encoders write an object from
        return [_Member(pair) for pair in self.pairs]

    def repeated(self):
        """The names given twice with different values; a name repeated with its own value loses nothing."""
        first, repeated = {}, []
        for name, value in self.pairs:
            if name not in first:
                first[name] = value
            elif not _same(first[name], value) and name not in repeated:
                repeated.append(name)
        return repeated


def _same(one, other):
    return type(one) is type(other) and one == other


def _object(pairs):
    members = dict(pairs)
    if len(members) == len(pairs):
        return members
    repeat = _Members(pairs)
    return repeat if repeat.repeated() else members


def _names(names):
    quoted = ['"%s"' % name[:80] for name in names]
    return quoted[0] if len(quoted) == 1 else "%s and %s" % (", ".join(quoted[:-1]), quoted[-1])


class _Decoding:
    # The attributes json's C scanner reads: strict strings, every object through _object, NaN and the
    # infinities read as json.loads reads them.
    strict = True
    object_hook = None
    object_pairs_hook = staticmethod(_object)
    parse_float = float
    parse_int = int
    parse_constant = staticmethod({"-Infinity": float("-inf"), "Infinity": float("inf"), "NaN": float("nan")}
                                  .__getitem__)
    memo = None


def _decode(text, parse_failure):
    try:
        import _json

        scan = _json.make_scanner(_Decoding())
        begin = len(text) - len(text.lstrip(" \t\n\r"))
        value, end = scan(text, begin)
        if not text[end:].strip(" \t\n\r"):
            return value
    except (ImportError, StopIteration, ValueError, SystemError):
        # Not JSON: json words the verdict below (the C scanner cannot raise its own error before the json
        # package is loaded, and says SystemError instead).
        pass
    except RecursionError:
        raise BridgeError("%s: the JSON nests deeper than the wallet can read." % parse_failure) from None
    import json

    try:
        return json.loads(text, object_pairs_hook=_object)
    except json.JSONDecodeError as exc:
        raise BridgeError("%s: invalid JSON at line %d column %d." % (parse_failure, exc.lineno, exc.colno),
                          exc.msg) from None
    except RecursionError:
        raise BridgeError("%s: the JSON nests deeper than the wallet can read." % parse_failure) from None
    except ValueError as exc:
        # A number too long to convert: the reader's own limit, not a syntax error, but unreadable all the same.
        raise BridgeError("%s: the JSON holds a value the wallet cannot read." % parse_failure, str(exc)) from None


def parse(raw, parse_failure=STORE_PARSE, skip_bad_entries=False):
    """Checks and normalises a store document; `parse_failure` starts every message about bad content.

    With `skip_bad_entries` an entry that cannot be used does not fail the whole document: it is left out of
    "wallets", kept as read under SKIPPED, and save() writes it back in its place, so one damaged entry
    hides no other account and is never lost. A member name met twice at the top level then reads as the
    last of them, and save() keeps the file as read aside before it first writes; without
    `skip_bad_entries` (a file to import) it fails the document.
    """
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise BridgeError("%s: the file is not UTF-8 text." % parse_failure) from None
    doc = _decode(text, parse_failure)
    if not isinstance(doc, dict):
        raise BridgeError("%s: the top level is not a JSON object." % parse_failure)
    repeated = None
    if isinstance(doc, _Members):
        repeated = doc.repeated()
        if not skip_bad_entries:
            raise BridgeError("%s: it names %s more than once." % (parse_failure, _names(repeated)))
        doc = dict(doc.pairs)
    version = doc.get("version")
    if isinstance(version, int) and not isinstance(version, bool) and version > VERSION:
        # Deliberately not a parse failure: the wallet would set a newer store aside and start afresh.
        raise BridgeError("This wallets.json was written by a newer wallet (store version %d); this wallet "
                          "reads store versions up to %d. Update the wallet to open it." % (version, VERSION))
    if "format" in doc and doc["format"] != FORMAT:
        import json

        raise BridgeError("Unsupported wallets.json format: %s." % json.dumps(doc["format"])[:80])
    wallets = doc.get("wallets")
    if not isinstance(wallets, list):
        raise BridgeError("%s: wallets must be a list." % parse_failure)
    created = doc.get("created_at") if isinstance(doc.get("created_at"), str) else ""
    usable, skipped = [], []
    for index, entry in enumerate(wallets):
        try:
            usable.append((index, _normalise(entry, created)))
        except _EntryFault as fault:
            if not skip_bad_entries:
                raise BridgeError("%s: wallet %d %s." % (parse_failure, index, fault)) from None
            _remember_secrets_of(entry)
            skipped.append((index, entry, str(fault)))
    # Only now, with every secret of the file known: an account that would show one in a reply would have
    # the whole reply withheld, and every other account with it.
    kept = []
    for index, entry in usable:
        if any(isinstance(entry.get(key), str) and carries_secret(entry[key]) for key in _PUBLIC_MEMBERS):
            if not skip_bad_entries:
                raise BridgeError("%s: wallet %d holds secret key material where only public values belong."
                                  % (parse_failure, index))
            skipped.append((index, wallets[index], "holds secret key material where only public values belong"))
        else:
            kept.append(entry)
    doc["wallets"] = kept
    if skipped:
        skipped.sort(key=lambda item: item[0])
        doc[SKIPPED] = skipped
    if repeated:
        doc[AS_READ] = (raw, repeated)
    if not isinstance(doc.get("default"), str):
        doc["default"] = None
    return doc


def _remember_secrets_of(entry):
    """A damaged entry's secret keys are still secrets: no reply or message may show them. Only what can be
    a key: a few stray digits remembered would have every reply that holds them withheld."""
    pairs = entry.pairs if isinstance(entry, _Members) else entry.items() if isinstance(entry, dict) else ()
    for name, value in pairs:
        if name == "secret_key_hex" and isinstance(value, str):
            value = value.strip()
            value = value[2:] if value[:2] in ("0x", "0X") else value
            if len(value) >= _SHORTEST_KEY_HEX and is_hex(value):
                remember_secret(value)


def _normalise(entry, store_created):
    if not isinstance(entry, dict):
        raise _EntryFault("is not an object")
    if isinstance(entry, _Members):
        # Which of the two is the account's is not for the wallet to guess.
        raise _EntryFault("names %s more than once" % _names(entry.repeated()))
    entry = dict(entry)
    for key in ("address", "public_key_hex", "secret_key_hex"):
        value = entry.get(key)
        if not isinstance(value, str) or not value.strip():
            raise _EntryFault("has no %s" % key)
    entry["address"] = entry["address"].strip()
    for key in ("public_key_hex", "secret_key_hex"):
        value = entry[key].strip()
        if value[:2] in ("0x", "0X"):
            value = value[2:]
        if not value:
            raise _EntryFault("has no %s" % key)
        if not is_hex(value):
            raise _EntryFault("has a %s that is not hex" % key)
        entry[key] = value
    # The public key goes out in every listing; the secret key is lower-cased when it is written.
    entry["public_key_hex"] = entry["public_key_hex"].lower()
    remember_secret(entry["secret_key_hex"])
    if not isinstance(entry.get("wallet_id"), str) or not entry["wallet_id"]:
        entry["wallet_id"] = entry["address"]
    alg_id = entry.get("algorithm_id")
    if isinstance(alg_id, bool) or not isinstance(alg_id, int):
        alg_id = _ALGORITHM_BY_KEY_LENGTH.get(len(entry["public_key_hex"]) // 2, 0)
        entry["algorithm_id"] = alg_id
    if alg_id in ALGORITHM_NAMES:
        entry["algorithm"] = ALGORITHM_NAMES[alg_id]
    elif not isinstance(entry.get("algorithm"), str):
        entry["algorithm"] = "unknown"
    if not isinstance(entry.get("label"), str):
        entry["label"] = ""
    if not isinstance(entry.get("created_at"), str):
        entry["created_at"] = store_created
    return entry


def resolve(path):
    """The file a store path stands for: its links resolved, once per operation."""
    return os.path.realpath(path)


def load(path):
    target = resolve(path)
    doc = parse(read_bytes(target, "Wallet store does not exist: %s", shown=path), skip_bad_entries=True)
    doc[SOURCE] = target
    return doc


def _shown(text):
    """Text from the store, for a message: left out when it would carry key material."""
    return None if carries_secret(text) else text


def describe_skipped(doc):
    """One line per entry the store could not use, naming it by its place, label and address."""
    lines = []
    for index, entry, reason in doc.get(SKIPPED, ()):
        name = "Wallet %d" % index
        if isinstance(entry, dict):
            label = entry.get("label")
            address = entry.get("address")
            if isinstance(label, str) and label.strip() and _shown(label):
                name += ' "%s"' % label.strip()[:80]
            if isinstance(address, str) and address.strip() and _shown(address):
                name += " (%s)" % address.strip()[:140]
        lines.append("%s %s." % (name, reason))
    return lines


def describe_read_in_part(doc, path):
    """The sentence on a store whose top level names a member twice, or None."""
    as_read = doc.get(AS_READ)
    if not as_read:
        return None
    base = os.path.basename(doc.get(SOURCE) or path)
    return ("It names %s more than once, and the wallet reads only the last of each: what the others hold is "
            "not shown. Before the wallet next changes the store, it keeps the file as it is now beside it, as "
            "%s.corrupt.<date and time>.bak." % (_names(as_read[1]), base))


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
            candidate = os.path.join(folder, "%s%s%s" % (_NOTE_PREFIX, os.urandom(6).hex(), _NOTE_SUFFIX))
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


def remove_noted_exports(folder):
    """Removes the temporary files that killed secret exports noted in `folder` and never renamed, while each
    is still ours: a regular file of this user, the very file noted when its inode is known."""
    try:
        names = [entry.name for entry in os.scandir(folder)
                 if entry.name.startswith(_NOTE_PREFIX) and entry.name.endswith(_NOTE_SUFFIX)]
    except OSError:
        return
    if names:
        _remove_noted(folder, names)


def _remove_noted(folder, names):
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


def public_view(entry, default_id):
    return {
        "wallet_id": entry["wallet_id"],
        "label": entry["label"],
        "address": entry["address"],
        "algorithm_id": entry["algorithm_id"],
        "algorithm": entry["algorithm"],
        "public_key_hex": entry["public_key_hex"],
        "created_at": entry["created_at"],
        "is_default": default_id is not None and entry["wallet_id"] == default_id,
    }


def find(doc, wallet_id):
    for entry in doc["wallets"]:
        if entry["wallet_id"] == wallet_id:
            return entry
    raise BridgeError("No wallet with id %s is in the wallet store." % wallet_id)


def find_by_address(doc, address):
    wanted = address.lower()
    for entry in doc["wallets"]:
        if entry["address"].lower() == wanted:
            return entry
    raise BridgeError("The address %s does not belong to a wallet in this store." % address)
