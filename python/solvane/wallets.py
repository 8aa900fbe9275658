"""Store operations: create, import, rename, remove, default, algorithms and exports (opening and listing
are in opening)."""

import os

from solvane import storefile
from solvane.common import BridgeError, absolute_path_arg, invalid_text_position, label_arg, now_iso, text_arg, wallet_path
from solvane.opening import read as _read
from solvane.storefile import StoreLock

ALGORITHMS = (
    {"name": "dilithium3", "display_name": "Dilithium3 (ML-DSA-65)", "alg_id": 4097},
    {"name": "sphincs_shake_128s", "display_name": "SPHINCS+ SHAKE-128s (SLH-DSA, slow to sign)", "alg_id": 4098},
)
_ALGORITHM_IDS = {entry["name"]: entry["alg_id"] for entry in ALGORITHMS}


def _wallet_id(args):
    wallet_id = text_arg(args, "wallet_id", "The wallet id")
    if not wallet_id:
        raise BridgeError("The wallet id is missing.", '"wallet_id" is empty')
    return wallet_id


def supported_algorithms(args):
    return {"algorithms": [dict(entry) for entry in ALGORITHMS]}


def create_wallet(args):
    path = wallet_path(args)
    label = label_arg(args, required=False, default="")
    name = text_arg(args, "algorithm", "The algorithm", required=False, default="dilithium3")
    if name not in _ALGORITHM_IDS:
        raise BridgeError("Unknown signature algorithm: %s." % name,
                          "supported: %s" % ", ".join(sorted(_ALGORITHM_IDS)))
    alg_id = _ALGORITHM_IDS[name]
    if not os.path.isfile(path):
        raise BridgeError("Wallet store does not exist: %s" % path)
    from pq import address, signatures

    # Keys are made before the lock is taken: SLH-DSA key generation is slow and other bridges wait.
    public_key, secret_key = signatures.keygen(alg_id)
    entry = {
        "wallet_id": address.address_from_pubkey(public_key, alg_id),
        "label": label,
        "address": address.address_from_pubkey(public_key, alg_id),
        "algorithm_id": alg_id,
        "algorithm": storefile.ALGORITHM_NAMES[alg_id],
        "public_key_hex": public_key.hex(),
        "secret_key_hex": secret_key.hex(),
        "created_at": now_iso(),
    }
    with StoreLock(path, exclusive=True):
        doc = storefile.load(path)
        entry["wallet_id"] = _unique_id(entry, {e["wallet_id"] for e in doc["wallets"]})
        doc["wallets"].append(entry)
        storefile.save(path, doc)
    return {"wallet": storefile.public_view(entry, doc["default"])}


def _unique_id(entry, used):
    candidate = entry.get("wallet_id") or entry["address"]
    if candidate in used:
        candidate = entry["address"]
    suffix = 2
    base = candidate
    while candidate in used:
        candidate = "%s-%d" % (base, suffix)
        suffix += 1
    used.add(candidate)
    return candidate


def remove_wallet(args):
    path = wallet_path(args)
    wallet_id = _wallet_id(args)
    with StoreLock(path, exclusive=True):
        doc = storefile.load(path)
        entry = storefile.find(doc, wallet_id)
        doc["wallets"].remove(entry)
        if doc["default"] == wallet_id and not any(e["wallet_id"] == wallet_id for e in doc["wallets"]):
            doc["default"] = None
        storefile.save(path, doc)
    return {"wallet_id": wallet_id, "removed": True}


def rename_wallet(args):
    path = wallet_path(args)
    wallet_id = _wallet_id(args)
    label = label_arg(args, what="The new label")
    with StoreLock(path, exclusive=True):
        doc = storefile.load(path)
        entry = storefile.find(doc, wallet_id)
        entry["label"] = label
        storefile.save(path, doc)
    return {"wallet": storefile.public_view(entry, doc["default"])}


def set_default(args):
    path = wallet_path(args)
    wallet_id = _wallet_id(args)
    with StoreLock(path, exclusive=True):
        doc = storefile.load(path)
        entry = storefile.find(doc, wallet_id)
        doc["default"] = wallet_id
        storefile.save(path, doc)
    return {"wallet": storefile.public_view(entry, wallet_id)}


def export_public(args):
    doc = _read(args)
    entry = storefile.find(doc, _wallet_id(args))
    return {"wallet": storefile.public_view(entry, doc["default"])}


def export_secret(args):
    path = wallet_path(args)
    wallet_id = _wallet_id(args)
    destination = absolute_path_arg(args, "destination", "backup destination")
    if os.path.isdir(destination):
        raise BridgeError("The backup destination is a folder; choose a file name.", destination)
    if os.path.realpath(destination) in (os.path.realpath(path), os.path.realpath(path + ".lock")):
        raise BridgeError("The backup cannot be written over the wallet store itself; choose another file.",
                          destination)
    if not os.path.isdir(os.path.dirname(destination)):
        raise BridgeError("The folder of the backup destination does not exist.", destination)
    with StoreLock(path, exclusive=False):
        doc = storefile.load(path)
    entry = storefile.find(doc, wallet_id)
    stamp = now_iso()
    backup = {
        "format": storefile.FORMAT,
        "version": storefile.VERSION,
        "created_at": stamp,
        "updated_at": stamp,
        "default": None,
        "wallets": [entry],
    }
    # An export killed half-way leaves its temporary copy of the key in the user's folder, where no store
    # write ever looks: it is noted in the data folder while it exists, and the next export (to any file)
    # or the next start removes it; the next export to the same file also finds it by its name.
    storefile.remove_noted_exports(os.path.dirname(path))
    storefile.remove_stale_temporaries(destination)
    storefile.atomic_write(destination, storefile.dump(backup), note_folder=os.path.dirname(path))
    return {"wallet_id": wallet_id, "destination": destination}


