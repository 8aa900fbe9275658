"""The secret scan that runs around every test of the robustness suite: it must fail a passing test whose
output holds a secret it noted, and only then."""

import os
import pathlib
import subprocess
import sys
import unittest

SCAN = pathlib.Path(__file__).resolve().parent / "scan_output.py"
KEY = bytes(range(0x40, 0x80))  # 64 bytes; the second half doubles as the public key's shared piece
PUBLIC = KEY[32:] + bytes(16)
PASSWORD = "correct horse 77"

CHILD = """
import os, sys
with open(os.environ["SOLVANE_SECRET_REGISTRY"], "a") as registry:
    registry.write("key %s\\npublic %s\\npassword %s\\n")
sys.stdout.write(sys.argv[1] + "\\n")
sys.stderr.write(sys.argv[2] + "\\n")
sys.exit(int(sys.argv[3]))
""" % (KEY.hex(), PUBLIC.hex(), PASSWORD.encode().hex())


class SecretScan(unittest.TestCase):
    def scan(self, stdout, stderr="", status=0):
        env = {k: v for k, v in os.environ.items() if k != "SOLVANE_SECRET_REGISTRY"}
        done = subprocess.run([sys.executable, str(SCAN), "--", sys.executable, "-c", CHILD, stdout, stderr,
                               str(status)], capture_output=True, env=env, timeout=60)
        return done.returncode, done.stdout.decode()

    def test_cases(self):
        piece = KEY[4:24].hex()
        cases = [
            ("clean output", "all good", "", 0, 0),
            ("a piece of the key on stdout", "key=" + piece, "", 0, 1),
            ("a piece of the key on stderr", "", "debug " + piece, 0, 1),
            ("the key in capitals", piece.upper(), "", 0, 1),
            ("the whole key inside a longer hex run", "ff" + KEY.hex() + "00", "", 0, 1),
            ("the password", "asked for " + PASSWORD, "", 0, 1),
            ("a piece the key shares with its public key", KEY[40:60].hex(), "", 0, 0),
            ("fewer than 16 bytes of the key", KEY[:15].hex(), "", 0, 0),
            ("a failing test keeps its own status", "", "", 3, 3),
        ]
        for name, out, err, status, wanted in cases:
            with self.subTest(name):
                code, text = self.scan(out, err, status)
                self.assertEqual(code, wanted, text)
                # The test's own output passes through unchanged.
                if out:
                    self.assertIn(out, text)


if __name__ == "__main__":
    unittest.main()
