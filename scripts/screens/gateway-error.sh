#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: a send through a gateway that passes the transfer on to the node
# and then answers with an error of its own.
#   SCREENSHOT_ACTIONS=scripts/screens/gateway-error.sh bash scripts/screenshot.sh OUT/gateway.png
# Sends 2.5 SVQ from "Main" to "Savings" while the node's answer to the broadcast is replaced by HTTP 502 with
# the body {"error":"Bad gateway"}: the node holds the transfer, so the screen says it is unconfirmed, with the
# hash, and clears the form (never "Send Failed"). The History tab shows the transfer as the node knows it;
# the monitor makes it "CONFIRMED" once mined and "FINAL" ten blocks on. Captures gateway-*.png on the way.
set -euo pipefail
shots=gateway
source "$(dirname "$0")/common.sh"

node dev.injectFault '{"method": "tx.sendRawTransaction", "kind": "answer", "after": true, "status": 502,
    "body": {"error": "Bad gateway"}}' >/dev/null
send_to_savings 2.5 0-confirm
await "Transaction Unconfirmed" unconfirmed
capture 1-unconfirmed
follow_to_final
