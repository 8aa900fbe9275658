"""Opening the store: "init_store" and "list_wallets", the two bridge processes the wallet runs on its GUI
thread before its window shows. Nothing here loads more than reading the store needs."""

import os

from solvane import storefile
from solvane.common import BridgeError, wallet_path
from solvane.storefile import StoreLock


def read(args):
    path = wallet_path(args)
    if not os.path.lexists(path):
        raise BridgeError("Wallet store does not exist: %s" % path)
    with StoreLock(path, exclusive=False):
        return storefile.load(path)


def init_store(args):
    path = wallet_path(args)
    # The wallet starts here: what a secret export killed half-way left in the user's folder goes first.
    storefile.remove_noted_exports(os.path.dirname(path))
    doc = read(args)
    result = {"wallet_count": len(doc["wallets"]), "version": storefile.VERSION}
    skipped = storefile.describe_skipped(doc)
    if skipped:
        result["skipped"] = skipped
    read_in_part = storefile.describe_read_in_part(doc, path)
    if read_in_part:
        result["read_in_part"] = read_in_part
    return result


def list_wallets(args):
    doc = read(args)
    return {"wallets": [storefile.public_view(entry, doc["default"]) for entry in doc["wallets"]]}
