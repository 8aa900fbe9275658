"""The bridge's error type and its guard against key material in output; imports nothing."""


class BridgeError(Exception):
    """A failure the wallet shows: `message` to the user, `details` for whoever investigates."""

    def __init__(self, message, details=""):
        super().__init__(message)
        self.message = message
        self.details = details


class NotSent(BridgeError):
    """A failure after which the transaction is certainly not on its way: it never left the bridge, or the node
    refused it. Any other failure of a request that had begun to broadcast leaves the outcome unknown."""


# Hex of every secret key this process has read, as read; output is checked against it before it leaves.
_secrets = set()
# The length of the shortest of them: text shorter than that cannot hold one.
_shortest = 0
# Per secret length: the length of the blocks looked up and, for each block, where it stands in which
# secret. Built when first needed after a secret was added, so that a process that never has a long enough
# run of text to check never pays for it.
_index = None
_LONGEST_BLOCK = 32


def remember_secret(secret_hex):
    global _index, _shortest
    if secret_hex:
        _secrets.add(secret_hex)
        _shortest = len(secret_hex) if not _shortest else min(_shortest, len(secret_hex))
        _index = None


def _build_index():
    groups = {}
    for secret in {secret.lower() for secret in _secrets}:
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


def _scan(lowered, index):
    for block, starts in index:
        for position in range(0, len(lowered) - block + 1, block):
            candidates = starts.get(lowered[position : position + block])
            if not candidates:
                continue
            for secret, offset in candidates:
                start = position - offset
                if start >= 0 and lowered.startswith(secret, start):
                    return True
    return False


def carries_secret(text):
    """Whether the text holds a remembered secret, in time linear in the text's length."""
    global _index
    if not _secrets or len(text) < _shortest:
        return False
    # A secret is hex and never holds a quote, so it stands whole within one piece between quotes; in a
    # reply those pieces are its strings and numbers, and only the few long enough need a look.
    pieces = [piece for piece in text.split('"') if len(piece) >= _shortest]
    if not pieces:
        return False
    if _index is None:
        _index = _build_index()
    return any(_scan(piece.lower(), _index) for piece in pieces)
