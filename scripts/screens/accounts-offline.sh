#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: the Accounts tab while the node cannot be asked.
#   SCREENSHOT_ACTIONS=scripts/screens/accounts-offline.sh bash scripts/screenshot.sh OUT/accounts-offline.png
# Captures accounts-online.png with the balances the node reported, then makes every balance request fail
# (a server error from the devnet), waits for the next polls and leaves the final capture to show them as the
# last known ones, muted, with the status strip's total likewise.
set -euo pipefail
out=$SCREENSHOT_OUT_DIR
python=$SCREENSHOT_PYTHON

node() {
    "$python" - "$1" "${2:-[]}" <<'PY'
import json, os, ssl, sys, urllib.request
context = ssl.create_default_context(cafile=os.environ["SOLVANE_DEVNET_CA"])
body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": sys.argv[1], "params": json.loads(sys.argv[2])}).encode()
request = urllib.request.Request("https://rpc.solvane.network/rpc", body, {"Content-Type": "application/json"})
reply = json.load(urllib.request.urlopen(request, context=context, timeout=30))
if "error" in reply:
    raise SystemExit("accounts-offline.sh: %s failed: %s" % (sys.argv[1], reply["error"]))
PY
}

import -window root "$out/accounts-online.png"
node dev.injectFault '[{"method": "state.getBalance", "kind": "http", "status": 503, "count": 100000}]'
# Three attempts a poll, and a poll every five seconds.
sleep 12
