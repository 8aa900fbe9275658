#!/usr/bin/env bash
# The File and Settings menus as a newcomer uses them: export the demo store, move the wallet to a fresh
# data directory (Change Data Directory, then the restart it asks for), import the export there (Merge,
# then Replace) and see the accounts come back with their balances; Help > About on the way.
#
# Run through scripts/screenshot.sh:
#   SCREENSHOT_ACTIONS=scripts/screens/menu-import-export.sh bash scripts/screenshot.sh out/menu.png
# Captures land beside out/menu.png as menu-NN-*.png. The wallet started by screenshot.sh quits when the
# data directory changes; this script starts the wallet again (without SOLVANE_WALLET_DATA_DIR, which would
# win over the stored directory) and stops that second wallet itself before it ends.
set -euo pipefail

out=$SCREENSHOT_OUT_DIR
work=$(dirname "$SCREENSHOT_DATA_DIR")
wallet=$(readlink "/proc/$WALLET_PID/exe")
export_file=$work/export/wallets.json
new_dir=$work/fresh-data
mkdir -p "$work/export" "$new_dir"
step=0
second_pid=

finish() {
    if [ -n "$second_pid" ]; then
        kill "$second_pid" 2>/dev/null || true
        wait "$second_pid" 2>/dev/null || true
    fi
}
trap finish EXIT

shot() {
    step=$((step + 1))
    sleep 0.7
    import -window root "$(printf '%s/menu-%02d-%s.png' "$out" "$step" "$1")"
}

# Waits for a window whose title is exactly $1 and gives it the keyboard.
await() {
    local id
    for _ in $(seq 1 100); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1 || true)
        if [ -n "$id" ]; then
            xdotool windowfocus --sync "$id" 2>/dev/null || true
            sleep 0.3
            return 0
        fi
        sleep 0.2
    done
    echo "menu-import-export: no window named $1" >&2
    import -window root "$out/menu-missing-window.png"
    exit 1
}

# Types a path into the focused file dialog's name field and accepts it.
type_path() {
    xdotool key ctrl+a
    xdotool type --delay 20 "$1"
    sleep 0.3
}

# --- Export the demo store ------------------------------------------------------------------------------
await "Solvane Wallet"
shot main-window
xdotool key alt+f
sleep 0.5
xdotool key w
shot file-wallet-menu
xdotool key e
await "Export Wallets"
shot export-warning
xdotool key alt+y
await "Export wallets.json"
type_path "$export_file"
shot export-dialog
xdotool key Return
await "Export Successful"
shot export-done
xdotool key Return

# --- Help > About ---------------------------------------------------------------------------------------
await "Solvane Wallet"
xdotool key alt+h
sleep 0.5
xdotool key a
await "About Solvane Wallet"
shot about
xdotool key Return

# --- Settings > Change Data Directory -------------------------------------------------------------------
await "Solvane Wallet"
xdotool key alt+s
sleep 0.5
shot settings-menu
xdotool key c
await "Choose Data Directory"
type_path "$new_dir"
shot choose-directory
xdotool key Return
await "Change Data Directory"
shot change-question
xdotool key alt+y
await "Restart Required"
shot restart-required
xdotool key Return
for _ in $(seq 1 100); do
    kill -0 "$WALLET_PID" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$WALLET_PID" 2>/dev/null; then
    echo "menu-import-export: the wallet did not end after the change" >&2
    exit 1
fi

# --- The next start uses the new place ------------------------------------------------------------------
env -u SOLVANE_WALLET_DATA_DIR "$wallet" &
second_pid=$!
sleep 6
await "Solvane Wallet"
shot restarted-empty
xdotool key alt+s
sleep 0.5
xdotool key d
await "Data Directory"
shot data-directory
xdotool key Escape

# --- Import the export: Merge, then Replace, then Merge again -------------------------------------------------------------
import_file() {
    await "Solvane Wallet"
    xdotool key alt+f
    sleep 0.5
    xdotool key w
    sleep 0.3
    xdotool key i
    await "Import Wallets"
    [ "$1" = merge ] && shot import-warning
    xdotool key alt+y
    await "Select wallets.json to import"
    type_path "$export_file"
    [ "$1" = merge ] && shot import-dialog
    xdotool key Return
    await "Wallets Already Exist"
    shot "import-question-$1"
    # The buttons carry no mnemonics; focus starts on Cancel, the last of Merge, Replace, Cancel.
    if [ "$1" = replace ]; then xdotool key shift+Tab; else xdotool key shift+Tab shift+Tab; fi
    [ "$1" = merge ] && shot import-question-focus
    xdotool key space
    await "Import Successful"
    shot "import-done-$1"
    xdotool key Return
    sleep 4
    await "Solvane Wallet"
    shot "accounts-after-$1"
}
import_file merge
sleep 1
import_file replace
# Once more as a merge: every address is there already, so nothing is added twice.
sleep 1
import_file merge-again

ls -l "$new_dir" > "$out/menu-fresh-data-listing.txt"
ls -l "$work/export" >> "$out/menu-fresh-data-listing.txt"
