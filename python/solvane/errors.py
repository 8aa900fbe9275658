"""The bridge's error type and its guard against key material in output; imports nothing."""


class BridgeError(Exception):
    """A failure the wallet shows: `message` to the user, `details` for whoever investigates."""

    def __init__(self, message, details=""):
        super().__init__(message)
        self.message = message
        self.details = details


# Hex of every secret key this process has read; output is checked against it before it leaves.
_secrets = set()
# Per secret length: the length of the blocks looked up and, for each block, where it stands in which
# secret. Built when first needed after a secret was added.
_index = None
_LONGEST_BLOCK = 32


def remember_secret(secret_hex):
    global _index
    if secret_hex:
        _secrets.add(secret_hex.lower())
        _index = None


def _build_index():
    groups = {}
    for secret in _secrets:
        groups.setdefault(len(secret), []).append(secret)
    index = []
    for length, secrets in groups.items():
        # Every occurrence of a secret covers a whole block of the text that starts at a multiple of the
        # block length, and that block is the secret's own text at an offset below the block length.
        block = max(1, min(_LONGEST_BLOCK, (length + 1) // 2))
        starts = {}
        for secret in secrets:
            for offset in range(min(block, length - block + 1)):
                starts.setdefault(secret[offset : offset + block], []).append((secret, offset))
        index.append((block, starts))
    return index


def carries_secret(text):
    """Whether the text holds a remembered secret, in time linear in the text's length."""
    global _index
    if not _secrets:
        return False
    if _index is None:
        _index = _build_index()
    lowered = text.lower()
    for block, starts in _index:
        for position in range(0, len(lowered) - block + 1, block):
            candidates = starts.get(lowered[position : position + block])
            if not candidates:
                continue
            for secret, offset in candidates:
                start = position - offset
                if start >= 0 and lowered.startswith(secret, start):
                    return True
    return False
