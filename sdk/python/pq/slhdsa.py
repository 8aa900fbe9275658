"""SLH-DSA-SHAKE-128s (FIPS 205): key generation from a seed, deterministic pure-mode signing,
verification.

Signing costs about two million SHAKE256 calls, so the hot loops avoid function calls: every
tweakable hash is a copy of a SHAKE256 object already fed with PK.seed (and, in the chains, with
most of the address), and whole XMSS and FORS trees are built level by level.
"""

import hashlib

N = 16
FULL_HEIGHT = 63
LAYERS = 7
TREE_HEIGHT = FULL_HEIGHT // LAYERS
FORS_HEIGHT = 12
FORS_TREES = 14
LG_W = 4
W = 1 << LG_W
WOTS_LEN1 = 8 * N // LG_W
WOTS_LEN2 = 3
WOTS_LEN = WOTS_LEN1 + WOTS_LEN2
DIGEST_BYTES = 30

SEED_BYTES = 3 * N
PUBLIC_KEY_BYTES = 2 * N
SECRET_KEY_BYTES = 4 * N
SIGNATURE_BYTES = N * (1 + FORS_TREES * (FORS_HEIGHT + 1) + FULL_HEIGHT + LAYERS * WOTS_LEN)
MAX_CONTEXT_BYTES = 255

_WOTS_HASH = 0
_WOTS_PK = 1
_TREE = 2
_FORS_TREE = 3
_FORS_ROOTS = 4
_WOTS_PRF = 5
_FORS_PRF = 6

_MD_BYTES = (FORS_TREES * FORS_HEIGHT + 7) // 8
_TREE_IDX_BYTES = (FULL_HEIGHT - TREE_HEIGHT + 7) // 8
_LEAF_IDX_BYTES = (TREE_HEIGHT + 7) // 8
_TREE_IDX_MASK = (1 << (FULL_HEIGHT - TREE_HEIGHT)) - 1
_LEAF_IDX_MASK = (1 << TREE_HEIGHT) - 1
_FORS_LEAVES = 1 << FORS_HEIGHT
_XMSS_LEAVES = 1 << TREE_HEIGHT
_WOTS_SIG_BYTES = WOTS_LEN * N
_XMSS_SIG_BYTES = (WOTS_LEN + TREE_HEIGHT) * N
_FORS_SIG_BYTES = FORS_TREES * (FORS_HEIGHT + 1) * N

_WORDS = [i.to_bytes(4, "big") for i in range(max(_FORS_LEAVES, _XMSS_LEAVES) * FORS_TREES)]
_ZERO4 = bytes(4)
_ZERO8 = bytes(8)


def _head(layer, tree):
    return layer.to_bytes(4, "big") + tree.to_bytes(12, "big")


def _wots_digits(message):
    digits = []
    for byte in message:
        digits.append(byte >> 4)
        digits.append(byte & 0x0F)
    csum = sum(W - 1 - d for d in digits)
    digits += [(csum >> 8) & 0x0F, (csum >> 4) & 0x0F, csum & 0x0F]
    return digits


