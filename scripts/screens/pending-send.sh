#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: the send screen while a payment is on its way.
#   SCREENSHOT_ACTIONS=scripts/screens/pending-send.sh bash scripts/screenshot.sh OUT/pending.png
# Sends 12.5 SVQ from "Main" to "Savings" (the node mines nothing until asked), then fills the recipient again
# and presses Max: the balance line shows the node's balance as Confirmed and, as Available, that balance less
# the payment and its fee reserve, and Max fills in what is available less the next send's reserve. Captures
# pending-*.png on the way; the final capture is the form after Max.
set -euo pipefail
shots=pending
source "$(dirname "$0")/common.sh"

send_to_savings 12.5
await "Transaction Sent" sent
xdotool key Return
sleep 2
capture 1-after-send
type_savings_recipient
click 318 224 # Max
sleep 2
