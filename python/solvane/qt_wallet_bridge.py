"""Wallet bridge of the Solvane desktop wallet.

Run as `python -m solvane.qt_wallet_bridge`: one JSON request {"op", "args"} on standard input, one JSON
reply on standard output, {"ok": true, "result": ...} or {"ok": false, "error": {"message", "details"}}.
Diagnostics go to standard error only.

The wallet starts a fresh process for every operation, address checks on each keystroke among them, so
only sys and os are imported here, requests and replies go through json's C accelerator (the json package
itself pulls in re, which costs more than the rest of an address check), and each operation loads its own
module.

The store ("wallet_file") and the files it reads:
- Only regular files are read: a store, or a file to import, that is a named pipe, a socket, a device or a
  folder is refused at once with a sentence that says so (a read would otherwise wait for ever).
- A store that is a symbolic link is resolved once per operation; the operation reads the file it points to
  and writes it atomically beside that file (a temporary file there, renamed over it), so the link stays a
  link. The lock is always "<wallet_file>.lock" beside the path as named, the same lock whatever the link
  points to.
- An object that names a member twice reads as the last of them. In a wallet entry that makes the entry
  damaged: it is skipped, named in "init_store"'s "skipped", and written back member for member as it was.
  At the top level "init_store" says so in "read_in_part", and before the first write the file as read is
  kept beside the store as "<name>.corrupt.<yyyyMMddTHHmmssZ>.bak" (or "...-<ms>.bak"). A file to import
  that names a member twice is refused.
- An entry whose public members carry a secret key is damaged too: skipped and named, never shown.
- "export_secret" notes the temporary file it writes in the store's folder (".secret-export.*.note", held
  locked while it writes); "init_store" and the next "export_secret" remove what an export killed before its
  rename left, when it is still a regular file of the same user.
"""

import os
import sys

_OPERATIONS = {
    "init_store": "opening",
    "list_wallets": "opening",
    "create_wallet": "wallets",
    "import_wallets": "wallets",
    "remove_wallet": "wallets",
    "rename_wallet": "wallets",
    "set_default": "wallets",
    "supported_algorithms": "wallets",
    "export_public": "wallets",
    "export_secret": "wallets",
    "validate_address": "address_check",
    "send_transaction": "transfer",
    "transaction_status": "history",
    "transaction_details": "history",
    "fetch_history": "history",
    "preview_contract_call": "contract",
    "contract_read": "contract",
    "raw_contract_read": "contract",
    "contract_write": "contract",
}


def _failure(message, details="", not_sent=False):
    error = {"message": message, "details": str(details)}
    if not_sent:
        # After the broadcast stage, the wallet takes only this for a send that went nowhere.
        error["not_sent"] = True
    return {"ok": False, "error": error}


def _log(text):
    from solvane.errors import carries_secret

    if carries_secret(text):
        text = "(diagnostic withheld: it would have shown key material)"
    sys.stderr.write(text.rstrip("\n") + "\n")


class _DecodeContext:
    # The attributes json.decoder's scanner reads: strict strings, plain dicts, NaN refused.
    strict = True
    object_hook = None
    object_pairs_hook = None
    parse_float = float
    parse_int = int
    memo = None

    @staticmethod
    def parse_constant(name):
        raise ValueError("%s is not JSON" % name)


def _loads(text):
    try:
        import _json

        scan = _json.make_scanner(_DecodeContext())
        begin = len(text) - len(text.lstrip(" \t\n\r"))
        value, end = scan(text, begin)
        if not text[end:].strip(" \t\n\r"):
            return value
    except (ImportError, StopIteration, ValueError, SystemError):
        pass  # the scanner's own error needs the json package loaded; without it, it says SystemError
    import json  # not JSON, or no accelerator: json gives the verdict and its message

    return json.loads(text, parse_constant=_DecodeContext.parse_constant)


def _dumps(obj):
    try:
        import _json
    except ImportError:
        import json

        return json.dumps(obj, ensure_ascii=True, separators=(",", ":"), allow_nan=False)

    def default(value):
        raise TypeError("%s is not JSON serialisable" % type(value).__name__)

    encode = _json.make_encoder({}, default, _json.encode_basestring_ascii, None, ":", ",", False, False, False)
    return "".join(encode(obj, 0))


def handle(raw):
    try:
        request = _loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as exc:
        return _failure("The wallet bridge received a request that is not valid JSON.", str(exc))
    if not isinstance(request, dict):
        return _failure("The wallet bridge request must be a JSON object.")
    op = request.get("op")
    args = request.get("args", {})
    if args is None:
        args = {}
    if not isinstance(args, dict):
        return _failure('The "args" of a wallet bridge request must be a JSON object.')
    module_name = _OPERATIONS.get(op) if isinstance(op, str) else None
    if module_name is None:
        return _failure("Unknown wallet bridge operation: %s" % (op if isinstance(op, str) else repr(op)))

    from solvane.errors import BridgeError, NotSent

    try:
        module = __import__("solvane." + module_name, fromlist=[op])
        result = getattr(module, op)(args)
    except BridgeError as exc:
        return _failure(exc.message, exc.details, not_sent=isinstance(exc, NotSent))
    except Exception as exc:  # every fault must still reach the wallet as a reply
        import traceback

        _log("%s failed:\n%s" % (op, "".join(traceback.format_exception(exc))))
        return _failure("The wallet bridge failed while running %s." % op, "%s: %s" % (type(exc).__name__, exc))
    return {"ok": True, "result": result}


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def main():
    os.umask(0o077)
    sys.stdout.flush()
    # The reply gets a descriptor of its own and descriptor 1 becomes standard error, so that nothing but
    # the reply reaches the wallet: not a print, not sys.__stdout__, not a child process, not C code.
    reply_fd = os.dup(1)
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    try:
        reply = handle(sys.stdin.buffer.read())
    except BaseException as exc:  # even an exit or an interrupt half-way is answered
        reply = _failure("The wallet bridge failed.", "%s: %s" % (type(exc).__name__, exc))
    try:
        text = _dumps(reply)
    except (TypeError, ValueError, RecursionError) as exc:
        _log("the reply could not be written as JSON: %s" % exc)
        text = _dumps(_failure("The wallet bridge produced a reply it cannot send.", type(exc).__name__))
    if "solvane.errors" in sys.modules and sys.modules["solvane.errors"].carries_secret(text):
        _log("a reply carrying key material was withheld")
        text = _dumps(_failure("The wallet bridge withheld a reply that would have shown key material."))
    _write_all(reply_fd, text.encode("ascii"))
    os.close(reply_fd)
    return 0 if reply.get("ok") is True else 1


if __name__ == "__main__":
    sys.exit(main())
