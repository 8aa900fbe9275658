#!/usr/bin/env bash
# Drives the Address Book tab for scripts/screenshot.sh (SCREENSHOT_ACTIONS=scripts/screens/address-book.sh):
# adds the wallet's two accounts and two outside contacts through the add dialog (and one address that the
# bridge refuses, which brings the dialog back as it was typed), shows a tool tip and the
# send screen's completer, exports the book to a name typed without suffix (and once more, to see the
# overwrite question name the .json file), changes the book, imports the export back with Replace and
# checks that the book is the exported one again. Captures address-book-*.png beside the final screenshot.
set -euo pipefail
out=$SCREENSHOT_OUT_DIR
data=$SCREENSHOT_DATA_DIR
exports=$data/exports
mkdir -p "$exports"

shot() { sleep "${2:-0.7}"; import -window root "$out/address-book-$1.png"; }
click() { xdotool mousemove --sync "$1" "$2" click "${3:-1}"; }
# The newest visible window with this title: gives it the keyboard (no window manager does so here) and
# sets wx, wy, ww and wh to its geometry.
window_at() {
    local id geometry
    id=$(timeout 15 xdotool search --sync --onlyvisible --name "^$1\$" | tail -1)
    [ -n "$id" ] || { echo "address-book: no window titled '$1'" >&2; exit 1; }
    xdotool windowfocus --sync "$id"
    geometry=$(xdotool getwindowgeometry --shell "$id")
    wx=$(sed -n 's/^X=//p' <<<"$geometry")
    wy=$(sed -n 's/^Y=//p' <<<"$geometry")
    ww=$(sed -n 's/^WIDTH=//p' <<<"$geometry")
    wh=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
}
# Message boxes put their buttons in the bottom right corner, 86 pixels apart; 0 is the rightmost.
press_box_button() { click $((wx + ww - 52 - 86 * ${1:-0})) $((wy + wh - 23)); sleep 0.5; }
type_text() { xdotool type --delay 15 -- "$1"; }

read -r main savings < <("$SCREENSHOT_PYTHON" -c '
import json, sys
wallets = json.load(open(sys.argv[1], encoding="utf-8"))["wallets"]
print(" ".join(w["address"] for w in wallets[:2]))' "$data/wallets.json")

wallet=$(xdotool search --sync --name "Solvane Wallet" | head -1)
click 131 61 # the Address Book tab
shot 01-empty

# label, address, note lines...; the dialog is filled by clicking into each field as a person would.
add_contact() {
    local label=$1 address=$2 capture=$3
    shift 3
    click 45 634 # Add Contact
    window_at "Add Contact"
    click $((wx + 228)) $((wy + 21))
    type_text "$label"
    click $((wx + 228)) $((wy + 49))
    type_text "$address"
    click $((wx + 228)) $((wy + 106))
    local first=1 line
    for line in "$@"; do
        [ "$first" = 1 ] || xdotool key Return
        type_text "$line"
        first=0
    done
    [ -z "$capture" ] || shot "$capture" 0.3
    click $((wx + 262)) $((wy + 164)) # OK
    sleep 0.5
}

add_contact "Me (Main)" "$main" "" "my spending account"
add_contact "Savings" "$savings" ""
add_contact 'Smith, "Jr." & <b>Co</b>' slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3x 02-add-dialog \
    "Rent, paid on the first." "Ask for the <i>invoice</i> before sending."
add_contact "Bob" slvn1mljymqgqy2f225whvnjhx69zrx55hvxlfpmla9 "" \
    "Plumber; fixed the kitchen sink in March and the boiler in May, both paid in full."

# An address whose checksum holds but which the bridge refuses: the dialog comes back with everything
# typed and the refusal beside the address. Tab in the note moves on instead of typing a tab.
add_contact "Eve" slvn1qqqsyqcyq5rqwzqfpg9scrgwpulw4l53 "" "met at the market"
window_at "Add Contact"
shot 02b-refused-address 0.3
xdotool key Escape
sleep 0.5
shot 03-list

# The label's tool tip shows the markup as typed. No window manager runs on the virtual display, so the
# window gets the focus back from the closed dialogs here, or Qt shows no tool tips.
xdotool windowfocus --sync "$wallet"
xdotool mousemove --sync 90 200 sleep 0.2 mousemove --sync 100 203
shot 04-tooltip 1.5

# The send screen offers the new contacts as recipients.
click 212 61
click 313 195 # Recipient
type_text "smi"
shot 05-send-completer 1
xdotool key Escape ctrl+a BackSpace

click 131 61 # back to the Address Book tab

# Export to a name typed without suffix: the dialog makes it contacts.json.
export_to() {
    click 492 634 # Export
    window_at "Export Contacts"
    xdotool key ctrl+a
    type_text "$1"
    shot "$2" 0.3
    xdotool key Return
}
export_to "$exports/contacts" 06-export-dialog
window_at "Contacts Exported"
shot 07-exported 0.3
press_box_button # OK

# Once more to the same name: the dialog's own question names the file that would be replaced.
export_to "$exports/contacts" 08-export-again
window_at "Export Contacts" # the question, newer than the dialog
shot 09-overwrite-question 0.3
press_box_button # No
window_at "Export Contacts"
click $((wx + 572)) $((wy + 388)) # and leave the dialog with Cancel
sleep 0.5

# Change the book: delete Bob, rename Smith.
click 60 233
click 224 634 # Delete
window_at "Delete Contact"
shot 10-delete-question 0.3
press_box_button 1 # Yes
xdotool mousemove --sync 100 203 click --repeat 2 --delay 80 1 # a double-click opens the edit dialog
window_at "Edit Contact"
click $((wx + 228)) $((wy + 21))
xdotool key ctrl+a
type_text "Smith & Sons"
shot 11-edit-dialog 0.3
click $((wx + 262)) $((wy + 164))
shot 12-changed

# Import the export back, replacing the book.
click 406 634 # Import
window_at "Import Contacts"
xdotool key ctrl+a
type_text "$exports/contacts.json"
shot 13-import-dialog 0.3
xdotool key Return
window_at "Import Contacts"
shot 14-import-choice 0.5
press_box_button 1 # Replace
window_at "Contacts Imported"
shot 15-imported 0.3
press_box_button # OK
shot 16-restored

# The book the wallet now keeps must be the one that was exported.
"$SCREENSHOT_PYTHON" - "$exports/contacts.json" "$data/address_book.json" <<'PY' | tee "$out/address-book-roundtrip.txt"
import json, sys

def book(path):
    return [(c["label"], c["address"], c["note"], c["created_at"][:19])
            for c in json.load(open(path, encoding="utf-8"))["contacts"]]

exported, kept = book(sys.argv[1]), book(sys.argv[2])
print("address-book: exported %d contact(s), the book holds %d; %s"
      % (len(exported), len(kept), "the same book" if exported == kept else "DIFFERENT"))
for row in kept:
    print("  %r" % (row,))
sys.exit(0 if exported == kept else 1)
PY