class _Keys:
    """PK.seed-keyed hash state shared by all tweakable hashes of one key."""

    __slots__ = ("pk_seed", "sk_seed", "base")

    def __init__(self, pk_seed, sk_seed=b""):
        self.pk_seed = pk_seed
        self.sk_seed = sk_seed
        self.base = hashlib.shake_256(pk_seed)

    def tweak(self, adrs, data):
        h = self.base.copy()
        h.update(adrs)
        h.update(data)
        return h.digest(N)

    def wots_chain_tips(self, head, leaf, digits=None):
        """The WOTS+ chain values of one leaf: secret keys walked to `digits`, or to the top."""
        base = self.base
        words = _WORDS
        leaf_word = words[leaf]
        prf_prefix = head + words[_WOTS_PRF] + leaf_word
        hash_base = base.copy()
        hash_base.update(head + words[_WOTS_HASH] + leaf_word)
        sk_seed = self.sk_seed
        out = []
        for c in range(WOTS_LEN):
            h = base.copy()
            h.update(prf_prefix + words[c] + _ZERO4 + sk_seed)
            tmp = h.digest(N)
            steps = W - 1 if digits is None else digits[c]
            if steps:
                chain_base = hash_base.copy()
                chain_base.update(words[c])
                copy = chain_base.copy
                for j in range(steps):
                    h = copy()
                    h.update(words[j] + tmp)
                    tmp = h.digest(N)
            out.append(tmp)
        return out

    def wots_chain_from(self, head, leaf, values, digits):
        """Walks signature values from `digits` to the top of their chains."""
        words = _WORDS
        hash_base = self.base.copy()
        hash_base.update(head + words[_WOTS_HASH] + words[leaf])
        out = []
        for c in range(WOTS_LEN):
            tmp = values[c]
            start = digits[c]
            if start < W - 1:
                chain_base = hash_base.copy()
                chain_base.update(words[c])
                copy = chain_base.copy
                for j in range(start, W - 1):
                    h = copy()
                    h.update(words[j] + tmp)
                    tmp = h.digest(N)
            out.append(tmp)
        return out

    def wots_pk(self, head, leaf, tips):
        return self.tweak(head + _WORDS[_WOTS_PK] + _WORDS[leaf] + _ZERO8, b"".join(tips))

    def xmss_levels(self, head):
        """All levels of one XMSS tree, leaves first."""
        level = [self.wots_pk(head, i, self.wots_chain_tips(head, i)) for i in range(_XMSS_LEAVES)]
        return self._build(level, head + _WORDS[_TREE] + _ZERO4, 0)

    def _build(self, level, prefix, index_offset_shift):
        # `index_offset_shift` places FORS trees side by side in one index space: tree t's nodes at
        # height z sit at t * 2^(FORS_HEIGHT - z) onwards.
        levels = [level]
        base = self.base
        words = _WORDS
        height = 0
        offset = index_offset_shift
        while len(level) > 1:
            height += 1
            offset >>= 1
            hprefix = prefix + words[height]
            nxt = []
            for i in range(len(level) // 2):
                h = base.copy()
                h.update(hprefix + words[offset + i] + level[2 * i] + level[2 * i + 1])
                nxt.append(h.digest(N))
            level = nxt
            levels.append(level)
        return levels

    def climb(self, node, index, auth, prefix, offset=0):
        """Root from a leaf and its authentication path (`offset` as in `_build`)."""
        base = self.base
        words = _WORDS
        for height, sibling in enumerate(auth, 1):
            offset >>= 1
            h = base.copy()
            h.update(prefix + words[height] + words[offset + (index >> 1)])
            if index & 1:
                h.update(sibling + node)
            else:
                h.update(node + sibling)
            node = h.digest(N)
            index >>= 1
        return node

    def fors_sign(self, head, keypair, indices):
        words = _WORDS
        base = self.base
        kp = words[keypair]
        prf_prefix = head + words[_FORS_PRF] + kp + _ZERO4
        tree_prefix = head + words[_FORS_TREE] + kp
        leaf_prefix = tree_prefix + _ZERO4
        sk_seed = self.sk_seed
        parts = []
        roots = []
        for t, idx in enumerate(indices):
            first = t * _FORS_LEAVES
            secrets = []
            leaves = []
            for g in range(first, first + _FORS_LEAVES):
                h = base.copy()
                h.update(prf_prefix + words[g] + sk_seed)
                sk = h.digest(N)
                secrets.append(sk)
                h = base.copy()
                h.update(leaf_prefix + words[g] + sk)
                leaves.append(h.digest(N))
            levels = self._build(leaves, tree_prefix, first)
            parts.append(secrets[idx])
            parts.extend(levels[z][(idx >> z) ^ 1] for z in range(FORS_HEIGHT))
            roots.append(levels[-1][0])
        pk = self.tweak(head + words[_FORS_ROOTS] + kp + _ZERO8, b"".join(roots))
        return b"".join(parts), pk

    def fors_pk_from_sig(self, head, keypair, indices, sig):
        words = _WORDS
        kp = words[keypair]
        tree_prefix = head + words[_FORS_TREE] + kp
        step = (FORS_HEIGHT + 1) * N
        roots = []
        for t, idx in enumerate(indices):
            chunk = sig[t * step : (t + 1) * step]
            g = t * _FORS_LEAVES + idx
            leaf = self.tweak(tree_prefix + _ZERO4 + words[g], chunk[:N])
            auth = [chunk[N * (z + 1) : N * (z + 2)] for z in range(FORS_HEIGHT)]
            roots.append(self.climb(leaf, idx, auth, tree_prefix, t * _FORS_LEAVES))
        return self.tweak(head + words[_FORS_ROOTS] + kp + _ZERO8, b"".join(roots))


def _split_digest(digest):
    md = int.from_bytes(digest[:_MD_BYTES], "big")
    mask = _FORS_LEAVES - 1
    indices = [(md >> (FORS_HEIGHT * (FORS_TREES - 1 - i))) & mask for i in range(FORS_TREES)]
    pos = _MD_BYTES
    tree = int.from_bytes(digest[pos : pos + _TREE_IDX_BYTES], "big") & _TREE_IDX_MASK
    pos += _TREE_IDX_BYTES
    leaf = int.from_bytes(digest[pos : pos + _LEAF_IDX_BYTES], "big") & _LEAF_IDX_MASK
    return indices, tree, leaf


def _message_prime(message, context):
    if len(context) > MAX_CONTEXT_BYTES:
        raise ValueError("context longer than 255 bytes")
    return bytes((0, len(context))) + bytes(context) + bytes(message)


def _h_msg(r, pk, m_prime):
    return hashlib.shake_256(r + pk + m_prime).digest(DIGEST_BYTES)


def keygen(seed):
    """Returns (public_key, secret_key) for the 48-byte SK.seed || SK.prf || PK.seed."""
    seed = bytes(seed)
    if len(seed) != SEED_BYTES:
        raise ValueError("SLH-DSA-SHAKE-128s seed must be 48 bytes")
    sk_seed, sk_prf, pk_seed = seed[:N], seed[N : 2 * N], seed[2 * N :]
    keys = _Keys(pk_seed, sk_seed)
    root = keys.xmss_levels(_head(LAYERS - 1, 0))[-1][0]
    pk = pk_seed + root
    return pk, sk_seed + sk_prf + pk


def sign(secret_key, message, context=b""):
    """Deterministic pure-mode signature (opt_rand = PK.seed)."""
    sk = bytes(secret_key)
    if len(sk) != SECRET_KEY_BYTES:
        raise ValueError("SLH-DSA-SHAKE-128s secret key must be 64 bytes")
    m_prime = _message_prime(message, context)
    sk_seed, sk_prf, pk = sk[:N], sk[N : 2 * N], sk[2 * N :]
    pk_seed = pk[:N]
    keys = _Keys(pk_seed, sk_seed)
    r = hashlib.shake_256(sk_prf + pk_seed + m_prime).digest(N)
    indices, tree, leaf = _split_digest(_h_msg(r, pk, m_prime))
    fors_sig, node = keys.fors_sign(_head(0, tree), leaf, indices)
    parts = [r, fors_sig]
    for layer in range(LAYERS):
        head = _head(layer, tree)
        levels = keys.xmss_levels(head)
        tips = keys.wots_chain_tips(head, leaf, _wots_digits(node))
        parts.extend(tips)
        parts.extend(levels[z][(leaf >> z) ^ 1] for z in range(TREE_HEIGHT))
        node = levels[-1][0]
        leaf = tree & _LEAF_IDX_MASK
        tree >>= TREE_HEIGHT
    return b"".join(parts)


def verify(public_key, message, signature, context=b""):
    """True for a valid pure-mode signature; False for any bad or malformed input."""
    try:
        pk = bytes(public_key)
        sig = bytes(signature)
        m_prime = _message_prime(message, context)
    except (TypeError, ValueError):
        return False
    if len(pk) != PUBLIC_KEY_BYTES or len(sig) != SIGNATURE_BYTES:
        return False
    pk_seed, pk_root = pk[:N], pk[N:]
    keys = _Keys(pk_seed)
    r = sig[:N]
    indices, tree, leaf = _split_digest(_h_msg(r, pk, m_prime))
    pos = N + _FORS_SIG_BYTES
    node = keys.fors_pk_from_sig(_head(0, tree), leaf, indices, sig[N:pos])
    for layer in range(LAYERS):
        head = _head(layer, tree)
        chunk = sig[pos : pos + _XMSS_SIG_BYTES]
        pos += _XMSS_SIG_BYTES
        values = [chunk[N * c : N * (c + 1)] for c in range(WOTS_LEN)]
        tips = keys.wots_chain_from(head, leaf, values, _wots_digits(node))
        wots_pk = keys.wots_pk(head, leaf, tips)
        auth = [chunk[_WOTS_SIG_BYTES + N * z : _WOTS_SIG_BYTES + N * (z + 1)] for z in range(TREE_HEIGHT)]
        node = keys.climb(wots_pk, leaf, auth, head + _WORDS[_TREE] + _ZERO4)
        leaf = tree & _LEAF_IDX_MASK
        tree >>= TREE_HEIGHT
    return node == pk_root
