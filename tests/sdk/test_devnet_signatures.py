"""Signature checking of the devnet node: the real key modules, and the verification hook's contract."""

import unittest

from solvane_devnet import signing_message
from solvane_devnet.testing import DevnetCase, account, hash_of, raw_of

START = 10 ** 12


class RealSignatureTest(DevnetCase):
    def test_both_algorithms_are_admitted_and_mined(self):
        # SLH-DSA signing takes a second or two in pure Python: one transaction is enough
        senders = [account(1, 4097), account(5, 4098)]
        self.start_node({"alloc": {s.address: str(START) for s in senders}})
        hashes = [self.send(s, account(2).address, 1000, 0) for s in senders]
        self.call("dev.mine")
        for tx_hash in hashes:
            self.assertEqual(self.call("tx.getStatus", tx_hash)["status"], "included")
        self.assertEqual(self.call("state.getBalance", account(2).address, "latest"), "2000")

    def test_algorithm_id_must_match_the_key(self):
        sender = account(1, 4097)
        self.start_node({"alloc": {sender.address: str(START)}})
        tx = dict(sender.transaction(account(2).address, 1, 0), alg_id=4098)
        failure = self.refusal("tx.sendRawTransaction", raw_of(sender.sign(tx)))
        self.assertEqual(failure.message, "sender address does not match the public key")


class VerifyHookTest(DevnetCase):
    def test_hook_sees_the_signed_message_and_decides(self):
        seen = []
        verdicts = iter([False, RuntimeError("broken verifier"), True])

        def verify(alg_id, public_key, message, signature):
            seen.append((alg_id, public_key, message, signature))
            verdict = next(verdicts)
            if isinstance(verdict, Exception):
                raise verdict
            return verdict

        sender = account(1)
        self.start_node({"alloc": {sender.address: str(START)}}, verify=verify)
        tx = sender.transaction(account(2).address, 1, 0)
        signed = sender.sign(tx)
        for expected in ("invalid signature", "invalid signature"):
            self.assertEqual(self.refusal("tx.sendRawTransaction", raw_of(signed)).message, expected)
        self.assertEqual(self.call("tx.sendRawTransaction", raw_of(signed))["tx_hash"], hash_of(signed))
        self.assertEqual(seen[0], (4097, sender.public_key, signing_message(tx), bytes.fromhex(signed["signature"])))
        self.assertTrue(seen[0][2].startswith(b"SOLVANE-TX-V1{"))


if __name__ == "__main__":
    unittest.main()
