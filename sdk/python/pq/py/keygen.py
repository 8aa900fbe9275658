"""Key-pair generation by the algorithm names the wallet's account manager uses."""

from pq import signatures

ALGORITHMS = {
    "dilithium3": signatures.ML_DSA_65,
    "sphincs-shake-128s": signatures.SLH_DSA_SHAKE_128S,
}


class KeyPair:
    __slots__ = ("public_key", "secret_key")

    def __init__(self, public_key, secret_key):
        self.public_key = public_key
        self.secret_key = secret_key

    def __repr__(self):
        # Never let the secret key reach a log or a traceback.
        return "KeyPair(public_key=%s..., secret_key=<hidden>)" % self.public_key[:8].hex()


def keygen_sig(name):
    try:
        alg_id = ALGORITHMS[name]
    except (KeyError, TypeError):
        raise ValueError("unknown signature algorithm: %r" % (name,)) from None
    public_key, secret_key = signatures.keygen(alg_id)
    return KeyPair(public_key, secret_key)
