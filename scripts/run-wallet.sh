#!/usr/bin/env bash
# Sets up what the demo needs (see setup.sh: the packages, the Python environment and the wallet itself,
# not the tests) and starts the wallet on the local demo network: a devnet node that stands in for the
# hosted node at the wallet's fixed endpoint (through tests/harness/with-devnet, which needs root for its
# private mount namespace), and a data directory whose first account is funded. Needs an X display; the
# demo ends when the window closes (or on Ctrl+C here), and the node with it.
# Run on its own (build/src/solvane-wallet), the wallet talks to the hosted mainnet node instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh solvane-wallet

demo="$PWD/.demo"
.venv/bin/python scripts/demo_setup.py "$demo"
mkdir -p "$demo/config"

export DEVNET_ARGS="--dev --genesis $demo/genesis.json --block-interval 2"
exec tests/harness/with-devnet env SOLVANE_WALLET_DATA_DIR="$demo/wallet-data" XDG_CONFIG_HOME="$demo/config" \
    build/src/solvane-wallet "$@"
