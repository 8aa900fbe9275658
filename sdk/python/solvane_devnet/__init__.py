"""Local stand-in for the hosted Solvane node, for tests, benchmarks and the demo."""

from .chain import (CONTRACT_ABI, Chain, ChainError, TxRejected, canonical, decode_raw_transaction,
                    encode_call, intrinsic_gas, signing_message, tx_hash_of)
from .server import DevnetServer, NodeRpc

__all__ = [
    "CONTRACT_ABI", "Chain", "ChainError", "DevnetServer", "NodeRpc", "TxRejected", "canonical",
    "decode_raw_transaction", "encode_call", "intrinsic_gas", "signing_message", "tx_hash_of",
]
