#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: what the monitor tells on screen.
#   SCREENSHOT_ACTIONS=scripts/screens/dropped-payment.sh bash scripts/screenshot.sh OUT/dropped.png
# Sends 12.5 SVQ from "Main" to "Savings" on the send screen and opens the History tab (status "MEMPOOL"),
# mines one block and waits for the monitor: the tab shows "CONFIRMED" without a Refresh. Sends 3 SVQ more
# and has the node evict it: the notice above the status strip names the payment. Captures dropped-*.png on
# the way; the final capture is the window with the notice.
set -euo pipefail
out=$SCREENSHOT_OUT_DIR
python=$SCREENSHOT_PYTHON

# One devnet call over the harness's TLS (dev.* methods included); prints the result as JSON.
node() { "$python" "$(dirname "$0")/devnet_call.py" "$(basename "$0")" "$1" "${2:-[]}"; }
capture() { import -window root "$out/dropped-$1.png"; }
click() { xdotool mousemove --window "$win" "$1" "$2" click --repeat "${3:-1}" --delay 120 1; }
# The hash of the send the wallet recorded last, from its activity database.
last_send() {
    "$python" -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute(
    "SELECT txid FROM wallet_tx ORDER BY first_seen_at DESC LIMIT 1").fetchone()[0])' "$SCREENSHOT_DATA_DIR/wallet.db"
}

savings=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["wallets"][1]["address"])' \
    "$SCREENSHOT_DATA_DIR/wallets.json")
win=$(xdotool search --name "Solvane Wallet" | head -1)
xdotool windowactivate --sync "$win" 2>/dev/null || true

await() {
    local id
    id=$(timeout 60 xdotool search --sync --onlyvisible --name "$1" | head -1)
    [ -n "$id" ] || { capture "no-$2"; echo "dropped-payment.sh: no window \"$1\"" >&2; return 1; }
    xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
    sleep 1
}

# A send on the send screen, as a person makes it, answered up to its "Transaction Sent" box.
send() {
    click 212 61
    sleep 1
    click 313 195
    xdotool type --delay 5 "$savings"
    sleep 1
    xdotool key Escape # a recipient sent to before is offered in a list: keep what was typed
    click 195 224
    xdotool key ctrl+a
    xdotool type --delay 20 "$1"
    click 893 580
    await "Confirm Transaction" confirm
    xdotool key alt+y # Yes: Return takes the default, No
    await "Transaction Sent" sent
    xdotool key Return
    sleep 1
}

send 12.5
# The whole screen's width shows the row up to its status.
xdotool windowsize --sync "$win" 1280 780
sleep 1
click 344 61 # History tab: the tab change fetches
sleep 5
capture 1-history-pending
node dev.mine '{"blocks": 1}' >/dev/null
sleep 8 # the monitor's fast tick sees it mined; the screen fetches by itself
capture 2-history-mined

xdotool windowsize --sync "$win" 960 680 # the send screen's places, as above
sleep 1
send 3
hash=$(last_send)
node dev.evict "{\"hash\": \"$hash\", \"reason\": \"evicted: pool full\"}" >/dev/null
sleep 8
echo "dropped-payment.sh: evicted $hash"
