#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: with a transfer password set and send protection saved on, the
# box is unticked, the polling interval edited and Save pressed; the prompt for the current password is
# cancelled, and then answered with a wrong password. Each time the tab must show the saved settings again
# (box ticked, 5000 ms), which is what the next send goes by. Captures settings-cancelled-*.png into
# SCREENSHOT_OUT_DIR, and the stored settings after both attempts (settings-cancelled-stored.txt):
#
#   SCREENSHOT_ACTIONS=scripts/screens/settings-cancelled.sh bash scripts/screenshot.sh /tmp/shots/final.png
#
# Coordinates are those of the 960x680 main window at the top left of the 1280x800 virtual screen.
set -euo pipefail

shots=settings-cancelled
source "$(dirname "$0")/common.sh"
password="cancelled-change-1"

# Unticks send protection, types 20000 into the polling interval and presses Save.
edit_and_save() {
    click 30 417
    click 540 232
    xdotool key ctrl+a
    xdotool type --delay 20 "20000"
    sleep 0.5
    capture "$1"
    click 908 635
    await "^Transfer Password$" "$2"
}

click 496 61 # the Settings tab
sleep 1

# A transfer password, then send protection on and Save (no box confirms a save).
click 92 390
await "^Set Transfer Password$" set
xdotool type --delay 20 "$password"
xdotool key Return
await "^Confirm Transfer Password$" confirm
xdotool type --delay 20 "$password"
xdotool key Return
await "^Password Saved$" saved
xdotool key Return
sleep 0.5
click 30 417
click 908 635
sleep 1
capture 01-saved

# Cancelled at the prompt.
edit_and_save 02-edited prompt
capture 03-prompt
xdotool key Escape
sleep 1
capture 04-after-cancel

# Refused: a wrong password.
edit_and_save 05-edited-again prompt-again
xdotool type --delay 20 "not-the-password"
xdotool key Return
await "^Authorization Failed$" refused
capture 06-refused
xdotool key Return
sleep 1
capture 07-after-refusal

grep -E "pollIntervalMs|requireTransferPassword|walletEncryptionEnabled" \
    "$(dirname "$SCREENSHOT_DATA_DIR")/config/Solvane/SolvaneWallet.conf" >"$SCREENSHOT_OUT_DIR/$shots-stored.txt" || true
