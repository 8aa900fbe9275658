#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: a payment the node lost from its pool, as a node restarted with an
# empty pool would.
#   SCREENSHOT_ACTIONS=scripts/screens/lost-pool.sh bash scripts/screenshot.sh OUT/lost-pool.png
# Sends 2.75 SVQ from "Main" to "Savings", valid up to block 2 (Advanced > Valid Until); the node takes it
# into its pool, and the send screen shows it held back from Available. The node then loses every trace of it
# and mines four blocks: the monitor finds it unknown, sends its stored bytes again, and the node refuses
# them for good (their window has passed). Nothing the wallet sends reaches the node meanwhile. The row is dropped with the node's reason, the notice says so, and
# Available is whole again. Captures lost-pool-*.png on the way; the final capture is the send screen.
set -euo pipefail
shots=lost-pool
source "$(dirname "$0")/common.sh"

click 212 61 # the Send tab
sleep 1
type_savings_recipient
click 195 224
xdotool key ctrl+a
xdotool type --delay 20 2.75
click 530 452 # Valid Until
xdotool type --delay 20 2
click 893 580 # "Send Transaction"
await "Confirm Transaction" confirm
xdotool key alt+y
await "Transaction Sent" sent
xdotool key Return
sleep 2
capture 1-held-back
hash=$(last_send | cut -d" " -f1)
echo "lost-pool.sh: sent $(last_send)"

# While the node loses it and mines on, nothing the wallet sends reaches it: a broadcast again in between
# would be taken, and mined.
node dev.injectFault '{"method": "tx.sendRawTransaction", "kind": "http", "status": 503, "count": 1000}' >/dev/null
node dev.forget "{\"hash\": \"$hash\"}" >/dev/null
node dev.mine '{"blocks": 4}' >/dev/null
node dev.clearFaults >/dev/null
sleep 16 # the monitor finds it unknown and sends it again (ten seconds after an attempt that did not arrive)
echo "lost-pool.sh: after the node lost it $(last_send)"
capture 2-dropped
click 212 61 # the Send tab again: its balance line
sleep 2
