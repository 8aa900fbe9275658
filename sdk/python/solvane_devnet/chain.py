"""Chain state of the stand-in node: accounts, mempool, blocks and the built-in contract.

Balances, nonces and contract storage are never edited in place by a reorganisation: they
are rebuilt by replaying the canonical blocks from genesis, so they always belong to the
chain that `chain.getHead` reports.
"""

import datetime
import hashlib
import json
import re
import threading
import time

TRANSFER_GAS = 21000
DATA_BYTE_GAS = 16
ALGORITHMS = (4097, 4098)
MAX_UINT64 = 2 ** 64 - 1
TX_SIGNING_PREFIX = b"SOLVANE-TX-V1"
CONTRACT_SEED = b"solvane-devnet-kv"

TX_FIELDS = {
    "chain_id": int,
    "from": str,
    "to": str,
    "amount": str,
    "nonce": int,
    "gas_limit": int,
    "max_fee": int,
    "valid_after": int,
    "valid_until": int,
    "data": str,
    "alg_id": int,
    "public_key": str,
    "signature": str,
}

_HEX = re.compile(r"(?:[0-9a-f]{2})*")
_DECIMAL = re.compile(r"0|[1-9][0-9]*")

CONTRACT_ABI = [
    {
        "type": "function",
        "name": "get",
        "inputs": [{"name": "key", "type": "string"}],
        "outputs": [{"name": "value", "type": "json"}],
        "stateMutability": "view",
    },
    {
        "type": "function",
        "name": "set",
        "inputs": [{"name": "key", "type": "string"}, {"name": "value", "type": "json"}],
        "outputs": [],
        "stateMutability": "nonpayable",
    },
    {
        "type": "function",
        "name": "keys",
        "inputs": [],
        "outputs": [{"name": "keys", "type": "string[]"}],
        "stateMutability": "view",
    },
    {
        "type": "function",
        "name": "claim",
        "inputs": [{"name": "key", "type": "string"}, {"name": "value", "type": "json"}],
        "outputs": [],
        "stateMutability": "nonpayable",
    },
    {
        "type": "event",
        "name": "ValueSet",
        "inputs": [
            {"name": "key", "type": "string"},
            {"name": "value", "type": "json"},
            {"name": "sender", "type": "address"},
        ],
    },
]
_READ_METHODS = ("get", "keys")


class TxRejected(Exception):
    """A transaction the node refuses; the message is shown to the sender."""


class ChainError(Exception):
    """A request the chain cannot carry out (bad developer-control arguments and the like)."""


class ContractError(Exception):
    """A contract call that cannot run; included transactions carrying it are marked failed."""


def canonical(obj):
    return json.dumps(obj, sort_keys=True, separators=(",", ":"), ensure_ascii=True).encode("utf-8")


def signing_message(tx):
    return TX_SIGNING_PREFIX + canonical({k: v for k, v in tx.items() if k != "signature"})


def tx_hash_of(raw):
    return "0x" + hashlib.sha3_256(raw).hexdigest()


