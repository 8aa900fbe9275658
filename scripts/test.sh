#!/usr/bin/env bash
# Sets everything up (see setup.sh) and runs the whole test suite: C++ and Python tests alike.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
