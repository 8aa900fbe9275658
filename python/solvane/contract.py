"""Contract calls: the call data the contract screen previews, reads through the node, and writes.

Call data is the hex of the canonical JSON {"method": NAME, "args": [...]}; arguments given as an object
are put in the order of the method's inputs in the ABI.
"""

from solvane.common import BridgeError, canonical, intrinsic_gas, text_arg


def _function(abi, method):
    if not isinstance(abi, list):
        raise BridgeError("The ABI must be a JSON array of entries.", "abi: %s" % type(abi).__name__)
    for entry in abi:
        if isinstance(entry, dict) and entry.get("name") == method and entry.get("type", "function") == "function":
            return entry
    raise BridgeError("The ABI has no function named %s." % method)


def encode(args):
    """Returns (method, argument list, call data hex) from "abi", "method" and "args"."""
    method = text_arg(args, "method", "The method")
    if not method:
        raise BridgeError("Choose a method to call.")
    function = _function(args.get("abi", []), method)
    inputs = function.get("inputs")
    names = [item.get("name") if isinstance(item, dict) else None for item in inputs] if isinstance(inputs, list) else None
    given = args.get("args", [])
    if isinstance(given, dict):
        if names is None or not all(isinstance(name, str) and name for name in names):
            raise BridgeError("Arguments by name need an ABI whose inputs all have names; give an array instead.")
        unknown = sorted(set(given) - set(names))
        missing = [name for name in names if name not in given]
        if unknown or missing:
            raise BridgeError("The arguments do not match the inputs of %s (%s)." % (method, ", ".join(names) or "none"),
                              "missing: %s; unknown: %s" % (", ".join(missing) or "none", ", ".join(unknown) or "none"))
        values = [given[name] for name in names]
    elif isinstance(given, list):
        values = list(given)
        if names is not None and len(values) != len(names):
            raise BridgeError("%s takes %d argument(s); %d given." % (method, len(names), len(values)))
    else:
        raise BridgeError("The arguments must be a JSON array or object.")
    return method, values, canonical({"method": method, "args": values}).hex()


def _contract_address(args):
    from pq.address import is_valid_address

    address = text_arg(args, "contract_address", "The contract address").strip()
    if not is_valid_address(address):
        raise BridgeError("The contract address is not a valid Solvane address.", "contract_address: %s" % address[:100])
    return address


def preview_contract_call(args):
    method, values, data_hex = encode(args)
    return {"payload": "0x" + data_hex, "method": method, "args": values, "gas": intrinsic_gas(data_hex)}


def _read(args, data_hex):
    from solvane.node import Node

    request = {"to": _contract_address(args), "data": data_hex}
    sender = args.get("sender")
    if isinstance(sender, str) and sender.strip():
        request["from"] = sender.strip()
    answer = Node(args).call("contract.call", [request])
    if not isinstance(answer, dict) or "result" not in answer:
        raise BridgeError("The node returned an invalid answer to the contract call.", repr(answer)[:200])
    return {"contract_address": request["to"], "payload": "0x" + data_hex, "result": answer["result"],
            "gas_used": answer.get("gas_used")}


def contract_read(args):
    method, values, data_hex = encode(args)
    return dict(_read(args, data_hex), method=method, args=values)


def raw_contract_read(args):
    from solvane.transfer import parse_data_hex

    data_hex = parse_data_hex(text_arg(args, "data_hex", "The raw payload"))
    if not data_hex:
        raise BridgeError("Enter a raw payload to read with.")
    return _read(args, data_hex)


def contract_write(args):
    from solvane.transfer import submit

    method, values, data_hex = encode(args)
    result = submit(args, _contract_address(args), 0, data_hex)
    return dict(result, contract_address=result["to_address"], method=method, args=values, payload="0x" + data_hex)
