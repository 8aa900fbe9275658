"""Stands in for solvane.qt_wallet_bridge in a test's source tree: notes the operation of every request in
requests.log at the tree's root, then runs the real bridge on the same request."""

import io
import json
import os
import runpy
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
_ROOT = os.path.dirname(os.path.dirname(_HERE))

raw = sys.stdin.buffer.read()
try:
    op = json.loads(raw.decode("utf-8")).get("op")
except (UnicodeDecodeError, ValueError, AttributeError):
    op = None
with open(os.path.join(_ROOT, "requests.log"), "a", encoding="utf-8") as log:
    log.write("%s\n" % op)

sys.stdin = io.TextIOWrapper(io.BytesIO(raw), encoding="utf-8")
with open(os.path.join(_ROOT, "real_bridge_path"), encoding="utf-8") as marker:
    real = marker.read().strip()
runpy.run_path(real, run_name="__main__")
