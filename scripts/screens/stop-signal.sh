#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: a wallet told to stop (SIGTERM, as at a logout) while the node holds
# the broadcast of its send.
#   SCREENSHOT_ACTIONS=scripts/screens/stop-signal.sh bash scripts/screenshot.sh OUT/stop.png
# Sends 3.5 SVQ from "Main" to "Savings" while the node holds the broadcast, turns to the Address Book tab and
# sends the wallet SIGTERM: the window turns back to the send screen and says that it waits for the transfer
# to be recorded. Once the node lets the broadcast go, the wallet records the send and ends. Started again,
# its History tab shows the transfer, and its monitor follows the recorded row into its block. Captures
# stop-*.png on the way; the final capture is the screen once the second wallet has ended too.
set -euo pipefail
shots=stop
source "$(dirname "$0")/common.sh"

wallet=$(readlink "/proc/$WALLET_PID/exe")
second_pid=
finish() {
    if [ -n "$second_pid" ] && kill -0 "$second_pid" 2>/dev/null; then
        kill -TERM "$second_pid" 2>/dev/null || true
        wait "$second_pid" 2>/dev/null || true
    fi
}
trap finish EXIT

broadcasts() {
    node dev.callCounts | "$SCREENSHOT_PYTHON" -c 'import json, sys; print(json.load(sys.stdin).get("tx.sendRawTransaction", 0))'
}

node dev.injectFault '{"method": "tx.sendRawTransaction", "kind": "delay", "ms": 600000}' >/dev/null
node dev.callCounts '{"reset": true}' >/dev/null
send_to_savings 3.5
for _ in $(seq 1 150); do
    [ "$(broadcasts)" -gt 0 ] && break
    sleep 0.2
done
[ "$(broadcasts)" -gt 0 ] || { capture no-broadcast; echo "stop-signal.sh: the broadcast never came" >&2; exit 1; }
click 131 61 # the Address Book tab: the user looks elsewhere
sleep 1
capture 1-held-broadcast
kill -TERM "$WALLET_PID"
sleep 2
capture 2-waiting-to-close
echo "stop-signal.sh: while the close waits, recorded: $(last_send 2>/dev/null || echo nothing)"
node dev.releaseDelays '{}' >/dev/null
for _ in $(seq 1 300); do
    kill -0 "$WALLET_PID" 2>/dev/null || break
    sleep 0.2
done
if kill -0 "$WALLET_PID" 2>/dev/null; then
    capture no-exit
    echo "stop-signal.sh: the wallet did not end" >&2
    exit 1
fi
echo "stop-signal.sh: the wallet ended; recorded $(last_send)"
capture 3-ended

# The same environment as the first wallet, so the same data directory.
"$wallet" &
second_pid=$!
win=$(timeout 60 xdotool search --sync --onlyvisible --name '^Solvane Wallet$' | head -1)
[ -n "$win" ] || { capture no-second-window; echo "stop-signal.sh: the wallet did not start again" >&2; exit 1; }
xdotool windowactivate --sync "$win" 2>/dev/null || true
sleep 5
xdotool windowsize --sync "$win" 1280 780
sleep 1
click 344 61 # History tab: the tab change fetches
sleep 5
capture 4-history-after-restart
node dev.mine '{"blocks": 1}' >/dev/null
sleep 8 # the monitor's fast tick sees it mined; the screen fetches by itself
echo "stop-signal.sh: after a block $(last_send)"
capture 5-history-mined
