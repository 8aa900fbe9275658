"""The wallet bridge's store operations, run as the wallet runs it: one process per request.

Also holds BridgeHarness, which the other bridge test files import.
"""

import json
import os
import pathlib
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
from unittest import mock

REPO = pathlib.Path(__file__).resolve().parents[2]
PYTHON = REPO / ".venv" / "bin" / "python"
RECOVERY_PHRASES = ("failed to parse wallet store", "failed to parse wallet file", "invalid json",
                    "unsupported wallets.json", "wallets must be a list")
# The empty store exactly as the wallet writes it before the bridge first sees it.
EMPTY_STORE = ('{\n    "created_at": "2026-12-14T13:53:47Z",\n    "default": null,\n'
               '    "format": "solvane.wallets",\n    "updated_at": "2026-12-14T13:53:47Z",\n'
               '    "version": 2,\n    "wallets": [\n    ]\n}\n')
WALLET_KEYS = {"wallet_id", "label", "address", "algorithm_id", "algorithm", "public_key_hex", "created_at",
               "is_default"}


class BridgeHarness(unittest.TestCase):
    """A temporary data directory with an empty store, and the bridge as a subprocess."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = pathlib.Path(tmp.name)
        self.store = self.dir / "wallets.json"
        self.store.write_text(EMPTY_STORE)
        self.store.chmod(0o600)
        self.replies = []
        self.extra_env = {}
        self.preexec = None

    def bridge_env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
        env.update(PYTHONPATH="%s:%s" % (REPO / "python", REPO / "sdk" / "python"), PYTHONSAFEPATH="1",
                   PYTHONDONTWRITEBYTECODE="1", HOME=str(self.dir), http_proxy="http://127.0.0.1:9",
                   https_proxy="http://127.0.0.1:9")
        env.update(self.extra_env)
        return env

    @staticmethod
    def bridge_command():
        return [str(PYTHON if PYTHON.exists() else sys.executable), "-m", "solvane.qt_wallet_bridge"]

    def run_bridge(self, request_bytes):
        return subprocess.run(self.bridge_command(), input=request_bytes, capture_output=True, env=self.bridge_env(),
                              cwd=str(self.dir), timeout=300, preexec_fn=self.preexec)

    def bridge(self, op, **args):
        """Runs one operation; returns the whole reply after checking the envelope."""
        args.setdefault("wallet_file", str(self.store))
        done = self.run_bridge(json.dumps({"op": op, "args": args}).encode())
        out = done.stdout.decode("utf-8")
        try:
            reply = json.loads(out)
        except ValueError:
            self.fail("stdout of %s is not one JSON document: %r\nstderr: %s" % (op, out[:500], done.stderr[-2000:]))
        self.assertIsInstance(reply, dict)
        self.assertEqual(out, out.strip(), "stdout must hold the reply and nothing else")
        self.assertIs(type(reply.get("ok")), bool)
        if reply["ok"]:
            self.assertIn("result", reply)
        else:
            self.assertEqual(set(reply), {"ok", "error"})
            self.assertIsInstance(reply["error"].get("message"), str)
            self.assertTrue(reply["error"]["message"].strip())
            self.assertIsInstance(reply["error"].get("details"), str)
        self.replies.append((op, out, done.stderr.decode("utf-8", "replace")))
        return reply

    def ok(self, op, **args):
        reply = self.bridge(op, **args)
        self.assertTrue(reply["ok"], "%s failed: %s" % (op, reply.get("error")))
        return reply["result"]

    def fails(self, op, **args):
        reply = self.bridge(op, **args)
        self.assertFalse(reply["ok"], "%s should have failed: %s" % (op, reply))
        return reply["error"]

    def create(self, label="Main", algorithm="dilithium3"):
        return self.ok("create_wallet", label=label, algorithm=algorithm)["wallet"]

    def store_doc(self, path=None):
        return json.loads((path or self.store).read_text())

    def secrets(self, path=None):
        return [w["secret_key_hex"] for w in self.store_doc(path)["wallets"]]

    def assert_no_secret_in_replies(self):
        secrets = self.secrets()
        self.assertTrue(secrets)
        for op, out, err in self.replies:
            for secret in secrets:
                for part in secret_parts(secret):
                    self.assertNotIn(part, out.lower(), "reply of %s carries secret key material" % op)
                    self.assertNotIn(part, err.lower(), "stderr of %s carries secret key material" % op)


def secret_parts(secret_hex):
    """The parts of a secret key that are secret (both key formats also embed public values)."""
    if len(secret_hex) == 128:  # SLH-DSA: SK.seed, SK.prf, then the public key
        return [secret_hex[:64]]
    return [secret_hex[64:128], secret_hex[256:320]]  # ML-DSA: K, then s1 (rho and tr are public)


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class InitStoreTest(BridgeHarness):
    def test_accepts_the_empty_store_and_leaves_it_as_written(self):
        result = self.ok("init_store")
        self.assertEqual(result["wallet_count"], 0)
        self.assertEqual(self.store.read_text(), EMPTY_STORE)
        self.assertEqual(self.ok("list_wallets"), {"wallets": []})

    def test_unreadable_stores_fail_with_a_recovery_phrase(self):
        cases = [
            ("not json", b"{not json"),
            ("empty file", b""),
            ("not utf-8", b"\xff\xfe{}"),
            ("top level array", b"[]"),
            ("wallets not a list", b'{"version": 2, "wallets": {}}'),
            ("no wallets", b'{"version": 2}'),
            ("foreign format", b'{"format": "other.wallet", "version": 2, "wallets": []}'),
            ("nesting deeper than the reader", b'{"version": 2, "wallets": [' + b"[" * 100000 + b"]" * 100000 + b"]}"),
            ("a 5000-digit number", b'{"version": 2, "wallets": [], "n": 1' + b"0" * 4999 + b"}"),
        ]
        for name, content in cases:
            with self.subTest(name):
                self.store.write_bytes(content)
                error = self.fails("init_store")
                message = error["message"].lower()
                self.assertTrue(any(p in message for p in RECOVERY_PHRASES), error["message"])
                self.assertEqual(self.store.read_bytes(), content, "a failed open must not touch the store")

    def test_a_store_behind_the_utf8_mark_opens(self):
        # Saved by an editor that marks UTF-8: set aside as unreadable, it would hide every account.
        wallet = self.create("Marked")
        marked = b"\xef\xbb\xbf" + self.store.read_bytes()
        self.store.write_bytes(marked)
        self.assertEqual(self.ok("init_store")["wallet_count"], 1)
        self.assertEqual(self.ok("list_wallets")["wallets"], [wallet])
        self.assertEqual(self.store.read_bytes(), marked)
        self.ok("rename_wallet", wallet_id=wallet["wallet_id"], label="Renamed")
        self.assertEqual(self.store_doc()["wallets"][0]["secret_key_hex"], json.loads(marked[3:])["wallets"][0][
            "secret_key_hex"])

    def test_newer_or_missing_store_fails_without_a_recovery_phrase(self):
        newer = json.loads(EMPTY_STORE)
        newer["version"] = 3
        cases = [("newer version", json.dumps(newer)), ("missing file", None)]
        for name, content in cases:
            with self.subTest(name):
                if content is None:
                    self.store.unlink()
                else:
                    self.store.write_text(content)
                message = self.fails("init_store")["message"].lower()
                self.assertFalse(any(p in message for p in RECOVERY_PHRASES), message)
        self.assertFalse(self.store.exists())

    def test_a_bad_entry_is_skipped_by_name_and_kept_through_every_write(self):
        first = self.create("First")
        second = self.create("Second")
        sound = self.store_doc()["wallets"]
        own_secret = sound[0]["secret_key_hex"][::-1]
        leaked = "holds secret key material where only public values belong."
        cases = [
            ("missing its secret key", {"label": "Lost", "address": "slvn1lost", "public_key_hex": "ab"},
             'Wallet 1 "Lost" (slvn1lost) has no secret_key_hex.'),
            ("a key that is not hex", dict(sound[0], label="Odd", address="slvn1odd", secret_key_hex="zz"),
             'Wallet 1 "Odd" (slvn1odd) has a secret_key_hex that is not hex.'),
            ("not an object", 7, "Wallet 1 is not an object."),
            # Listed, either would have the whole reply withheld by the secret scan, every account with it.
            ("its secret key where its public key belongs",
             dict(sound[0], label="Leak", address="slvn1leak", public_key_hex=own_secret, secret_key_hex=own_secret),
             'Wallet 1 "Leak" (slvn1leak) ' + leaked),
            ("a label holding another account's secret key",
             dict(sound[0], label=sound[1]["secret_key_hex"], address="slvn1label", secret_key_hex=own_secret),
             "Wallet 1 (slvn1label) " + leaked),
        ]
        for name, bad, line in cases:
            with self.subTest(name):
                doc = self.store_doc()
                doc["wallets"] = [sound[0], bad, sound[1]]
                self.store.write_text(json.dumps(doc, indent=2))
                before = self.store.read_bytes()
                result = self.ok("init_store")
                self.assertEqual(result["wallet_count"], 2)
                self.assertEqual(result["skipped"], [line])
                listed = [w["label"] for w in self.ok("list_wallets")["wallets"]]
                self.assertEqual(listed, ["First", "Second"])
                self.assertEqual(self.store.read_bytes(), before, "opening must not touch the store")

                # Every write carries the entry through unchanged and in its place.
                self.ok("rename_wallet", wallet_id=first["wallet_id"], label="First again")
                created = self.create("Third")
                self.ok("remove_wallet", wallet_id=created["wallet_id"])
                self.ok("set_default", wallet_id=second["wallet_id"])
                wallets = self.store_doc()["wallets"]
                self.assertEqual(wallets[1], bad)
                self.assertEqual([w["label"] for w in (wallets[0], wallets[2])], ["First again", "Second"])
                self.ok("rename_wallet", wallet_id=first["wallet_id"], label="First")
        self.store.write_text(json.dumps(dict(self.store_doc(), wallets=sound)))
        self.assert_no_secret_in_replies()

    def test_a_secret_key_of_a_few_digits_hides_no_other(self):
        # Taken for a secret, its two digits would have the sound accounts beside it withheld as leaking them.
        self.create("First")
        self.create("Second")
        doc = self.store_doc()
        short = dict(doc["wallets"][0], label="Short", address="slvn1short", wallet_id="w-short",
                     secret_key_hex="0x1F")
        doc["wallets"] = [doc["wallets"][0], short, doc["wallets"][1]]
        self.assertIn("1f", doc["wallets"][0]["public_key_hex"] + doc["wallets"][2]["public_key_hex"])
        self.store.write_text(json.dumps(doc, indent=2))
        result = self.ok("init_store")
        self.assertEqual(result["wallet_count"], 3)
        self.assertEqual(result.get("skipped", []), [])
        self.assertEqual([w["label"] for w in self.ok("list_wallets")["wallets"]], ["First", "Short", "Second"])

    def test_a_control_character_in_one_entry_hides_no_other(self):
        # The wallet's own readers take a raw control character inside a string; one in a key's hex is that
        # entry's damage, not a reason to set the whole store aside.
        self.create("First")
        self.create("Second")
        doc = self.store_doc()
        damaged = dict(doc["wallets"][0], label="Odd", address="slvn1odd")
        damaged["public_key_hex"] = damaged["public_key_hex"][:10] + "\b" + damaged["public_key_hex"][10:]
        doc["wallets"] = [doc["wallets"][0], damaged, doc["wallets"][1]]
        text = json.dumps(doc, indent=2).replace("\\b", "\b")
        self.assertIn("\b", text)
        self.store.write_text(text)
        before = self.store.read_bytes()
        result = self.ok("init_store")
        self.assertEqual(result["wallet_count"], 2)
        self.assertEqual(len(result["skipped"]), 1)
        self.assertIn('"Odd" (slvn1odd)', result["skipped"][0])
        self.assertEqual([w["label"] for w in self.ok("list_wallets")["wallets"]], ["First", "Second"])
        self.assertEqual(self.store.read_bytes(), before, "opening must not touch the store")
        self.assertEqual(list(self.dir.glob("wallets.json.corrupt.*")), [])

    def test_entries_from_other_writers_are_listed_with_derived_fields(self):
        # An entry holding only what the File-menu import requires, as a merge from elsewhere leaves it.
        created = self.create("Full")
        doc = self.store_doc()
        full = doc["wallets"][0]
        doc["wallets"] = [{"address": full["address"], "public_key_hex": full["public_key_hex"].upper(),
                           "secret_key_hex": full["secret_key_hex"], "note": "kept"}]
        self.store.write_text(json.dumps(doc))
        self.ok("init_store")
        (listed,) = self.ok("list_wallets")["wallets"]
        self.assertEqual(listed["wallet_id"], created["address"])
        self.assertEqual((listed["algorithm_id"], listed["algorithm"]), (4097, "dilithium3"))
        self.assertEqual(listed["public_key_hex"], created["public_key_hex"])
        self.assertEqual(listed["created_at"], doc["created_at"])
        self.ok("rename_wallet", wallet_id=listed["wallet_id"], label="Renamed")
        self.assertEqual(self.store_doc()["wallets"][0]["note"], "kept", "unknown members are carried through")


class WalletLifecycleTest(BridgeHarness):
    def test_create_list_rename_default_remove(self):
        first = self.create("Main")
        second = self.create("Savings")
        self.assertEqual(set(first), WALLET_KEYS)
        self.assertEqual(first["label"], "Main")
        self.assertEqual((first["algorithm_id"], first["algorithm"]), (4097, "dilithium3"))
        self.assertTrue(first["address"].startswith("slvn1") and len(first["address"]) == 43)
        self.assertRegex(first["created_at"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertIs(first["is_default"], False)
        self.assertEqual(len(bytes.fromhex(first["public_key_hex"])), 1952)
        self.assertNotEqual(first["address"], second["address"])

        listed = self.ok("list_wallets")["wallets"]
        self.assertEqual([w["wallet_id"] for w in listed], [first["wallet_id"], second["wallet_id"]])
        self.assertEqual(listed[0], first)

        self.ok("rename_wallet", wallet_id=first["wallet_id"], label="  Everyday  ")
        chosen = self.ok("set_default", wallet_id=second["wallet_id"])["wallet"]
        self.assertIs(chosen["is_default"], True)
        listed = {w["wallet_id"]: w for w in self.ok("list_wallets")["wallets"]}
        self.assertEqual(listed[first["wallet_id"]]["label"], "  Everyday  ")
        self.assertEqual([w["is_default"] for w in listed.values()], [False, True])

        self.ok("remove_wallet", wallet_id=second["wallet_id"])
        listed = self.ok("list_wallets")["wallets"]
        self.assertEqual([w["wallet_id"] for w in listed], [first["wallet_id"]])
        self.assertIsNone(self.store_doc()["default"], "removing the default clears it")

        doc = self.store_doc()
        self.assertEqual((doc["format"], doc["version"], doc["created_at"]),
                         ("solvane.wallets", 2, "2026-12-14T13:53:47Z"))
        self.assertEqual(mode_of(self.store), 0o600)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["wallets.json", "wallets.json.lock"],
                         "no temporary file is left behind")
        self.assert_no_secret_in_replies()

    def test_failures_name_the_problem(self):
        wallet = self.create()
        cases = [
            ("remove_wallet", {"wallet_id": "nope"}, "nope"),
            ("rename_wallet", {"wallet_id": "nope", "label": "x"}, "nope"),
            ("set_default", {"wallet_id": "nope"}, "nope"),
            ("export_public", {"wallet_id": "nope"}, "nope"),
            ("rename_wallet", {"wallet_id": wallet["wallet_id"], "label": 5}, "label"),
            ("remove_wallet", {}, "wallet id"),
            ("create_wallet", {"label": "x", "algorithm": "rsa"}, "rsa"),
            ("list_wallets", {"wallet_file": ""}, "wallet store"),
            ("list_wallets", {"wallet_file": "wallets.json"}, "absolute"),
            ("list_wallets", {"wallet_file": str(self.dir / "missing.json")}, "does not exist"),
        ]
        before = self.store.read_bytes()
        for op, args, needle in cases:
            with self.subTest(op=op, args=args):
                self.assertIn(needle.lower(), self.fails(op, **args)["message"].lower())
        self.assertEqual(self.store.read_bytes(), before)

    def test_labels_that_are_not_valid_text_are_refused(self):
        wallet = self.create("Main")
        before = self.store.read_bytes()
        lone = '"half \\ud800 a pair"'  # JSON text whose string holds a lone surrogate
        cases = [
            ("rename", '{"op": "rename_wallet", "args": {"wallet_file": %s, "wallet_id": %s, "label": %s}}'
             % (json.dumps(str(self.store)), json.dumps(wallet["wallet_id"]), lone)),
            ("create", '{"op": "create_wallet", "args": {"wallet_file": %s, "label": %s}}'
             % (json.dumps(str(self.store)), lone)),
        ]
        for name, request in cases:
            with self.subTest(name):
                reply = json.loads(self.run_bridge(request.encode()).stdout)
                self.assertIs(reply["ok"], False)
                self.assertIn("label is not valid text", reply["error"]["message"])
                self.assertEqual(self.store.read_bytes(), before)
        self.ok("rename_wallet", wallet_id=wallet["wallet_id"], label="Still writable")

    def test_a_label_that_is_not_valid_text_in_the_store_blocks_no_write(self):
        # Another writer left half of a surrogate pair in a label: the store opens and every write still works.
        first = self.create("First")
        second = self.create("Second")
        doc = self.store_doc()
        doc["wallets"][0]["label"] = "half \ud800 a pair"
        self.store.write_text(json.dumps(doc, ensure_ascii=True))
        self.ok("init_store")
        self.assertEqual(len(self.ok("list_wallets")["wallets"]), 2)
        self.ok("rename_wallet", wallet_id=second["wallet_id"], label="Renamed")
        self.ok("set_default", wallet_id=first["wallet_id"])
        backup = self.dir / "first-backup.json"
        self.ok("export_secret", wallet_id=first["wallet_id"], destination=str(backup))
        stored = self.store_doc()
        self.assertEqual([w["label"] for w in stored["wallets"]], ["half \ud800 a pair", "Renamed"])
        self.assertEqual(stored["default"], first["wallet_id"])
        self.assertEqual(self.store_doc(backup)["wallets"][0]["label"], "half \ud800 a pair")
        # Renaming the label away gives the store plain UTF-8 again.
        self.ok("rename_wallet", wallet_id=first["wallet_id"], label="Mended")
        self.store.read_bytes().decode("utf-8")
        self.assertEqual([w["label"] for w in self.store_doc()["wallets"]], ["Mended", "Renamed"])

    def test_supported_algorithms(self):
        algorithms = self.ok("supported_algorithms", wallet_file="")["algorithms"]
        self.assertEqual([(a["name"], a["alg_id"]) for a in algorithms],
                         [("dilithium3", 4097), ("sphincs_shake_128s", 4098)])
        for entry in algorithms:
            self.assertIsInstance(entry["display_name"], str)
            self.assertTrue(entry["display_name"])

    def test_concurrent_creates_all_persist(self):
        results = []

        def create(n):
            results.append(self.bridge("create_wallet", label="W%d" % n, algorithm="dilithium3"))

        threads = [threading.Thread(target=create, args=(n,)) for n in range(6)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertTrue(all(r["ok"] for r in results), results)
        labels = sorted(w["label"] for w in self.ok("list_wallets")["wallets"])
        self.assertEqual(labels, ["W%d" % n for n in range(6)])


class AddressValidationTest(BridgeHarness):
    def test_answers_valid_true_or_false(self):
        address = self.create()["address"]
        flipped = address[:-1] + ("q" if address[-1] != "q" else "p")
        cases = [(address, True), (flipped, False), (address.upper(), False), (address[:-1], False),
                 ("", False), ("slvn1", False), (" " + address, False), (42, False), (None, False)]
        for text, valid in cases:
            with self.subTest(text=text):
                self.assertIs(self.ok("validate_address", address=text)["valid"], valid)

    def test_gui_thread_operations_load_no_crypto_or_network_code(self):
        self.create()
        heavy = ["pq.mldsa", "pq.slhdsa", "pq.signatures", "urllib.request", "ssl", "http.client"]
        # Opening the store at start-up: one read and json's C scanner, not the json package (it pulls in re).
        opening = heavy + ["json", "re", "hashlib", "solvane.history", "solvane.transfer", "solvane.wallets",
                           "solvane.storewrite"]
        cases = [("validate_address", {"address": "slvn1qqq"}, heavy + ["json", "re", "hashlib", "solvane.storefile"]),
                 ("init_store", {}, opening), ("list_wallets", {}, opening)]
        for op, args, forbidden in cases:
            with self.subTest(op):
                args["wallet_file"] = str(self.store)
                env = dict(os.environ, PYTHONPATH="%s:%s" % (REPO / "python", REPO / "sdk" / "python"),
                           PYTHONSAFEPATH="1")
                python = str(PYTHON if PYTHON.exists() else sys.executable)
                done = subprocess.run([python, "-X", "importtime", "-m", "solvane.qt_wallet_bridge"],
                                      input=json.dumps({"op": op, "args": args}).encode(), capture_output=True,
                                      env=env, timeout=60)
                self.assertTrue(json.loads(done.stdout)["ok"])
                imported = {line.split("|")[-1].strip() for line in done.stderr.decode().splitlines()
                            if line.startswith("import time:")}
                for module in forbidden:
                    self.assertNotIn(module, imported)


class ExportTest(BridgeHarness):
    def test_export_public_carries_public_fields_only(self):
        wallet = self.create("Pub")
        exported = self.ok("export_public", wallet_id=wallet["wallet_id"])["wallet"]
        self.assertEqual(exported, wallet)
        self.assert_no_secret_in_replies()

    def test_export_secret_writes_a_private_file_that_imports_elsewhere(self):
        wallet = self.create("Backup me")
        destination = self.dir / "export" / "backup-wallet.json"
        destination.parent.mkdir()
        result = self.ok("export_secret", wallet_id=wallet["wallet_id"], destination=str(destination))
        self.assertEqual(mode_of(destination), 0o600)
        self.assertEqual(list(destination.parent.iterdir()), [destination])
        backup = json.loads(destination.read_text())
        self.assertEqual(backup["wallets"][0]["secret_key_hex"], self.secrets()[0])
        self.assertEqual(backup["wallets"][0]["address"], wallet["address"])
        self.assertNotIn(self.secrets()[0], json.dumps(result))

        other = self.dir / "other.json"
        other.write_text(EMPTY_STORE)
        self.ok("import_wallets", wallet_file=str(other), source_file=str(destination), mode="merge")
        (imported,) = self.ok("list_wallets", wallet_file=str(other))["wallets"]
        self.assertEqual({k: imported[k] for k in ("label", "address", "public_key_hex")},
                         {k: wallet[k] for k in ("label", "address", "public_key_hex")})
        self.assertEqual(self.secrets(other), self.secrets())
        self.assert_no_secret_in_replies()

    def test_export_secret_removes_what_a_killed_export_left(self):
        wallet = self.create()
        folder = self.dir / "backups"
        folder.mkdir()
        left = folder / ".key.json.0123456789ab.tmp"
        left.write_text(self.store.read_text())
        foreign = folder / ".key.json.notours.tmp"
        foreign.write_text("someone else's")
        destination = folder / "key.json"
        self.ok("export_secret", wallet_id=wallet["wallet_id"], destination=str(destination))
        self.assertEqual(sorted(p.name for p in folder.iterdir()), [foreign.name, "key.json"])
        self.assertEqual(self.store_doc(destination)["wallets"][0]["address"], wallet["address"])

    def test_a_write_without_a_free_name_removes_no_file_it_did_not_make(self):
        from solvane import storefile
        from solvane.errors import BridgeError

        target = self.dir / "key.json"
        taken = self.dir / ".key.json.00000000000a.tmp"
        taken.write_text("someone else's")
        with mock.patch.object(storefile.os, "urandom", lambda n: bytes(n - 1) + b"\n"):
            with self.assertRaises(BridgeError):
                storefile.atomic_write(str(target), b"{}")
        self.assertEqual(taken.read_text(), "someone else's")
        self.assertFalse(target.exists())

    def test_export_secret_refuses_bad_destinations(self):
        wallet = self.create()
        before = self.store.read_bytes()
        cases = [("the store itself", str(self.store)), ("relative", "backup.json"), ("a folder", str(self.dir)),
                 ("missing folder", str(self.dir / "nowhere" / "b.json"))]
        for name, destination in cases:
            with self.subTest(name):
                self.fails("export_secret", wallet_id=wallet["wallet_id"], destination=destination)
        self.assertEqual(self.store.read_bytes(), before)
        self.assertFalse((self.dir / "backup.json").exists())


class ImportTest(BridgeHarness):
    def make_source(self, name, labels):
        """A store file at `name` holding fresh wallets, made through the bridge itself."""
        path = self.dir / name
        path.write_text(EMPTY_STORE)
        for label in labels:
            self.ok("create_wallet", wallet_file=str(path), label=label, algorithm="dilithium3")
        return path

    def test_merge_skips_addresses_already_present_in_any_case(self):
        mine = self.create("Mine")
        source = self.make_source("incoming.json", ["New"])
        doc = self.store_doc(source)
        twin = dict(self.store_doc()["wallets"][0])
        twin["wallet_id"] = "other-id"
        doc["wallets"].append(twin)
        doc["wallets"].append(dict(doc["wallets"][0]))
        source.write_text(json.dumps(doc))
        result = self.ok("import_wallets", source_file=str(source), mode="merge")
        self.assertEqual((result["imported"], result["duplicates_skipped"]), (1, 2))
        listed = self.ok("list_wallets")["wallets"]
        self.assertEqual([w["label"] for w in listed], ["Mine", "New"])
        self.assertEqual(listed[0], mine)
        self.assertEqual(len({w["wallet_id"] for w in listed}), 2)

    def test_replace_keeps_a_backup_of_the_old_store(self):
        self.create("Old")
        old_bytes = self.store.read_bytes()
        source = self.make_source("incoming.json", ["A", "B"])
        result = self.ok("import_wallets", source_file=str(source), mode="replace")
        self.assertEqual(result["imported"], 2)
        backup = pathlib.Path(result["backup_path"])
        self.assertEqual(backup.parent, self.dir)
        self.assertEqual(backup.read_bytes(), old_bytes)
        self.assertEqual(mode_of(backup), 0o600)
        self.assertEqual([w["label"] for w in self.ok("list_wallets")["wallets"]], ["A", "B"])
        second = self.ok("import_wallets", source_file=str(source), mode="replace")
        self.assertNotEqual(second["backup_path"], result["backup_path"], "a second backup never overwrites")

    def test_a_replace_that_cannot_be_written_leaves_no_copy_of_the_keys(self):
        self.create("Old")
        before = self.store.read_bytes()
        source = self.make_source("incoming.json", ["A", "B"])
        # A disk that takes the backup but not the larger new store.
        limit = len(before) + 1000
        self.assertGreater(source.stat().st_size, limit)

        def small_disk():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        self.preexec = small_disk
        error = self.fails("import_wallets", source_file=str(source), mode="replace")
        self.preexec = None
        self.assertIn("Failed to write", error["message"])
        self.assertEqual(self.store.read_bytes(), before)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()),
                         ["incoming.json", "incoming.json.lock", "wallets.json", "wallets.json.lock"])

    def test_a_copy_that_cannot_be_removed_is_named(self):
        # Run in this process: nothing stops the wallet's own user from removing a file of its folder.
        from solvane import storefile, wallets
        from solvane.errors import BridgeError

        self.create("Old")
        source = self.make_source("incoming.json", ["A"])

        def full_disk(path, doc):
            raise BridgeError("Failed to write %s." % path, "No space left on device")

        def refuse(path):
            raise PermissionError(13, "Permission denied")

        args = {"wallet_file": str(self.store), "source_file": str(source), "mode": "replace"}
        with mock.patch.object(storefile, "save", full_disk), mock.patch.object(wallets.os, "unlink", refuse):
            with self.assertRaises(BridgeError) as raised:
                wallets.import_wallets(args)
        (backup,) = self.dir.glob("wallets.json.bak.*")
        self.assertIn("left at %s" % backup, raised.exception.message)
        self.assertTrue(raised.exception.message.startswith("Failed to write %s." % self.store))

    def test_entries_holding_text_that_cannot_be_written_are_refused(self):
        self.create("Keep")
        before = self.store.read_bytes()
        good = self.store_doc(self.make_source("good.json", ["X"]))
        cases = [("label", "a label"), ("note", "a member 'note'")]
        for key, what in cases:
            for mode in ("merge", "replace"):
                with self.subTest(key=key, mode=mode):
                    doc = json.loads(json.dumps(good))
                    doc["wallets"][0][key] = "half \ud800 a pair"
                    source = self.dir / "source.json"
                    source.write_text(json.dumps(doc))  # ensure_ascii writes the lone half as an escape
                    error = self.fails("import_wallets", source_file=str(source), mode=mode)
                    self.assertEqual(error["message"], "Wallet 0 of the selected file has %s that is not valid text."
                                     % what)
                    self.assertEqual(self.store.read_bytes(), before)
                    self.assertFalse(list(self.dir.glob("wallets.json.bak.*")))

    def test_bad_sources_are_refused_and_the_store_kept(self):
        self.create("Keep")
        before = self.store.read_bytes()
        good = self.store_doc(self.make_source("good.json", ["X"]))
        entry = good["wallets"][0]

        def variant(**changes):
            doc = json.loads(json.dumps(good))
            doc["wallets"][0].update(changes)
            return json.dumps(doc)

        other_key = self.store_doc()["wallets"][0]["secret_key_hex"]
        cases = [
            ("not json", "{not json", {"mode": "merge"}),
            ("bad address", variant(address="slvn1notanaddress"), {"mode": "merge"}),
            ("key of another wallet", variant(secret_key_hex=other_key), {"mode": "replace"}),
            ("address of another key", variant(address=self.store_doc()["wallets"][0]["address"]), {"mode": "merge"}),
            ("unknown mode", json.dumps(good), {"mode": "append"}),
            ("missing file", None, {"mode": "merge"}),
            # Only the last of each would be imported, and the user told the file was.
            ("two wallets arrays", json.dumps(good)[:-1] + ', "wallets": []}', {"mode": "merge"}),
            ("an entry with two secret keys",
             json.dumps(good).replace('"secret_key_hex": ', '"secret_key_hex": "00", "secret_key_hex": ', 1),
             {"mode": "replace"}),
        ]
        for name, content, args in cases:
            with self.subTest(name):
                source = self.dir / "source.json"
                if content is None:
                    source.unlink(missing_ok=True)
                else:
                    source.write_text(content)
                error = self.fails("import_wallets", source_file=str(source), **args)
                for part in secret_parts(entry["secret_key_hex"]) + secret_parts(other_key):
                    self.assertNotIn(part, json.dumps(error))
                self.assertEqual(self.store.read_bytes(), before)
        self.assertFalse(list(self.dir.glob("wallets.json.bak.*")))


class RequestHygieneTest(BridgeHarness):
    def test_malformed_requests_get_a_failure_reply(self):
        cases = [b"", b"{not json", b"[1, 2]", b'{"op": "fly", "args": {}}', b'{"op": "list_wallets", "args": []}',
                 b'{"args": {}}', b"\xff", b'{"op": "supported_algorithms", "args": {}} {}',
                 b'{"op": "validate_address", "args": {"address": NaN}}', b"[" * 100000]
        for raw in cases:
            with self.subTest(raw=raw):
                done = self.run_bridge(raw)
                reply = json.loads(done.stdout)
                self.assertIs(reply["ok"], False)
                self.assertTrue(reply["error"]["message"])
                self.assertIsInstance(reply["error"]["details"], str)
        # Said as what it is, also where the C scanner fails before the json package is loaded.
        for raw in (b"", b"{not json", b"\xff"):
            with self.subTest(raw=raw):
                message = json.loads(self.run_bridge(raw).stdout)["error"]["message"]
                self.assertEqual(message, "The wallet bridge received a request that is not valid JSON.")

    def test_requests_and_replies_keep_their_text(self):
        done = self.run_bridge(b'\n  {"op": "supported_algorithms", "args": {}}\n')
        self.assertTrue(json.loads(done.stdout)["ok"])
        label = 'Caf\u00e9 \u20ac "quoted" \\ \U0001f511'
        wallet = self.create(label)
        self.assertEqual(wallet["label"], label)
        self.assertEqual(self.ok("list_wallets")["wallets"][0]["label"], label)
        self.assertEqual(self.store_doc()["wallets"][0]["label"], label)

    def test_an_unexpected_fault_still_yields_one_failure_reply(self):
        fake = self.dir / "fake"
        (fake / "pq").mkdir(parents=True)
        (fake / "pq" / "__init__.py").write_text("")
        (fake / "pq" / "address.py").write_text(
            "import sys\nprint('stray output')\n"
            "def is_valid_address(text):\n    raise RuntimeError('boom')\n")
        self.extra_env = {"PYTHONPATH": "%s:%s" % (REPO / "python", fake)}
        done = self.run_bridge(json.dumps({"op": "validate_address", "args": {"address": "x"}}).encode())
        reply = json.loads(done.stdout)
        self.assertEqual(reply["ok"], False)
        self.assertIn("validate_address", reply["error"]["message"])
        self.assertEqual(reply["error"]["details"], "RuntimeError: boom")
        self.assertIn(b"stray output", done.stderr)
        self.assertIn(b"Traceback", done.stderr)

    def test_nothing_but_the_reply_reaches_stdout(self):
        fake = self.dir / "fake"
        (fake / "pq").mkdir(parents=True)
        (fake / "pq" / "__init__.py").write_text("")
        cases = [
            ("traceback on the original stdout", "import traceback\n"
             "def is_valid_address(text):\n"
             "    try:\n        raise RuntimeError('boom')\n"
             "    except RuntimeError:\n        traceback.print_exc(file=sys.__stdout__)\n        sys.__stdout__.flush()\n"
             "    return True\n", True),
            ("descriptor 1 and a child process", "import os, subprocess\n"
             "def is_valid_address(text):\n"
             "    os.write(1, b'Traceback (most recent call last):\\n')\n"
             "    subprocess.run(['echo', 'Traceback from a child'])\n"
             "    return True\n", True),
            ("an exit half-way", "def is_valid_address(text):\n    raise SystemExit('bye')\n", False),
        ]
        for name, module, ok in cases:
            with self.subTest(name):
                (fake / "pq" / "address.py").write_text("import sys\n" + module)
                self.extra_env = {"PYTHONPATH": "%s:%s" % (REPO / "python", fake)}
                done = self.run_bridge(json.dumps({"op": "validate_address", "args": {"address": "x"}}).encode())
                self.assertNotIn(b"Traceback", done.stdout)
                reply = json.loads(done.stdout)
                self.assertIs(reply["ok"], ok, reply)
                if ok:
                    self.assertIn(b"Traceback", done.stderr)

    def test_new_files_are_private_whatever_the_callers_umask(self):
        wallet = self.create()
        destination = self.dir / "b.json"
        old = os.umask(0)
        try:
            self.ok("export_secret", wallet_id=wallet["wallet_id"], destination=str(destination))
            self.create("Second")
        finally:
            os.umask(old)
        for path in (destination, self.store, self.dir / "wallets.json.lock"):
            self.assertEqual(mode_of(path), 0o600, path.name)


class StoreTemporariesTest(BridgeHarness):
    def test_the_next_write_removes_what_killed_writers_left(self):
        wallet = self.create("Main")
        copy = self.store.read_bytes()
        victim = self.dir / "victim"
        victim.write_text("not ours to remove")
        removed = [".wallets.json.0123456789ab.tmp", ".wallets.json.bak.2026-12-14T13-53-47Z-2.a1b2c3d4e5f6.tmp",
                   ".wallets.json.tmp"]
        kept = [".other.json.0123456789ab.tmp", "wallets.json.0123456789ab.tmp", ".wallets.json.0123456789ab.tmp~",
                ".wallets.json.0123456789AB.tmp"]
        for name in removed + kept:
            (self.dir / name).write_bytes(copy)
        link = self.dir / ".wallets.json.ffffffffffff.tmp"
        link.symlink_to(victim)
        folder = self.dir / ".wallets.json.eeeeeeeeeeee.tmp"
        folder.mkdir()
        kept += [link.name, folder.name]
        if os.geteuid() == 0:
            foreign = self.dir / ".wallets.json.dddddddddddd.tmp"
            foreign.write_bytes(copy)
            os.chown(foreign, 4321, 4321)
            kept.append(foreign.name)

        self.ok("list_wallets")
        self.assertTrue(all((self.dir / name).exists() for name in removed), "a read removes nothing")
        self.ok("rename_wallet", wallet_id=wallet["wallet_id"], label="Renamed")
        left = {p.name for p in self.dir.iterdir()}
        self.assertFalse(left & set(removed))
        self.assertEqual(left & set(kept), set(kept))
        self.assertEqual(victim.read_text(), "not ours to remove")


def fake_entry(i, label=None):
    """An SLH-DSA-shaped account (the secret key ends in the public key), made without key generation: the
    store operations here read keys, nothing signs with them."""
    public = bytes([0xa0 + i]) * 32
    return {"wallet_id": "w-%d" % i, "label": label or "Account %d" % i, "address": "slvn1fake%d" % i,
            "public_key_hex": public.hex(), "secret_key_hex": (bytes([0x5e, 0xc0 + i]) * 16 + public).hex()}


def store_text(*members):
    """A store's text with its top-level members as given, a name twice where the caller repeats it."""
    head = '{"format": "solvane.wallets", "version": 2, "created_at": "2026-01-01T00:00:00Z"'
    return head + "".join(", %s: %s" % (json.dumps(name), value) for name, value in members) + "}"


