"""Start-up cost of the wallet bridge for the operations the wallet runs on its GUI thread.

    .venv/bin/python bench/bridge_bench.py [runs]

Prints the median wall time of a bare interpreter start and of each operation; the goal is that
validate_address, list_wallets and preview_contract_call stay close to the bare start. Then the two
operations that open the store at start-up, "init_store" and "list_wallets", on stores of 100 and 1,000
accounts (bench/make_store.py), with the CPU time of the bridge process beside the wall time.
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
PYTHON = str(REPO / ".venv" / "bin" / "python") if (REPO / ".venv" / "bin" / "python").exists() else sys.executable
ENV = dict(os.environ, PYTHONPATH="%s:%s" % (REPO / "python", REPO / "sdk" / "python"), PYTHONSAFEPATH="1")


def run(request, argv=("-m", "solvane.qt_wallet_bridge")):
    start = time.perf_counter()
    done = subprocess.run([PYTHON, *argv], input=json.dumps(request).encode(), capture_output=True, env=ENV)
    elapsed = time.perf_counter() - start
    if argv[0] == "-m" and not json.loads(done.stdout)["ok"]:
        raise SystemExit("bridge failed: %s" % done.stdout[:300])
    return elapsed, done


def median_ms(request, runs, argv=("-m", "solvane.qt_wallet_bridge")):
    return statistics.median(run(request, argv)[0] for _ in range(runs)) * 1000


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
        cases = [
            ("bare interpreter", None),
            ("json, sys and os only", "imports"),
            ("validate_address", {"op": "validate_address", "args": {"wallet_file": store, "address": address}}),
            ("list_wallets (5)", {"op": "list_wallets", "args": {"wallet_file": store}}),
            ("preview_contract_call", {"op": "preview_contract_call",
                                       "args": {"abi": abi, "method": "get", "args": ["k"]}}),
            ("supported_algorithms", {"op": "supported_algorithms", "args": {}}),
        ]
        for name, request in cases:
            if request is None:
                ms = median_ms({}, runs, ("-c", "pass"))
            elif request == "imports":
                ms = median_ms({}, runs, ("-c", "import json, sys, os"))
            else:
                ms = median_ms(request, runs)
            print("%-24s %7.1f ms" % (name, ms))
        for accounts in (100, 1000):
            store = os.path.join(tmp, "wallets-%d.json" % accounts)
            subprocess.run([PYTHON, str(REPO / "bench" / "make_store.py"), str(accounts), store], env=ENV,
                           check=True, capture_output=True)
            for op in ("init_store", "list_wallets"):
                wall, cpu = [], []
                for _ in range(runs):
                    before = resource.getrusage(resource.RUSAGE_CHILDREN)
                    wall.append(run({"op": op, "args": {"wallet_file": store}})[0])
                    after = resource.getrusage(resource.RUSAGE_CHILDREN)
                    cpu.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
                print("%-24s %7.1f ms (cpu %.1f ms)" % ("%s (%d)" % (op, accounts), statistics.median(wall) * 1000,
                                                        statistics.median(cpu) * 1000))


if __name__ == "__main__":
    main()
