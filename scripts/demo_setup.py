"""Prepares the local demo: a data directory whose wallet store holds two accounts, and a devnet genesis
that funds the first one.

Usage: demo_setup.py DEMO_DIR
Creates DEMO_DIR/wallet-data/wallets.json (through the wallet bridge, as the wallet itself would) and
DEMO_DIR/genesis.json. Runs again without changing anything once both exist.
"""
import datetime
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO_FUNDS = 1000 * 10 ** 9  # 1000 SVQ in base units


def bridge(op, args):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(ROOT, "python"), os.path.join(ROOT, "sdk", "python")])
    env["PYTHONSAFEPATH"] = "1"
    done = subprocess.run([sys.executable, "-m", "solvane.qt_wallet_bridge"], input=json.dumps(
        {"op": op, "args": args}).encode(), capture_output=True, env=env, check=False, timeout=120)
    reply = json.loads(done.stdout.decode() or "{}")
    if reply.get("ok") is not True:
        raise SystemExit("demo set-up: %s failed: %s" % (op, reply.get("error", done.stderr.decode())))
    return reply["result"]


def write_empty_store(path):
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    store = {"created_at": stamp, "default": None, "format": "solvane.wallets", "updated_at": stamp,
             "version": 2, "wallets": []}
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(json.dumps(store, indent=4, sort_keys=True) + "\n")


def main():
    demo = os.path.abspath(sys.argv[1])
    store = os.path.join(demo, "wallet-data", "wallets.json")
    genesis = os.path.join(demo, "genesis.json")
    if os.path.exists(store) and os.path.exists(genesis):
        return
    if not os.path.exists(store):
        write_empty_store(store)
        bridge("init_store", {"wallet_file": store})
        bridge("create_wallet", {"wallet_file": store, "label": "Demo funds", "algorithm": "dilithium3"})
        bridge("create_wallet", {"wallet_file": store, "label": "Demo savings", "algorithm": "dilithium3"})
    wallets = bridge("list_wallets", {"wallet_file": store})["wallets"]
    funded = next(w for w in wallets if w["label"] == "Demo funds")
    with open(genesis, "w", encoding="utf-8") as f:
        json.dump({"chain_id": 1, "min_gas_price": 1, "alloc": {funded["address"]: str(DEMO_FUNDS)}}, f, indent=2)
    print("demo: %s holds %d SVQ on the local devnet" % (funded["address"], DEMO_FUNDS // 10 ** 9))


if __name__ == "__main__":
    main()