def secrets_in(text):
    """Every secret_key_hex of a store's text, in any object, a name repeated or not."""
    found = []

    def collect(pairs):
        found.extend(value.lower() for name, value in pairs if name == "secret_key_hex" and isinstance(value, str))
        return dict(pairs)

    json.loads(text, object_pairs_hook=collect)
    return set(found)


class RepeatedMemberTest(BridgeHarness):
    def test_a_top_level_member_named_twice_is_kept_aside_before_the_first_write(self):
        accounts = [json.dumps(fake_entry(i)) for i in range(6)]
        cases = [
            ("two wallets arrays", [("default", "null"), ("wallets", "[%s]" % ", ".join(accounts[:3])),
                                    ("wallets", "[%s]" % ", ".join(accounts[3:]))], '"wallets"', 3),
            ("two defaults", [("default", '"w-0"'), ("default", '"w-1"'), ("wallets", "[%s]" % ", ".join(accounts))],
             '"default"', 6),
        ]
        for name, members, named, shown in cases:
            with self.subTest(name):
                for leftover in self.dir.iterdir():
                    leftover.unlink()
                text = store_text(*members)
                self.store.write_text(text)
                result = self.ok("init_store")
                self.assertEqual(result["wallet_count"], shown)
                self.assertIn(named, result["read_in_part"])
                listed = self.ok("list_wallets")["wallets"]
                self.assertEqual(len(listed), shown)
                self.assertEqual(self.store.read_text(), text, "reading must not touch the store")
                self.assertFalse(list(self.dir.glob("*.corrupt.*")), "no copy before a write")

                self.ok("rename_wallet", wallet_id=listed[-1]["wallet_id"], label="Renamed")
                (copy,) = self.dir.glob("wallets.json.corrupt.*.bak")
                self.assertEqual(copy.read_text(), text)
                self.assertEqual(mode_of(copy), 0o600)
                self.assertEqual(secrets_in(self.store.read_text()) | secrets_in(copy.read_text()), secrets_in(text))
                # The store is whole again: no second copy, and no word at the next start.
                self.ok("rename_wallet", wallet_id=listed[-1]["wallet_id"], label="Again")
                self.assertEqual(len(list(self.dir.glob("wallets.json.corrupt.*.bak"))), 1)
                self.assertNotIn("read_in_part", self.ok("init_store"))

    def test_an_entry_naming_a_member_twice_is_skipped_and_written_back_as_it_was(self):
        twice = json.dumps(fake_entry(1, "Twice"))
        real_secret = fake_entry(1)["secret_key_hex"]
        cases = [
            ("two secret keys", twice.replace('"secret_key_hex": ', '"secret_key_hex": "%s", "secret_key_hex": '
                                              % ("00" * 64), 1), '"secret_key_hex"'),
            ("two addresses", twice.replace('"address": ', '"address": "slvn1other", "address": ', 1), '"address"'),
        ]
        for name, entry, named in cases:
            with self.subTest(name):
                text = store_text(("default", "null"), ("wallets", "[%s, %s]" % (json.dumps(fake_entry(0)), entry)))
                self.store.write_text(text)
                result = self.ok("init_store")
                self.assertEqual(result["skipped"], ['Wallet 1 "Twice" (slvn1fake1) names %s more than once.' % named])
                self.assertEqual([w["wallet_id"] for w in self.ok("list_wallets")["wallets"]], ["w-0"])

                self.ok("rename_wallet", wallet_id="w-0", label="Renamed")
                written = self.store.read_text()
                self.assertEqual(json.loads(written)["wallets"][0]["label"], "Renamed")
                # Member for member, in its order: neither value of the name was the wallet's to drop.
                as_pairs = dict(json.loads(written, object_pairs_hook=list))
                self.assertEqual(as_pairs["wallets"][1],
                                 sorted(json.loads(entry, object_pairs_hook=list), key=lambda pair: pair[0]))
                self.assertIn(real_secret, secrets_in(written))
                self.assertFalse(list(self.dir.glob("*.corrupt.*")), "nothing was dropped, so nothing is copied")
        self.assert_no_secret_in_replies()


