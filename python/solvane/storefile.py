"""The wallets.json file: reading and checking it, locking it, and replacing it atomically.

Layout: the header the wallet writes for an empty store ("format", "version", "created_at",
"updated_at", "default", "wallets") and, in "wallets", one object per account:
"wallet_id", "label", "address", "algorithm_id", "algorithm", "public_key_hex", "secret_key_hex",
"created_at". "default" holds the default account's "wallet_id" or null. Members this module does not
know are carried through unchanged.
"""

import errno
import fcntl
import json
import os
import re
import stat

from solvane.common import BridgeError, now_iso
from solvane.errors import remember_secret

FORMAT = "solvane.wallets"
VERSION = 2
ALGORITHM_NAMES = {4097: "dilithium3", 4098: "sphincs_shake_128s"}
# Public-key length in bytes -> algorithm, for entries written by tools that leave out "algorithm_id".
_ALGORITHM_BY_KEY_LENGTH = {1952: 4097, 32: 4098}
_HEX_TEXT = "0123456789abcdef"

STORE_PARSE = "Failed to parse wallet store"
SOURCE_PARSE = "The selected wallet file cannot be read"


def is_hex(text):
    # strip() runs in C over the whole text; a store of a thousand keys is twelve million digits.
    return len(text) % 2 == 0 and not text.strip(_HEX_TEXT)


class StoreLock:
    """flock on "<store>.lock": shared for readers, exclusive for writers, across bridge processes."""

    def __init__(self, store_path, exclusive):
        self.path = store_path + ".lock"
        self.exclusive = exclusive
        self.fd = None

    def __enter__(self):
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


def read_bytes(path, missing_message):
    try:
        with open(path, "rb") as handle:
            return handle.read()
    except FileNotFoundError:
        raise BridgeError(missing_message % path) from None
    except IsADirectoryError:
        raise BridgeError("%s is a folder, not a wallet file." % path) from None
    except OSError as exc:
        raise BridgeError("Cannot read %s." % path, exc.strerror or str(exc)) from None


# Where a parsed store keeps the entries it could not use, as (index, entry as read, reason); never written.
SKIPPED = "\x00skipped"


class _EntryFault(Exception):
    """Why one wallet entry cannot be used, as the end of a sentence ("has no secret_key_hex")."""


def parse(raw, parse_failure=STORE_PARSE, skip_bad_entries=False):
    """Checks and normalises a store document; `parse_failure` starts every message about bad content.

    With `skip_bad_entries` an entry that cannot be used does not fail the whole document: it is left out of
    "wallets", kept as read under SKIPPED, and save() writes it back in its place, so one damaged entry
    hides no other account and is never lost.
    """
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise BridgeError("%s: the file is not UTF-8 text." % parse_failure) from None
    try:
        doc = json.loads(text)
    except json.JSONDecodeError as exc:
        raise BridgeError("%s: invalid JSON at line %d column %d." % (parse_failure, exc.lineno, exc.colno),
                          exc.msg) from None
    except RecursionError:
        raise BridgeError("%s: the JSON nests deeper than the wallet can read." % parse_failure) from None
    except ValueError as exc:
        # A number too long to convert: the reader's own limit, not a syntax error, but unreadable all the same.
        raise BridgeError("%s: the JSON holds a value the wallet cannot read." % parse_failure, str(exc)) from None
    if not isinstance(doc, dict):
        raise BridgeError("%s: the top level is not a JSON object." % parse_failure)
    version = doc.get("version")
    if isinstance(version, int) and not isinstance(version, bool) and version > VERSION:
        # Deliberately not a parse failure: the wallet would set a newer store aside and start afresh.
        raise BridgeError("This wallets.json was written by a newer wallet (store version %d); this wallet "
                          "reads store versions up to %d. Update the wallet to open it." % (version, VERSION))
    if "format" in doc and doc["format"] != FORMAT:
        raise BridgeError("Unsupported wallets.json format: %s." % json.dumps(doc["format"])[:80])
    wallets = doc.get("wallets")
    if not isinstance(wallets, list):
        raise BridgeError("%s: wallets must be a list." % parse_failure)
    created = doc.get("created_at") if isinstance(doc.get("created_at"), str) else ""
    usable, skipped = [], []
    for index, entry in enumerate(wallets):
        try:
            usable.append(_normalise(entry, created))
        except _EntryFault as fault:
            if not skip_bad_entries:
                raise BridgeError("%s: wallet %d %s." % (parse_failure, index, fault)) from None
            skipped.append((index, entry, str(fault)))
    doc["wallets"] = usable
    if skipped:
        doc[SKIPPED] = skipped
    if not isinstance(doc.get("default"), str):
        doc["default"] = None
    return doc


