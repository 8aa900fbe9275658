#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: the Receive tab with a typed amount and memo.
#
#   SCREENSHOT_ACTIONS=scripts/screens/receive.sh bash scripts/screenshot.sh OUT_DIR/receive-final.png
#
# Switches to the Receive tab, types an amount and a memo, captures the screen (account, balance, form and QR
# all show at once), saves the QR through the screen's Save button and its file dialog, and decodes the
# captures and the saved PNG with zbarimg against the payment URI the wallet should have built for the funded
# account. Writes every capture and receive-check.txt to SCREENSHOT_OUT_DIR; exits non-zero when a decode does
# not match. The coordinates are those of the window at its minimum size (960 x 680) on the virtual display.
set -uo pipefail
out=$SCREENSHOT_OUT_DIR
report=$out/receive-check.txt
: >"$report"

amount_typed="012.50"
memo_typed="tea & cake"
address=$("$SCREENSHOT_PYTHON" -c 'import json, sys; print(json.load(open(sys.argv[1]))["wallets"][0]["address"])' \
    "$SCREENSHOT_DATA_DIR/wallets.json")
expected="solvane:$address?amount=12.5&memo=tea%20%26%20cake"
echo "expected: $expected" >>"$report"

window=$(xdotool search --name "Solvane Wallet" | head -1)
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
capture() { import -window root "$out/$1"; }
failures=0
check() { # check NAME FILE
    local got
    got=$(zbarimg --raw -q "$2" 2>/dev/null | head -1)
    if [ "$got" = "$expected" ]; then
        echo "$1: decodes to the expected URI" >>"$report"
    else
        echo "$1: MISMATCH, decoded '$got'" >>"$report"
        failures=$((failures + 1))
    fi
}

click 275 61 # the "Receive" tab
sleep 1
capture receive-tab.png

click 375 368 # "Amount (SVQ):"
xdotool type --delay 60 "$amount_typed"
click 375 405 # "Message:"
xdotool type --delay 60 "$memo_typed"
sleep 2 # the debounce and one rendering
capture receive.png
check "the screen with the typed amount and memo" "$out/receive.png"

saved=$out/receive-saved-qr.png
rm -f "$saved"
click 797 416 # "Save QR as PNG"
sleep 1.5
capture receive-save-dialog.png
xdotool key ctrl+a
xdotool type --delay 20 "$saved"
xdotool key Return
sleep 1
capture receive-after-save.png
if [ -f "$saved" ]; then
    check "saved PNG" "$saved"
else
    echo "saved PNG: not written" >>"$report"
    failures=$((failures + 1))
fi

sleep 2.5 # the "Saved" label goes back
cat "$report"
exit "$failures"
