"""Address validation, run on every keystroke of the send screen: nothing but the address module."""


def validate_address(args):
    from pq.address import is_valid_address

    address = args.get("address")
    return {"valid": isinstance(address, str) and is_valid_address(address)}
