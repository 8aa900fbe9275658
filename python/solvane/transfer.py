"""Building, signing and submitting transactions for the send screen and contract writes."""

import hashlib
import os
import re

from solvane import storefile
from solvane.common import (BROADCAST_STAGE, DATA_BYTE_GAS, TRANSFER_GAS, BridgeError, announce_stage, canonical,
                            format_svq, int_arg, intrinsic_gas, text_arg, time_left, wallet_path)
from solvane.errors import NotSent
from solvane.node import INTERNAL_ERROR, TIMEOUT_SECONDS, Node, NodeError, NodeUnanswered

BASE_UNITS = 1000000000
MAINNET_CHAIN_ID = 1
MAX_AMOUNT = 2 ** 64 - 1
SIGNING_PREFIX = b"SOLVANE-TX-V1"
_AMOUNT = re.compile(r"([0-9]+)(?:\.([0-9]{1,9}))?")
_HEX = re.compile(r"(?:[0-9a-f]{2})*")
# The status word of a transaction that was sent but whose broadcast the node never answered.
UNANSWERED_STATUS = "broadcast_unanswered"
# Tests shorten the bound on the broadcast's whole exchange through this variable (milliseconds).
BROADCAST_TIMEOUT_ENV = "SOLVANE_BRIDGE_BROADCAST_TIMEOUT_MS"
NOT_BROADCAST = "The transaction was not broadcast, so it is safe to try again."


def broadcast_timeout():
    text = os.environ.get(BROADCAST_TIMEOUT_ENV, "").strip()
    if text.isdigit() and int(text) > 0:
        return int(text) / 1000.0
    return TIMEOUT_SECONDS


def _not_broadcast(exc):
    return NotSent("%s %s" % (exc.message, NOT_BROADCAST), exc.details)


def _before_broadcast():
    """The bound for a node query made before the broadcast: the broadcast's own bound stays free."""
    return min(TIMEOUT_SECONDS, time_left() - broadcast_timeout())


def parse_amount(value):
    """Decimal SVQ text ("1.500000000") to base units, exactly: at most 9 decimals, never through a float."""
    if not isinstance(value, str):
        raise BridgeError("The amount must be SVQ as decimal text, such as 1.500000000.", "amount: %r" % (value,))
    match = _AMOUNT.fullmatch(value.strip())
    if match is None:
        raise BridgeError("The amount must be SVQ as decimal text with at most 9 decimals, such as 1.500000000.",
                          "amount: %r" % value)
    whole, fraction = match.group(1), match.group(2) or ""
    units = int(whole) * BASE_UNITS + int(fraction.ljust(9, "0") or "0")
    if units > MAX_AMOUNT:
        raise BridgeError("The amount is too large.", "amount: %s" % value)
    return units


def parse_data_hex(value):
    if value is None:
        return ""
    if not isinstance(value, str):
        raise BridgeError("The payload must be hex text.", "data_hex: %r" % (value,))
    text = value.strip().lower()
    if text.startswith("0x"):
        text = text[2:]
    if not _HEX.fullmatch(text):
        raise BridgeError("The payload must be hex digits in pairs, optionally after 0x.", "data_hex: %s" % value[:80])
    return text


def _address_arg(args, key, what):
    from pq.address import is_valid_address

    address = text_arg(args, key, what).strip()
    if not is_valid_address(address):
        raise BridgeError("%s is not a valid Solvane address." % what, "%s: %s" % (key, address))
    return address


def _broadcast(node, raw_hex, tx_hash, bound):
    """Hands the signed transaction to the node: (the node's answer, None) when it took it, ({}, the reason)
    when it may or may not have it. Only a refusal of the transaction itself, by a node that does not hold it,
    or a request that never left, is a failure: once the request may have reached the node, reporting a
    failure invites a second payment, so the wallet gets the hash to record and watch instead."""
    announce_stage(BROADCAST_STAGE, tx_hash, raw_hex)
    try:
        with _TerminationRaises():
            try:
                answer = node.call("tx.sendRawTransaction", [raw_hex], timeout=bound)
            except NodeError as exc:
                if exc.code == INTERNAL_ERROR:
                    return {}, BridgeError("The node failed while it took the transaction: %s" % exc.node_message,
                                           "JSON-RPC error %s" % exc.code)
                return {}, _refusal(node, exc, tx_hash)
    except NotSent:
        raise
    except NodeUnanswered as exc:
        return {}, exc
    except BridgeError as exc:
        raise _not_broadcast(exc) from None  # the whole request never left the bridge
    except BaseException as exc:  # an unreadable answer, no memory left, an interrupt: it may have gone out
        return {}, BridgeError("The wallet bridge stopped waiting for the node's answer to the broadcast.",
                               type(exc).__name__)
    if not isinstance(answer, dict):
        return {}, BridgeError("The node's answer to the broadcast does not say whether it took the transaction.",
                               repr(answer)[:200])
    node_hash = answer.get("tx_hash")
    if isinstance(node_hash, str) and node_hash and node_hash.lower() != tx_hash:
        return {}, BridgeError("The node reported a different hash for the transaction it was sent.",
                               "sent %s, node answered %s" % (tx_hash, node_hash))
    return answer, None


