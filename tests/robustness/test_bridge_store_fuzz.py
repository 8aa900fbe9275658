"""Damaged wallet stores read by the wallet bridge, operation by operation, in the bridge's own process.

Every case writes one mutated wallets.json and runs the bridge's request handler on it, as the wallet's
runner would: the reply is always of the protocol's shape, a failure reads as one plain sentence (no
traceback, no exception name), a store the bridge cannot read fails with a phrase that starts the wallet's
recovery, the file changes only when a writing operation says it succeeded, and no secret key the file held
(in any object, under a name given twice or not) is gone from the store and the copy kept beside it.
"""

import json
import os
import pathlib
import random
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import fuzzing  # noqa: E402

from solvane import qt_wallet_bridge  # noqa: E402

RECOVERY_PHRASES = ("failed to parse wallet store", "failed to parse wallet file", "invalid json",
                    "unsupported wallets.json", "wallets must be a list")
# Deliberately no recovery: setting a newer wallet's store aside would hide its accounts from it.
NEWER_STORE = "This wallets.json was written by a newer wallet"
# SLH-DSA pairs in the shape the import checks (the secret key ends in the public key), made without the
# slow key generation: the import reads them, nothing signs with them.
PUBLIC_KEYS = [bytes([0xa0 + i]) * 32 for i in range(3)]
SECRET_KEYS = [bytes([0x5e, 0xc0 + i]) * 16 + pk for i, pk in enumerate(PUBLIC_KEYS)]
# Deliberately internal: the bridge's answer to an exception it did not expect.
INTERNAL_FAILURE = "The wallet bridge failed while running"
OPERATIONS = [
    ("init_store", {}, False),
    ("list_wallets", {}, False),
    ("export_public", {"wallet_id": "w-1"}, False),
    ("rename_wallet", {"wallet_id": "w-1", "label": "Renamed"}, True),
    ("set_default", {"wallet_id": "w-0"}, True),
]


def entry(i, public_key, secret_key):
    from pq.address import address_from_pubkey

    return {"address": address_from_pubkey(public_key, 4098), "algorithm": "sphincs_shake_128s",
            "algorithm_id": 4098, "created_at": "2026-01-0%dT10:00:00Z" % (i + 1), "label": "Account %d" % i,
            "public_key_hex": public_key.hex(), "secret_key_hex": secret_key.hex(), "wallet_id": "w-%d" % i}


def base_store():
    doc = {"created_at": "2026-01-01T09:00:00Z", "default": "w-0", "format": "solvane.wallets",
           "updated_at": "2026-01-01T09:00:00Z", "version": 2,
           "wallets": [entry(i, PUBLIC_KEYS[i], SECRET_KEYS[i]) for i in range(2)]}
    return (json.dumps(doc, indent=4, sort_keys=True) + "\n").encode()


def import_source():
    """One account the store holds and one it does not."""
    doc = json.loads(base_store())
    doc["wallets"] = doc["wallets"][1:2] + [entry(2, PUBLIC_KEYS[2], SECRET_KEYS[2])]
    return (json.dumps(doc, indent=4, sort_keys=True) + "\n").encode()


def reply_message(reply):
    error = reply.get("error") if isinstance(reply, dict) else None
    message = error.get("message") if isinstance(error, dict) else None
    return message if isinstance(message, str) else ""


def secrets_held(data):
    """Every secret_key_hex value of a JSON text, as the bridge writes it back; None when it does not parse."""
    found = set()

    def collect(pairs):
        for name, value in pairs:
            if name == "secret_key_hex" and isinstance(value, str):
                value = value.strip().lower()
                found.add(value[2:] if value.startswith("0x") else value)
        return dict(pairs)

    try:
        json.loads(data.decode("utf-8"), object_pairs_hook=collect)
    except (ValueError, RecursionError):
        return None
    return found


class _Object(list):
    """A JSON object as its members in order, so that a name can stand in it twice."""


def write_json(value):
    if isinstance(value, _Object):
        return "{%s}" % ", ".join("%s: %s" % (json.dumps(name), write_json(item)) for name, item in value)
    if isinstance(value, list):
        return "[%s]" % ", ".join(write_json(item) for item in value)
    return json.dumps(value)


