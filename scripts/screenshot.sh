#!/usr/bin/env bash
# screenshot.sh [OUTPUT.png] [WALLET_BINARY]
#
# Starts the real wallet on a virtual X display against the local devnet node at the wallet's fixed
# endpoint (tests/harness/with-devnet, which needs root), with a throw-away data directory whose store the
# wallet bridge created and whose first account the node has funded, waits for it to settle, captures the
# screen to OUTPUT.png (default: screenshot.png) and stops everything again. With SCREENSHOT_CHAIN_ID set,
# the node answers that chain id to the wallet's network check, so that the connection banner shows.
# With SCREENSHOT_ACTIONS naming a bash script, that script runs on the virtual display once the wallet
# has settled and before the final capture, to drive the window as a person would (xdotool) and capture
# what it wants on the way (import -window root FILE); it gets the wallet's pid as WALLET_PID, the data
# directory as SCREENSHOT_DATA_DIR, the directory of OUTPUT.png as SCREENSHOT_OUT_DIR and the project's
# interpreter as SCREENSHOT_PYTHON; inside the harness, SOLVANE_DEVNET_CA lets it call the node.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

out=$(realpath -m "${1:-screenshot.png}")
wallet=$(realpath -m "${2:-build/src/solvane-wallet}")
settle=${SCREENSHOT_SETTLE_SECONDS:-10}
chain_id=${SCREENSHOT_CHAIN_ID:-}
actions=${SCREENSHOT_ACTIONS:+$(realpath -m "$SCREENSHOT_ACTIONS")}
python=$repo/.venv/bin/python
[ -x "$python" ] || python=/usr/bin/python3
[ -x "$wallet" ] || { echo "screenshot: no wallet binary at $wallet (build first)" >&2; exit 1; }
for tool in xvfb-run import xdotool; do
    command -v "$tool" >/dev/null || { echo "screenshot: $tool is not installed (scripts/setup.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/config" "$work/data"

# The store is made as the wallet itself would make it: through the bridge.
PYTHONPATH="$repo/scripts" "$python" - "$work/data/wallets.json" <<'PY'
import sys
from demo_setup import bridge, write_empty_store

store = sys.argv[1]
write_empty_store(store)
bridge("init_store", {"wallet_file": store})
bridge("create_wallet", {"wallet_file": store, "label": "Main", "algorithm": "dilithium3"})
bridge("create_wallet", {"wallet_file": store, "label": "Savings", "algorithm": "dilithium3"})
PY

cat > "$work/inside.sh" <<'SH'
#!/usr/bin/env bash
# Runs inside the devnet harness: funds the first account, then shows the wallet on a virtual display.
set -euo pipefail
python=$1 wallet=$2 out=$3 settle=$4 work=$5 chain_id=${6:-} actions=${7:-}
"$python" - "$work/data/wallets.json" "$chain_id" <<'PY'
import json, os, ssl, sys, urllib.request

context = ssl.create_default_context(cafile=os.environ["SOLVANE_DEVNET_CA"])


def dev(method, params):
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode()
    request = urllib.request.Request("https://rpc.solvane.network/rpc", body, {"Content-Type": "application/json"})
    reply = json.load(urllib.request.urlopen(request, context=context, timeout=30))
    if "error" in reply:
        raise SystemExit("screenshot: %s failed: %s" % (method, reply["error"]))


store = json.load(open(sys.argv[1], encoding="utf-8"))
dev("dev.fund", {"address": store["wallets"][0]["address"], "amount": "1234500000000"})
if sys.argv[2]:
    dev("dev.setChainIdAnswer", {"value": int(sys.argv[2])})
PY
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    "$1" & pid=$!
    sleep "$3"
    if [ -n "$4" ]; then
        WALLET_PID=$pid SCREENSHOT_DATA_DIR="$5/data" SCREENSHOT_OUT_DIR="$(dirname "$2")" \
            SCREENSHOT_PYTHON="$6" bash "$4"
    fi
    import -window root "$2"
    kill "$pid"
    wait "$pid" || true
' capture "$wallet" "$out" "$settle" "$actions" "$work" "$python"
SH

export DEVNET_ARGS="--dev --block-interval 0"
env HOME="$work/home" XDG_CONFIG_HOME="$work/config" SOLVANE_WALLET_DATA_DIR="$work/data" \
    SOLVANE_REPO_ROOT="$repo" SOLVANE_WALLET_PYTHON="$python" \
    tests/harness/with-devnet bash "$work/inside.sh" "$python" "$wallet" "$out" "$settle" "$work" "$chain_id" "$actions"
echo "screenshot: $out"
