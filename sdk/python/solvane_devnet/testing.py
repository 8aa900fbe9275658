"""Helpers for tests and benchmarks that drive the node: deterministic accounts and a tiny client."""

import functools
import json
import ssl
import unittest
import urllib.request

from .chain import canonical, signing_message, tx_hash_of
from .server import DevnetServer


_SEED_BYTES = {4097: 32, 4098: 48}  # ML-DSA xi; SLH-DSA SK.seed || SK.prf || PK.seed


class Account:
    """A key pair from a fixed seed, so runs are reproducible."""

    def __init__(self, seed_byte, alg_id=4097):
        from pq import address, signatures

        self.alg_id = alg_id
        seed = bytes([seed_byte]) * _SEED_BYTES[alg_id]
        self.public_key, self.secret_key = signatures.keygen(alg_id, seed)
        self.address = address.address_from_pubkey(self.public_key, alg_id)

    def transaction(self, to, amount, nonce, chain_id=1, gas_limit=21000, max_fee=1, valid_after=0,
                    valid_until=0, data=""):
        return {
            "chain_id": chain_id, "from": self.address, "to": to, "amount": str(amount), "nonce": nonce,
            "gas_limit": gas_limit, "max_fee": max_fee, "valid_after": valid_after, "valid_until": valid_until,
            "data": data, "alg_id": self.alg_id, "public_key": self.public_key.hex(),
        }

    def sign(self, tx):
        from pq import signatures

        signed = dict(tx)
        signed["signature"] = signatures.sign(self.alg_id, self.secret_key, signing_message(tx)).hex()
        return signed


def raw_of(signed_tx):
    return canonical(signed_tx).hex()


def hash_of(signed_tx):
    return tx_hash_of(canonical(signed_tx))


class RpcFailure(Exception):
    def __init__(self, code, message):
        super().__init__("%s: %s" % (code, message))
        self.code = code
        self.message = message


def rpc(url, method, params=None, cafile=None, timeout=10, request_id=1):
    """One JSON-RPC call; returns the result or raises RpcFailure for an "error" answer."""
    body = json.dumps({"jsonrpc": "2.0", "id": request_id, "method": method,
                       "params": [] if params is None else params}).encode("utf-8")
    request = urllib.request.Request(url, data=body, headers={"Content-Type": "application/json"})
    context = ssl.create_default_context(cafile=cafile) if url.startswith("https:") else None
    with urllib.request.urlopen(request, timeout=timeout, context=context) as answer:
        doc = json.loads(answer.read().decode("utf-8"))
    if "error" in doc:
        raise RpcFailure(doc["error"].get("code"), doc["error"].get("message"))
    return doc["result"]


@functools.lru_cache(maxsize=None)
def account(seed_byte, alg_id=4097):
    """Shared accounts: key generation is the slow part of a test."""
    return Account(seed_byte, alg_id)


class DevnetCase(unittest.TestCase):
    """Starts a fresh in-process node (dev controls on, no auto-mining) for every test."""

    def start_node(self, genesis=None, **options):
        node = DevnetServer(genesis=genesis, **options)
        node.start()
        self.addCleanup(node.stop)
        self.node = node
        return node

    def call(self, method, *params):
        return rpc(self.node.url, method, list(params))

    def refusal(self, method, *params):
        with self.assertRaises(RpcFailure) as caught:
            self.call(method, *params)
        return caught.exception

    def send(self, sender, to, amount, nonce, **fields):
        signed = sender.sign(sender.transaction(to, amount, nonce, **fields))
        answer = self.call("tx.sendRawTransaction", raw_of(signed))
        return answer["tx_hash"]


__all__ = ["Account", "DevnetCase", "RpcFailure", "account", "hash_of", "raw_of", "rpc"]