def repeat_a_member(document, rng):
    """The document's text with one member of the top level or of an entry named a second time; and whether
    the top level, or an entry, now names a member twice with two values."""
    document = json.loads(write_json(document), object_pairs_hook=_Object)
    entries = [value for name, value in document if name == "wallets"][0]
    top_level = rng.random() < 0.4
    holder = document if top_level else rng.choice(entries)
    at = rng.randrange(len(holder))
    if rng.random() < 0.5:  # half of the time the member that holds the keys
        at = [key for key, _ in holder].index("wallets" if top_level else "secret_key_hex")
    name, value = holder[at]
    others = [item for entry in entries if entry is not holder for key, item in entry if key == name]
    choice = rng.random()
    if choice < 0.3:
        second = value
    elif choice < 0.7 and others:
        second = rng.choice(others)
    elif choice < 0.7 and top_level and name == "wallets":
        second = [entry for entry in reversed(value)]  # the same accounts in another order
    else:
        second = rng.choice(["", None, 7, "zz", [], {}, "00" * 64, " ", True])
    holder.insert(at + rng.choice((0, 1)), (name, second))
    # A name repeated with its own value holds nothing more; only a different value makes a file read in part.
    differs = write_json(second) != write_json(value)
    return (write_json(document) + "\n").encode(), top_level and differs, not top_level and differs


def note_keys():
    for public_key, secret_key in zip(PUBLIC_KEYS, SECRET_KEYS):
        fuzzing.note_secret("key", secret_key)
        fuzzing.note_secret("public", public_key)