def _normalise(entry, store_created):
    if not isinstance(entry, dict):
        raise _EntryFault("is not an object")
    entry = dict(entry)
    for key in ("address", "public_key_hex", "secret_key_hex"):
        value = entry.get(key)
        if not isinstance(value, str) or not value.strip():
            raise _EntryFault("has no %s" % key)
    entry["address"] = entry["address"].strip()
    for key in ("public_key_hex", "secret_key_hex"):
        value = entry[key].strip().lower()
        if value.startswith("0x"):
            value = value[2:]
        if not is_hex(value):
            raise _EntryFault("has a %s that is not hex" % key)
        entry[key] = value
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


def load(path):
    return parse(read_bytes(path, "Wallet store does not exist: %s"), skip_bad_entries=True)


def describe_skipped(doc):
    """One line per entry the store could not use, naming it by its place, label and address."""
    lines = []
    for index, entry, reason in doc.get(SKIPPED, ()):
        name = "Wallet %d" % index
        if isinstance(entry, dict):
            label = entry.get("label")
            address = entry.get("address")
            if isinstance(label, str) and label.strip():
                name += ' "%s"' % label.strip()[:80]
            if isinstance(address, str) and address.strip():
                name += " (%s)" % address.strip()[:140]
        lines.append("%s %s." % (name, reason))
    return lines


def save(path, doc):
    """Callers hold the store's exclusive lock, so no other writer of the store is half-way through."""
    remove_stale_temporaries(path)
    skipped = doc.pop(SKIPPED, ())
    if skipped:
        # Entries this wallet could not use go back as they were read, each at its old place.
        wallets = list(doc["wallets"])
        for index, entry, _reason in skipped:
            wallets.insert(min(index, len(wallets)), entry)
        doc = dict(doc, wallets=wallets)
    doc["format"] = FORMAT
    doc["version"] = VERSION
    stamp = now_iso()
    if not isinstance(doc.get("created_at"), str):
        doc["created_at"] = stamp
    doc["updated_at"] = stamp
    atomic_write(path, dump(doc))


def _temporary_pattern(base):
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
    try:
        return (json.dumps(doc, indent=4, sort_keys=True, ensure_ascii=False) + "\n").encode("utf-8")
    except UnicodeEncodeError:
        # Half of a surrogate pair already in the store (from another writer) has no UTF-8 form; escaped, it
        # reads back as it was, and one such label no longer blocks every write of the store.
        return (json.dumps(doc, indent=4, sort_keys=True, ensure_ascii=True) + "\n").encode("ascii")


def atomic_write(path, data):
    """Temporary file beside the target, fsync, rename over it, fsync the folder; always mode 0600."""
    directory = os.path.dirname(path) or "."
    base = os.path.basename(path)
    fd = tmp = None
    try:
        for _ in range(16):
            candidate = os.path.join(directory, ".%s.%s.tmp" % (base, os.urandom(6).hex()))
            try:
                fd = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
            except FileExistsError:
                continue
            # Only a file this call made is ever removed again; a taken name belongs to someone else.
            tmp = candidate
            break
        if fd is None:
            raise OSError(errno.EEXIST, "no free temporary file name")
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fchmod(fd, 0o600)
        os.fsync(fd)
        os.close(fd)
        fd = None
        os.replace(tmp, path)
        tmp = None
        dir_fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            os.fsync(dir_fd)
        finally:
            os.close(dir_fd)
    except OSError as exc:
        raise BridgeError("Failed to write %s." % path, exc.strerror or str(exc)) from None
    finally:
        if fd is not None:
            os.close(fd)
        if tmp is not None:
            try:
                os.unlink(tmp)
            except OSError:
                pass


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
