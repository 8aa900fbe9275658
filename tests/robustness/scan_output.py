"""The secret scan: runs one test of the robustness suite and fails it when its output holds a secret.

Usage: scan_output.py -- COMMAND [ARGS...]

The test notes every secret key and password it makes in the file named by $SOLVANE_SECRET_REGISTRY (one
line each: "key HEX", "password HEX" or "public HEX", the hex of the bytes). Everything the test writes to
stdout and stderr passes through unchanged and is kept; when the test has ended, the output is searched for
each password and for any piece of a secret key of 16 bytes or more in hex, either letter case. Pieces that
a public key shares with its secret key (an ML-DSA key repeats the public seed, an SLH-DSA key the whole
public key) are not secrets and are left out. The exit status is the test's own, or 1 when it passed but
its output leaked.
"""

import os
import re
import subprocess
import sys
import tempfile

WINDOW = 32  # hex digits: 16 bytes
STEP = 16
_HEX_RUN = re.compile(rb"[0-9a-fA-F]{%d,}" % WINDOW)


def read_registry(path):
    keys, passwords, public = [], [], []
    try:
        with open(path, "rb") as handle:
            lines = handle.read().splitlines()
    except FileNotFoundError:
        return keys, passwords, public
    for line in lines:
        kind, _, value = line.partition(b" ")
        try:
            raw = bytes.fromhex(value.decode("ascii"))
        except ValueError:
            continue
        {b"key": keys, b"password": passwords, b"public": public}.get(kind, []).append(raw)
    return keys, passwords, public


def secret_windows(keys, public):
    shared = set()
    for pk in public:
        text = pk.hex()
        shared.update(text[i:i + WINDOW] for i in range(0, len(text) - WINDOW + 1))
    windows = {}
    for number, key in enumerate(keys):
        text = key.hex()
        for i in range(0, len(text) - WINDOW + 1, STEP):
            piece = text[i:i + WINDOW]
            if piece not in shared:
                windows[piece] = number
    return windows


def find_leaks(output, keys, passwords, public):
    leaks = []
    windows = secret_windows(keys, public)
    if windows:
        for match in _HEX_RUN.finditer(output):
            run = match.group().lower().decode("ascii")
            for i in range(len(run) - WINDOW + 1):
                number = windows.get(run[i:i + WINDOW])
                if number is not None:
                    leaks.append("a piece of secret key %d at output offset %d" % (number, match.start() + i))
                    break
    for number, password in enumerate(passwords):
        if len(password) >= 4 and password in output:
            leaks.append("password %d" % number)
    return leaks


def main(argv):
    if "--" not in argv:
        sys.stderr.write(__doc__)
        return 2
    command = argv[argv.index("--") + 1:]
    with tempfile.TemporaryDirectory(prefix="secret-scan-") as scratch:
        registry = os.path.join(scratch, "registry")
        env = dict(os.environ, SOLVANE_SECRET_REGISTRY=registry)
        kept = []
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        out = sys.stdout.buffer
        while True:
            chunk = process.stdout.read1(65536)
            if not chunk:
                break
            kept.append(chunk)
            out.write(chunk)
            out.flush()
        status = process.wait()
        keys, passwords, public = read_registry(registry)
    leaks = find_leaks(b"".join(kept), keys, passwords, public)
    print("secret scan: %d secret keys, %d passwords noted; %s" % (
        len(keys), len(passwords), "leaked: " + "; ".join(leaks[:10]) if leaks else "none in the output"))
    if status < 0:
        return 128 - status
    if status == 0 and leaks:
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
