#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: what the monitor tells on screen.
#   SCREENSHOT_ACTIONS=scripts/screens/dropped-payment.sh bash scripts/screenshot.sh OUT/dropped.png
# Sends 12.5 SVQ from "Main" to "Savings" on the send screen and opens the History tab (status "MEMPOOL"),
# mines one block and waits for the monitor: the tab shows "CONFIRMED" without a Refresh. Sends 3 SVQ more
# and has the node evict it: the notice above the status strip names the payment, and that it can still be
# mined. The same signed bytes then reach the node again (as from another node's pool) and are mined: the
# notice tells that the payment went through after all, and the wallet follows it to "FINAL". Captures
# dropped-*.png on the way; the final capture is the window with the notice.
set -euo pipefail
shots=dropped
source "$(dirname "$0")/common.sh"

# A send on the send screen, as a person makes it, answered up to its "Transaction Sent" box.
send() {
    send_to_savings "$1"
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
hash=$(last_send | cut -d" " -f1)
node dev.evict "{\"hash\": \"$hash\", \"reason\": \"evicted: pool full\"}" >/dev/null
sleep 8
echo "dropped-payment.sh: evicted $hash"
capture 3-dropped
echo "dropped-payment.sh: after the eviction $(last_send)"

raw=$("$SCREENSHOT_PYTHON" -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT hex(raw_tx) FROM wallet_tx WHERE txid = ?", (sys.argv[2],)).fetchone()[0].lower())' \
    "$SCREENSHOT_DATA_DIR/wallet.db" "$hash")
node tx.sendRawTransaction "[\"$raw\"]" >/dev/null
node dev.mine '{"blocks": 1}' >/dev/null
sleep 15 # a dropped payment is asked about once per new block, on the monitor's normal tick
echo "dropped-payment.sh: re-admitted and mined $(last_send)"
capture 4-mined-after-all
node dev.mine '{"blocks": 10}' >/dev/null
sleep 12
echo "dropped-payment.sh: ten blocks on $(last_send)"
