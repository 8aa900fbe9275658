#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: a send whose wallet bridge is killed after it handed the transfer
# to the node.
#   SCREENSHOT_ACTIONS=scripts/screens/unknown-outcome.sh bash scripts/screenshot.sh OUT/unknown.png
# Sends 2.5 SVQ from "Main" to "Savings" while the node answers the broadcast a byte at a time, and kills the
# bridge once the node has the transfer: the screen says the outcome is unknown, with the hash. The History
# tab shows the transfer as the node knows it; the monitor, which follows the recorded hash, makes it
# "CONFIRMED" once mined and "FINAL" ten blocks on. Captures unknown-*.png on the way.
set -euo pipefail
out=$SCREENSHOT_OUT_DIR
python=$SCREENSHOT_PYTHON

node() { "$python" "$(dirname "$0")/devnet_call.py" "$(basename "$0")" "$1" "${2:-[]}"; }
capture() { import -window root "$out/unknown-$1.png"; }
click() { xdotool mousemove --window "$win" "$1" "$2" click --repeat "${3:-1}" --delay 120 1; }
state_of_last_send() {
    "$python" -c 'import sqlite3, sys
print(*sqlite3.connect(sys.argv[1]).execute(
    "SELECT txid, state FROM wallet_tx ORDER BY first_seen_at DESC LIMIT 1").fetchone())' "$SCREENSHOT_DATA_DIR/wallet.db"
}

savings=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["wallets"][1]["address"])' \
    "$SCREENSHOT_DATA_DIR/wallets.json")
win=$(xdotool search --name "Solvane Wallet" | head -1)
xdotool windowactivate --sync "$win" 2>/dev/null || true

await() {
    local id
    id=$(timeout 60 xdotool search --sync --onlyvisible --name "$1" | head -1)
    [ -n "$id" ] || { capture "no-$2"; echo "unknown-outcome.sh: no window \"$1\"" >&2; return 1; }
    xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
    sleep 1
}

node dev.injectFault '{"method": "tx.sendRawTransaction", "kind": "trickle", "ms": 500}' >/dev/null
node dev.callCounts '{"reset": true}' >/dev/null
click 212 61 # Send tab
sleep 1
click 313 195
xdotool type --delay 5 "$savings"
sleep 1
xdotool key Escape
click 195 224
xdotool key ctrl+a
xdotool type --delay 20 2.5
click 893 580
await "Confirm Transaction" confirm
xdotool key alt+y
# Killed once the node has been handed the transfer, while the bridge still reads its answer.
for _ in $(seq 1 100); do
    [ "$(node dev.callCounts | "$python" -c 'import json, sys; print(json.load(sys.stdin).get("tx.sendRawTransaction", 0))')" -gt 0 ] && break
    sleep 0.2
done
pkill -KILL -P "$WALLET_PID" -f qt_wallet_bridge
await "Send Outcome Unknown" unknown
capture 1-outcome-unknown
xdotool key Return
sleep 1
echo "unknown-outcome.sh: recorded $(state_of_last_send)"
capture 2-send-tab-after
xdotool windowsize --sync "$win" 1280 780
sleep 1
click 344 61 # History tab
sleep 5
capture 3-history-pending
node dev.mine '{"blocks": 1}' >/dev/null
sleep 8
echo "unknown-outcome.sh: after a block $(state_of_last_send)"
capture 4-history-mined
node dev.mine '{"blocks": 10}' >/dev/null
sleep 15
echo "unknown-outcome.sh: ten blocks on $(state_of_last_send)"
