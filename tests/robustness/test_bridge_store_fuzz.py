"""Damaged wallet stores read by the wallet bridge, operation by operation, in the bridge's own process.

Every case writes one mutated wallets.json and runs the bridge's request handler on it, as the wallet's
runner would: the reply is always of the protocol's shape, a failure reads as one plain sentence (no
traceback, no exception name), a store the bridge cannot read fails with a phrase that starts the wallet's
recovery, and the file changes only when a writing operation says it succeeded.
"""

import json
import os
import pathlib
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
SECRETS = ["5ec0%02x" % i * 16 for i in range(3)]
OPERATIONS = [
    ("init_store", {}, False),
    ("list_wallets", {}, False),
    ("export_public", {"wallet_id": "w-1"}, False),
    ("rename_wallet", {"wallet_id": "w-1", "label": "Renamed"}, True),
    ("set_default", {"wallet_id": "w-2"}, True),
]


def base_store():
    wallets = [{"address": "slvn1%s" % ("qpzry9x8gf2tvdw0s3jn54khce6mua7l"[i:] + "q" * 38)[:38],
                "algorithm": "dilithium3", "algorithm_id": 4097, "created_at": "2026-01-0%dT10:00:00Z" % (i + 1),
                "label": "Account %d" % i, "public_key_hex": "a1b2c3d4" * 8, "secret_key_hex": SECRETS[i],
                "wallet_id": "w-%d" % i} for i in range(3)]
    doc = {"created_at": "2026-01-01T09:00:00Z", "default": "w-0", "format": "solvane.wallets",
           "updated_at": "2026-01-01T09:00:00Z", "version": 2, "wallets": wallets}
    return (json.dumps(doc, indent=4, sort_keys=True) + "\n").encode()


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

    def test_damaged_stores(self):
        for secret in SECRETS:
            fuzzing.note_secret("key", bytes.fromhex(secret))
        run = fuzzing.Run("wallet store: bridge reader", short_cases=1000, long_cases=10000)
        base = base_store()
        run.count("files_lost", 0)
        with tempfile.TemporaryDirectory() as scratch:
            store = pathlib.Path(scratch) / "wallets.json"
            for number, data in fuzzing.mutations(base, "json", run.numbers, scratch):
                op, args, writes = OPERATIONS[number % len(OPERATIONS)]
                run.begin(number)
                try:
                    problem = self.one_case(store, data, op, args, writes)
                except fuzzing.CaseTimeout as exc:
                    problem = str(exc)
                finally:
                    run.end()
                if problem:
                    run.fail(number, "%s: %s" % (op, problem))
                    if "changed" in problem or "gone" in problem:
                        run.count("files_lost")
        run.finish()
        self.assertEqual(run.failures, [], run.report())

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
            return "a reply without the protocol's shape: %r" % (reply,)[:200]
        if not store.exists():
            return "the store is gone"
        names = sorted(p.name for p in store.parent.iterdir())
        extra = [n for n in names if n not in ("wallets.json", "wallets.json.lock")]
        if extra:
            return "files left beside the store: %s" % extra
        changed = store.read_bytes() != data
        if reply["ok"]:
            if changed and not writes and op != "init_store":
                return "a reading operation changed the store"
            return None
        if changed:
            return "the operation failed, yet the store changed"
        error = reply.get("error")
        message = error.get("message") if isinstance(error, dict) else None
        if not isinstance(message, str) or not message.strip():
            return "failed without a word"
        problem = fuzzing.user_text_problem(message)
        if problem:
            return "the message holds %s: %r" % (problem, message[:200])
        if op == "init_store" and not any(p in message.lower() for p in RECOVERY_PHRASES) \
                and not message.startswith(NEWER_STORE):
            return "a store it cannot read fails without the recovery: %r" % message[:200]
        return None


if __name__ == "__main__":
    unittest.main()
