"""Start-up cost of the wallet bridge for the operations the wallet runs on its GUI thread.

    .venv/bin/python bench/bridge_bench.py [runs]

Each operation runs in alternating pairs with its anchor, and the goal, the ratio and the verdict are
printed. "validate_address", "list_wallets" and "preview_contract_call" against a bare interpreter start
(goal: at most 1.5x); "supported_algorithms" and an interpreter that imports json, sys and os beside the
same start, for scale. Then the two operations that open the store at start-up, "init_store" and
"list_wallets", on stores of 100 and 1,000 accounts (bench/make_store.py), against a bare interpreter that
reads and parses the same store (goal: at most 1.5x), with the CPU time of the bridge process beside.
"""

import json
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "bench"))

import paired  # noqa: E402

PYTHON = str(REPO / ".venv" / "bin" / "python") if (REPO / ".venv" / "bin" / "python").exists() else sys.executable
ENV = dict(os.environ, PYTHONPATH="%s:%s" % (REPO / "python", REPO / "sdk" / "python"), PYTHONSAFEPATH="1")
BRIDGE = ("-m", "solvane.qt_wallet_bridge")
BARE = ("-c", "pass")
READ_STORE = "import json, sys\nwith open(sys.argv[1], encoding='utf-8') as f:\n    json.load(f)"
GOAL = 1.5


def run(request, argv=BRIDGE):
    start = time.perf_counter()
    done = subprocess.run([PYTHON, *argv], input=json.dumps(request).encode(), capture_output=True, env=ENV)
    elapsed = time.perf_counter() - start
    if argv == BRIDGE and not json.loads(done.stdout)["ok"]:
        raise SystemExit("bridge failed: %s" % done.stdout[:300])
    if done.returncode != 0 and argv != BRIDGE:
        raise SystemExit("%s failed: %s" % (" ".join(argv), done.stderr[:300]))
    return elapsed, done


def ms(request, argv=BRIDGE):
    return run(request, argv)[0] * 1000


def for_scale(what, result):
    print("%s\n  %.1f ms beside %.1f ms, ratio median %.2fx (for scale, no goal)" % (
        what, statistics.median(result.wallet), statistics.median(result.anchor), result.median_ratio()),
        flush=True)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    with tempfile.TemporaryDirectory() as tmp:
        store = os.path.join(tmp, "wallets.json")
        with open(store, "w") as handle:
            json.dump({"format": "solvane.wallets", "version": 2, "default": None, "wallets": []}, handle)
        for n in range(5):
            run({"op": "create_wallet", "args": {"wallet_file": store, "label": "W%d" % n}})
        address = json.loads(run({"op": "list_wallets", "args": {"wallet_file": store}})[1].stdout)[
            "result"]["wallets"][0]["address"]
        abi = [{"type": "function", "name": "get", "inputs": [{"name": "key", "type": "string"}]}]
        bare = lambda i: ms({}, BARE)  # noqa: E731
        cases = [
            ("validate_address", {"op": "validate_address", "args": {"wallet_file": store, "address": address}}),
            ("list_wallets (5 accounts)", {"op": "list_wallets", "args": {"wallet_file": store}}),
            ("preview_contract_call", {"op": "preview_contract_call",
                                       "args": {"abi": abi, "method": "get", "args": ["k"]}}),
        ]
        # One untimed run of each, so the file-system cache is warm for all.
        bare(0)
        for name, request in cases:
            ms(request)
        for name, request in cases:
            result = paired.run(runs, lambda i: ms(request), bare)
            paired.report(name, result, GOAL, "a bare interpreter start", "ms")
        for_scale("supported_algorithms", paired.run(
            runs, lambda i: ms({"op": "supported_algorithms", "args": {}}), bare))
        for_scale("an interpreter importing json, sys and os", paired.run(
            runs, lambda i: ms({}, ("-c", "import json, sys, os")), bare))

        for accounts in (100, 1000):
            store = os.path.join(tmp, "wallets-%d.json" % accounts)
            subprocess.run([PYTHON, str(REPO / "bench" / "make_store.py"), str(accounts), store], env=ENV,
                           check=True, capture_output=True)
            read = lambda i: ms({}, ("-c", READ_STORE, store))  # noqa: E731
            for op in ("init_store", "list_wallets"):
                cpu = []

                def opened(i):
                    before = resource.getrusage(resource.RUSAGE_CHILDREN)
                    wall = ms({"op": op, "args": {"wallet_file": store}})
                    after = resource.getrusage(resource.RUSAGE_CHILDREN)
                    cpu.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
                    return wall

                result = paired.run(runs, opened, read)
                paired.report("%s (%d accounts)" % (op, accounts), result, GOAL,
                              "a bare interpreter reading and parsing the same store", "ms")
                print("  the bridge's CPU time: %.1f ms (median)" % (statistics.median(cpu) * 1000), flush=True)


if __name__ == "__main__":
    main()
