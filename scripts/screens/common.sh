# Sourced by the action scripts of scripts/screenshot.sh: the steps they share. The script sets `shots` (the
# prefix of its captures) before sourcing; this sets `win` (the wallet's window) and `savings` (the address of
# the second account of the screenshot store).

# One devnet call over the harness's TLS (dev.* methods included); prints the result as JSON.
node() { "$SCREENSHOT_PYTHON" "$(dirname "$0")/devnet_call.py" "$(basename "$0")" "$1" "${2:-[]}"; }
capture() { import -window root "$SCREENSHOT_OUT_DIR/$shots-$1.png"; }
click() { xdotool mousemove --window "$win" "$1" "$2" click --repeat "${3:-1}" --delay 120 1; }

# Waits for a window of that title to show (the wallet may still be working through typed keys) and focuses
# it; without one within a minute, captures the screen as no-NAME and fails.
await() {
    local id
    id=$(timeout 60 xdotool search --sync --onlyvisible --name "$1" | head -1)
    [ -n "$id" ] || { capture "no-$2"; echo "$(basename "$0"): no window \"$1\"" >&2; return 1; }
    xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
    sleep 1
}

# "Savings" typed into the send tab's recipient field.
type_savings_recipient() {
    click 313 195
    xdotool type --delay 5 "$savings"
    sleep 1
    xdotool key Escape # a recipient sent to before is offered in a list: keep what was typed
}

# The send tab filled as a person fills it, recipient "Savings" and the amount given, then Send pressed and
# the confirmation answered Yes (with its key: Return takes the default, No).
send_to_savings() {
    click 212 61 # the Send tab
    sleep 1
    type_savings_recipient
    click 195 224
    xdotool key ctrl+a
    xdotool type --delay 20 "$1"
    click 893 580 # "Send Transaction", handled once the typing is
    await "Confirm Transaction" confirm
    [ -z "${2:-}" ] || capture "$2"
    xdotool key alt+y
}

# From a send's outcome box on: the box answered, the send tab captured (2-send-tab-after), then the History
# tab at the whole screen's width while the monitor follows the send: 3-history-pending, 4-history-mined after
# a block, and ten blocks on, where the final capture finds the row "FINAL".
follow_to_final() {
    xdotool key Return
    sleep 1
    echo "$(basename "$0"): recorded $(last_send)"
    capture 2-send-tab-after
    xdotool windowsize --sync "$win" 1280 780
    sleep 1
    click 344 61 # History tab
    sleep 5
    capture 3-history-pending
    node dev.mine '{"blocks": 1}' >/dev/null
    sleep 8
    echo "$(basename "$0"): after a block $(last_send)"
    capture 4-history-mined
    node dev.mine '{"blocks": 10}' >/dev/null
    sleep 15
    echo "$(basename "$0"): ten blocks on $(last_send)"
}

# The hash and state of the send the wallet recorded last, from its activity database.
last_send() {
    "$SCREENSHOT_PYTHON" -c 'import sqlite3, sys
print(*sqlite3.connect(sys.argv[1]).execute(
    "SELECT txid, state FROM wallet_tx ORDER BY first_seen_at DESC LIMIT 1").fetchone())' "$SCREENSHOT_DATA_DIR/wallet.db"
}

savings=$("$SCREENSHOT_PYTHON" -c 'import json, sys; print(json.load(open(sys.argv[1]))["wallets"][1]["address"])' \
    "$SCREENSHOT_DATA_DIR/wallets.json")
win=$(xdotool search --name "Solvane Wallet" | head -1)
xdotool windowactivate --sync "$win" 2>/dev/null || true
