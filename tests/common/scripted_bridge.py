"""The tests' stand-in for solvane.qt_wallet_bridge, installed as python/solvane/qt_wallet_bridge.py of a
temporary source tree. What answers depends on what the test put at the tree's root:

answer_as_told (an empty file): the request's own "args" say what to do, for the runner's process handling.
"pid_file": write the process id there first; "release_file": wait until that file exists; "stderr": text
written verbatim, before "sleep": seconds to sleep; "raise": fail with a traceback; "stdout": text written
verbatim; "exit_code": the exit code. Without "stdout" it answers ok with what it saw: the raw request, its
arguments, the environment variables of interest and sys.path. Nothing is recorded.

Otherwise every request is appended as one JSON line to requests.jsonl at the root (a request that is not
JSON as {"op": null}), and then:

real_bridge_path (a file naming the real bridge): the real bridge answers the same request. A delays.json
there, {"validate_address": {address: ms}}, holds the checks of those addresses back that long first, as a
slow machine would (a request that checks several addresses waits for each of them).

Else the replies come from replies.json, if there is one: {"op": reply} or {"op": [reply, ...]}, a list
being used up one reply per request with its last reply repeating. An op without an entry answers a success
holding what the engine reads of that op and no more (an empty list of wallets, an empty wallet, no
algorithms, else an empty object), except "validate_address", which answers valid for any 43-character
"slvn1" text over the bech32 alphabet (no checksum). "validate_address_delay_ms": N there makes every such
check wait that long; {address: N, ...} instead delays only the checks of those addresses. A reply may
instead be
  {"delay_ms": N, "reply": reply}: the bridge waits that long before answering; with "stage": S in it as
  well, it first announces that stage on its standard error as the real bridge does before signing;
  {"hold_until": name, "reply": reply}: the bridge answers only once a file of that name exists at the
  tree's root (or after "hold_ms", default 120000), so that a test can look at the screen while it waits;
  {"remove_wallet_file": true, "reply": reply}: the store named by "wallet_file" is deleted first;
  {"raw_stdout": text, "raw_stderr": text}: those texts are written as they stand, in place of a reply.
"""

import io
import json
import os
import re
import runpy
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REQUESTS = os.path.join(ROOT, "requests.jsonl")
REPLIES = os.path.join(ROOT, "replies.json")
REAL_BRIDGE = os.path.join(ROOT, "real_bridge_path")
AS_TOLD = os.path.join(ROOT, "answer_as_told")
DELAYS = os.path.join(ROOT, "delays.json")
ADDRESS = re.compile(r"slvn1[qpzry9x8gf2tvdw0s3jn54khce6mua7l]{38}")
DEFAULT_RESULTS = {
    "list_wallets": {"wallets": []},
    "create_wallet": {"wallet": {}},
    "set_default": {"wallet": {}},
    "export_public": {"wallet": {}},
    "supported_algorithms": {"algorithms": []},
}
RELEASE_WAIT_SECONDS = 120


def read_json(path, missing):
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return missing


def next_reply(replies, op):
    entry = replies.get(op, {"ok": True, "result": DEFAULT_RESULTS.get(op, {})})
    if not isinstance(entry, list):
        return entry
    if len(entry) > 1:
        replies[op] = entry[1:]
        with open(REPLIES + ".tmp", "w", encoding="utf-8") as handle:
            json.dump(replies, handle)
        os.replace(REPLIES + ".tmp", REPLIES)
    return entry[0]


def checked_address(replies, args):
    address = args.get("address", "")
    delay = replies.get("validate_address_delay_ms", 0)
    if isinstance(delay, dict):
        delay = delay.get(address, 0)
    time.sleep(delay / 1000.0)
    return {"ok": True, "result": {"valid": isinstance(address, str) and bool(ADDRESS.fullmatch(address))}}


