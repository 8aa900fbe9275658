"""Stands in for solvane.qt_wallet_bridge in a test's source tree: notes the operation of every request in
requests.log at the tree's root, and the operation with the runner's settings in runner.jsonl, then runs the
real bridge on the same request. A delays.json there, {"validate_address": {address: ms}}, holds the checks of
those addresses back that long before the real bridge answers, as a slow machine would (a request that
checks several addresses waits for each of them)."""

import io
import json
import os
import runpy
import sys
import time

_HERE = os.path.dirname(os.path.abspath(__file__))
_ROOT = os.path.dirname(os.path.dirname(_HERE))

_RUNNER_KEYS = ("wallet_file", "rpc_url", "explorer_url")

raw = sys.stdin.buffer.read()
try:
    request = json.loads(raw.decode("utf-8"))
    op = request.get("op")
    args = request.get("args") if isinstance(request.get("args"), dict) else {}
except (UnicodeDecodeError, ValueError, AttributeError):
    op, args = None, {}
with open(os.path.join(_ROOT, "requests.log"), "a", encoding="utf-8") as log:
    log.write("%s\n" % op)
with open(os.path.join(_ROOT, "runner.jsonl"), "a", encoding="utf-8") as log:
    settings = {key: args[key] for key in _RUNNER_KEYS if key in args}
    log.write(json.dumps({"op": op, **settings}, sort_keys=True) + "\n")

try:
    with open(os.path.join(_ROOT, "delays.json"), encoding="utf-8") as handle:
        delays = json.load(handle)
except FileNotFoundError:
    delays = {}
if op == "validate_address":
    held = delays.get(op, {})
    # A whole import's addresses in one request take as long as their checks one by one would.
    asked = args.get("addresses") if isinstance(args.get("addresses"), list) else [args.get("address")]
    time.sleep(sum(held.get(address, 0) for address in asked if isinstance(address, str)) / 1000.0)

sys.stdin = io.TextIOWrapper(io.BytesIO(raw), encoding="utf-8")
with open(os.path.join(_ROOT, "real_bridge_path"), encoding="utf-8") as marker:
    real = marker.read().strip()
runpy.run_path(real, run_name="__main__")
