"""Writes a wallets.json of N accounts for the benchmarks: key hex of the real dilithium3 sizes (random
bytes: the bridge lists a store without checking its keys) and valid addresses. One address per line goes
to standard output, so a benchmark has addresses to type.

Usage: python bench/make_store.py N PATH
"""

import json
import os
import sys

from pq import address

PUBLIC_KEY_BYTES = 1952
SECRET_KEY_BYTES = 4032
DILITHIUM3 = 4097


def main():
    count = int(sys.argv[1])
    path = sys.argv[2]
    wallets = []
    for index in range(count):
        public_key = os.urandom(PUBLIC_KEY_BYTES)
        account = address.address_from_pubkey(public_key, DILITHIUM3)
        wallets.append({
            "wallet_id": "w-%d" % index,
            "label": "Account %d" % index,
            "address": account,
            "algorithm_id": DILITHIUM3,
            "algorithm": "dilithium3",
            "public_key_hex": public_key.hex(),
            "secret_key_hex": os.urandom(SECRET_KEY_BYTES).hex(),
            "created_at": "2026-12-14T13:53:47Z",
        })
    store = {
        "created_at": "2026-12-14T13:53:47Z",
        "default": "w-0" if wallets else None,
        "format": "solvane.wallets",
        "updated_at": "2026-12-14T13:53:47Z",
        "version": 2,
        "wallets": wallets,
    }
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(store, handle, indent=4, sort_keys=True)
        handle.write("\n")
    for wallet in wallets:
        print(wallet["address"])


if __name__ == "__main__":
    main()
