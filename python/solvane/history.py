"""Transaction history of the store's accounts, and one transaction's status or details, from the node."""

import datetime
import re

from solvane import storefile
from solvane.common import BridgeError, format_svq, text_arg, wallet_path
from solvane.node import Node, parse_integer

_HASH = re.compile(r"0x[0-9a-f]{64}")
HISTORY_LIMIT = 1000
_DIRECTIONS = ("all", "incoming", "outgoing", "self")
# The history speaks the words the wallet tracks its own sends in, so that a row reads as the monitor would
# call it; an included transaction counts as final at the monitor's confirmation depth.
FINALITY_CONFIRMATIONS = 10
_SHOWN_STATUSES = {"pending": "MEMPOOL", "dropped": "DROPPED", "failed": "FAILED"}
# Status filters (in any letter case) -> the row statuses they select: a word a row carries selects exactly
# the rows that carry it; the older words of the screen keep their meaning.
_STATUS_FILTERS = {
    "mempool": ("MEMPOOL",),
    "confirmed": ("CONFIRMED",),
    "final": ("FINAL",),
    "dropped": ("DROPPED",),
    "failed": ("FAILED",),
    "broadcast": ("MEMPOOL",),
    "mempool_accepted": ("MEMPOOL",),
    "pending": ("MEMPOOL",),
    "included": ("CONFIRMED", "FINAL"),
    "success": ("CONFIRMED", "FINAL"),
}


def _hash_arg(args):
    value = text_arg(args, "tx_hash", "The transaction hash").strip().lower()
    if not value.startswith("0x"):
        value = "0x" + value
    if not _HASH.fullmatch(value):
        raise BridgeError("The transaction hash must be 0x and 64 hex digits.", "tx_hash: %s" % args["tx_hash"][:100])
    return value


def transaction_status(args):
    tx_hash = _hash_arg(args)
    answer = Node(args).call("tx.getStatus", [tx_hash])
    if not isinstance(answer, dict):
        raise BridgeError("The node returned an invalid status for %s." % tx_hash, repr(answer)[:200])
    return dict(answer, tx_hash=tx_hash)


def transaction_details(args):
    tx_hash = _hash_arg(args)
    record = Node(args).call("tx.getTransactionByHash", [tx_hash])
    if record is None:
        raise BridgeError("The node does not know the transaction %s." % tx_hash)
    if not isinstance(record, dict):
        raise BridgeError("The node returned invalid details for %s." % tx_hash, repr(record)[:200])
    return dict(record, tx_hash=tx_hash)


def _time_arg(args, key):
    value = args.get(key)
    if value is None:
        return None
    if not isinstance(value, str):
        raise BridgeError("The history time window must be ISO-8601 text.", "%s: %r" % (key, value))
    parsed = _parse_time(value)
    if parsed is None:
        raise BridgeError("The history time window must be ISO-8601 text such as 2026-12-14T00:00:00Z.",
                          "%s: %s" % (key, value[:80]))
    return parsed


def _parse_time(text):
    try:
        moment = datetime.datetime.fromisoformat(text.strip().replace("Z", "+00:00"))
    except ValueError:
        return None
    if moment.tzinfo is None:
        moment = moment.replace(tzinfo=datetime.timezone.utc)
    return moment


def _amount(value):
    number = parse_integer(value)
    return format_svq(number) if number is not None else value


def _shown_status(node_status, confirmations):
    if node_status == "included":
        depth = parse_integer(confirmations)
        return "FINAL" if depth is not None and depth >= FINALITY_CONFIRMATIONS else "CONFIRMED"
    return _SHOWN_STATUSES.get(node_status, node_status.upper())


def fetch_history(args):
    path = wallet_path(args)
    direction = args.get("direction", "all")
    if direction not in _DIRECTIONS:
        raise BridgeError("Unknown direction filter: %s." % (direction,), "expected one of %s" % ", ".join(_DIRECTIONS))
    status = args.get("status", "all")
    if not isinstance(status, str):
        raise BridgeError("The status filter must be text.")
    wanted_statuses = None
    if status.strip().lower() != "all":
        wanted_statuses = _STATUS_FILTERS.get(status.strip().lower())
        if wanted_statuses is None:
            raise BridgeError("Unknown status filter: %s." % status)
    search = text_arg(args, "search", "The search text", required=False, default="").strip().lower()
    start = _time_arg(args, "start_time")
    end = _time_arg(args, "end_time")
    wallet_id = args.get("wallet_id")

    with storefile.StoreLock(path, exclusive=False):
        doc = storefile.load(path)
    if wallet_id not in (None, ""):
        if not isinstance(wallet_id, str):
            raise BridgeError("The wallet id must be text.")
        accounts = [storefile.find(doc, wallet_id)["address"]]
    else:
        accounts = [entry["address"] for entry in doc["wallets"]]
    ours = set(accounts)
    if not ours:
        return {"items": []}

    node = Node(args)
    records, seen = [], set()
    for address in dict.fromkeys(accounts):
        answer = node.call("tx.listByAddress", [address, {"limit": HISTORY_LIMIT}])
        if not isinstance(answer, list):
            raise BridgeError("The node returned an invalid history for %s." % address, repr(answer)[:200])
        for record in answer:
            if isinstance(record, dict) and isinstance(record.get("hash"), str) and record["hash"] not in seen:
                seen.add(record["hash"])
                records.append(record)

    items = []
    for record in records:
        sender, recipient = record.get("from"), record.get("to")
        if sender in ours and recipient in ours:
            item_direction, counterparty = "self", recipient
        elif sender in ours:
            item_direction, counterparty = "outgoing", recipient
        else:
            item_direction, counterparty = "incoming", sender
        if direction != "all" and item_direction != direction:
            continue
        node_status = record.get("status") if isinstance(record.get("status"), str) else ""
        shown_status = _shown_status(node_status, record.get("confirmations"))
        if wanted_statuses is not None and shown_status not in wanted_statuses:
            continue
        if search and not any(isinstance(v, str) and search in v.lower() for v in (record["hash"], sender, recipient)):
            continue
        timestamp = record.get("timestamp") if isinstance(record.get("timestamp"), str) else ""
        moment = _parse_time(timestamp) if timestamp else None
        if (start or end) and moment is None:
            continue
        if (start and moment < start) or (end and moment > end):
            continue
        items.append({
            "time": timestamp,
            "hash": record["hash"],
            "direction": item_direction,
            "amount": _amount(record.get("amount")),
            "fee": _amount(record.get("fee")),
            "status": shown_status,
            "block_height": record.get("blockNumber"),
            "counterparty": counterparty if isinstance(counterparty, str) else "",
            "from": sender,
            "to": recipient,
            "nonce": record.get("nonce"),
            "confirmations": record.get("confirmations"),
            "_moment": moment,
        })
    epoch = datetime.datetime.min.replace(tzinfo=datetime.timezone.utc)
    items.sort(key=lambda item: item["_moment"] or epoch, reverse=True)
    for item in items:
        del item["_moment"]
    return {"items": items}