class LinkedStoreTest(BridgeHarness):
    def test_a_store_that_is_a_link_is_written_beside_the_file_it_points_to(self):
        wallet = self.create("Linked")
        content = self.store.read_bytes()
        cases = [
            ("an absolute link", lambda target: str(target)),
            ("a relative link", lambda target: os.path.relpath(target, self.dir)),
            ("a link to a link", lambda target: str(self.chain(target))),
        ]
        for name, pointing in cases:
            with self.subTest(name):
                elsewhere = pathlib.Path(tempfile.mkdtemp(dir=self.dir.parent))
                self.addCleanup(lambda folder=elsewhere: subprocess.run(["rm", "-rf", str(folder)]))
                target = elsewhere / "store.json"
                target.write_bytes(content)
                target.chmod(0o600)
                left = elsewhere / ".store.json.0123456789ab.tmp"
                left.write_bytes(content)
                self.store.unlink()
                self.store.symlink_to(pointing(target))
                link = os.readlink(self.store)

                self.ok("rename_wallet", wallet_id=wallet["wallet_id"], label=name)
                self.ok("set_default", wallet_id=wallet["wallet_id"])
                self.assertEqual(os.readlink(self.store), link, "the link stays the link it was")
                doc = json.loads(target.read_text())
                self.assertEqual((doc["wallets"][0]["label"], doc["default"]), (name, wallet["wallet_id"]))
                self.assertEqual(mode_of(target), 0o600)
                self.assertEqual(sorted(p.name for p in elsewhere.iterdir() if p.name != "chain"), ["store.json"],
                                 "written beside the file, and what a killed writer left there is gone")
                self.assertFalse((elsewhere / "store.json.lock").exists(), "the lock stays beside the link")
                self.assertTrue((self.dir / "wallets.json.lock").exists())
                self.assertEqual([w["label"] for w in self.ok("list_wallets")["wallets"]], [name])
                self.store.unlink()
                self.store.write_bytes(content)

    def chain(self, target):
        middle = target.parent / "chain"
        middle.symlink_to(target)
        return middle


