#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: the History tab after a send.
#   SCREENSHOT_ACTIONS=scripts/screens/history.sh bash scripts/screenshot.sh OUT/history.png
# Sends 12.5 SVQ from "Main" to "Savings" on the send screen, mines one block, fetches the history (status
# "CONFIRMED"), mines nine more and refreshes ("FINAL"), opens the transaction's details, exports the history
# as CSV and JSON beside OUT and reads both back with Python. Captures history-*.png on the way; the final
# capture is the tab.
set -euo pipefail
out=$SCREENSHOT_OUT_DIR
python=$SCREENSHOT_PYTHON
shots=history
source "$(dirname "$0")/common.sh"

# The send, as a person makes it on the send screen.
send_to_savings 12.5 1-confirm
await "Transaction Sent"
capture 2-sent
xdotool key Return # Ok
sleep 1

# At the window's minimum size, every column of the row shows whole.
xdotool windowsize --sync "$win" 960 680
sleep 1
node dev.mine '{"blocks": 1}' >/dev/null
click 344 61 # History tab: the tab change fetches
sleep 5
capture 3-confirmed

# Ten confirmations make the transfer final.
node dev.mine '{"blocks": 9}' >/dev/null
click 50 234 # Refresh
sleep 5
capture 4-final
xdotool mousemove --window "$win" 240 284 # over the hash: its tooltip shows it whole
sleep 2
capture 5-final-tooltip

click 400 284 2 # a double-click opens the details
await "Transaction Details"
capture 6-details
xdotool key Escape

for format in csv json; do
    if [ "$format" = csv ]; then
        click 223 234
        await "Export History CSV"
    else
        click 136 234
        await "Export History JSON"
    fi
    capture "7-export-$format-dialog"
    xdotool key ctrl+a
    xdotool type --delay 5 "$out/history-export.$format"
    xdotool key Return
    sleep 2
done
"$python" - "$out/history-export.csv" "$out/history-export.json" <<'PY'
import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f, strict=True))
items = json.load(open(sys.argv[2], encoding="utf-8"))
print("history.sh: CSV rows %s; JSON items %d, statuses %s" % (rows, len(items), [i["status"] for i in items]))
PY