# The node's status words (in any letter case, as the wallet's monitor reads them) of a transaction it holds,
# pending or mined, and of one it does not hold.
_HELD_STATUSES = frozenset(("pending", "pending_mempool", "mempool_accepted", "broadcast", "confirmed", "included",
                            "included_block", "in_block_pending_confirm", "instant_confirmed", "mined", "finalized",
                            "final", "success", "succeeded", "applied"))
_NOT_HELD_STATUSES = frozenset(("not_found", "failed", "rejected", "dropped", "evicted"))
# The node's status methods, asked in turn as the wallet's monitor asks them: a node that refuses one, or
# answers it with no object, is asked the next.
_STATUS_METHODS = ("tx.getStatus", "tx.getTransactionStatus")


def _held(status, default):
    """Whether a status (or transaction) object says the node holds the transaction; `default` when it says
    neither."""
    block_hash = status.get("blockHash")
    if (isinstance(block_hash, str) and block_hash) or status.get("blockNumber") is not None:
        return True
    word = status.get("status")
    word = word.strip().lower() if isinstance(word, str) else ""
    if word in _HELD_STATUSES:
        return True
    if word in _NOT_HELD_STATUSES:
        return False
    return default


def _node_holds(node, tx_hash):
    """Whether the node holds the transaction, pending or mined: True, False, or None when it does not say."""
    for method in _STATUS_METHODS:
        try:
            status = node.call(method, [tx_hash], timeout=min(TIMEOUT_SECONDS, time_left()))
        except NodeError:
            continue
        if isinstance(status, dict):
            return _held(status, None)
    record = node.call("tx.getTransactionByHash", [tx_hash], timeout=min(TIMEOUT_SECONDS, time_left()))
    if record is None:
        return False
    return _held(record, True) if isinstance(record, dict) and record else None


def _refusal(node, refusal, tx_hash):
    """The node refused the transaction: a failure saying nothing was sent when the node does not hold it, and
    otherwise the reason to give with the hash to watch. A node that holds the transaction took it, whatever it
    said; one that does not say whether it does may hold it."""
    try:
        held = _node_holds(node, tx_hash)
    except NodeError:
        held = None
    except BridgeError as exc:
        return BridgeError("The node refused the transaction (%s), and then did not say whether it holds it: %s"
                           % (refusal.node_message, exc.message), str(exc.details))
    if held is False:
        raise NotSent("The node refused the transaction: %s" % refusal.node_message,
                      "JSON-RPC error %s; transaction %s" % (refusal.code, tx_hash)) from None
    if held is None:
        return BridgeError("The node refused the transaction (%s), and then did not say whether it holds it."
                           % refusal.node_message, "JSON-RPC error %s" % refusal.code)
    return BridgeError("The node refused the transaction (%s), yet it holds it." % refusal.node_message,
                       "JSON-RPC error %s" % refusal.code)


class _Interrupted(BaseException):
    """SIGTERM while the broadcast waits: raised where the bridge waits, so that it still answers with the
    hash instead of dying without a word."""


class _TerminationRaises:
    """While it is entered, SIGTERM raises _Interrupted in the main thread (SIGINT raises KeyboardInterrupt
    already); elsewhere it changes nothing."""

    def __enter__(self):
        import _signal  # the C module: signal.py would import enum for every send

        self._signal = _signal
        try:
            self._previous = _signal.signal(_signal.SIGTERM, self._raise)
        except (ValueError, OSError):  # not the main thread
            self._previous = None
        return self

    def __exit__(self, *exc_info):
        if self._previous is not None:
            self._signal.signal(self._signal.SIGTERM, self._previous)
        return False

    @staticmethod
    def _raise(signum, frame):
        raise _Interrupted("signal %d" % signum)


