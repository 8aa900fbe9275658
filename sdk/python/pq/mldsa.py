"""ML-DSA-65 (FIPS 204): key generation from a seed, deterministic pure-mode signing, verification.

Written for speed in plain CPython: polynomials are lists of 256 ints kept in [0, Q), the
transforms work on whole slices with list comprehensions, and the matrix is expanded once per call.
"""

import hashlib

Q = 8380417
N = 256
D = 13
K = 6
L = 5
ETA = 4
TAU = 49
LAMBDA = 192
GAMMA1 = 1 << 19
GAMMA2 = (Q - 1) // 32
BETA = TAU * ETA
OMEGA = 55

SEED_BYTES = 32
CTILDE_BYTES = LAMBDA // 4
PUBLIC_KEY_BYTES = 32 + 32 * K * 10
SECRET_KEY_BYTES = 32 + 32 + 64 + 32 * (K + L) * 4 + 32 * K * D
SIGNATURE_BYTES = CTILDE_BYTES + 32 * L * 20 + OMEGA + K
MAX_CONTEXT_BYTES = 255

_ZETA = 1753
_N_INV = pow(N, Q - 2, Q)
_SHAKE128_RATE = 168
_SHAKE256_RATE = 136
_T1_BITS = 10
_ETA_BITS = 4
_T0_BITS = D
_Z_BITS = 20
_W1_BITS = 4
_HALF_T0 = 1 << (D - 1)
_TWO_GAMMA2 = 2 * GAMMA2
_W1_MODULUS = (Q - 1) // _TWO_GAMMA2


def _bitrev8(x):
    return int("{:08b}".format(x)[::-1], 2)


_ZETAS = [pow(_ZETA, _bitrev8(i), Q) for i in range(N)]


_STRIDED_BELOW = 16


def _ntt_plan():
    """Per layer of the forward transform: (length, zetas of its blocks in order)."""
    layers = []
    m = 0
    length = 128
    while length >= 1:
        zetas = []
        for _ in range(0, N, 2 * length):
            m += 1
            zetas.append(_ZETAS[m])
        layers.append((length, zetas))
        length //= 2
    return layers


def _intt_plan():
    layers = []
    m = N
    length = 1
    while length < N:
        zetas = []
        for _ in range(0, N, 2 * length):
            m -= 1
            zetas.append(Q - _ZETAS[m])
        layers.append((length, zetas))
        length *= 2
    return layers


_NTT_PLAN = _ntt_plan()
_INTT_PLAN = _intt_plan()


# Long butterflies run block by block on contiguous slices; short ones run across all blocks at
# once on strided slices, so that every layer costs a handful of list comprehensions.
def ntt(poly):
    w = list(poly)
    q = Q
    for length, zetas in _NTT_PLAN:
        if length >= _STRIDED_BELOW:
            for block, z in enumerate(zetas):
                start = 2 * length * block
                mid = start + length
                end = mid + length
                lo = w[start:mid]
                t = [z * x % q for x in w[mid:end]]
                w[start:mid] = [(a + b) % q for a, b in zip(lo, t)]
                w[mid:end] = [(a - b) % q for a, b in zip(lo, t)]
        else:
            step = 2 * length
            for off in range(length):
                lo = w[off::step]
                t = [z * x % q for z, x in zip(zetas, w[off + length :: step])]
                w[off::step] = [(a + b) % q for a, b in zip(lo, t)]
                w[off + length :: step] = [(a - b) % q for a, b in zip(lo, t)]
    return w


def intt(poly):
    w = list(poly)
    q = Q
    for length, zetas in _INTT_PLAN:
        if length >= _STRIDED_BELOW:
            for block, z in enumerate(zetas):
                start = 2 * length * block
                mid = start + length
                end = mid + length
                lo = w[start:mid]
                hi = w[mid:end]
                w[start:mid] = [(a + b) % q for a, b in zip(lo, hi)]
                w[mid:end] = [z * (a - b) % q for a, b in zip(lo, hi)]
        else:
            step = 2 * length
            for off in range(length):
                lo = w[off::step]
                hi = w[off + length :: step]
                w[off::step] = [(a + b) % q for a, b in zip(lo, hi)]
                w[off + length :: step] = [z * (a - b) % q for z, a, b in zip(zetas, lo, hi)]
    f = _N_INV
    return [f * x % q for x in w]


