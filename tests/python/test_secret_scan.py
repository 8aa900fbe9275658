"""The bridge's guard against key material in its output: it must find a remembered secret wherever it
stands in a reply, in any letter case, and nothing else, whatever the secrets' lengths."""

import importlib
import pathlib
import random
import sys
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "python"))

from solvane import errors  # noqa: E402


def naive(secrets, text):
    lowered = text.lower()
    return any(secret in lowered for secret in secrets)


class SecretScan(unittest.TestCase):
    def setUp(self):
        importlib.reload(errors)
        self.rng = random.Random(24)

    def hex_text(self, length):
        return "".join(self.rng.choice("0123456789abcdef") for _ in range(length))

    def test_found_at_every_offset_and_case(self):
        # A dilithium3 and an SPHINCS+ secret key's hex, and secrets too short for a block of full length.
        cases = [(8064, "dilithium3"), (128, "sphincs"), (5, "five"), (1, "one")]
        for length, name in cases:
            importlib.reload(errors)
            secret = self.hex_text(length)
            errors.remember_secret(secret.upper())  # remembered lower-cased
            errors.remember_secret(self.hex_text(length))
            for offset in list(range(0, 70)) + [1000, 4095]:
                with self.subTest(secret=name, offset=offset):
                    text = self.hex_text(offset) + secret + self.hex_text(9)
                    self.assertTrue(errors.carries_secret(text))
                    self.assertTrue(errors.carries_secret('{"details": "%s"}' % text.upper()))

    def test_near_misses_are_not_secrets(self):
        secret = self.hex_text(8064)
        errors.remember_secret(secret)
        texts = {
            "all but the last digit": secret[:-1],
            "all but the first digit": secret[1:],
            "one digit changed": secret[:4000] + ("0" if secret[4000] != "0" else "1") + secret[4001:],
            "split by a quote": secret[:3000] + '"' + secret[3000:],
            # A public key that begins with the secret key's first bytes, as a dilithium3 key pair does.
            "public key sharing its start": secret[:64] + self.hex_text(3840),
            "empty": "",
        }
        for name, text in texts.items():
            with self.subTest(name):
                self.assertFalse(errors.carries_secret(text))

    def test_agrees_with_a_plain_search(self):
        secrets = [self.hex_text(self.rng.choice((2, 7, 64, 128, 300))) for _ in range(40)]
        for secret in secrets:
            errors.remember_secret(secret)
        for round_ in range(300):
            text = self.hex_text(self.rng.randrange(0, 600))
            if round_ % 3 == 0:
                secret = self.rng.choice(secrets)
                cut = self.rng.randrange(0, len(text) + 1)
                text = text[:cut] + secret + text[cut:]
            with self.subTest(round=round_):
                self.assertEqual(errors.carries_secret(text), naive(secrets, text))

    def test_no_secret_remembered(self):
        self.assertFalse(errors.carries_secret("00" * 100))

    def test_secret_added_after_a_scan_is_found(self):
        first = self.hex_text(128)
        errors.remember_secret(first)
        later = self.hex_text(8064)
        self.assertFalse(errors.carries_secret(later))
        errors.remember_secret(later)
        self.assertTrue(errors.carries_secret("x" + later))


if __name__ == "__main__":
    unittest.main()
