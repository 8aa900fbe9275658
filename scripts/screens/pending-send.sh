#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: the send screen while a payment is on its way.
#   SCREENSHOT_ACTIONS=scripts/screens/pending-send.sh bash scripts/screenshot.sh OUT/pending.png
# Sends 12.5 SVQ from "Main" to "Savings" (the node mines nothing until asked), then fills the recipient again
# and presses Max: the balance line shows the node's balance as Confirmed and, as Available, that balance less
# the payment and its fee reserve, and Max fills in what is available less the next send's reserve. Captures
# pending-*.png on the way; the final capture is the form after Max.
set -euo pipefail
out=$SCREENSHOT_OUT_DIR
python=$SCREENSHOT_PYTHON

capture() { import -window root "$out/pending-$1.png"; }
click() { xdotool mousemove --window "$win" "$1" "$2" click --repeat "${3:-1}" --delay 120 1; }

savings=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["wallets"][1]["address"])' \
    "$SCREENSHOT_DATA_DIR/wallets.json")
win=$(xdotool search --name "Solvane Wallet" | head -1)
xdotool windowactivate --sync "$win" 2>/dev/null || true

await() {
    local id
    id=$(timeout 60 xdotool search --sync --onlyvisible --name "$1" | head -1)
    [ -n "$id" ] || { capture "no-$2"; echo "pending-send.sh: no window \"$1\"" >&2; return 1; }
    xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
    sleep 1
}

recipient() {
    click 313 195
    xdotool type --delay 5 "$savings"
    sleep 1
    xdotool key Escape # a recipient sent to before is offered in a list: keep what was typed
}

click 212 61 # the Send tab
sleep 1
recipient
click 195 224
xdotool key ctrl+a
xdotool type --delay 20 "12.5"
click 893 580
await "Confirm Transaction" confirm
xdotool key alt+y # Yes: Return takes the default, No
await "Transaction Sent" sent
xdotool key Return
sleep 2
capture 1-after-send
recipient
click 318 224 # Max
sleep 2