class NonRegularFileTest(BridgeHarness):
    def test_a_store_or_import_that_is_not_a_regular_file_is_refused_at_once(self):
        import socket

        self.create("Kept")
        content = self.store.read_bytes()
        fifo = self.dir / "pipe"
        os.mkfifo(fifo)
        sock = socket.socket(socket.AF_UNIX)
        self.addCleanup(sock.close)
        sock.bind(str(self.dir / "socket"))
        cases = [
            ("a named pipe", lambda path: os.mkfifo(path), "a named pipe"),
            ("a link to a named pipe", lambda path: path.symlink_to(fifo), "a named pipe"),
            ("a socket", lambda path: path.symlink_to(self.dir / "socket"), "a socket"),
            ("a device", lambda path: path.symlink_to("/dev/zero"), "a device"),
        ]
        for name, make, kind in cases:
            with self.subTest(name):
                self.store.unlink()
                make(self.store)
                for op in ("init_store", "list_wallets", "export_public"):
                    message = self.fails(op, wallet_id="w")["message"]
                    self.assertEqual(message, "%s is %s, not a regular file; the wallet reads wallet files only "
                                     "from regular files." % (self.store, kind))
                    # The wallet sets aside only a store it could read and not understand.
                    self.assertFalse(any(p in message.lower() for p in RECOVERY_PHRASES))
                self.store.unlink()
                self.store.write_bytes(content)
                source = self.dir / "import.json"
                make(source)
                message = self.fails("import_wallets", source_file=str(source), mode="merge")["message"]
                self.assertIn("%s is %s, not a regular file" % (source, kind), message)
                self.assertEqual(self.store.read_bytes(), content)
                source.unlink()

    def run_bridge(self, request_bytes):
        # A read that waits on the pipe would hang here; the limit makes that a failure of its own.
        with mock.patch.object(subprocess, "run", lambda *a, **kw: subprocess_run(*a, **dict(kw, timeout=20))):
            return super().run_bridge(request_bytes)


