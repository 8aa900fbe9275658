#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: a newcomer opens the Settings tab, sets a transfer password,
# turns on send protection and saves; then sends 1 SVQ from "Main" to "Savings" on the Send tab, which asks
# for the transfer password before the send goes out. Captures each step into SCREENSHOT_OUT_DIR:
#
#   SCREENSHOT_ACTIONS=scripts/screens/settings.sh bash scripts/screenshot.sh /tmp/shots/settings-final.png
#
# Coordinates are those of the 960x680 main window at the top left of the 1280x800 virtual screen.
set -euo pipefail

out=$SCREENSHOT_OUT_DIR
password="newcomer-transfer-1"

capture() { sleep 0.7; import -window root "$out/settings-$1.png"; }

# Waits for a top-level window whose title is exactly $1 and gives it the keyboard.
dialog() {
    local id
    id=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" | head -1)
    xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
    sleep 0.3
}

type_text() { xdotool type --delay 40 "$1"; }

recipient=$("$SCREENSHOT_PYTHON" -c '
import json, sys
print(json.load(open(sys.argv[1], encoding="utf-8"))["wallets"][1]["address"])' "$SCREENSHOT_DATA_DIR/wallets.json")

# Settings tab as a newcomer finds it.
xdotool mousemove 496 61 click 1
capture 01-tab

# Set Transfer Password: the entry, its confirmation and the saved box.
xdotool mousemove 92 390 click 1
dialog "Set Transfer Password"
type_text "$password"
capture 02-set-prompt
xdotool key Return
dialog "Confirm Transfer Password"
type_text "$password"
xdotool key Return
dialog "Password Saved"
capture 03-saved
xdotool key Return

# Send protection on, then Save (no box confirms a save).
xdotool mousemove 30 417 click 1
capture 04-protection-on
xdotool mousemove 908 634 click 1
capture 05-after-save

# Send tab: 1 SVQ to Savings; Send asks for the transfer password first.
xdotool mousemove 212 61 click 1
xdotool mousemove 313 195 click 1
type_text "$recipient"
xdotool mousemove 197 224 click --repeat 3 1
type_text "1"
capture 06-send-form
xdotool mousemove 892 580 click 1
dialog "Transfer Password"
capture 07-send-asks-password

# A wrong password is refused and nothing is sent.
type_text "not-the-password"
xdotool key Return
dialog "Authorization Failed"
capture 08-wrong-password
xdotool key Return

# The right one leads to the confirmation and the send.
xdotool mousemove 892 580 click 1
dialog "Transfer Password"
type_text "$password"
xdotool key Return
dialog "Confirm Transaction"
capture 09-confirm
xdotool key alt+y # Yes: Return takes the default, No
dialog "Transaction Sent"
capture 10-sent
xdotool key Return
sleep 1