def answer_from_script(replies, request, op, args):
    if op == "validate_address" and op not in replies:
        reply = checked_address(replies, args)
    else:
        reply = next_reply(replies, op)
    if isinstance(reply, dict) and "reply" in reply and ("delay_ms" in reply or "stage" in reply):
        if "stage" in reply:
            sys.stderr.write("solvane-bridge-stage: " + reply["stage"] + "\n")
            sys.stderr.flush()
        time.sleep(reply.get("delay_ms", 0) / 1000.0)
        reply = reply["reply"]
    if isinstance(reply, dict) and "reply" in reply and "hold_until" in reply:
        deadline = time.monotonic() + reply.get("hold_ms", RELEASE_WAIT_SECONDS * 1000) / 1000.0
        while not os.path.exists(os.path.join(ROOT, reply["hold_until"])) and time.monotonic() < deadline:
            time.sleep(0.02)
        reply = reply["reply"]
    if isinstance(reply, dict) and reply.get("remove_wallet_file"):
        os.remove(request["args"]["wallet_file"])
        reply = reply["reply"]
    if isinstance(reply, dict) and "raw_stdout" in reply:
        sys.stderr.write(reply.get("raw_stderr", ""))
        sys.stdout.write(reply["raw_stdout"])
        return
    sys.stdout.write(json.dumps(reply))


def answer_with_real_bridge(raw, op, args):
    if op == "validate_address":
        held = read_json(DELAYS, {}).get(op, {})
        # A whole import's addresses in one request take as long as their checks one by one would.
        asked = args.get("addresses") if isinstance(args.get("addresses"), list) else [args.get("address")]
        time.sleep(sum(held.get(address, 0) for address in asked if isinstance(address, str)) / 1000.0)
    sys.stdin = io.TextIOWrapper(io.BytesIO(raw), encoding="utf-8")
    with open(REAL_BRIDGE, encoding="utf-8") as marker:
        real = marker.read().strip()
    runpy.run_path(real, run_name="__main__")


def answer_as_told(raw, request, args):
    if "pid_file" in args:
        with open(args["pid_file"], "w") as handle:
            handle.write(str(os.getpid()))

    if "release_file" in args:
        deadline = time.monotonic() + RELEASE_WAIT_SECONDS
        while not os.path.exists(args["release_file"]) and time.monotonic() < deadline:
            time.sleep(0.02)

    if "stderr" in args:
        sys.stderr.write(args["stderr"])
        sys.stderr.flush()

    if "sleep" in args:
        time.sleep(float(args["sleep"]))

    if "raise" in args:
        raise RuntimeError(args["raise"])

    if "stdout" in args:
        sys.stdout.write(args["stdout"])
    else:
        env = {name: os.environ.get(name) for name in ("PYTHONPATH", "PYTHONSAFEPATH")}
        reply = {
            "ok": True,
            "result": {
                "raw": raw.decode("utf-8"),
                "request": request,
                "argv0": sys.argv[0],
                "env": env,
                "sys_path": sys.path,
                "safe_path": bool(sys.flags.safe_path),
            },
        }
        sys.stdout.write(json.dumps(reply))
    sys.stdout.flush()
    sys.exit(int(args.get("exit_code", 0)))


def main():
    raw = sys.stdin.buffer.read()
    if os.path.exists(AS_TOLD):
        request = json.loads(raw.decode("utf-8"))
        answer_as_told(raw, request, request.get("args", {}))
        return
    try:
        request = json.loads(raw.decode("utf-8") or "{}")
        op = request.get("op")
        args = request.get("args") if isinstance(request.get("args"), dict) else {}
    except (UnicodeDecodeError, ValueError, AttributeError):
        request, op, args = None, None, {}
    with open(REQUESTS, "a", encoding="utf-8") as handle:
        handle.write(json.dumps(request if isinstance(request, dict) else {"op": None}) + "\n")

    if os.path.exists(REAL_BRIDGE):
        answer_with_real_bridge(raw, op, args)
    else:
        answer_from_script(read_json(REPLIES, {}), request, op, args)


if __name__ == "__main__":
    main()
