"""Account addresses: bech32 of a truncated SHA3-256 of the algorithm id and public key.

Imported on every keystroke of an address field, so it must stay free of crypto modules.
"""

from pq import bech32

HRP = "slvn"
ACCOUNT_ID_BYTES = 20
ADDRESS_LENGTH = 43
_DOMAIN = b"SOLVANE-ADDR"
_MAX_ALG_ID = 0xFFFF


def account_id(public_key, alg_id):
    if isinstance(alg_id, bool) or not isinstance(alg_id, int) or not 0 <= alg_id <= _MAX_ALG_ID:
        raise ValueError("algorithm id must be an integer from 0 to 65535")
    import hashlib  # here, not at the top: validation alone must not pay for loading OpenSSL

    # memoryview refuses ints, which bytes() would silently turn into zero bytes.
    key = memoryview(public_key).tobytes()
    digest = hashlib.sha3_256(_DOMAIN + alg_id.to_bytes(2, "big") + key).digest()
    return digest[:ACCOUNT_ID_BYTES]


def address_from_pubkey(public_key, alg_id):
    return bech32.encode(HRP, account_id(public_key, alg_id))


def is_valid_address(text):
    if not isinstance(text, str) or len(text) != ADDRESS_LENGTH:
        return False
    decoded = bech32.decode(text)
    return decoded is not None and decoded[0] == HRP and len(decoded[1]) == ACCOUNT_ID_BYTES
