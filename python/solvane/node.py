"""JSON-RPC 2.0 client for the node at "rpc_url": HTTPS with certificate checks, plain HTTP on loopback."""

import http.client
import ipaddress
import json
import ssl
import urllib.error
import urllib.parse
import urllib.request

from solvane.common import BridgeError

TIMEOUT_SECONDS = 20
_MAX_ANSWER_BYTES = 64 * 1024 * 1024


class NodeError(BridgeError):
    """A JSON-RPC error answer; `node_message` is the node's own text."""

    def __init__(self, code, node_message):
        super().__init__("The node refused the request: %s" % node_message, "JSON-RPC error %s" % code)
        self.code = code
        self.node_message = node_message


class NodeUnanswered(BridgeError):
    """The request reached the node, or may have, but no answer came back: the node may have acted on it."""


# Gateway statuses: whoever sent them forwarded the request and got no answer from the node behind it.
_NO_ANSWER_STATUSES = (502, 503, 504)


def _tracking(connection_class, request):
    """The connection class of one exchange, noting on `request` once the whole request has been sent."""

    class Tracking(connection_class):
        def getresponse(self, *args, **kwargs):
            request.solvane_sent = True  # urllib asks for the answer only after writing headers and body
            return super().getresponse(*args, **kwargs)

    return Tracking


class _TrackingHTTPHandler(urllib.request.HTTPHandler):
    def do_open(self, http_class, req, **kwargs):
        return super().do_open(_tracking(http_class, req), req, **kwargs)


class _TrackingHTTPSHandler(urllib.request.HTTPSHandler):
    def do_open(self, http_class, req, **kwargs):
        return super().do_open(_tracking(http_class, req), req, **kwargs)


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    # A redirect could move a signed transaction to another host or from HTTPS to HTTP.
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        return None


def _is_loopback(host):
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


class Node:
    def __init__(self, args):
        url = args.get("rpc_url")
        if not isinstance(url, str) or not url.strip():
            raise BridgeError("No node address is configured for this operation.", 'the request has no "rpc_url"')
        self.url = url.strip()
        parts = urllib.parse.urlsplit(self.url)
        host = parts.hostname or ""
        handlers = [_NoRedirect(), _TrackingHTTPHandler()]
        if _is_loopback(host):
            handlers.append(urllib.request.ProxyHandler({}))  # a proxy must never see local traffic
        if parts.scheme == "https" and host:
            handlers.append(_TrackingHTTPSHandler(context=ssl.create_default_context()))
        elif not (parts.scheme == "http" and _is_loopback(host)):
            raise BridgeError("The node address must be an https:// URL (plain http only on this computer).",
                              "rpc_url: %s" % self.url)
        self._opener = urllib.request.build_opener(*handlers)
        self._next_id = 1

    def call(self, method, params, timeout=TIMEOUT_SECONDS):
        """The call's result. A JSON-RPC error answer raises NodeError; a failure once the whole request was
        sent raises NodeUnanswered (the node may have acted on it); any other failure BridgeError."""
        body = json.dumps({"jsonrpc": "2.0", "id": self._next_id, "method": method, "params": params}).encode()
        self._next_id += 1
        request = urllib.request.Request(self.url, data=body, method="POST",
                                         headers={"Content-Type": "application/json", "Accept": "application/json"})
        request.solvane_sent = False

        def failure(message, details):
            kind = NodeUnanswered if request.solvane_sent else BridgeError
            return kind(message, details)

        try:
            with self._opener.open(request, timeout=timeout) as answer:
                raw = answer.read(_MAX_ANSWER_BYTES + 1)
        except urllib.error.HTTPError as exc:
            raw = exc.read(_MAX_ANSWER_BYTES + 1) if exc.fp is not None else b""
            if not _rpc_error_in(raw):
                kind = NodeUnanswered if exc.code in _NO_ANSWER_STATUSES else BridgeError
                raise kind("The node answered %s with HTTP status %d." % (method, exc.code),
                           str(exc.reason)) from None
        except urllib.error.URLError as exc:
            if isinstance(exc.reason, TimeoutError):
                raise failure("The node did not answer %s in time." % method, self.url) from None
            raise failure("Could not reach the node at %s." % self.url, str(exc.reason)) from None
        except TimeoutError:
            raise failure("The node did not answer %s in time." % method, self.url) from None
        except (OSError, http.client.HTTPException) as exc:
            raise failure("Could not reach the node at %s." % self.url, str(exc)) from None
        if len(raw) > _MAX_ANSWER_BYTES:
            raise NodeUnanswered("The node's answer to %s is too large." % method)
        try:
            doc = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise NodeUnanswered("The node returned an invalid answer to %s." % method,
                                 raw[:200].decode("utf-8", "replace")) from None
        if not isinstance(doc, dict):
            raise NodeUnanswered("The node returned an invalid answer to %s." % method, "not a JSON object")
        error = doc.get("error")
        if error is not None:
            if isinstance(error, dict):
                raise NodeError(error.get("code"), str(error.get("message") or "no reason given"))
            raise NodeError(None, str(error))
        if "result" not in doc:
            raise NodeUnanswered("The node returned an invalid answer to %s." % method, "no result")
        return doc["result"]

    def integer(self, method, params):
        value = self.call(method, params)
        number = parse_integer(value)
        if number is None:
            raise BridgeError("The node returned an invalid answer to %s." % method, repr(value)[:200])
        return number

    def min_gas_price(self):
        params = self.call("chain.getParams", [])
        if isinstance(params, dict):
            for holder in (params, params.get("fees"), params.get("block"), params.get("mempool")):
                if isinstance(holder, dict):
                    for key in ("min_gas_price", "minGasPrice"):
                        price = parse_integer(holder.get(key))
                        if price is not None:
                            return price
        raise BridgeError("The node did not say its minimum gas price; enter a maximum fee.", repr(params)[:200])


def _rpc_error_in(raw):
    try:
        doc = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return False
    return isinstance(doc, dict) and "error" in doc


def parse_integer(value):
    """An integer as the node may write it: a number, decimal text or 0x-prefixed hex text."""
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value
    if isinstance(value, float) and value.is_integer():
        return int(value)
    if isinstance(value, str):
        text = value.strip()
        try:
            if text[:2].lower() == "0x":
                return int(text[2:], 16)
            if text.isdigit():
                return int(text)
        except ValueError:
            return None
    return None
