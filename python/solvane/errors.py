"""The bridge's error type and its guard against key material in output; imports nothing."""


class BridgeError(Exception):
    """A failure the wallet shows: `message` to the user, `details` for whoever investigates."""

    def __init__(self, message, details=""):
        super().__init__(message)
        self.message = message
        self.details = details


# Hex of every secret key this process has read; output is checked against it before it leaves.
_secrets = set()


def remember_secret(secret_hex):
    if secret_hex:
        _secrets.add(secret_hex.lower())


def carries_secret(text):
    lowered = text.lower()
    return any(secret in lowered for secret in _secrets)
