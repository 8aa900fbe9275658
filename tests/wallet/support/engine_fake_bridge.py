"""Scripted stand-in for the wallet bridge, for reply shapes the real bridge never gives.

Installed by the engine tests as python/solvane/qt_wallet_bridge.py of a temporary source tree. Every
request is appended as one JSON line to requests.jsonl at the tree's root. Replies come from replies.json
there: {"op": reply} or {"op": [reply, ...]}, a list being used up one reply per request with its last
reply repeating; an op without an entry answers a success holding what the engine reads of that op and no
more (an empty list of wallets, an empty wallet, no algorithms, an address that is not valid, else an empty
object). A reply may instead be
{"remove_wallet_file": true, "reply": reply}: the store named by "wallet_file" is deleted first; or
{"raw_stdout": text, "raw_stderr": text}: those texts are written as they stand, in place of a reply.
"""

import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RESULTS = {
    "list_wallets": {"wallets": []},
    "create_wallet": {"wallet": {}},
    "set_default": {"wallet": {}},
    "export_public": {"wallet": {}},
    "supported_algorithms": {"algorithms": []},
    "validate_address": {"valid": False},
}
REQUESTS = os.path.join(ROOT, "requests.jsonl")
REPLIES = os.path.join(ROOT, "replies.json")


def next_reply(op):
    try:
        with open(REPLIES, encoding="utf-8") as handle:
            replies = json.load(handle)
    except FileNotFoundError:
        replies = {}
    entry = replies.get(op, {"ok": True, "result": DEFAULT_RESULTS.get(op, {})})
    if not isinstance(entry, list):
        return entry
    if len(entry) > 1:
        replies[op] = entry[1:]
        with open(REPLIES, "w", encoding="utf-8") as handle:
            json.dump(replies, handle)
    return entry[0]


def main():
    request = json.loads(sys.stdin.read() or "{}")
    with open(REQUESTS, "a", encoding="utf-8") as handle:
        handle.write(json.dumps(request) + "\n")
    reply = next_reply(request.get("op"))
    if isinstance(reply, dict) and reply.get("remove_wallet_file"):
        os.remove(request["args"]["wallet_file"])
        reply = reply["reply"]
    if isinstance(reply, dict) and "raw_stdout" in reply:
        sys.stderr.write(reply.get("raw_stderr", ""))
        sys.stdout.write(reply["raw_stdout"])
        return
    sys.stdout.write(json.dumps(reply))


if __name__ == "__main__":
    main()