def _pointwise(a, b):
    q = Q
    return [x * y % q for x, y in zip(a, b)]


def _mat_vec(a_hat, v_hat):
    """Row-by-vector products in the transform domain, returned in the normal domain."""
    q = Q
    out = []
    for row in a_hat:
        acc = [0] * N
        for a, v in zip(row, v_hat):
            acc = [s + x * y for s, x, y in zip(acc, a, v)]
        out.append(intt([s % q for s in acc]))
    return out


def _shake128(data, length):
    return hashlib.shake_128(data).digest(length)


def _shake256(data, length):
    return hashlib.shake_256(data).digest(length)


def _pack(coeffs, bits):
    v = 0
    for c in reversed(coeffs):
        v = (v << bits) | c
    return v.to_bytes(N * bits // 8, "little")


def _unpack(data, bits):
    v = int.from_bytes(data, "little")
    mask = (1 << bits) - 1
    return [(v >> (i * bits)) & mask for i in range(N)]


def _rej_ntt_poly(seed):
    q = Q
    length = 5 * _SHAKE128_RATE
    while True:
        buf = _shake128(seed, length)
        coeffs = []
        for i in range(0, length - 2, 3):
            c = buf[i] | (buf[i + 1] << 8) | ((buf[i + 2] & 0x7F) << 16)
            if c < q:
                coeffs.append(c)
                if len(coeffs) == N:
                    return coeffs
        length += 2 * _SHAKE128_RATE


def _expand_a(rho):
    return [[_rej_ntt_poly(rho + bytes((s, r))) for s in range(L)] for r in range(K)]


def _rej_bounded_poly(seed):
    # Signed values are kept mod Q so that they feed the transforms directly.
    q = Q
    length = 2 * _SHAKE256_RATE
    while True:
        buf = _shake256(seed, length)
        coeffs = []
        for byte in buf:
            lo = byte & 0x0F
            hi = byte >> 4
            if lo < 9:
                coeffs.append((ETA - lo) % q)
            if hi < 9:
                coeffs.append((ETA - hi) % q)
            if len(coeffs) >= N:
                return coeffs[:N]
        length += _SHAKE256_RATE


def _sample_in_ball(seed):
    length = _SHAKE256_RATE
    while True:
        buf = _shake256(seed, length)
        signs = int.from_bytes(buf[:8], "little")
        c = [0] * N
        pos = 8
        ok = True
        for k, i in enumerate(range(N - TAU, N)):
            while pos < length and buf[pos] > i:
                pos += 1
            if pos >= length:
                ok = False
                break
            j = buf[pos]
            pos += 1
            c[i] = c[j]
            c[j] = Q - 1 if (signs >> k) & 1 else 1
        if ok:
            return c
        length += _SHAKE256_RATE


def _power2round(t):
    hi = []
    lo = []
    half = _HALF_T0
    for r in t:
        r0 = r & ((1 << D) - 1)
        if r0 > half:
            r0 -= 1 << D
        hi.append((r - r0) >> D)
        lo.append(r0)
    return hi, lo


def _high_bits(poly):
    # Decompose for GAMMA2 = (Q - 1) / 32; the top interval folds to 0.
    g = _TWO_GAMMA2
    half = GAMMA2
    out = []
    for r in poly:
        r0 = r % g
        if r0 > half:
            r0 -= g
        if r - r0 == Q - 1:
            out.append(0)
        else:
            out.append((r - r0) // g)
    return out


def _decompose(poly):
    g = _TWO_GAMMA2
    half = GAMMA2
    hi = []
    lo = []
    for r in poly:
        r0 = r % g
        if r0 > half:
            r0 -= g
        if r - r0 == Q - 1:
            hi.append(0)
            lo.append(r0 - 1)
        else:
            hi.append((r - r0) // g)
            lo.append(r0)
    return hi, lo


def _use_hint(hint, poly):
    hi, lo = _decompose(poly)
    m = _W1_MODULUS
    return [
        ((r1 + 1) % m if r0 > 0 else (r1 - 1) % m) if h else r1
        for h, r1, r0 in zip(hint, hi, lo)
    ]


def _inf_norm_at_least(poly, bound):
    """True when some coefficient, read as a centred value mod Q, has |c| >= bound."""
    lo = bound
    hi = Q - bound
    for c in poly:
        if lo <= c <= hi:
            return True
    return False


def _w1_encode(w1):
    return b"".join(_pack(p, _W1_BITS) for p in w1)


def _expand_mask(rho2, kappa):
    out = []
    g = GAMMA1
    for r in range(L):
        buf = _shake256(rho2 + (kappa + r).to_bytes(2, "little"), 32 * _Z_BITS)
        out.append([(g - x) % Q for x in _unpack(buf, _Z_BITS)])
    return out


def _centred(poly):
    half = Q // 2
    return [c - Q if c > half else c for c in poly]


def _pk_encode(rho, t1):
    return rho + b"".join(_pack(p, _T1_BITS) for p in t1)


def _pk_decode(pk):
    rho = pk[:32]
    step = 32 * _T1_BITS
    t1 = [_unpack(pk[32 + i * step : 32 + (i + 1) * step], _T1_BITS) for i in range(K)]
    return rho, t1


def _sk_encode(rho, key, tr, s1, s2, t0):
    q = Q
    parts = [rho, key, tr]
    for p in s1 + s2:
        parts.append(_pack([(ETA - c) % q for c in p], _ETA_BITS))
    for p in t0:
        parts.append(_pack([_HALF_T0 - c for c in p], _T0_BITS))
    return b"".join(parts)


def _sk_decode(sk):
    q = Q
    rho, key, tr = sk[:32], sk[32:64], sk[64:128]
    pos = 128
    step = 32 * _ETA_BITS
    small = []
    for _ in range(K + L):
        small.append([(ETA - c) % q for c in _unpack(sk[pos : pos + step], _ETA_BITS)])
        pos += step
    step = 32 * _T0_BITS
    t0 = []
    for _ in range(K):
        t0.append([(_HALF_T0 - c) % q for c in _unpack(sk[pos : pos + step], _T0_BITS)])
        pos += step
    return rho, key, tr, small[:L], small[L:], t0


def _hint_pack(hints):
    out = bytearray(OMEGA + K)
    index = 0
    for i, h in enumerate(hints):
        for j, bit in enumerate(h):
            if bit:
                out[index] = j
                index += 1
        out[OMEGA + i] = index
    return bytes(out)


def _hint_unpack(data):
    hints = []
    index = 0
    for i in range(K):
        h = [0] * N
        end = data[OMEGA + i]
        if end < index or end > OMEGA:
            return None
        first = index
        while index < end:
            if index > first and data[index - 1] >= data[index]:
                return None
            h[data[index]] = 1
            index += 1
        hints.append(h)
    if any(data[index:OMEGA]):
        return None
    return hints


def _sig_encode(c_tilde, z, hints):
    g = GAMMA1
    parts = [c_tilde]
    for p in z:
        parts.append(_pack([g - c for c in _centred(p)], _Z_BITS))
    parts.append(_hint_pack(hints))
    return b"".join(parts)


def _sig_decode(sig):
    c_tilde = sig[:CTILDE_BYTES]
    pos = CTILDE_BYTES
    step = 32 * _Z_BITS
    z = []
    g = GAMMA1
    for _ in range(L):
        z.append([(g - c) % Q for c in _unpack(sig[pos : pos + step], _Z_BITS)])
        pos += step
    return c_tilde, z, _hint_unpack(sig[pos:])


def _message_prime(message, context):
    if len(context) > MAX_CONTEXT_BYTES:
        raise ValueError("context longer than 255 bytes")
    return bytes((0, len(context))) + bytes(context) + bytes(message)


def keygen(seed):
    """Returns (public_key, secret_key) for the 32-byte seed xi."""
    seed = bytes(seed)
    if len(seed) != SEED_BYTES:
        raise ValueError("ML-DSA-65 seed must be 32 bytes")
    expanded = _shake256(seed + bytes((K, L)), 128)
    rho, rho1, key = expanded[:32], expanded[32:96], expanded[96:]
    a_hat = _expand_a(rho)
    s1 = [_rej_bounded_poly(rho1 + r.to_bytes(2, "little")) for r in range(L)]
    s2 = [_rej_bounded_poly(rho1 + (r + L).to_bytes(2, "little")) for r in range(K)]
    q = Q
    t = [[(a + b) % q for a, b in zip(row, e)] for row, e in zip(_mat_vec(a_hat, [ntt(p) for p in s1]), s2)]
    t1 = []
    t0 = []
    for p in t:
        hi, lo = _power2round(p)
        t1.append(hi)
        t0.append(lo)
    pk = _pk_encode(rho, t1)
    tr = _shake256(pk, 64)
    return pk, _sk_encode(rho, key, tr, s1, s2, t0)


def sign(secret_key, message, context=b""):
    """Deterministic pure-mode signature (rnd = 32 zero bytes)."""
    sk = bytes(secret_key)
    if len(sk) != SECRET_KEY_BYTES:
        raise ValueError("ML-DSA-65 secret key must be %d bytes" % SECRET_KEY_BYTES)
    m_prime = _message_prime(message, context)
    rho, key, tr, s1, s2, t0 = _sk_decode(sk)
    s1_hat = [ntt(p) for p in s1]
    s2_hat = [ntt(p) for p in s2]
    t0_hat = [ntt(p) for p in t0]
    a_hat = _expand_a(rho)
    mu = _shake256(tr + m_prime, 64)
    rho2 = _shake256(key + bytes(32) + mu, 64)
    q = Q
    z_bound = GAMMA1 - BETA
    r0_bound = GAMMA2 - BETA
    kappa = 0
    while True:
        y = _expand_mask(rho2, kappa)
        kappa += L
        w = _mat_vec(a_hat, [ntt(p) for p in y])
        w1 = [_high_bits(p) for p in w]
        c_tilde = _shake256(mu + _w1_encode(w1), CTILDE_BYTES)
        c_hat = ntt(_sample_in_ball(c_tilde))
        z = [[(a + b) % q for a, b in zip(yp, intt(_pointwise(c_hat, sp)))] for yp, sp in zip(y, s1_hat)]
        if any(_inf_norm_at_least(p, z_bound) for p in z):
            continue
        w_cs2 = [[(a - b) % q for a, b in zip(wp, intt(_pointwise(c_hat, sp)))] for wp, sp in zip(w, s2_hat)]
        if any(abs(r0) >= r0_bound for p in w_cs2 for r0 in _decompose(p)[1]):
            continue
        ct0 = [intt(_pointwise(c_hat, tp)) for tp in t0_hat]
        if any(_inf_norm_at_least(p, GAMMA2) for p in ct0):
            continue
        hints = []
        count = 0
        for cp, wp, w1p in zip(ct0, w_cs2, w1):
            # w - cs2 has the high bits w1 once the low-bits check passed, so the hint marks
            # where adding ct0 moves them.
            hp = [int(a != b) for a, b in zip(_high_bits([(x + y) % q for x, y in zip(wp, cp)]), w1p)]
            count += sum(hp)
            hints.append(hp)
        if count > OMEGA:
            continue
        return _sig_encode(c_tilde, z, hints)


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
    rho, t1 = _pk_decode(pk)
    c_tilde, z, hints = _sig_decode(sig)
    if hints is None:
        return False
    if any(_inf_norm_at_least(p, GAMMA1 - BETA) for p in z):
        return False
    a_hat = _expand_a(rho)
    tr = _shake256(pk, 64)
    mu = _shake256(tr + m_prime, 64)
    c_hat = ntt(_sample_in_ball(c_tilde))
    q = Q
    az = _mat_vec(a_hat, [ntt(p) for p in z])
    w_approx = []
    for azp, t1p in zip(az, t1):
        ct1 = intt(_pointwise(c_hat, ntt([(c << D) % q for c in t1p])))
        w_approx.append([(a - b) % q for a, b in zip(azp, ct1)])
    w1 = [_use_hint(h, p) for h, p in zip(hints, w_approx)]
    return _shake256(mu + _w1_encode(w1), CTILDE_BYTES) == c_tilde
