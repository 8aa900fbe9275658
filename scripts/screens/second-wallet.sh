#!/usr/bin/env bash
# A second wallet started on the data directory that the first one is using: it is refused with a box
# that names the directory, and ends when the box is closed; the first wallet goes on.
#
# Run through scripts/screenshot.sh:
#   SCREENSHOT_ACTIONS=scripts/screens/second-wallet.sh bash scripts/screenshot.sh out/second-wallet.png
# Captures land beside out/second-wallet.png as second-wallet-NN-*.png.
set -euo pipefail

out=$SCREENSHOT_OUT_DIR
wallet=$(readlink "/proc/$WALLET_PID/exe")
second_pid=

finish() {
    if [ -n "$second_pid" ] && kill -0 "$second_pid" 2>/dev/null; then
        kill "$second_pid" 2>/dev/null || true
        wait "$second_pid" 2>/dev/null || true
    fi
}
trap finish EXIT

# The same environment as the first wallet, so the same data directory.
"$wallet" &
second_pid=$!
id=
for _ in $(seq 1 100); do
    id=$(xdotool search --onlyvisible --name '^Wallet Already Running$' 2>/dev/null | tail -1 || true)
    [ -n "$id" ] && break
    sleep 0.2
done
if [ -z "$id" ]; then
    echo "second-wallet: no refusal box" >&2
    import -window root "$out/second-wallet-missing-box.png"
    exit 1
fi
xdotool windowfocus --sync "$id" 2>/dev/null || true
sleep 0.7
import -window root "$out/second-wallet-01-refused.png"
xdotool key Return
code=0
wait "$second_pid" || code=$?
second_pid=
echo "second-wallet: the refused wallet ended with code $code"
kill -0 "$WALLET_PID" || { echo "second-wallet: the first wallet is gone" >&2; exit 1; }
