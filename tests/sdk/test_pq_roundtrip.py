"""Signing round trips, refusal of tampered or malformed input, the wallet's key one-liners and
address validity."""

import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from pq import bech32, mldsa, signatures, slhdsa
from pq.address import address_from_pubkey, is_valid_address
from pq.py.keygen import keygen_sig

REPO = Path(__file__).resolve().parents[2]
SDK = REPO / "sdk" / "python"
PROCESS_TIMEOUT_S = 120

MESSAGE = b"SOLVANE-TX-V1" + b'{"amount":"1000000000","nonce":0}'
ML_SEED = bytes(range(32))
SLH_SEED = bytes(range(100, 148))

KEY_ONE_LINER = (
    "from pq.py.keygen import keygen_sig; import json; kp = keygen_sig('%s'); "
    "print(json.dumps({'public_key': kp.public_key.hex(), 'secret_key': kp.secret_key.hex()}))"
)
ADDRESS_ONE_LINER = "from pq.py.address import address_from_pubkey; print(address_from_pubkey(bytes.fromhex('%s'), %d))"


def setUpModule():
    # The one SLH-DSA signature of this file: signing costs seconds, every test below reuses it.
    global KEYS
    KEYS = {}
    for alg, seed in ((signatures.ML_DSA_65, ML_SEED), (signatures.SLH_DSA_SHAKE_128S, SLH_SEED)):
        pk, sk = signatures.keygen(alg, seed)
        KEYS[alg] = (pk, sk, signatures.sign(alg, sk, MESSAGE))


def flip(data, index, bit=0):
    out = bytearray(data)
    out[index] ^= 1 << bit
    return bytes(out)


