"""Puts the transfers that bench_monitor_tick follows on a devnet node: MINED signed transfers mined over a
few blocks, and PENDING ones left in the pool (valid only far ahead, so no block takes them). Each call signs
from its own senders (SEED_BASE), so that several calls can share one node. Prints one JSON object:
{"mined": [hash...], "pending": [hash...], "fee_reserve": F, "amount": A}.

Usage: monitor_tick_chain.py URL MINED PENDING [SEED_BASE]
"""
import json
import multiprocessing
import sys
from concurrent.futures import ThreadPoolExecutor

from solvane_devnet.testing import account, raw_of, rpc

AMOUNT = 1000
MAX_FEE = 1
SENDERS = 8  # per group; each sender's nonces run in order within its group
BLOCKS = 5
FAR_AHEAD = 10 ** 9
RECIPIENT_SEED = 250


def sign(job):
    seed, nonce, pending = job
    sender = account(seed)
    tx = sender.transaction(account(RECIPIENT_SEED).address, AMOUNT, nonce, max_fee=MAX_FEE,
                            valid_after=FAR_AHEAD if pending else 0)
    return raw_of(sender.sign(tx))


def main():
    url, mined, pending = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    seed_base = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    groups = {"mined": mined, "pending": pending}
    jobs = {}
    for offset, (name, size) in enumerate(groups.items()):
        seeds = [seed_base + offset * SENDERS + s for s in range(SENDERS)]
        for seed in seeds:
            rpc(url, "dev.fund", {"address": account(seed).address, "amount": str(10 ** 15)})
        jobs[name] = [(seeds[i % SENDERS], i // SENDERS, name == "pending") for i in range(size)]
    with multiprocessing.Pool() as pool:
        raws = {name: pool.map(sign, batch, chunksize=8) for name, batch in jobs.items()}

    hashes = {"mined": [], "pending": []}
    if mined:
        per_block = max(1, (mined + BLOCKS - 1) // BLOCKS)
        for i, raw in enumerate(raws["mined"]):
            hashes["mined"].append(rpc(url, "tx.sendRawTransaction", [raw])["tx_hash"])
            if (i + 1) % per_block == 0:
                rpc(url, "dev.mine", {"blocks": 1})
        rpc(url, "dev.mine", {"blocks": 1})
    with ThreadPoolExecutor(4) as submit:
        hashes["pending"] = list(submit.map(lambda raw: rpc(url, "tx.sendRawTransaction", [raw])["tx_hash"],
                                            raws["pending"]))
    print(json.dumps(dict(hashes, fee_reserve=21000 * MAX_FEE, amount=AMOUNT)))


if __name__ == "__main__":
    main()