subprocess_run = subprocess.run

# Runs the bridge and kills it (exit without clean-up, as kill -9) the moment the export would rename its
# temporary file over the destination: the temporary file then holds the whole secret key.
KILLED_BEFORE_RENAME = ("import os, sys\n"
                        "os.replace = lambda *args: os._exit(9)\n"
                        "from solvane import qt_wallet_bridge\n"
                        "sys.exit(qt_wallet_bridge.main())\n")


class ExportLeftoverTest(BridgeHarness):
    def killed_export(self, wallet, destination):
        env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
        env.update(PYTHONPATH="%s:%s" % (REPO / "python", REPO / "sdk" / "python"), PYTHONDONTWRITEBYTECODE="1")
        request = {"op": "export_secret", "args": {"wallet_file": str(self.store), "wallet_id": wallet["wallet_id"],
                                                   "destination": str(destination)}}
        done = subprocess.run([str(PYTHON if PYTHON.exists() else sys.executable), "-c", KILLED_BEFORE_RENAME],
                              input=json.dumps(request).encode(), capture_output=True, env=env, timeout=120)
        self.assertEqual(done.returncode, 9, done.stderr)
        (left,) = [p for p in destination.parent.iterdir() if p.name.endswith(".tmp")]
        self.assertIn(self.secrets()[0], left.read_text(), "the killed export left the key behind")
        self.assertEqual(len(list(self.dir.glob(".secret-export.*.note"))), 1)
        return left

    def test_the_next_start_or_export_removes_what_a_killed_export_left(self):
        wallet = self.create("Exported")
        cases = [
            ("the next start", lambda folder: self.ok("init_store")),
            ("an export to another file of that folder", lambda folder: self.ok(
                "export_secret", wallet_id=wallet["wallet_id"], destination=str(folder / "b.json"))),
            ("an export to another folder", lambda folder: self.ok(
                "export_secret", wallet_id=wallet["wallet_id"], destination=str(self.dir / "elsewhere.json"))),
        ]
        for name, next_step in cases:
            with self.subTest(name):
                folder = pathlib.Path(tempfile.mkdtemp(dir=self.dir))
                left = self.killed_export(wallet, folder / "a.json")
                next_step(folder)
                self.assertFalse(left.exists())
                self.assertFalse(list(folder.glob("*.tmp")))
                self.assertFalse(list(self.dir.glob(".secret-export.*")), "the note goes with it")

    def test_a_noted_file_that_is_no_longer_ours_is_kept(self):
        wallet = self.create("Exported")
        victim = self.dir / "victim"
        cases = [
            ("a link put in its place", lambda left: left.symlink_to(victim)),
            ("a folder put in its place", lambda left: left.mkdir()),
        ]
        if os.geteuid() == 0:
            cases.append(("another user's file put in its place",
                          lambda left: (left.write_text("someone else's"), os.chown(left, 4321, 4321))))
        for name, replace in cases:
            with self.subTest(name):
                victim.write_text("not ours to remove")
                folder = pathlib.Path(tempfile.mkdtemp(dir=self.dir))
                left = self.killed_export(wallet, folder / "a.json")
                left.unlink()
                replace(left)
                self.ok("init_store")
                self.assertTrue(left.exists() or left.is_symlink())
                self.assertEqual(victim.read_text(), "not ours to remove")
                self.assertFalse(list(self.dir.glob(".secret-export.*")))

    def test_a_running_export_keeps_its_file(self):
        from solvane import storewrite

        note = storewrite._ExportNote(str(self.dir))
        self.addCleanup(note.remove)
        writing = self.dir / ".key.json.0123456789ab.tmp"
        writing.write_text("being written")
        note.write(str(writing))
        self.ok("init_store")
        self.assertTrue(writing.exists())
        self.assertTrue(os.path.exists(note.path))


if __name__ == "__main__":
    unittest.main()
