#!/usr/bin/env bash
# Runs the robustness suite in its long mode (SOLVANE_ROBUSTNESS=long: 10,000 cases or more per parser)
# and prints its figures: cases, failures and files lost per parser. Each driver is split into shards that
# run side by side (SOLVANE_ROBUSTNESS_SHARDS, default: the number of processors), every shard under the
# secret scan. SOLVANE_FUZZ_SEED picks another seed (default 23); a failure names its case, and
# SOLVANE_FUZZ_CASE=N replays that one case alone. Arguments, when given, name the drivers to run (a test
# class or a tests/robustness/test_*.py file); by default all of them run.
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build/tests/tests_robustness ] || bash scripts/setup.sh
cmake --build build -j"$(nproc)" >/dev/null || exit 1

python=.venv/bin/python
[ -x "$python" ] || python=python3
shards=${SOLVANE_ROBUSTNESS_SHARDS:-$(nproc)}
out=$(mktemp -d /tmp/solvane-robustness-XXXXXX)
# Each driver bounds its own cases (a case past its bound is a hang); QtTest's five minutes per test
# function would end a long run half-way.
export QTEST_FUNCTION_TIMEOUT=$((24 * 3600 * 1000))
export SOLVANE_ROBUSTNESS=long SOLVANE_ROBUSTNESS_FIGURES="$out/figures.jsonl" QT_QPA_PLATFORM=offscreen \
    PYTHONDONTWRITEBYTECODE=1 SOLVANE_BUILD_DIR="$PWD/build" PYTHONPATH="$PWD/sdk/python:$PWD/python"

jobs=()
for class in TestStoreOpeningFuzz TestBridgeReplyFuzz TestNodeReplyFuzz TestLocalFileFuzz; do
    for ((i = 0; i < shards; i++)); do jobs+=("$class $i/$shards"); done
done
for ((i = 0; i < shards; i++)); do jobs+=("test_bridge_store_fuzz.py $i/$shards"); done
jobs+=("TestFileModes -" "test_secret_scan.py -")
if (($#)); then
    wanted=" $* "
    selected=()
    for job in "${jobs[@]}"; do [[ $wanted == *" ${job%% *} "* ]] && selected+=("$job"); done
    jobs=("${selected[@]}")
fi

run_job() {
    local name=$1 shard=$2 log="$out/$1.${2//\//-}.log"
    [ "$shard" = - ] || export SOLVANE_FUZZ_SHARD=$shard
    local scan=("$python" tests/robustness/scan_output.py --)
    if [[ $name == *.py ]]; then
        "${scan[@]}" "$python" -m unittest "tests/robustness/$name" >"$log" 2>&1
    else
        "${scan[@]}" build/tests/tests_robustness "$name" >"$log" 2>&1
    fi
    local status=$?
    [ $status -eq 0 ] || echo "FAILED: $name shard $shard (exit $status), see $log"
    return 0
}
export -f run_job
export out python

echo "robustness: long mode, seed ${SOLVANE_FUZZ_SEED:-23}, ${#jobs[@]} jobs on $(nproc) processors; logs in $out"
start=$(date +%s)
printf '%s\n' "${jobs[@]}" | xargs -P "$(nproc)" -L 1 bash -c 'run_job "$0" "$1"' \
    | tee "$out/failed.txt"
echo "robustness: $(($(date +%s) - start)) s"

"$python" - "$out/figures.jsonl" <<'PY'
import collections, json, sys
totals = collections.OrderedDict()
for line in open(sys.argv[1]):
    record = json.loads(line)
    figures = totals.setdefault(record["parser"], collections.Counter())
    for key, value in record.items():
        if isinstance(value, int) and key != "seed":
            figures[key] += value
print("%-32s %8s %9s %11s  %s" % ("parser", "cases", "failures", "files lost", "other figures"))
for parser, figures in totals.items():
    other = ", ".join("%s %d" % (k, v) for k, v in figures.items() if k not in ("cases", "failures", "files_lost"))
    lost = figures["files_lost"] if "files_lost" in figures else "-"
    print("%-32s %8d %9d %11s  %s" % (parser, figures["cases"], figures["failures"], lost, other))
PY
[ ! -s "$out/failed.txt" ]
