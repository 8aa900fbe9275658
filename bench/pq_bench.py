"""Our pure-Python signers against the reference implementation in Node (`npm ci` in scripts/pq-vectors),
operation by operation in alternating pairs, ours or the reference first by turns: the same keys from the
same seeds and the same messages, a different one each round, so that both sides go through the same
rejection rounds; once the pairs have run, each round's key or signature is checked to be the same on both
sides. Without the reference (or Node) only our
times are printed. Not run by CI.

    .venv/bin/python bench/pq_bench.py [--rounds N]
"""

import argparse
import hashlib
import json
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "sdk" / "python"))
sys.path.insert(0, str(REPO / "bench"))

import paired  # noqa: E402
from pq import mldsa, slhdsa  # noqa: E402

VECTOR_DIR = REPO / "scripts" / "pq-vectors"
MESSAGE = b"SOLVANE-TX-V1" + b"x" * 300
SLH_ROUNDS = 1
# Pure Python against a JIT-compiled implementation of the same algorithms: within an order of magnitude.
GOAL = 10.0

# The reference side of each operation, one request a line: "<operation> <round>"; it answers with the time
# of that operation alone and a digest of what it made.
NODE_BENCH = r"""
import { createHash } from 'node:crypto';
import { createInterface } from 'node:readline';
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';
import { slh_dsa_shake_128s } from '@noble/post-quantum/slh-dsa.js';
const base = new TextEncoder().encode('SOLVANE-TX-V1' + 'x'.repeat(300));
const message = (i) => {
  const m = new Uint8Array(base.length + 4);
  m.set(base);
  new DataView(m.buffer).setUint32(base.length, i);
  return m;
};
const sha3 = (b) => createHash('sha3-256').update(b).digest('hex');
const keys = ml_dsa65.keygen(new Uint8Array(32).fill(1));
const slhKeys = slh_dsa_shake_128s.keygen(new Uint8Array(48).fill(2));
const signatures = {}, slhSignatures = {};
const ops = {
  'ML-DSA-65 keygen': (i) => ml_dsa65.keygen(new Uint8Array(32).fill(i % 256)).publicKey,
  'ML-DSA-65 sign': (i) => (signatures[i] = ml_dsa65.sign(message(i), keys.secretKey, { extraEntropy: false })),
  'ML-DSA-65 verify': (i) => ml_dsa65.verify(signatures[i], message(i), keys.publicKey),
  'SLH-DSA-SHAKE-128s keygen': (i) => slh_dsa_shake_128s.keygen(new Uint8Array(48).fill(i % 256)).publicKey,
  'SLH-DSA-SHAKE-128s sign': (i) =>
    (slhSignatures[i] = slh_dsa_shake_128s.sign(message(i), slhKeys.secretKey, { extraEntropy: false })),
  'SLH-DSA-SHAKE-128s verify': (i) => {
    const k = i % Object.keys(slhSignatures).length;
    return slh_dsa_shake_128s.verify(slhSignatures[k], message(k), slhKeys.publicKey);
  },
};
for await (const line of createInterface({ input: process.stdin })) {
  const cut = line.lastIndexOf(' ');
  const op = ops[line.slice(0, cut)], i = Number(line.slice(cut + 1));
  const start = process.hrtime.bigint();
  const made = op(i);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const digest = typeof made === 'boolean' ? String(made) : sha3(made);
  process.stdout.write(JSON.stringify({ seconds, digest }) + '\n');
}
"""


def message(i):
    return MESSAGE + i.to_bytes(4, "big")


def digest(made):
    return str(made).lower() if isinstance(made, bool) else hashlib.sha3_256(made).hexdigest()


class Ours:
    def __init__(self):
        self.pk, self.sk = mldsa.keygen(bytes([1]) * 32)
        self.slh_pk, self.slh_sk = slhdsa.keygen(bytes([2]) * 48)
        self.signatures = {}
        self.slh_signatures = {}
        self.ops = {
            "ML-DSA-65 keygen": lambda i: mldsa.keygen(bytes([i % 256]) * 32)[0],
            "ML-DSA-65 sign": self.sign,
            "ML-DSA-65 verify": lambda i: mldsa.verify(self.pk, message(i), self.signatures[i]),
            "SLH-DSA-SHAKE-128s keygen": lambda i: slhdsa.keygen(bytes([i % 256]) * 48)[0],
            "SLH-DSA-SHAKE-128s sign": self.slh_sign,
            "SLH-DSA-SHAKE-128s verify": self.slh_verify,
        }
        self.digests = {}

    def sign(self, i):
        self.signatures[i] = mldsa.sign(self.sk, message(i))
        return self.signatures[i]

    def slh_sign(self, i):
        self.slh_signatures[i] = slhdsa.sign(self.slh_sk, message(i))
        return self.slh_signatures[i]

    def slh_verify(self, i):
        k = i % len(self.slh_signatures)
        return slhdsa.verify(self.slh_pk, message(k), self.slh_signatures[k])

    def run(self, name, i):
        start = time.perf_counter()
        made = self.ops[name](i)
        seconds = time.perf_counter() - start
        self.digests[(name, i)] = digest(made)
        return seconds * 1e3


class Reference:
    def __init__(self):
        self.digests = {}
        self.process = subprocess.Popen(
            ["node", "--input-type=module", "-e", NODE_BENCH],
            cwd=VECTOR_DIR, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def run(self, name, i):
        self.process.stdin.write("%s %d\n" % (name, i))
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise SystemExit("the reference ended early")
        answer = json.loads(line)
        self.digests[(name, i)] = answer["digest"]
        return answer["seconds"] * 1e3

    def check(self, ours, name, rounds):
        """Either side may go first in a pair, so the results are compared once the pairs have run."""
        for i in range(rounds):
            if self.digests.get((name, i)) != ours.digests.get((name, i)):
                raise SystemExit("%s, round %d: the reference made another result, so the work is not the same"
                                 % (name, i))

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def reference_installed():
    return (VECTOR_DIR / "node_modules" / "@noble" / "post-quantum").is_dir() and shutil.which("node")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=20, help="rounds for the fast operations")
    args = parser.parse_args()
    ours = Ours()
    reference = Reference() if reference_installed() else None
    for name in ours.ops:
        rounds = SLH_ROUNDS if name.startswith("SLH") and "verify" not in name else args.rounds
        # A round of each first, so that the reference's compiler has seen the code; the slow signing of
        # SLH-DSA goes without, as its key generation ran the same hashing just before.
        warmup = 0 if name == "SLH-DSA-SHAKE-128s sign" else 1
        if reference:
            result = paired.run(rounds, lambda i: ours.run(name, i), lambda i: reference.run(name, i), warmup)
            reference.check(ours, name, warmup + rounds)
            paired.report(name, result, GOAL, "the reference in Node", "ms")
        else:
            times = [ours.run(name, i) for i in range(warmup + rounds)][warmup:]
            print("%s\n  ours:    %.3f ms (median of %d; no reference to compare with)"
                  % (name, statistics.median(times), rounds), flush=True)
    if reference:
        reference.close()
    else:
        print("(reference not installed: run npm ci in scripts/pq-vectors for the comparison)")


if __name__ == "__main__":
    main()