def import_wallets(args):
    path = wallet_path(args)
    source = absolute_path_arg(args, "source_file", "file to import")
    mode = args.get("mode")
    if mode not in ("merge", "replace"):
        raise BridgeError('The import mode must be "merge" or "replace".', "mode: %r" % (mode,))
    incoming_doc = storefile.parse(storefile.read_bytes(source, "The file to import does not exist: %s"),
                                   storefile.SOURCE_PARSE)
    incoming, skipped = [], 0
    seen = set()
    for index, entry in enumerate(incoming_doc["wallets"]):
        _check_entry(entry, index)
        key = entry["address"].lower()
        if key in seen:
            skipped += 1
            continue
        seen.add(key)
        incoming.append(entry)

    backup_path = None
    with StoreLock(path, exclusive=True):
        doc = storefile.load(path)
        if mode == "replace":
            backup_path = _backup(path)
            used = set()
            for entry in incoming:
                entry["wallet_id"] = _unique_id(entry, used)
            source_default = incoming_doc["default"]
            doc["wallets"] = incoming
            # Replaced with the rest: the entries this wallet could not use, and all a member named twice
            # held, are in the copy made above.
            doc.pop(storefile.SKIPPED, None)
            doc.pop(storefile.AS_READ, None)
            doc["default"] = source_default if any(e["wallet_id"] == source_default for e in incoming) else None
            added = len(incoming)
        else:
            known = {e["address"].lower() for e in doc["wallets"]}
            used = {e["wallet_id"] for e in doc["wallets"]}
            added = 0
            for entry in incoming:
                if entry["address"].lower() in known:
                    skipped += 1
                    continue
                entry["wallet_id"] = _unique_id(entry, used)
                doc["wallets"].append(entry)
                added += 1
        try:
            storefile.save(path, doc)
        except BaseException as exc:
            # The store was left as it was, so its copy would only be one more file of keys nobody knows of.
            left = _discard_backup(backup_path)
            if left is None:
                raise
            note = "A copy of the previous store was left at %s; it holds its keys." % backup_path
            if isinstance(exc, BridgeError):
                raise BridgeError("%s %s" % (exc.message, note), "%s; %s" % (exc.details, left)) from None
            raise BridgeError("The import could not be written. %s" % note, "%s: %s" % (type(exc).__name__, exc))
    return {"mode": mode, "imported": added, "duplicates_skipped": skipped, "backup_path": backup_path,
            "wallet_count": len(doc["wallets"])}


def _discard_backup(backup_path):
    """None once no copy is left; otherwise why it could not be removed."""
    if backup_path is not None:
        try:
            os.unlink(backup_path)
        except FileNotFoundError:
            pass
        except OSError as exc:
            return "removing the copy: %s" % (exc.strerror or exc)
    return None


def _check_entry(entry, index):
    """An imported account must be usable: a well-formed address that belongs to its key pair."""
    import hashlib
    import json

    from pq.address import address_from_pubkey, is_valid_address

    where = "Wallet %d of the selected file" % index
    for key, value in entry.items():
        # All of it is written into the store, and text that cannot be written would block every later save.
        position = invalid_text_position(json.dumps([key, value], ensure_ascii=False))
        if position is not None:
            what = "a label" if key == "label" else "a member %s" % ascii(key)
            raise BridgeError("%s has %s that is not valid text." % (where, what),
                              "it holds half of a surrogate pair")
    if not is_valid_address(entry["address"]):
        raise BridgeError("%s has an invalid address." % where, entry["address"])
    alg_id = entry["algorithm_id"]
    public_key = bytes.fromhex(entry["public_key_hex"])
    secret_key = bytes.fromhex(entry["secret_key_hex"])
    if alg_id == 4097:
        matches = (len(public_key) == 1952 and len(secret_key) == 4032 and secret_key[:32] == public_key[:32]
                   and secret_key[64:128] == hashlib.shake_256(public_key).digest(64))
    elif alg_id == 4098:
        matches = len(public_key) == 32 and len(secret_key) == 64 and secret_key[32:] == public_key
    else:
        raise BridgeError("%s uses an unsupported signature algorithm." % where, "algorithm_id %r" % (alg_id,))
    if not matches:
        raise BridgeError("%s has a secret key that does not belong to its public key." % where,
                          entry["address"])
    if address_from_pubkey(public_key, alg_id) != entry["address"]:
        raise BridgeError("%s has an address that does not belong to its public key." % where, entry["address"])


def _backup(path):
    """Copies the store aside before it is replaced; the import stops if no copy can be made."""
    import time

    stamp = time.strftime("%Y-%m-%dT%H-%M-%SZ", time.gmtime())
    data = storefile.read_bytes(path, "Wallet store does not exist: %s")
    candidate = "%s.bak.%s" % (path, stamp)
    counter = 2
    while os.path.lexists(candidate):
        candidate = "%s.bak.%s-%d" % (path, stamp, counter)
        counter += 1
    storefile.atomic_write(candidate, data)
    return candidate