def run_python(code):
    """Runs a one-liner the way the wallet does: `python -c` with only PYTHONPATH pointing at us."""
    env = dict(os.environ)
    env["PYTHONPATH"] = str(SDK)
    with tempfile.TemporaryDirectory() as cwd:
        env["HOME"] = cwd
        done = subprocess.run(
            [sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True, text=True, timeout=PROCESS_TIMEOUT_S
        )
    return done


class SignVerify(unittest.TestCase):
    ALGS = (signatures.ML_DSA_65, signatures.SLH_DSA_SHAKE_128S)
    SIZES = {
        signatures.ML_DSA_65: (mldsa.PUBLIC_KEY_BYTES, mldsa.SECRET_KEY_BYTES, mldsa.SIGNATURE_BYTES),
        signatures.SLH_DSA_SHAKE_128S: (slhdsa.PUBLIC_KEY_BYTES, slhdsa.SECRET_KEY_BYTES, slhdsa.SIGNATURE_BYTES),
    }

    def test_round_trip_and_sizes(self):
        for alg in self.ALGS:
            with self.subTest(alg=alg):
                pk, sk, sig = KEYS[alg]
                self.assertEqual((len(pk), len(sk), len(sig)), self.SIZES[alg])
                self.assertTrue(signatures.verify(alg, pk, MESSAGE, sig))
                self.assertTrue(signatures.verify(alg, bytearray(pk), memoryview(MESSAGE), bytearray(sig)))

    def test_tampering_fails(self):
        for alg in self.ALGS:
            pk, _, sig = KEYS[alg]
            other_pk = KEYS[[a for a in self.ALGS if a != alg][0]][0]
            cases = [
                ("message bit", pk, flip(MESSAGE, 5), sig),
                ("message extended", pk, MESSAGE + b"\x00", sig),
                ("empty message", pk, b"", sig),
                ("signature first byte", pk, MESSAGE, flip(sig, 0)),
                ("signature middle", pk, MESSAGE, flip(sig, len(sig) // 2, 3)),
                ("signature last byte", pk, MESSAGE, flip(sig, len(sig) - 1, 7)),
                ("public key first byte", flip(pk, 0), MESSAGE, sig),
                ("public key last byte", flip(pk, len(pk) - 1), MESSAGE, sig),
                ("key of the other algorithm", other_pk, MESSAGE, sig),
            ]
            for name, key, message, signature in cases:
                with self.subTest(alg=alg, case=name):
                    self.assertFalse(signatures.verify(alg, key, message, signature))

    def test_malformed_input_returns_false(self):
        for alg in self.ALGS:
            pk, _, sig = KEYS[alg]
            cases = [
                ("empty signature", pk, MESSAGE, b""),
                ("signature one byte short", pk, MESSAGE, sig[:-1]),
                ("signature one byte long", pk, MESSAGE, sig + b"\x00"),
                ("empty public key", b"", MESSAGE, sig),
                ("public key one byte short", pk[:-1], MESSAGE, sig),
                ("public key as hex text", pk.hex(), MESSAGE, sig),
                ("signature as hex text", pk, MESSAGE, sig.hex()),
                ("message as text", pk, MESSAGE.decode(), sig),
                ("none", None, MESSAGE, sig),
                ("integer key", 5, MESSAGE, sig),
            ]
            for name, key, message, signature in cases:
                with self.subTest(alg=alg, case=name):
                    self.assertIs(signatures.verify(alg, key, message, signature), False)
        pk, _, sig = KEYS[signatures.ML_DSA_65]
        for alg in (0, 4099, -1, True, "4097", None):
            with self.subTest(alg=alg):
                self.assertIs(signatures.verify(alg, pk, MESSAGE, sig), False)

    def test_other_encodings_of_the_same_ml_dsa_hints_are_refused(self):
        # Each of these leaves the set of hints unchanged, so only the strict decoding stops a
        # second valid signature for the same message.
        pk, _, sig = KEYS[signatures.ML_DSA_65]
        hints = len(sig) - mldsa.OMEGA - mldsa.K
        ends = list(sig[hints + mldsa.OMEGA :])
        starts = [0] + ends[:-1]
        swappable = [start for start, end in zip(starts, ends) if end - start >= 2]
        self.assertTrue(swappable, "fixture signature needs a polynomial with two hints")
        swapped = bytearray(sig)
        at = hints + swappable[0]
        swapped[at], swapped[at + 1] = swapped[at + 1], swapped[at]
        cases = [("positions out of order", bytes(swapped))]
        self.assertLess(ends[-1], mldsa.OMEGA, "fixture signature needs unused hint slots")
        cases.append(("non-zero unused slot", flip(sig, hints + mldsa.OMEGA - 1)))
        too_many = bytearray(sig)
        too_many[hints + mldsa.OMEGA + mldsa.K - 1] = mldsa.OMEGA + 1
        cases.append(("count above omega", bytes(too_many)))
        for name, bad in cases:
            with self.subTest(case=name):
                self.assertNotEqual(bad, sig)
                self.assertIs(signatures.verify(signatures.ML_DSA_65, pk, MESSAGE, bad), False)

    def test_ml_dsa_is_deterministic_and_bound_to_context(self):
        pk, sk, sig = KEYS[signatures.ML_DSA_65]
        self.assertEqual(signatures.sign(signatures.ML_DSA_65, sk, MESSAGE), sig)
        with_context = mldsa.sign(sk, MESSAGE, context=b"other")
        self.assertNotEqual(with_context, sig)
        self.assertTrue(mldsa.verify(pk, MESSAGE, with_context, context=b"other"))
        self.assertFalse(mldsa.verify(pk, MESSAGE, with_context))
        self.assertFalse(mldsa.verify(pk, MESSAGE, sig, context=b"x" * 256))

    def test_fresh_keys_differ_and_work(self):
        first = signatures.keygen(signatures.ML_DSA_65)
        second = signatures.keygen(signatures.ML_DSA_65)
        self.assertNotEqual(first, second)
        sig = signatures.sign(signatures.ML_DSA_65, first[1], b"")
        self.assertTrue(signatures.verify(signatures.ML_DSA_65, first[0], b"", sig))
        self.assertFalse(signatures.verify(signatures.ML_DSA_65, second[0], b"", sig))
        pk, sk = signatures.keygen(signatures.SLH_DSA_SHAKE_128S)
        # The secret key carries the public key, and its seeds give back the same pair.
        self.assertEqual(sk[32:], pk)
        self.assertEqual(slhdsa.keygen(sk[:16] + sk[16:32] + pk[:16]), (pk, sk))

    def test_bad_arguments_raise_value_error(self):
        cases = [
            ("unknown algorithm keygen", lambda: signatures.keygen(4099)),
            ("unknown algorithm sign", lambda: signatures.sign(1, b"", b"")),
            ("short ML-DSA seed", lambda: signatures.keygen(signatures.ML_DSA_65, bytes(31))),
            ("SLH-DSA seed for ML-DSA", lambda: signatures.keygen(signatures.ML_DSA_65, bytes(48))),
            ("long SLH-DSA seed", lambda: signatures.keygen(signatures.SLH_DSA_SHAKE_128S, bytes(49))),
            ("short ML-DSA secret key", lambda: signatures.sign(signatures.ML_DSA_65, bytes(100), MESSAGE)),
            ("short SLH-DSA secret key", lambda: signatures.sign(signatures.SLH_DSA_SHAKE_128S, bytes(63), MESSAGE)),
        ]
        for name, call in cases:
            with self.subTest(case=name):
                self.assertRaises(ValueError, call)


class WalletEntryPoints(unittest.TestCase):
    def test_keygen_sig(self):
        sizes = {"dilithium3": (1952, 4032), "sphincs-shake-128s": (32, 64)}
        for name, (pk_len, sk_len) in sizes.items():
            with self.subTest(name=name):
                kp = keygen_sig(name)
                self.assertIsInstance(kp.public_key, bytes)
                self.assertIsInstance(kp.secret_key, bytes)
                self.assertEqual((len(kp.public_key), len(kp.secret_key)), (pk_len, sk_len))
                self.assertNotIn(kp.secret_key[16:48].hex(), repr(kp))
        for name in ("dilithium2", "sphincs_shake_128s", "DILITHIUM3", "", None, 4097):
            with self.subTest(name=name):
                self.assertRaises(ValueError, keygen_sig, name)

    def test_key_one_liner_as_the_wallet_runs_it(self):
        for name, alg in (("dilithium3", signatures.ML_DSA_65), ("sphincs-shake-128s", signatures.SLH_DSA_SHAKE_128S)):
            with self.subTest(name=name):
                done = run_python(KEY_ONE_LINER % name)
                self.assertEqual(done.returncode, 0, done.stderr)
                answer = json.loads(done.stdout)
                self.assertEqual(sorted(answer), ["public_key", "secret_key"])
                pk = bytes.fromhex(answer["public_key"])
                sk = bytes.fromhex(answer["secret_key"])
                if alg == signatures.ML_DSA_65:
                    sig = signatures.sign(alg, sk, MESSAGE)
                    self.assertTrue(signatures.verify(alg, pk, MESSAGE, sig))
                else:
                    self.assertEqual(slhdsa.keygen(sk[:48]), (pk, sk))

    def test_unknown_name_fails_the_one_liner(self):
        done = run_python(KEY_ONE_LINER % "sphincs_shake_128s")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("ValueError", done.stderr)
        self.assertEqual(done.stdout, "")

    def test_address_one_liner_as_the_wallet_runs_it(self):
        for alg in (signatures.ML_DSA_65, signatures.SLH_DSA_SHAKE_128S):
            pk = KEYS[alg][0]
            with self.subTest(alg=alg):
                done = run_python(ADDRESS_ONE_LINER % (pk.hex(), alg))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, address_from_pubkey(pk, alg) + "\n")

    def test_address_modules_import_no_crypto(self):
        code = "import sys, pq.address, pq.py.address; print(' '.join(sorted(m for m in sys.modules if m.startswith('pq'))))"
        done = run_python(code)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.split(), ["pq", "pq.address", "pq.bech32", "pq.py", "pq.py.address"])


class Addresses(unittest.TestCase):
    PUBLIC_KEY = b"solvane-devnet-kv"

    def test_address_encodes_the_account_id(self):
        for alg in (signatures.ML_DSA_65, signatures.SLH_DSA_SHAKE_128S):
            with self.subTest(alg=alg):
                address = address_from_pubkey(self.PUBLIC_KEY, alg)
                self.assertEqual(len(address), 43)
                self.assertTrue(address.startswith("slvn1"))
                self.assertEqual(address, address.lower())
                digest = hashlib.sha3_256(b"SOLVANE-ADDR" + alg.to_bytes(2, "big") + self.PUBLIC_KEY).digest()
                self.assertEqual(bech32.decode(address), ("slvn", digest[:20]))
        self.assertNotEqual(address_from_pubkey(self.PUBLIC_KEY, 4097), address_from_pubkey(self.PUBLIC_KEY, 4098))
        self.assertNotEqual(address_from_pubkey(self.PUBLIC_KEY, 4097), address_from_pubkey(self.PUBLIC_KEY + b"x", 4097))

    def test_address_refuses_bad_arguments(self):
        for alg in (-1, 65536, "4097", 4097.0, True, None):
            with self.subTest(alg=alg):
                self.assertRaises(ValueError, address_from_pubkey, self.PUBLIC_KEY, alg)
        for key in (5, None, "ab"):
            with self.subTest(key=key):
                self.assertRaises(TypeError, address_from_pubkey, key, 4097)

    def test_bech32_reference_strings(self):
        # Published BIP-173 examples: the checksum must accept the first group and refuse the rest.
        valid = [
            "a12uel5l",
            "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
            "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
            "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
            "?1ezyfcl",
        ]
        invalid = ["pzry9x0s0muk", "1pzry9x0s0muk", "x1b4n0q5v", "li1dgmt3", "10a06t8", "1qzzfhee", "A12UEL5L"]
        for text in valid:
            with self.subTest(text=text):
                self.assertIsNotNone(bech32.decode(text))
        for text in invalid:
            with self.subTest(text=text):
                self.assertIsNone(bech32.decode(text))

    def test_is_valid_address(self):
        good = address_from_pubkey(self.PUBLIC_KEY, 4097)
        account = bech32.decode(good)[1]
        hrp_words = bech32._hrp_expand("slvn")
        words = bech32.convert_bits(account, 8, 5, True)
        polymod = bech32._polymod(hrp_words + words + [0] * 6) ^ 0x2BC830A3
        bech32m = "slvn1" + "".join(bech32.CHARSET[w] for w in words) + "".join(
            bech32.CHARSET[(polymod >> 5 * (5 - i)) & 31] for i in range(6)
        )
        last = good[-1]
        cases = [
            ("good", good, True),
            ("good, other algorithm", address_from_pubkey(self.PUBLIC_KEY, 4098), True),
            ("wrong prefix, valid checksum", bech32.encode("slvx", account), False),
            ("other coin's prefix", bech32.encode("bc", account), False),
            ("all capitals", good.upper(), False),
            ("one capital", good[:10] + good[10].upper() + good[11:], False),
            ("bad checksum", good[:-1] + ("q" if last != "q" else "p"), False),
            ("bech32m checksum", bech32m, False),
            ("outside alphabet b", good[:8] + "b" + good[9:], False),
            ("outside alphabet o", good[:8] + "o" + good[9:], False),
            ("19-byte account id", bech32.encode("slvn", account[:19]), False),
            ("21-byte account id", bech32.encode("slvn", account + b"\x00"), False),
            ("truncated", good[:-1], False),
            ("leading space", " " + good[:-1], False),
            ("trailing newline", good + "\n", False),
            ("empty", "", False),
            ("bytes", good.encode(), False),
            ("none", None, False),
        ]
        for name, text, expected in cases:
            with self.subTest(case=name):
                self.assertIs(is_valid_address(text), expected)


if __name__ == "__main__":
    unittest.main()
