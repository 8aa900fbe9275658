// Writes the post-quantum test vectors from an independent implementation, so that
// our pure-Python signers can be checked byte for byte against it.
// Usage: node generate.mjs [output.json]
import { writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';
import { slh_dsa_shake_128s } from '@noble/post-quantum/slh-dsa.js';

const nobleVersion = JSON.parse(
  readFileSync(new URL('./node_modules/@noble/post-quantum/package.json', import.meta.url)),
).version;

const hex = (b) => Buffer.from(b).toString('hex');
const sha3 = (b) => createHash('sha3-256').update(b).digest('hex');
const seedBytes = (label, len) => {
  const out = Buffer.alloc(len);
  createHash('shake256', { outputLength: len }).update(label).digest().copy(out);
  return new Uint8Array(out);
};

const kib = new Uint8Array(1024);
for (let i = 0; i < kib.length; i++) kib[i] = (i * 7 + 3) & 0xff;
const messages = [
  { name: 'empty', bytes: new Uint8Array(0) },
  { name: 'short', bytes: new TextEncoder().encode('SOLVANE-TX-V1{"amount":"1"}') },
  { name: '1kib', bytes: kib },
];

// The first key of each algorithm is stored in full; the rest as digests to keep the file small.
function build(alg, seedLen, seedLabels, fullSignaturesFor) {
  return seedLabels.map((label, k) => {
    const seed = seedBytes(label, seedLen);
    const { publicKey, secretKey } = alg.keygen(seed);
    const entry = {
      seed: hex(seed),
      public_key_sha3_256: sha3(publicKey),
      secret_key_sha3_256: sha3(secretKey),
    };
    if (k === 0) {
      entry.public_key = hex(publicKey);
      entry.secret_key = hex(secretKey);
    }
    entry.signatures = messages.map((m, i) => {
      const sig = alg.sign(m.bytes, secretKey, { extraEntropy: false });
      if (!alg.verify(sig, m.bytes, publicKey)) throw new Error('reference failed to verify');
      const s = { message: i, signature_sha3_256: sha3(sig) };
      if (fullSignaturesFor(k, i)) s.signature = hex(sig);
      return s;
    });
    return entry;
  });
}

const labels = (prefix) => [0, 1, 2].map((i) => `solvane-pq-vectors/${prefix}/${i}`);
const out = {
  generator: `@noble/post-quantum ${nobleVersion}`,
  messages: messages.map((m) => ({ name: m.name, hex: hex(m.bytes) })),
  'ml-dsa-65': build(ml_dsa65, 32, labels('ml-dsa-65'), (k, i) => k === 0 && i === 1),
  'slh-dsa-shake-128s': build(slh_dsa_shake_128s, 48, labels('slh-dsa-shake-128s'), (k) => k === 0),
};
const path = process.argv[2] ?? new URL('../../tests/sdk/vectors/pq_vectors.json', import.meta.url);
writeFileSync(path, JSON.stringify(out, null, 1) + '\n');