def submit(args, to_address, amount, data_hex):
    """Signs one transaction from args["from_address"] and hands it to the node; returns the reply."""
    path = wallet_path(args)
    sender = _address_arg(args, "from_address", "The sending address")
    gas_needed = intrinsic_gas(data_hex)
    gas_limit = int_arg(args, "gas_limit", "The gas limit", default=gas_needed)
    if gas_limit < gas_needed:
        raise BridgeError("The gas limit of %d is below the %d gas this transaction uses (%d plus %d per payload "
                          "byte)." % (gas_limit, gas_needed, TRANSFER_GAS, DATA_BYTE_GAS),
                          "gas_limit: %d" % gas_limit)
    max_fee = int_arg(args, "max_fee", "The maximum fee per gas")
    nonce = int_arg(args, "nonce", "The nonce")
    valid_after = int_arg(args, "valid_after", "Valid after", default=0)
    valid_until = int_arg(args, "valid_until", "Valid until", default=0)
    chain_id = int_arg(args, "chain_id", "The chain id", default=MAINNET_CHAIN_ID)

    with storefile.StoreLock(path, exclusive=False):
        doc = storefile.load(path)
    entry = storefile.find_by_address(doc, sender)
    alg_id = entry["algorithm_id"]
    if alg_id not in storefile.ALGORITHM_NAMES:
        raise BridgeError("This wallet uses a signature algorithm the bridge cannot sign with.",
                          "algorithm_id %r" % (alg_id,))
    from pq import address, signatures

    public_key = bytes.fromhex(entry["public_key_hex"])
    if address.address_from_pubkey(public_key, alg_id) != entry["address"]:
        raise BridgeError("The wallet's address does not belong to its public key; the entry is damaged.",
                          entry["address"])

    node = Node(args)
    try:
        if max_fee is None:
            max_fee = node.min_gas_price(timeout=_before_broadcast())
        if nonce is None:
            nonce = node.integer("state.getNonce", [entry["address"], "pending"], timeout=_before_broadcast())
    except BridgeError as exc:
        raise _not_broadcast(exc) from None
    tx = {
        "chain_id": chain_id,
        "from": entry["address"],
        "to": to_address,
        "amount": str(amount),
        "nonce": nonce,
        "gas_limit": gas_limit,
        "max_fee": max_fee,
        "valid_after": valid_after,
        "valid_until": valid_until,
        "data": data_hex,
        "alg_id": alg_id,
        "public_key": entry["public_key_hex"],
    }
    try:
        signature = signatures.sign(alg_id, bytes.fromhex(entry["secret_key_hex"]), SIGNING_PREFIX + canonical(tx))
    except Exception as exc:
        # The exception text is left out on purpose: it could quote key bytes.
        raise NotSent("The transaction could not be signed.", type(exc).__name__) from None
    tx["signature"] = signature.hex()
    raw = canonical(tx)
    raw_hex = raw.hex()
    tx_hash = "0x" + hashlib.sha3_256(raw).hexdigest()
    bound = broadcast_timeout()
    left = time_left()
    if left < bound:
        # Signing took long (a SPHINCS+ key on a busy machine), or the node was slow before: a broadcast
        # started now could outlast the wallet's wait and leave it not knowing whether it went out.
        raise NotSent("Too little time was left to wait for the node's answer to the broadcast. " + NOT_BROADCAST,
                      "%.1f s left of the request's time; the broadcast needs %.1f s" % (max(left, 0), bound))
    answer, unanswered = _broadcast(node, raw_hex, tx_hash, bound)
    admitted = answer.get("mempool_admitted") is True
    node_status = answer.get("status") if isinstance(answer.get("status"), str) else ""
    if unanswered is not None:
        node_status = UNANSWERED_STATUS
    result = {
        "tx_hash": tx_hash,
        "wallet_record_status": node_status or ("mempool_accepted" if admitted else "broadcast"),
        "mempool_admitted": admitted,
        "raw_transaction": raw_hex,
        "from_address": entry["address"],
        "to_address": to_address,
        "amount": format_svq(amount),
        "amount_base_units": str(amount),
        "nonce": nonce,
        "gas_limit": gas_limit,
        "max_fee": max_fee,
        "fee_reserve_base_units": str(gas_limit * max_fee),
        "chain_id": chain_id,
    }
    if unanswered is not None:
        result["broadcast_error"] = {"message": unanswered.message, "details": str(unanswered.details)}
    return result


def send_transaction(args):
    to_address = _address_arg(args, "to_address", "The recipient")
    amount = parse_amount(args.get("amount"))
    return submit(args, to_address, amount, parse_data_hex(args.get("data_hex")))
