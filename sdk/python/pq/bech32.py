"""Bech32 with the original BIP-173 checksum constant (not bech32m)."""

CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"
SEPARATOR = "1"
CHECKSUM_LENGTH = 6
_CHECKSUM_CONSTANT = 1
_GENERATORS = (0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3)
_CHARSET_INDEX = {c: i for i, c in enumerate(CHARSET)}


def _polymod(values):
    chk = 1
    for v in values:
        top = chk >> 25
        chk = ((chk & 0x1FFFFFF) << 5) ^ v
        for i, g in enumerate(_GENERATORS):
            if (top >> i) & 1:
                chk ^= g
    return chk


def _hrp_expand(hrp):
    return [ord(c) >> 5 for c in hrp] + [0] + [ord(c) & 31 for c in hrp]


def convert_bits(data, from_bits, to_bits, pad):
    """Regroups bits; returns None when the input does not fit the strict (unpadded) form."""
    acc = 0
    bits = 0
    out = []
    max_value = (1 << to_bits) - 1
    for value in data:
        if value < 0 or value >> from_bits:
            return None
        acc = (acc << from_bits) | value
        bits += from_bits
        while bits >= to_bits:
            bits -= to_bits
            out.append((acc >> bits) & max_value)
    if pad:
        if bits:
            out.append((acc << (to_bits - bits)) & max_value)
    elif bits >= from_bits or ((acc << (to_bits - bits)) & max_value):
        return None
    return out


def encode(hrp, data):
    """Encodes bytes under the lower-case human-readable part `hrp`."""
    words = convert_bits(bytes(data), 8, 5, True)
    values = _hrp_expand(hrp) + words
    polymod = _polymod(values + [0] * CHECKSUM_LENGTH) ^ _CHECKSUM_CONSTANT
    checksum = [(polymod >> 5 * (CHECKSUM_LENGTH - 1 - i)) & 31 for i in range(CHECKSUM_LENGTH)]
    return hrp + SEPARATOR + "".join(CHARSET[w] for w in words + checksum)


def decode(text):
    """Returns (hrp, data bytes) of a lower-case bech32 string, or None when it is not one."""
    if not isinstance(text, str) or text != text.lower():
        return None
    pos = text.rfind(SEPARATOR)
    if pos < 1 or pos + CHECKSUM_LENGTH + 1 > len(text):
        return None
    hrp = text[:pos]
    if any(ord(c) < 33 or ord(c) > 126 for c in hrp):
        return None
    try:
        words = [_CHARSET_INDEX[c] for c in text[pos + 1 :]]
    except KeyError:
        return None
    if _polymod(_hrp_expand(hrp) + words) != _CHECKSUM_CONSTANT:
        return None
    data = convert_bits(words[:-CHECKSUM_LENGTH], 5, 8, False)
    if data is None:
        return None
    return hrp, bytes(data)
