#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: on the Contracts tab, reads the devnet's built-in contract,
# writes a new value with the funded account "Main" (through its confirmation), mines it and reads the
# value back, then opens the confirmation of a write of the read-only "get" and declines it, capturing each
# step to $SCREENSHOT_OUT_DIR/contracts-*.png.
#   SCREENSHOT_ACTIONS=scripts/screens/contracts.sh bash scripts/screenshot.sh /tmp/contracts.png
set -euo pipefail
out=$SCREENSHOT_OUT_DIR

node() { # node METHOD PARAMS-JSON: one JSON-RPC call at the canonical endpoint; prints the result as JSON
    "$SCREENSHOT_PYTHON" - "$1" "$2" <<'PY'
import json, os, ssl, sys, urllib.request

context = ssl.create_default_context(cafile=os.environ["SOLVANE_DEVNET_CA"])
body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": sys.argv[1], "params": json.loads(sys.argv[2])}).encode()
request = urllib.request.Request("https://rpc.solvane.network/rpc", body, {"Content-Type": "application/json"})
reply = json.load(urllib.request.urlopen(request, context=context, timeout=30))
if "error" in reply:
    raise SystemExit("contracts.sh: %s failed: %s" % (sys.argv[1], reply["error"]))
print(json.dumps(reply["result"], separators=(",", ":")))
PY
}
field() { # field Y TEXT: replaces the text of the form field at height Y
    xdotool mousemove 300 "$1" click 1
    xdotool key ctrl+a
    xdotool type --delay 8 "$2"
}
shot() { sleep "${2:-1}"; import -window root "$out/contracts-$1.png"; }

info=$(node contract.getInfo '[]')
contract=$("$SCREENSHOT_PYTHON" -c 'import json,sys; print(json.loads(sys.argv[1])["address"])' "$info")
abi=$("$SCREENSHOT_PYTHON" -c 'import json,sys; print(json.dumps(json.loads(sys.argv[1])["abi"]))' "$info")

# A person gives the window the whole screen.
window=$(xdotool search --name "Solvane Wallet" | head -1)
xdotool windowsize "$window" 1280 800
sleep 1

xdotool mousemove 418 61 click 1   # the Contracts tab
field 121 "$contract"              # Contract Address
field 208 "$abi"                   # ABI / Schema: the first method, "get", becomes current
field 357 '["greeting"]'           # Arguments
shot 1-form
xdotool mousemove 50 557 click 1   # Read
shot 2-first-read 4

xdotool mousemove 300 295 click 1  # Method: "set", the second entry
sleep 1
xdotool key Down Return
field 357 '["greeting", "hello from the wallet"]'
shot 3-before-write
xdotool mousemove 136 557 click 1  # Write: no prompt (no transfer password set), the confirmation
shot 4-confirm-write
xdotool key y                      # Yes (No is the default), then the hash box
shot 5-write-sent 5
xdotool key Return
node dev.mine '{"blocks": 1}' >/dev/null

xdotool mousemove 300 295 click 1  # Method: back to "get"
sleep 1
xdotool key Up Return
field 357 '["greeting"]'
xdotool mousemove 50 557 click 1   # Read again: the new value
shot 6-read-back 4

xdotool mousemove 136 557 click 1  # Write of "get", which the ABI marks view: the box says Read is free
shot 7-confirm-view-write
xdotool key Escape                 # declined: nothing is sent

# And at the window's smallest size.
xdotool windowsize "$window" 960 680
shot 8-smallest
