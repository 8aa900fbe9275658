#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: the Accounts tab while the node cannot be asked.
#   SCREENSHOT_ACTIONS=scripts/screens/accounts-offline.sh bash scripts/screenshot.sh OUT/accounts-offline.png
# Captures accounts-online.png with the balances the node reported, then makes every balance request fail
# (a server error from the devnet), waits for the next polls and leaves the final capture to show them as the
# last known ones, muted, with the status strip's total likewise.
set -euo pipefail
out=$SCREENSHOT_OUT_DIR
python=$SCREENSHOT_PYTHON

node() { "$python" "$(dirname "$0")/devnet_call.py" "$(basename "$0")" "$1" "${2:-[]}"; }

import -window root "$out/accounts-online.png"
node dev.injectFault '[{"method": "state.getBalance", "kind": "http", "status": 503, "count": 100000}]'
# Three attempts a poll, and a poll every five seconds.
sleep 12
