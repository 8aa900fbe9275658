"""Pieces every bridge operation shares: the error type, argument checks and the store path."""

import os
import sys
import time

from solvane.errors import BridgeError


# The wallet kills a bridge that signs and broadcasts 180 s after starting it. One budget for the whole
# request, counted from the first moments of the process, keeps every answer well inside that: a transfer
# the wallet had to kill could have gone out without the wallet ever learning its hash.
REQUEST_BUDGET_SECONDS = 150
# Tests shorten the budget through this variable (milliseconds).
REQUEST_BUDGET_ENV = "SOLVANE_BRIDGE_REQUEST_BUDGET_MS"
_STARTED = time.monotonic()
# A line on standard error that says how far the request has come; the wallet reads it whatever the bridge
# answers, and when it ends without a reply.
STAGE_PREFIX = "solvane-bridge-stage: "
# Announced with the transaction's hash and signed bytes just before they are handed to the node: from then on
# only a success or a clean refusal says how the send ended, and the wallet can follow the hash whatever else
# happens to the bridge.
BROADCAST_STAGE = "broadcasting"


def request_budget():
    text = os.environ.get(REQUEST_BUDGET_ENV, "").strip()
    if text.isdigit() and int(text) > 0:
        return int(text) / 1000.0
    return REQUEST_BUDGET_SECONDS


def time_left():
    """Seconds left of this request's budget; zero or less once it has passed."""
    return _STARTED + request_budget() - time.monotonic()


def announce_stage(stage, *fields):
    """Said before a step after which the request may have effects outside the wallet, so that a bridge killed
    or failing before it answers is not taken for one that did nothing. The fields (a hash, hex) hold no
    blank."""
    sys.stderr.write(" ".join((STAGE_PREFIX + stage,) + fields) + "\n")
    sys.stderr.flush()


def canonical(obj):
    import json  # not at the top: listing the accounts at start-up never needs the json package

    return json.dumps(obj, sort_keys=True, separators=(",", ":"), ensure_ascii=True).encode("utf-8")


TRANSFER_GAS = 21000
DATA_BYTE_GAS = 16


def intrinsic_gas(data_hex):
    return TRANSFER_GAS + DATA_BYTE_GAS * (len(data_hex) // 2)


def now_iso():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def wallet_path(args):
    path = args.get("wallet_file")
    if not isinstance(path, str) or not path.strip():
        raise BridgeError("No wallet store was named for this operation.", 'the request has no "wallet_file"')
    if not os.path.isabs(path):
        raise BridgeError("The wallet store path must be absolute.", "wallet_file: %s" % path)
    return path


def absolute_path_arg(args, key, what):
    path = args.get(key)
    if not isinstance(path, str) or not path.strip():
        raise BridgeError("No %s was given." % what, 'the request has no "%s"' % key)
    if not os.path.isabs(path):
        raise BridgeError("The %s must be an absolute path." % what, "%s: %s" % (key, path))
    return path


def text_arg(args, key, what, required=True, default=None):
    value = args.get(key)
    if value is None:
        if required:
            raise BridgeError("%s is missing." % what, 'the request has no "%s"' % key)
        return default
    if not isinstance(value, str):
        raise BridgeError("%s must be text." % what, '"%s" is a %s' % (key, type(value).__name__))
    return value


def invalid_text_position(value):
    """Where `value` holds half of a surrogate pair, which UTF-8 cannot carry, or None when it is all text.

    A store holding such text can never be written again, so it must not get in."""
    try:
        value.encode("utf-8")
    except UnicodeEncodeError as exc:
        return exc.start
    return None


def label_arg(args, what="The wallet label", required=True, default=None):
    label = text_arg(args, "label", what, required=required, default=default)
    position = None if label is None else invalid_text_position(label)
    if position is not None:
        raise BridgeError("%s is not valid text; choose another label." % what,
                          "character %d is U+%04X, half of a surrogate pair" % (position, ord(label[position])))
    return label


def int_arg(args, key, what, default=None, minimum=0):
    """A whole number; JSON writers that send 21000 as 21000.0 are accepted."""
    value = args.get(key)
    if value is None:
        return default
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    if isinstance(value, bool) or not isinstance(value, int):
        raise BridgeError("%s must be a whole number." % what, '"%s" is %r' % (key, value))
    if minimum is not None and value < minimum:
        raise BridgeError("%s must be at least %d." % (what, minimum), '"%s" is %d' % (key, value))
    return value


def format_svq(base_units):
    base_units = int(base_units)
    sign = "-" if base_units < 0 else ""
    whole, frac = divmod(abs(base_units), 1000000000)
    return "%s%d.%09d" % (sign, whole, frac)
