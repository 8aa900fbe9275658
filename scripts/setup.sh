#!/usr/bin/env bash
# setup.sh [TARGET...]
# Installs what the wallet needs on Debian 12 (only what is missing), makes the project's Python
# environment and builds: everything, tests included, or only the named build targets (run-wallet.sh builds
# just the wallet). Safe to run again: every step skips what is already done.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libgl-dev libx11-dev libssl-dev
    python3 python3-venv python3-qrcode python3-pil
    sqlite3 openssl ca-certificates util-linux xvfb xauth imagemagick xdotool zbar-tools
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian's own interpreter, so that the packages installed above are visible to the bridge and renderer.
if [ ! -x .venv/bin/python ]; then
    /usr/bin/python3 -m venv --system-site-packages .venv
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for target in "$@"; do
    targets+=(--target "$target")
done
cmake --build build -j"$(nproc)" "${targets[@]}"
