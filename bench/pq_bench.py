"""Times our pure-Python signers, and the reference implementation in Node when it is installed
(npm install in scripts/pq-vectors). Not run by CI.

    .venv/bin/python bench/pq_bench.py [--rounds N]
"""

import argparse
import json
import shutil
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "sdk" / "python"))

from pq import mldsa, slhdsa  # noqa: E402

VECTOR_DIR = REPO / "scripts" / "pq-vectors"
MESSAGE = b"SOLVANE-TX-V1" + b"x" * 300
SLH_ROUNDS = 1

NODE_BENCH = r"""
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';
import { slh_dsa_shake_128s } from '@noble/post-quantum/slh-dsa.js';
const [rounds, slhRounds] = process.argv.slice(1).map(Number);
const msg = new Uint8Array(313).fill(120);
const time = (n, f) => { const t = process.hrtime.bigint(); for (let i = 0; i < n; i++) f(i);
  return Number(process.hrtime.bigint() - t) / 1e9 / n; };
const seed = (i) => new Uint8Array(32).fill(i);
const keys = ml_dsa65.keygen(seed(1));
const sig = ml_dsa65.sign(msg, keys.secretKey, { extraEntropy: false });
const slhKeys = slh_dsa_shake_128s.keygen(new Uint8Array(48).fill(2));
const out = {
  'ML-DSA-65 keygen': time(rounds, (i) => ml_dsa65.keygen(seed(i))),
  'ML-DSA-65 sign': time(rounds, () => ml_dsa65.sign(msg, keys.secretKey, { extraEntropy: false })),
  'ML-DSA-65 verify': time(rounds, () => ml_dsa65.verify(sig, msg, keys.publicKey)),
  'SLH-DSA-SHAKE-128s keygen': time(slhRounds, () => slh_dsa_shake_128s.keygen(new Uint8Array(48).fill(2))),
  'SLH-DSA-SHAKE-128s sign': time(slhRounds, () => slh_dsa_shake_128s.sign(msg, slhKeys.secretKey, { extraEntropy: false })),
};
console.log(JSON.stringify(out));
"""


def timed(rounds, fn):
    start = time.perf_counter()
    for i in range(rounds):
        fn(i)
    return (time.perf_counter() - start) / rounds


def ours(rounds):
    pk, sk = mldsa.keygen(bytes([1]) * 32)
    sig = mldsa.sign(sk, MESSAGE)
    slh_pk, slh_sk = slhdsa.keygen(bytes([2]) * 48)
    slh_sig = slhdsa.sign(slh_sk, MESSAGE)
    return {
        "ML-DSA-65 keygen": timed(rounds, lambda i: mldsa.keygen(bytes([i % 256]) * 32)),
        # Messages differ per round so that the number of rejection rounds is averaged too.
        "ML-DSA-65 sign": timed(rounds, lambda i: mldsa.sign(sk, MESSAGE + bytes([i % 256]))),
        "ML-DSA-65 verify": timed(rounds, lambda i: mldsa.verify(pk, MESSAGE, sig)),
        "SLH-DSA-SHAKE-128s keygen": timed(SLH_ROUNDS, lambda i: slhdsa.keygen(bytes([2]) * 48)),
        "SLH-DSA-SHAKE-128s sign": timed(SLH_ROUNDS, lambda i: slhdsa.sign(slh_sk, MESSAGE)),
        "SLH-DSA-SHAKE-128s verify": timed(rounds, lambda i: slhdsa.verify(slh_pk, MESSAGE, slh_sig)),
    }


def reference(rounds):
    if not (VECTOR_DIR / "node_modules" / "@noble" / "post-quantum").is_dir() or not shutil.which("node"):
        return None
    done = subprocess.run(
        ["node", "--input-type=module", "-e", NODE_BENCH, str(rounds), str(SLH_ROUNDS)],
        cwd=VECTOR_DIR,
        capture_output=True,
        text=True,
        check=True,
    )
    return json.loads(done.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=20, help="rounds for the fast operations")
    args = parser.parse_args()
    mine = ours(args.rounds)
    theirs = reference(args.rounds)
    print("%-28s %12s %12s %8s" % ("operation", "python ms", "node ms", "ratio"))
    for name, seconds in mine.items():
        other = theirs.get(name) if theirs else None
        if other:
            print("%-28s %12.2f %12.2f %8.2f" % (name, seconds * 1e3, other * 1e3, seconds / other))
        else:
            print("%-28s %12.2f %12s %8s" % (name, seconds * 1e3, "-", "-"))
    if theirs is None:
        print("(reference not installed: run npm install in scripts/pq-vectors for the comparison)")


if __name__ == "__main__":
    main()