class BridgeStoreFuzz(unittest.TestCase):
    def test_sound_store_answers_every_operation(self):
        # Without this, operations that never reach the reader would pass every case.
        with tempfile.TemporaryDirectory() as scratch:
            store = pathlib.Path(scratch) / "wallets.json"
            for op, args, _ in OPERATIONS:
                store.write_bytes(base_store())
                reply = qt_wallet_bridge.handle(json.dumps({"op": op, "args": dict(args, wallet_file=str(store))})
                                                .encode())
                self.assertTrue(reply["ok"], (op, reply))
            source = pathlib.Path(scratch) / "import.json"
            source.write_bytes(import_source())
            for mode in ("merge", "replace"):
                store.write_bytes(base_store())
                reply = qt_wallet_bridge.handle(json.dumps({"op": "import_wallets", "args": {
                    "wallet_file": str(store), "source_file": str(source), "mode": mode}}).encode())
                self.assertTrue(reply["ok"], (mode, reply))

    def test_damaged_stores(self):
        note_keys()
        run = fuzzing.Run("wallet store: bridge reader", short_cases=1000, long_cases=10000)
        base = base_store()
        run.count("files_lost", 0)
        run.count("internal_failures", 0)
        run.count("keys_lost", 0)
        run.count("copies_kept", 0)
        with tempfile.TemporaryDirectory() as scratch:
            store = pathlib.Path(scratch) / "wallets.json"
            for number, data in fuzzing.mutations(base, "json", run.numbers, scratch):
                op, args, writes = OPERATIONS[number % len(OPERATIONS)]
                run.begin(number)
                try:
                    problem, message = self.one_case(store, data, op, args, writes)
                    lost, copies = self.keys_lost(store, data)
                    run.count("keys_lost", lost)
                    run.count("copies_kept", copies)
                    if lost and not problem:
                        problem = "%d secret keys of the file are neither in the store nor in a copy" % lost
                except fuzzing.CaseTimeout as exc:
                    problem, message = str(exc), ""
                finally:
                    run.end()
                # Plain, but no reason given: a store holding text the bridge cannot write back (half of
                # a surrogate pair) reads, and then every write of it fails so.
                if message.startswith(INTERNAL_FAILURE):
                    run.count("internal_failures")
                if problem:
                    run.fail(number, "%s: %s" % (op, problem))
                    if "changed" in problem or "gone" in problem:
                        run.count("files_lost")
        run.finish()
        self.assertEqual(run.failures, [], run.report())

    def test_damaged_imports(self):
        """A damaged wallets.json imported from the accounts screen: the store changes only when the import
        says it succeeded, keeps every account on a merge, is backed up on a replace, and a failure leaves
        no file behind that it does not name."""
        note_keys()
        run = fuzzing.Run("wallets.json import: bridge", short_cases=600, long_cases=10000)
        run.count("files_lost", 0)
        sound = base_store()
        source_base = import_source()
        old_addresses = {w["address"].lower() for w in json.loads(sound)["wallets"]}
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch) / "data"
            folder.mkdir()
            store = folder / "wallets.json"
            source = pathlib.Path(scratch) / "import.json"
            for number, data in fuzzing.mutations(source_base, "json", run.numbers, scratch):
                mode = ("merge", "replace")[number % 2]
                run.begin(number)
                try:
                    for leftover in folder.iterdir():
                        leftover.unlink()
                    store.write_bytes(sound)
                    source.write_bytes(data)
                    reply = qt_wallet_bridge.handle(json.dumps({"op": "import_wallets", "args": {
                        "wallet_file": str(store), "source_file": str(source), "mode": mode}}).encode())
                    reply = json.loads(qt_wallet_bridge._dumps(reply))
                    problem, lost = self.judge_import(reply, store, source, data, sound, old_addresses, mode)
                except fuzzing.CaseTimeout as exc:
                    problem, lost, reply = str(exc), False, None
                finally:
                    run.end()
                if problem:
                    run.fail(number, "%s: %s" % (mode, problem))
                if lost:
                    run.count("files_lost")
                if reply_message(reply).startswith(INTERNAL_FAILURE):
                    run.count("internal_failures")
        run.finish()
        self.assertEqual(run.failures, [], run.report())

    def test_members_named_twice(self):
        """A sound store with one member named a second time (before or after the first, at the top level or in
        an entry, with the same value, another account's value or junk), read and written by each operation,
        half of the time through a link: no secret key is ever gone from the file and its kept copy, a copy
        is kept only by a write that drops something, and the link stays a link."""
        note_keys()
        run = fuzzing.Run("wallet store: members named twice", short_cases=300, long_cases=10000)
        for figure in ("keys_lost", "copies_kept", "entries_skipped", "linked_cases"):
            run.count(figure, 0)
        base = json.loads(base_store(), object_pairs_hook=_Object)
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch) / "data"
            elsewhere = pathlib.Path(scratch) / "elsewhere"
            for number in run.numbers:
                rng = random.Random(fuzzing.seed() * 1000003 + number)
                data, top_level, in_entry = repeat_a_member(base, rng)
                op, args, writes = OPERATIONS[number % len(OPERATIONS)]
                linked = rng.random() < 0.5
                run.begin(number)
                try:
                    problem, figures = self.repeated_case(folder, elsewhere, data, (top_level, in_entry), op, args,
                                                          writes, linked)
                except fuzzing.CaseTimeout as exc:
                    problem, figures = str(exc), {}
                finally:
                    run.end()
                for figure, amount in figures.items():
                    run.count(figure, amount)
                if problem:
                    run.fail(number, "%s%s: %s" % (op, " through a link" if linked else "", problem))
        run.finish()
        self.assertEqual(run.failures, [], run.report())

    def repeated_case(self, folder, elsewhere, data, repeats, op, args, writes, linked):
        top_level, in_entry = repeats
        for path in (folder, elsewhere):
            if path.exists():
                for leftover in path.iterdir():
                    leftover.unlink()
            path.mkdir(exist_ok=True)
        named = folder / "wallets.json"
        target = elsewhere / "store.json" if linked else named
        target.write_bytes(data)
        if linked:
            named.symlink_to(target)
        reply = qt_wallet_bridge.handle(json.dumps({"op": op, "args": dict(args, wallet_file=str(named))}).encode())
        reply = json.loads(qt_wallet_bridge._dumps(reply))
        figures = {"linked_cases": int(linked)}
        if not isinstance(reply, dict) or not isinstance(reply.get("ok"), bool):
            return "a reply without the protocol's shape: %r" % (reply,)[:200], figures
        if linked and not (named.is_symlink() and os.readlink(named) == str(target)):
            return "the link was replaced", figures
        copies = sorted(target.parent.glob("store.json.corrupt.*.bak" if linked else "wallets.json.corrupt.*.bak"))
        figures["copies_kept"] = len(copies)
        held, found = secrets_held(data), set()
        for path in [target] + copies:
            found |= secrets_held(path.read_bytes()) or set()
        figures["keys_lost"] = len(held - found)
        if held - found:
            return "%d secret keys are neither in the store nor in a copy" % len(held - found), figures
        others = sorted(p.name for p in target.parent.iterdir() if p not in [target] + copies
                        and p.name not in ("wallets.json", "wallets.json.lock"))
        if others:
            return "files left beside the store: %s" % others, figures
        changed = target.read_bytes() != data
        if not reply["ok"]:
            message = reply_message(reply)
            problem = fuzzing.user_text_problem(message, data) if message.strip() else "failed without a word"
            if changed or copies:
                return "the operation failed, yet it wrote", figures
            return (None if not problem else "the message holds %s" % problem), figures
        if changed and not writes:
            return "a reading operation changed the store", figures
        wanted = 1 if top_level and writes else 0
        if len(copies) != wanted or any(copy.read_bytes() != data for copy in copies):
            return "%d copies kept, %d wanted, of the file as read" % (len(copies), wanted), figures
        if op == "init_store":
            skipped = [line for line in reply["result"].get("skipped", []) if "more than once" in line]
            figures["entries_skipped"] = len(skipped)
            if top_level != ("read_in_part" in reply["result"]):
                return "the top-level repeat was %ssaid" % ("not " if top_level else ""), figures
            if in_entry != bool(skipped):
                return "the entry's repeat was %ssaid" % ("not " if in_entry else ""), figures
        return None, figures

    def judge_import(self, reply, store, source, data, sound, old_addresses, mode):
        if not isinstance(reply, dict) or not isinstance(reply.get("ok"), bool):
            return "a reply without the protocol's shape", False
        if source.read_bytes() != data:
            return "the import changed the file it read", False
        if not store.exists():
            return "the store is gone", True
        added = sorted(p.name for p in store.parent.iterdir() if p.name not in ("wallets.json", "wallets.json.lock"))
        if not reply["ok"]:
            error = reply.get("error") or {}
            message = error.get("message") if isinstance(error, dict) else None
            if store.read_bytes() != sound:
                return "the import failed, yet the store changed", True
            if not isinstance(message, str) or not message.strip():
                return "failed without a word", False
            problem = fuzzing.user_text_problem(message, data)
            if problem:
                return "the message holds %s: %r" % (problem, message[:200]), False
            unnamed = [name for name in added if name not in message + str(error.get("details"))]
            if unnamed:
                return "the failure left %s behind without naming it" % unnamed, False
            return None, False
        try:
            with open(store, "rb") as handle:
                written = json.loads(handle.read())
            addresses = {w["address"].lower() for w in written["wallets"]}
        except (ValueError, KeyError, TypeError) as exc:
            return "the store written does not read back: %s" % exc, True
        backups = [name for name in added if (store.parent / name).read_bytes() == sound]
        if mode == "merge" and not old_addresses <= addresses:
            return "a merge lost accounts", True
        if mode == "replace" and not backups:
            return "a replace left no backup of the store it replaced", True
        return None, False

    def keys_lost(self, store, data):
        """How many secret keys the file held are in neither the store nor a copy beside it; and the copies."""
        held = secrets_held(data)
        if not held:
            return 0, 0
        found = set()
        copies = list(store.parent.glob("wallets.json.corrupt.*.bak"))
        for path in [store] + copies:
            if path.exists():
                found |= secrets_held(path.read_bytes()) or set()
        return len(held - found), len(copies)

    def one_case(self, store, data, op, args, writes):
        for leftover in store.parent.iterdir():
            leftover.unlink()
        store.write_bytes(data)
        store.chmod(0o600)
        request = json.dumps({"op": op, "args": dict(args, wallet_file=str(store))}).encode()
        reply = qt_wallet_bridge.handle(request)
        # What the runner reads: the reply as the bridge prints it.
        reply = json.loads(qt_wallet_bridge._dumps(reply))
        if not isinstance(reply, dict) or not isinstance(reply.get("ok"), bool):
            return "a reply without the protocol's shape: %r" % (reply,)[:200], ""
        if not store.exists():
            return "the store is gone", ""
        names = sorted(p.name for p in store.parent.iterdir())
        # The one file a write may leave: the store as read, kept before a rewrite drops what a member named
        # twice held.
        copies = [n for n in names if n.startswith("wallets.json.corrupt.") and n.endswith(".bak")]
        extra = [n for n in names if n not in ["wallets.json", "wallets.json.lock"] + copies]
        if extra:
            return "files left beside the store: %s" % extra, ""
        changed = store.read_bytes() != data
        if copies and not (reply["ok"] and writes and changed):
            return "a copy kept by an operation that wrote nothing: %s" % copies, ""
        if any((store.parent / name).read_bytes() != data for name in copies) or len(copies) > 1:
            return "the copies kept are not the file as read: %s" % copies, ""
        if reply["ok"]:
            if changed and not writes and op != "init_store":
                return "a reading operation changed the store", ""
            return None, reply_message(reply)
        if changed:
            return "the operation failed, yet the store changed", ""
        error = reply.get("error")
        message = error.get("message") if isinstance(error, dict) else None
        if not isinstance(message, str) or not message.strip():
            return "failed without a word", ""
        problem = fuzzing.user_text_problem(message, data)
        if problem:
            return "the message holds %s: %r" % (problem, message[:200]), ""
        if op == "init_store" and not any(p in message.lower() for p in RECOVERY_PHRASES) \
                and not message.startswith(NEWER_STORE):
            return "a store it cannot read fails without the recovery: %r" % message[:200], ""
        return None, reply_message(reply)


if __name__ == "__main__":
    unittest.main()
