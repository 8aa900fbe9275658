#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: with wallet encryption on and the store locked, File > Wallet >
# Export asks for the wallet password first; declined, it says "Wallet store is locked." and writes nothing.
# Sets a transfer password and turns wallet encryption on in the Settings tab (saving locks the store), then
# tries the export and declines the prompt. Captures locked-*.png into SCREENSHOT_OUT_DIR, and a listing of
# every file the wallet could have written to (locked-files.txt):
#
#   SCREENSHOT_ACTIONS=scripts/screens/locked-export.sh bash scripts/screenshot.sh /tmp/shots/locked-final.png
#
# Coordinates are those of the 960x680 main window at the top left of the 1280x800 virtual screen.
set -euo pipefail

out=$SCREENSHOT_OUT_DIR
work=$(dirname "$SCREENSHOT_DATA_DIR")
password="locked-export-pass-1"

capture() { sleep 0.7; import -window root "$out/locked-$1.png"; }

# Waits for a top-level window whose title is exactly $1 and gives it the keyboard.
dialog() {
    local id
    id=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" | head -1)
    xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
    sleep 0.3
}

type_text() { xdotool type --delay 40 "$1"; }

# A transfer password, then wallet encryption on and Save: the store locks.
xdotool mousemove 496 61 click 1
xdotool mousemove 92 390 click 1
dialog "Set Transfer Password"
type_text "$password"
xdotool key Return
dialog "Confirm Transfer Password"
type_text "$password"
xdotool key Return
dialog "Password Saved"
xdotool key Return
xdotool mousemove 30 443 click 1
xdotool mousemove 908 634 click 1
sleep 1
xdotool mousemove 40 61 click 1
capture 01-store-locked

# File > Wallet > Export: the wallet password comes first.
touch "$out/locked-before-export"
sleep 1
xdotool key alt+f
sleep 0.5
xdotool key w
sleep 0.3
xdotool key e
dialog "Wallet Password"
capture 02-export-asks-for-the-password
xdotool key Escape
dialog "Export Failed"
capture 03-declined
xdotool key Return
sleep 0.5
capture 04-after

written=$(find "$work" -newer "$out/locked-before-export" -type f | sort)
{
    echo "files written under $work while the export was tried:"
    [ -z "$written" ] || sed 's/^/  /' <<<"$written"
    echo "(end)"
} | tee "$out/locked-files.txt"
[ -z "$written" ]
