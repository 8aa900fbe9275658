"""Signs a transfer from a funded devnet account and prints its hash and raw bytes as JSON; submits it only
when asked, so that a test can hold a broadcast that never arrived.

Usage: devnet_sign.py URL SEED_BYTE AMOUNT VALID_AFTER SUBMIT [VALID_UNTIL]   (SUBMIT 1 or 0; the sender's next
nonce, counting its pool entries)
"""
import json
import sys

from solvane_devnet.testing import account, hash_of, raw_of, rpc


def main():
    url, seed, amount, valid_after, submit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), \
        sys.argv[5] == "1"
    valid_until = int(sys.argv[6]) if len(sys.argv) > 6 else 0
    sender = account(seed)
    rpc(url, "dev.fund", {"address": sender.address, "amount": str(amount + 10 ** 9)})
    nonce = int(rpc(url, "state.getNonce", [sender.address, "pending"]))
    signed = sender.sign(sender.transaction(account(seed + 100).address, amount, nonce, valid_after=valid_after,
                                            valid_until=valid_until))
    if submit:
        rpc(url, "tx.sendRawTransaction", [raw_of(signed)])
    print(json.dumps({"hash": hash_of(signed), "raw": raw_of(signed)}))


if __name__ == "__main__":
    main()
