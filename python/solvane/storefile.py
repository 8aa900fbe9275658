"""The wallets.json file: reading, checking and locking it (storewrite writes it).

Layout: the header the wallet writes for an empty store ("format", "version", "created_at",
"updated_at", "default", "wallets") and, in "wallets", one object per account:
"wallet_id", "label", "address", "algorithm_id", "algorithm", "public_key_hex", "secret_key_hex",
"created_at". "default" holds the default account's "wallet_id" or null. Members this module does not
know are carried through unchanged.

The wallet opens the store with two bridge processes on its GUI thread, so a read costs one read of the
file and one pass of json's C scanner, and the json package itself (which pulls in re) is imported only to
word a syntax error. Listing never looks at a secret key beyond checking that it is hex, and the writing
half lives in storewrite, which a read never loads.
"""

import binascii
import errno
import os
import stat

from solvane.common import BridgeError
from solvane.errors import carries_secret, remember_secret

FORMAT = "solvane.wallets"
VERSION = 2
ALGORITHM_NAMES = {4097: "dilithium3", 4098: "sphincs_shake_128s"}
# Public-key length in bytes -> algorithm, for entries written by tools that leave out "algorithm_id".
_ALGORITHM_BY_KEY_LENGTH = {1952: 4097, 32: 4098}
# The shortest secret key of the algorithms the wallet knows (SLH-DSA's 64 bytes), as hex.
_SHORTEST_KEY_HEX = 128
# What an account shows to the wallet: the members public_view copies.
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

# The notes a secret export leaves in the data folder while it writes (see storewrite).
NOTE_PREFIX = ".secret-export."
NOTE_SUFFIX = ".note"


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


def _open_regular(path, missing_message, shown):
    """A descriptor of the file; anything but a regular file is refused at once, before a read could block."""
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
    except BaseException:
        os.close(fd)
        raise
    return fd


def read_bytes(path, missing_message, shown=None):
    """The whole file. Messages name it as `shown` (the path as the wallet named it, before its links were
    resolved)."""
    shown = shown or path
    fd = _open_regular(path, missing_message, shown)
    try:
        with open(fd, "rb", closefd=False) as handle:
            return handle.read()
    except OSError as exc:
        raise BridgeError("Cannot read %s." % shown, exc.strerror or str(exc)) from None
    finally:
        os.close(fd)


class _Mapped:
    """The whole file mapped with its pages read in at once: one call where a read into a new buffer takes
    a page fault per page, which for a store of a thousand accounts is most of the cost of listing it."""

    def __init__(self, path, missing_message, shown):
        import mmap

        fd = _open_regular(path, missing_message, shown)
        try:
            flags = mmap.MAP_PRIVATE | getattr(mmap, "MAP_POPULATE", 0)
            self.data = mmap.mmap(fd, 0, flags=flags, prot=mmap.PROT_READ)
        except (ValueError, OSError):  # an empty file, or a file system that cannot map: read it
            try:
                with open(fd, "rb", closefd=False) as handle:
                    self.data = handle.read()
            except OSError as exc:
                raise BridgeError("Cannot read %s." % shown, exc.strerror or str(exc)) from None
        finally:
            os.close(fd)

    def __enter__(self):
        return self.data

    def __exit__(self, *exc):
        if not isinstance(self.data, bytes):
            self.data.close()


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
    # The attributes json's C scanner reads: control characters allowed in strings (the wallet's own readers
    # take them, so refusing them would set a whole store aside for one damaged entry), every object through
    # _object, NaN and the infinities read as json.loads reads them.
    strict = False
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
        return json.loads(text, object_pairs_hook=_object, strict=False)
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
        text = str(raw, "utf-8")
    except UnicodeDecodeError:
        raise BridgeError("%s: the file is not UTF-8 text." % parse_failure) from None
    if text.startswith("\ufeff"):
        # The mark some editors put before UTF-8 text: the file is whole JSON behind it, not unreadable.
        text = text[1:]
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
        doc[AS_READ] = (bytes(raw), repeated)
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
    # Only what can be a key: a few digits remembered as a secret would have every sound account that happens
    # to hold them withheld as leaking it.
    if len(entry["secret_key_hex"]) >= _SHORTEST_KEY_HEX:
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
    with _Mapped(target, "Wallet store does not exist: %s", path) as raw:
        doc = parse(raw, skip_bad_entries=True)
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
    """Writes the document back over the file it was read from; see storewrite.save."""
    from solvane import storewrite

    storewrite.save(path, doc)


def atomic_write(path, data, note_folder=None):
    from solvane import storewrite

    storewrite.atomic_write(path, data, note_folder)


def dump(doc):
    from solvane import storewrite

    return storewrite.dump(doc)


def remove_stale_temporaries(path):
    from solvane import storewrite

    storewrite.remove_stale_temporaries(path)


def remove_noted_exports(folder):
    """Removes what killed secret exports noted in `folder` left behind (see storewrite); at every start, so
    the look costs one listing of the folder."""
    try:
        names = [entry.name for entry in os.scandir(folder)
                 if entry.name.startswith(NOTE_PREFIX) and entry.name.endswith(NOTE_SUFFIX)]
    except OSError:
        return
    if names:
        from solvane import storewrite

        storewrite.remove_noted(folder, names)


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
