"""Key generation, signing and verification by numeric algorithm id."""

import os

ML_DSA_65 = 4097
SLH_DSA_SHAKE_128S = 4098
ALG_IDS = (ML_DSA_65, SLH_DSA_SHAKE_128S)

_SEED_BYTES = {ML_DSA_65: 32, SLH_DSA_SHAKE_128S: 48}


def _module(alg_id):
    # Loaded on first use so that callers needing one algorithm never pay for the other.
    if alg_id == ML_DSA_65:
        from pq import mldsa

        return mldsa
    if alg_id == SLH_DSA_SHAKE_128S:
        from pq import slhdsa

        return slhdsa
    raise ValueError("unsupported algorithm id: %r" % (alg_id,))


def _check_alg(alg_id):
    if isinstance(alg_id, bool) or alg_id not in ALG_IDS:
        raise ValueError("unsupported algorithm id: %r" % (alg_id,))


def keygen(alg_id, seed=None):
    """Returns (public_key, secret_key); `seed` fixes the key, None draws a fresh one."""
    _check_alg(alg_id)
    if seed is None:
        seed = os.urandom(_SEED_BYTES[alg_id])
    return _module(alg_id).keygen(seed)


def sign(alg_id, secret_key, message):
    _check_alg(alg_id)
    return _module(alg_id).sign(secret_key, message)


def verify(alg_id, public_key, message, signature):
    """True only for a valid signature; any malformed input gives False, never an exception."""
    try:
        if isinstance(alg_id, bool) or alg_id not in ALG_IDS:
            return False
        if not all(isinstance(v, (bytes, bytearray, memoryview)) for v in (public_key, message, signature)):
            return False
        return bool(_module(alg_id).verify(bytes(public_key), bytes(message), bytes(signature)))
    except Exception:
        return False