def iso_time(ts):
    return datetime.datetime.fromtimestamp(int(ts), tz=datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def intrinsic_gas(data_hex):
    return TRANSFER_GAS + DATA_BYTE_GAS * (len(data_hex) // 2)


def encode_call(method, args):
    """Call data for the built-in contract (lower-case hex of its canonical JSON)."""
    return canonical({"method": method, "args": list(args)}).hex()


def decode_raw_transaction(raw_hex):
    """Returns (tx, raw bytes) or raises TxRejected with a "malformed transaction" message."""
    if not isinstance(raw_hex, str):
        raise TxRejected("malformed transaction: the raw transaction must be hex text")
    text = raw_hex[2:] if raw_hex.startswith("0x") else raw_hex
    if not text or not _HEX.fullmatch(text):
        raise TxRejected("malformed transaction: not lower-case hex")
    raw = bytes.fromhex(text)
    try:
        tx = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise TxRejected("malformed transaction: not JSON") from None
    if not isinstance(tx, dict):
        raise TxRejected("malformed transaction: not a JSON object")
    missing = sorted(set(TX_FIELDS) - set(tx))
    if missing:
        raise TxRejected("malformed transaction: missing " + ", ".join(missing))
    extra = sorted(set(tx) - set(TX_FIELDS))
    if extra:
        raise TxRejected("malformed transaction: unexpected " + ", ".join(extra))
    for name, kind in TX_FIELDS.items():
        value = tx[name]
        if kind is int:
            if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value <= MAX_UINT64:
                raise TxRejected("malformed transaction: %s must be a non-negative integer" % name)
        elif not isinstance(value, str):
            raise TxRejected("malformed transaction: %s must be text" % name)
    if not _DECIMAL.fullmatch(tx["amount"]) or int(tx["amount"]) > MAX_UINT64:
        raise TxRejected("malformed transaction: amount must be a decimal integer of base units")
    for name in ("data", "public_key", "signature"):
        if not _HEX.fullmatch(tx[name]):
            raise TxRejected("malformed transaction: %s must be lower-case hex" % name)
    if not tx["public_key"] or not tx["signature"]:
        raise TxRejected("malformed transaction: public_key and signature must not be empty")
    if canonical(tx) != raw:
        raise TxRejected("malformed transaction: not in canonical JSON form")
    return tx, raw


def _default_verify(alg_id, public_key, message, signature):
    from pq import signatures  # imported on first use so the node starts fast

    return signatures.verify(alg_id, public_key, message, signature)


def _default_address(public_key, alg_id):
    from pq import address

    return address.address_from_pubkey(public_key, alg_id)


def _default_is_valid_address(text):
    from pq import address

    return address.is_valid_address(text)


def parse_genesis(doc, is_valid_address):
    """Checks a genesis document and returns (chain_id, min_gas_price, {address: amount})."""
    if not isinstance(doc, dict):
        raise ChainError("genesis must be a JSON object")
    unknown = sorted(set(doc) - {"chain_id", "min_gas_price", "alloc"})
    if unknown:
        raise ChainError("genesis has unknown members: " + ", ".join(unknown))
    chain_id = doc.get("chain_id", 1)
    min_gas_price = doc.get("min_gas_price", 1)
    for name, value in (("chain_id", chain_id), ("min_gas_price", min_gas_price)):
        if not isinstance(value, int) or isinstance(value, bool) or not 1 <= value <= MAX_UINT64:
            raise ChainError("genesis %s must be a positive integer" % name)
    alloc_doc = doc.get("alloc", {})
    if not isinstance(alloc_doc, dict):
        raise ChainError("genesis alloc must be an object of address: amount")
    alloc = {}
    for addr, amount in alloc_doc.items():
        if not is_valid_address(addr):
            raise ChainError("genesis alloc has an invalid address: %r" % addr)
        alloc[addr] = parse_amount(amount, "genesis amount for " + addr)
    return chain_id, min_gas_price, alloc


def parse_amount(value, what="amount"):
    if isinstance(value, int) and not isinstance(value, bool):
        amount = value
    elif isinstance(value, str) and _DECIMAL.fullmatch(value.strip()):
        amount = int(value.strip())
    else:
        raise ChainError("%s must be a non-negative decimal integer" % what)
    if not 0 <= amount <= MAX_UINT64:
        raise ChainError("%s is out of range" % what)
    return amount


class _State:
    def __init__(self):
        self.balances = {}
        self.nonces = {}
        self.storage = {}

    def balance(self, addr):
        return self.balances.get(addr, 0)

    def nonce(self, addr):
        return self.nonces.get(addr, 0)


class Chain:
    """The whole node state. Every public method takes `lock`."""

    def __init__(self, genesis=None, verify=None, address_from_pubkey=None, is_valid_address=None,
                 clock=time.time):
        self.lock = threading.RLock()
        self._verify = verify or _default_verify
        self._address = address_from_pubkey or _default_address
        self._is_valid_address = is_valid_address or _default_is_valid_address
        self._clock = clock
        self.chain_id, self.min_gas_price, self.alloc = parse_genesis(genesis or {}, self._is_valid_address)
        self.contract_address = self._address(CONTRACT_SEED, 4097)
        self.mints = []
        self.entries = {}    # hash -> {"tx", "raw", "seq", "admitted_at"}
        self.pool = set()    # hashes waiting in the mempool
        self.dropped = {}    # hash -> reason
        self._seq = 0
        self._block_serial = 0
        genesis_hash = tx_hash_of(canonical({
            "chain_id": self.chain_id,
            "min_gas_price": self.min_gas_price,
            "alloc": {k: str(v) for k, v in self.alloc.items()},
            "height": 0,
        }))
        self.blocks = [{"height": 0, "hash": genesis_hash, "parentHash": "0x" + "00" * 32,
                        "time": int(self._clock()), "transactions": []}]
        self._replay()

    # ----- reading -------------------------------------------------------------------------

    @property
    def head(self):
        return self.blocks[-1]

    def is_valid_address(self, text):
        try:
            return isinstance(text, str) and bool(self._is_valid_address(text))
        except Exception:
            return False

    def balance(self, addr):
        with self.lock:
            return self.state.balance(addr)

    def nonce(self, addr, pending=False):
        with self.lock:
            base = self.state.nonce(addr)
            if not pending:
                return base
            waiting = [self.entries[h]["tx"]["nonce"] for h in self.pool if self.entries[h]["tx"]["from"] == addr]
            return max(waiting) + 1 if waiting else base

    def block(self, height):
        with self.lock:
            if 0 <= height < len(self.blocks):
                return dict(self.blocks[height])
            return None

    def block_by_hash(self, block_hash):
        with self.lock:
            for blk in self.blocks:
                if blk["hash"] == block_hash:
                    return dict(blk)
            return None

    def confirmations(self, height):
        return self.head["height"] - height + 1

    def status(self, tx_hash):
        with self.lock:
            if tx_hash in self.included:
                height = self.included[tx_hash]
                receipt = self.receipts[tx_hash]
                answer = {"hash": tx_hash, "status": receipt["status"], "blockHash": self.blocks[height]["hash"],
                          "blockNumber": height, "confirmations": self.confirmations(height)}
                if receipt["reason"]:
                    answer["reason"] = receipt["reason"]
                return answer
            answer = {"hash": tx_hash, "status": "not_found", "blockHash": None, "blockNumber": None,
                      "confirmations": 0}
            if tx_hash in self.pool:
                answer["status"] = "pending"
            elif tx_hash in self.dropped:
                answer["status"] = "dropped"
                answer["reason"] = self.dropped[tx_hash]
            return answer

    def record(self, tx_hash):
        """The transaction record of `tx.getTransactionByHash`, or None for an unknown hash."""
        with self.lock:
            entry = self.entries.get(tx_hash)
            if entry is None:
                return None
            tx = entry["tx"]
            st = self.status(tx_hash)
            receipt = self.receipts.get(tx_hash)
            if receipt:
                fee = receipt["fee"]
                timestamp = iso_time(self.blocks[st["blockNumber"]]["time"])
            elif st["status"] == "pending":
                fee = tx["gas_limit"] * tx["max_fee"]
                timestamp = iso_time(entry["admitted_at"])
            else:
                fee = 0
                timestamp = iso_time(entry["admitted_at"])
            rec = {
                "hash": tx_hash, "from": tx["from"], "to": tx["to"], "amount": tx["amount"], "fee": str(fee),
                "nonce": tx["nonce"], "gas_limit": tx["gas_limit"], "max_fee": tx["max_fee"], "data": tx["data"],
                "blockHash": st["blockHash"], "blockNumber": st["blockNumber"], "timestamp": timestamp,
                "status": st["status"], "confirmations": st["confirmations"],
                "events": list(receipt["events"]) if receipt else [],
            }
            if receipt:
                rec["gas_used"] = receipt["gas_used"]
            if "reason" in st:
                rec["reason"] = st["reason"]
            return rec

    def receipt(self, tx_hash):
        with self.lock:
            receipt = self.receipts.get(tx_hash)
            if receipt is None:
                return None
            height = self.included[tx_hash]
            return {"transactionHash": tx_hash, "blockHash": self.blocks[height]["hash"], "blockNumber": height,
                    "status": receipt["status"], "gas_used": receipt["gas_used"], "fee": str(receipt["fee"]),
                    "events": list(receipt["events"]), "confirmations": self.confirmations(height),
                    **({"reason": receipt["reason"]} if receipt["reason"] else {})}

    def history(self, addr, limit):
        with self.lock:
            hashes = [h for h, e in self.entries.items() if addr in (e["tx"]["from"], e["tx"]["to"])]
            hashes.sort(key=lambda h: self.entries[h]["seq"], reverse=True)
            return [self.record(h) for h in hashes[:limit]]

    def storage_get(self, key):
        with self.lock:
            return self.state.storage.get(key)

    def contract_read(self, data_hex):
        """Runs a read-only method of the built-in contract; returns (result, gas_used)."""
        method, args = _decode_call(data_hex)
        if method not in _READ_METHODS:
            if method == "set":
                raise ContractError("set changes contract storage; send it as a transaction")
            raise ContractError("unknown contract method: %s" % method)
        with self.lock:
            result, _ = _run_contract(self.state.storage, method, args, None, self.contract_address)
        return result, intrinsic_gas(data_hex)

    # ----- submission ----------------------------------------------------------------------

    def submit(self, raw_hex):
        """Admits a raw transaction to the mempool and returns its hash, or raises TxRejected."""
        tx, raw = decode_raw_transaction(raw_hex)
        if tx["chain_id"] != self.chain_id:
            raise TxRejected("wrong chain id: expected %d, got %d" % (self.chain_id, tx["chain_id"]))
        if tx["alg_id"] not in ALGORITHMS:
            raise TxRejected("unsupported signature algorithm %d" % tx["alg_id"])
        public_key = bytes.fromhex(tx["public_key"])
        try:
            derived = self._address(public_key, tx["alg_id"])
        except Exception:
            derived = None
        if derived != tx["from"]:
            raise TxRejected("sender address does not match the public key")
        if not self.is_valid_address(tx["to"]):
            raise TxRejected("invalid recipient address")
        try:
            good = bool(self._verify(tx["alg_id"], public_key, signing_message(tx), bytes.fromhex(tx["signature"])))
        except Exception:
            good = False
        if not good:
            raise TxRejected("invalid signature")
        needed = intrinsic_gas(tx["data"])
        if tx["gas_limit"] < needed:
            raise TxRejected("gas limit too low: at least %d needed" % needed)
        if tx["max_fee"] < self.min_gas_price:
            raise TxRejected("fee below minimum gas price (%d)" % self.min_gas_price)
        tx_hash = tx_hash_of(raw)
        with self.lock:
            if tx_hash in self.pool or tx_hash in self.included:
                raise TxRejected("transaction already known")
            sender = tx["from"]
            state_nonce = self.state.nonce(sender)
            pending_nonce = self.nonce(sender, pending=True)
            if tx["nonce"] < state_nonce:
                raise TxRejected("nonce too low: next nonce is %d" % pending_nonce)
            if tx["nonce"] < pending_nonce:
                raise TxRejected("nonce already used by a pending transaction: next nonce is %d" % pending_nonce)
            if tx["nonce"] > pending_nonce:
                raise TxRejected("nonce too high: next nonce is %d" % pending_nonce)
            next_height = self.head["height"] + 1
            after, until = tx["valid_after"], tx["valid_until"]
            if (until and until < next_height) or (after and until and after > until):
                raise TxRejected("outside validity window: the next block is %d" % next_height)
            spent = sum(_max_cost(self.entries[h]["tx"]) for h in self.pool if self.entries[h]["tx"]["from"] == sender)
            if self.state.balance(sender) - spent < _max_cost(tx):
                raise TxRejected("insufficient balance")
            self._seq += 1
            self.entries[tx_hash] = {"tx": tx, "raw": raw, "seq": self._seq, "admitted_at": self._clock()}
            self.dropped.pop(tx_hash, None)
            self.pool.add(tx_hash)
            return tx_hash

    # ----- blocks --------------------------------------------------------------------------

    def mine(self, count=1):
        """Mines `count` blocks, the first taking every mempool transaction that can run."""
        if not isinstance(count, int) or isinstance(count, bool) or not 1 <= count <= 10000:
            raise ChainError("blocks must be an integer from 1 to 10000")
        with self.lock:
            made = []
            for _ in range(count):
                height = self.head["height"] + 1
                included = []
                for tx_hash in self._pool_in_order():
                    outcome = self._try_include(tx_hash, height)
                    if outcome == "included":
                        included.append(tx_hash)
                self._append_block(height, included)
                made.append(self.head["hash"])
            return made

    def reorganise(self, depth, mode="mempool", shift=0):
        """Replaces the last `depth` blocks by new ones; the new head is the old head + `shift`.

        mode "mempool" sends the transactions of the replaced blocks back to the mempool,
        "drop" drops them, "reinclude" puts each into the new block at its old height + shift,
        "forget" loses every trace of them, as a node that only ever saw the new chain would.
        """
        if mode not in ("mempool", "drop", "reinclude", "forget"):
            raise ChainError('mode must be "mempool", "drop", "reinclude" or "forget"')
        for name, value in (("depth", depth), ("shift", shift)):
            if not isinstance(value, int) or isinstance(value, bool):
                raise ChainError("%s must be an integer" % name)
        with self.lock:
            old_head = self.head["height"]
            if not 1 <= depth <= old_head:
                raise ChainError("depth must be from 1 to the head height (%d)" % old_head)
            first = old_head - depth + 1
            new_head = old_head + shift
            if new_head < first - 1:
                raise ChainError("shift leaves fewer blocks than the common ancestor")
            if new_head - old_head > 10000:
                raise ChainError("shift is too large")
            moved = [(blk["height"], h) for blk in self.blocks[first:] for h in blk["transactions"]]
            del self.blocks[first:]
            self._replay()
            targets = {}
            for height, tx_hash in moved:
                if mode == "drop":
                    self.dropped[tx_hash] = "dropped by chain reorganisation"
                elif mode == "forget":
                    self.entries.pop(tx_hash, None)
                    self.receipts.pop(tx_hash, None)
                    self.included.pop(tx_hash, None)
                else:
                    self.pool.add(tx_hash)
                    if mode == "reinclude" and new_head >= first:
                        target = min(max(height + shift, first), new_head)
                        targets.setdefault(target, []).append(tx_hash)
            for height in range(first, new_head + 1):
                included = [h for h in targets.get(height, []) if self._try_include(h, height, drop=False) == "included"]
                self._append_block(height, included)
            self._prune_pool()
            return {"head": self.head["height"], "hash": self.head["hash"], "moved": [h for _, h in moved]}

    def evict(self, tx_hash, reason):
        with self.lock:
            if tx_hash not in self.pool:
                raise ChainError("transaction is not in the mempool")
            self._drop(tx_hash, reason)
            self._prune_pool()

    def forget(self, tx_hash):
        """Loses every trace of a pending transaction, as a node restarted with an empty pool would."""
        with self.lock:
            if tx_hash not in self.pool:
                raise ChainError("transaction is not in the mempool")
            self.pool.discard(tx_hash)
            self.entries.pop(tx_hash, None)
            self.dropped.pop(tx_hash, None)
            self._prune_pool()

    def fund(self, addr, amount):
        if not self.is_valid_address(addr):
            raise ChainError("invalid address")
        amount = parse_amount(amount)
        with self.lock:
            self.mints.append((addr, amount))
            self.state.balances[addr] = self.state.balance(addr) + amount
            return self.state.balance(addr)

    # ----- internals -----------------------------------------------------------------------

    def _pool_in_order(self):
        return sorted(self.pool, key=lambda h: self.entries[h]["seq"])

    def _drop(self, tx_hash, reason):
        self.pool.discard(tx_hash)
        self.dropped[tx_hash] = reason

    def _try_include(self, tx_hash, height, drop=True):
        """Runs one pool transaction at `height` on the current state when it can run there."""
        tx = self.entries[tx_hash]["tx"]
        state_nonce = self.state.nonce(tx["from"])
        if tx["valid_until"] and height > tx["valid_until"]:
            if drop:
                self._drop(tx_hash, "validity window expired")
            return "dropped"
        if tx["nonce"] < state_nonce:
            if drop:
                self._drop(tx_hash, "nonce too low")
            return "dropped"
        if tx["nonce"] > state_nonce or height < tx["valid_after"]:
            return "waiting"
        receipt = self._execute(self.state, tx, height)
        if receipt is None:
            if drop:
                self._drop(tx_hash, "insufficient balance")
            return "dropped"
        self.pool.discard(tx_hash)
        self.receipts[tx_hash] = receipt
        self.included[tx_hash] = height
        return "included"

    def _append_block(self, height, tx_hashes):
        self._block_serial += 1
        parent = self.blocks[-1]
        now = max(int(self._clock()), parent["time"])
        header = {"height": height, "parentHash": parent["hash"], "time": now,
                  "transactions": list(tx_hashes), "serial": self._block_serial, "chain_id": self.chain_id}
        blk = {"height": height, "hash": tx_hash_of(canonical(header)), "parentHash": parent["hash"],
               "time": now, "transactions": list(tx_hashes)}
        self.blocks.append(blk)

    def _execute(self, state, tx, height):
        """Applies an included transaction to `state`; None when the sender cannot pay."""
        sender, amount = tx["from"], int(tx["amount"])
        gas_used = intrinsic_gas(tx["data"])
        fee = gas_used * tx["max_fee"]
        if state.balance(sender) < amount + fee:
            return None
        state.balances[sender] = state.balance(sender) - fee
        state.nonces[sender] = state.nonce(sender) + 1
        status, reason, events = "included", None, []
        if tx["to"] == self.contract_address and tx["data"]:
            try:
                method, args = _decode_call(tx["data"])
                scratch = dict(state.storage)
                _, events = _run_contract(scratch, method, args, sender, self.contract_address)
                state.storage = scratch
            except ContractError as exc:
                status, reason, events = "failed", str(exc), []
        if status == "included":
            state.balances[sender] -= amount
            state.balances[tx["to"]] = state.balance(tx["to"]) + amount
        return {"status": status, "reason": reason, "gas_used": gas_used, "fee": fee, "events": events,
                "height": height}

    def _replay(self):
        state = _State()
        for addr, amount in self.alloc.items():
            state.balances[addr] = amount
        for addr, amount in self.mints:
            state.balances[addr] = state.balance(addr) + amount
        self.receipts, self.included = {}, {}
        for blk in self.blocks[1:]:
            for tx_hash in blk["transactions"]:
                receipt = self._execute(state, self.entries[tx_hash]["tx"], blk["height"])
                if receipt is None:  # blocks are built by the same rules, and mints only add
                    raise RuntimeError("replay diverged at %s" % tx_hash)
                self.receipts[tx_hash] = receipt
                self.included[tx_hash] = blk["height"]
                self.pool.discard(tx_hash)
                self.dropped.pop(tx_hash, None)
        self.state = state

    def _prune_pool(self):
        """After the state moved back, drops pool entries that could never run."""
        by_sender = {}
        for tx_hash in self._pool_in_order():
            by_sender.setdefault(self.entries[tx_hash]["tx"]["from"], []).append(tx_hash)
        for sender, hashes in by_sender.items():
            expected = self.state.nonce(sender)
            for tx_hash in sorted(hashes, key=lambda h: self.entries[h]["tx"]["nonce"]):
                nonce = self.entries[tx_hash]["tx"]["nonce"]
                if nonce < expected:
                    self._drop(tx_hash, "nonce too low")
                elif nonce > expected:
                    self._drop(tx_hash, "nonce gap: an earlier transaction of the sender was dropped")
                else:
                    expected += 1


def _max_cost(tx):
    return int(tx["amount"]) + tx["gas_limit"] * tx["max_fee"]


def _decode_call(data_hex):
    try:
        call = json.loads(bytes.fromhex(data_hex).decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        raise ContractError("call data is not hex of a JSON object") from None
    if not isinstance(call, dict) or not isinstance(call.get("method"), str) or not isinstance(call.get("args", []), list):
        raise ContractError('call data must be {"method": NAME, "args": [...]}')
    return call["method"], call.get("args", [])


def _run_contract(storage, method, args, sender, contract_address):
    """Returns (result, events); raises ContractError for a call that cannot run."""
    if method == "get":
        if len(args) != 1 or not isinstance(args[0], str):
            raise ContractError("get takes one text key")
        return storage.get(args[0]), []
    if method == "keys":
        if args:
            raise ContractError("keys takes no arguments")
        return sorted(storage), []
    if method in ("set", "claim"):
        if len(args) != 2 or not isinstance(args[0], str):
            raise ContractError("%s takes a text key and a value" % method)
        # A call whose outcome depends on the state it runs on: the same bytes can fail in one chain and go
        # through in another.
        if method == "claim" and args[0] in storage:
            raise ContractError("claim: %s is taken" % args[0])
        storage[args[0]] = args[1]
        event = {"name": "ValueSet", "address": contract_address,
                 "args": {"key": args[0], "value": args[1], "sender": sender}}
        return None, [event]
    raise ContractError("unknown contract method: %s" % method)
