#!/usr/bin/env bash
# Sets everything up (see setup.sh) and starts the wallet.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec build/src/solvane-wallet "$@"
