"""Address validation, run on every keystroke of the send screen: nothing but the address module.

Two forms of "validate_address": {"address": text} answers {"valid": bool}; {"addresses": [text, ...]}
answers {"verdicts": [bool, ...]}, one verdict per address in the order given, so that a contacts import is
checked in one process however many rows it has. A value that is not a string is simply not valid.
"""

from solvane.errors import BridgeError


def validate_address(args):
    from pq.address import is_valid_address

    if "addresses" in args:
        addresses = args["addresses"]
        if not isinstance(addresses, list):
            raise BridgeError('"addresses" must be a list of addresses.', type(addresses).__name__)
        return {"verdicts": [isinstance(address, str) and is_valid_address(address) for address in addresses]}
    address = args.get("address")
    return {"valid": isinstance(address, str) and is_valid_address(address)}
