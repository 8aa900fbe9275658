#!/usr/bin/env bash
# Action script for scripts/screenshot.sh: a newcomer creates "Account 3" with the recommended algorithm
# from the toolbar, sees it listed, then locks and unlocks the wallet. Captures each step beside the final
# screenshot as create-account-N-*.png.
#   SCREENSHOT_ACTIONS=scripts/screens/create-account.sh bash scripts/screenshot.sh /tmp/shots/final.png
set -euo pipefail
out=${SCREENSHOT_OUT_DIR:?run me through scripts/screenshot.sh}

shot() { import -window root "$out/create-account-$1.png"; }
click() { xdotool mousemove --sync "$1" "$2" click 1; }
# The id of the first window whose title matches, once it is there (10 s at most).
window() {
    local id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
        if [ -n "$id" ]; then
            echo "$id"
            return
        fi
        sleep 0.1
    done
    echo "create-account: no window named $1" >&2
    return 1
}

window '^Solvane Wallet$' >/dev/null
click 150 33 # toolbar: Create Account
dialog=$(window '^Create New Account$')
sleep 0.5
shot 1-dialog
# The label field has the focus and "Create" is the default button.
xdotool windowfocus --sync "$dialog" key Return
shot 2-busy
sleep 0.6
shot 3-result
success=$(window '^Success$')
sleep 0.3
shot 4-success
xdotool windowfocus --sync "$success" key Return
sleep 1
shot 5-listed
click 46 33 # toolbar: Lock Wallet
sleep 1
shot 6-locked
click 50 33 # toolbar: Unlock Wallet (no prompt: wallet encryption is off)
sleep 3
shot 7-unlocked
