#!/usr/bin/env bash
# Builds the wallet and its C++ tests with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/
# and runs the whole suite there. Any report of either sanitizer fails the test that caused it.
#   bash scripts/sanitize.sh [ctest arguments, e.g. -R robustness]
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x .venv/bin/python ] || bash scripts/setup.sh

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_MODULE_LINKER_FLAGS="" >/dev/null
cmake --build build-asan -j"$(nproc)"

# Leaks are reported at exit; Qt's own caches of fonts and plug-ins are not ours and are left out.
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize.supp:print_suppressions=0"
# The modes test loads its creation watcher into the sanitized writer, ahead of the sanitizer's runtime.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:verify_asan_link_order=0:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" "$@"
