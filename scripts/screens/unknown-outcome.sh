#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: a send whose wallet bridge is killed after it handed the transfer
# to the node.
#   SCREENSHOT_ACTIONS=scripts/screens/unknown-outcome.sh bash scripts/screenshot.sh OUT/unknown.png
# Sends 2.5 SVQ from "Main" to "Savings" while the node answers the broadcast a byte at a time, and kills the
# bridge once the node has the transfer: the screen says the outcome is unknown, with the hash. The History
# tab shows the transfer as the node knows it; the monitor, which follows the recorded hash, makes it
# "CONFIRMED" once mined and "FINAL" ten blocks on. Captures unknown-*.png on the way.
set -euo pipefail
shots=unknown
source "$(dirname "$0")/common.sh"

node dev.injectFault '{"method": "tx.sendRawTransaction", "kind": "trickle", "ms": 500}' >/dev/null
node dev.callCounts '{"reset": true}' >/dev/null
send_to_savings 2.5
# Killed once the node has been handed the transfer, while the bridge still reads its answer.
for _ in $(seq 1 100); do
    [ "$(node dev.callCounts | "$SCREENSHOT_PYTHON" -c 'import json, sys; print(json.load(sys.stdin).get("tx.sendRawTransaction", 0))')" -gt 0 ] && break
    sleep 0.2
done
pkill -KILL -P "$WALLET_PID" -f qt_wallet_bridge
await "Send Outcome Unknown" unknown
capture 1-outcome-unknown
follow_to_final
