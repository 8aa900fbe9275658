"""Signs and submits one transfer to a devnet node, funding the sender first; prints the result as JSON.

Usage: devnet_send.py URL SEED_BYTE TO_ADDRESS AMOUNT [MAX_FEE [DATA_HEX]]
(TO_ADDRESS "-": a fixed second account; "contract": the node's built-in contract, called with DATA_HEX)
"""
import json
import sys

from solvane_devnet.chain import intrinsic_gas
from solvane_devnet.testing import account, hash_of, raw_of, rpc


def main():
    url, seed, to, amount = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    max_fee = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    data = sys.argv[6] if len(sys.argv) > 6 else ""
    sender = account(seed)
    if to == "-":
        to = account(seed + 100).address
    elif to == "contract":
        to = rpc(url, "contract.getInfo", [])["address"]
    gas_limit = intrinsic_gas(data)
    rpc(url, "dev.fund", {"address": sender.address, "amount": str(amount + 10 ** 9)})
    nonce = int(rpc(url, "state.getNonce", [sender.address, "pending"]))
    signed = sender.sign(sender.transaction(to, amount, nonce, gas_limit=gas_limit, max_fee=max_fee, data=data))
    answer = rpc(url, "tx.sendRawTransaction", [raw_of(signed)])
    print(json.dumps({"hash": answer["tx_hash"], "expected_hash": hash_of(signed), "from": sender.address, "to": to,
                      "fee_reserve": gas_limit * max_fee, "raw": raw_of(signed)}))


if __name__ == "__main__":
    main()
