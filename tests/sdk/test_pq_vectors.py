"""Our ML-DSA-65 and SLH-DSA-SHAKE-128s against vectors from an independent implementation."""

import hashlib
import json
import os
import unittest
from pathlib import Path

from pq import mldsa, slhdsa

VECTORS = Path(__file__).resolve().parent / "vectors" / "pq_vectors.json"
# SLH-DSA signing takes seconds in pure Python; CI signs one vector, this runs them all.
SIGN_ALL_SLOW = os.environ.get("SOLVANE_PQ_ALL_VECTORS") == "1"


def sha3(data):
    return hashlib.sha3_256(data).hexdigest()


def setUpModule():
    global DATA, MESSAGES
    DATA = json.loads(VECTORS.read_text())
    MESSAGES = [bytes.fromhex(m["hex"]) for m in DATA["messages"]]


class VectorCase:
    algorithm = None
    module = None

    def entries(self):
        return DATA[self.algorithm]

    def check_keys(self, entry):
        pk, sk = self.module.keygen(bytes.fromhex(entry["seed"]))
        self.assertEqual(sha3(pk), entry["public_key_sha3_256"])
        self.assertEqual(sha3(sk), entry["secret_key_sha3_256"])
        if "public_key" in entry:
            self.assertEqual(pk.hex(), entry["public_key"])
            self.assertEqual(sk.hex(), entry["secret_key"])
        return pk, sk

    def test_full_keys_and_signatures_present(self):
        # Guards the fixture itself: a regenerated file must still carry full values to compare.
        first = self.entries()[0]
        self.assertIn("public_key", first)
        self.assertTrue(any("signature" in s for s in first["signatures"]))

    def test_full_reference_signatures_verify(self):
        for entry in self.entries():
            pk = bytes.fromhex(entry["public_key"]) if "public_key" in entry else None
            for s in entry["signatures"]:
                if "signature" not in s:
                    continue
                with self.subTest(seed=entry["seed"][:8], message=s["message"]):
                    sig = bytes.fromhex(s["signature"])
                    self.assertEqual(sha3(sig), s["signature_sha3_256"])
                    self.assertTrue(self.module.verify(pk, MESSAGES[s["message"]], sig))
                    other = MESSAGES[(s["message"] + 1) % len(MESSAGES)]
                    self.assertFalse(self.module.verify(pk, other, sig))


class MlDsa65Vectors(VectorCase, unittest.TestCase):
    algorithm = "ml-dsa-65"
    module = mldsa

    def test_keys_and_signatures_match_byte_for_byte(self):
        for entry in self.entries():
            with self.subTest(seed=entry["seed"][:8]):
                pk, sk = self.check_keys(entry)
                for s in entry["signatures"]:
                    message = MESSAGES[s["message"]]
                    sig = mldsa.sign(sk, message)
                    self.assertEqual(len(sig), mldsa.SIGNATURE_BYTES)
                    self.assertEqual(sha3(sig), s["signature_sha3_256"], "message %d" % s["message"])
                    if "signature" in s:
                        self.assertEqual(sig.hex(), s["signature"])
                    self.assertTrue(mldsa.verify(pk, message, sig))


class SlhDsaShake128sVectors(VectorCase, unittest.TestCase):
    algorithm = "slh-dsa-shake-128s"
    module = slhdsa

    def test_keys_match_byte_for_byte(self):
        for entry in self.entries():
            with self.subTest(seed=entry["seed"][:8]):
                self.check_keys(entry)

    def test_signature_matches_byte_for_byte(self):
        entry = self.entries()[0]
        sk = bytes.fromhex(entry["secret_key"])
        wanted = [s for s in entry["signatures"] if "signature" in s][-1]
        sig = slhdsa.sign(sk, MESSAGES[wanted["message"]])
        self.assertEqual(sig.hex(), wanted["signature"])

    @unittest.skipUnless(SIGN_ALL_SLOW, "set SOLVANE_PQ_ALL_VECTORS=1 to sign every vector")
    def test_all_signatures_match(self):
        for entry in self.entries():
            _, sk = slhdsa.keygen(bytes.fromhex(entry["seed"]))
            for s in entry["signatures"]:
                with self.subTest(seed=entry["seed"][:8], message=s["message"]):
                    self.assertEqual(sha3(slhdsa.sign(sk, MESSAGES[s["message"]])), s["signature_sha3_256"])


if __name__ == "__main__":
    unittest.main()
