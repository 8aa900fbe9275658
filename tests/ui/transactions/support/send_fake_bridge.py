"""Scripted stand-in for the wallet bridge, for the send screen's reply shapes and failures.

Installed by the send-screen tests as python/solvane/qt_wallet_bridge.py of a temporary source tree. Every
request is appended as one JSON line to requests.jsonl at the tree's root. "validate_address" answers valid
for any 43-character "slvn1" text over the bech32 alphabet (no checksum). Other replies come from
replies.json there: {"op": reply} or {"op": [reply, ...]}, a list being used up one reply per request with
its last reply repeating; an op without an entry answers {"ok": true, "result": {}}. A reply may be
{"delay_ms": N, "reply": reply}: the bridge waits that long before answering; with "stage": S in it as
well, it first announces that stage on its standard error as the real bridge does before signing. "validate_address_delay_ms": N
there makes every address check wait that long; {address: N, ...} instead delays only the checks of those
addresses.
"""

import json
import os
import re
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REQUESTS = os.path.join(ROOT, "requests.jsonl")
REPLIES = os.path.join(ROOT, "replies.json")
ADDRESS = re.compile(r"slvn1[qpzry9x8gf2tvdw0s3jn54khce6mua7l]{38}")


def next_reply(op):
    try:
        with open(REPLIES, encoding="utf-8") as handle:
            replies = json.load(handle)
    except FileNotFoundError:
        replies = {}
    entry = replies.get(op, {"ok": True, "result": {}})
    if not isinstance(entry, list):
        return entry
    if len(entry) > 1:
        replies[op] = entry[1:]
        with open(REPLIES + ".tmp", "w", encoding="utf-8") as handle:
            json.dump(replies, handle)
        os.replace(REPLIES + ".tmp", REPLIES)
    return entry[0]


def main():
    request = json.loads(sys.stdin.read() or "{}")
    with open(REQUESTS, "a", encoding="utf-8") as handle:
        handle.write(json.dumps(request) + "\n")
    op = request.get("op")
    if op == "validate_address":
        address = request.get("args", {}).get("address", "")
        reply = {"ok": True, "result": {"valid": bool(ADDRESS.fullmatch(address))}}
        try:
            with open(REPLIES, encoding="utf-8") as handle:
                delay = json.load(handle).get("validate_address_delay_ms", 0)
        except FileNotFoundError:
            delay = 0
        if isinstance(delay, dict):
            delay = delay.get(address, 0)
        time.sleep(delay / 1000.0)
    else:
        reply = next_reply(op)
    if isinstance(reply, dict) and "reply" in reply and ("delay_ms" in reply or "stage" in reply):
        if "stage" in reply:
            sys.stderr.write("solvane-bridge-stage: " + reply["stage"] + "\n")
            sys.stderr.flush()
        time.sleep(reply.get("delay_ms", 0) / 1000.0)
        reply = reply["reply"]
    sys.stdout.write(json.dumps(reply))


if __name__ == "__main__":
    main()
