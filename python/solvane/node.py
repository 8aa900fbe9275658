"""JSON-RPC 2.0 client for the node at "rpc_url": HTTPS with certificate checks, plain HTTP on loopback."""

import http.client
import ipaddress
import json
import socket
import ssl
import threading
import urllib.error
import urllib.parse
import urllib.request

from solvane.common import BridgeError, time_left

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


# The JSON-RPC code of a node's own fault while it handled the call: not a refusal, it may have acted first.
INTERNAL_ERROR = -32603


class _Exchange:
    """A bound on one whole HTTP exchange. Socket time-outs bound each read alone, so a node that sends its
    answer a byte at a time holds them off for as long as it likes; when this bound passes, the connection
    is shut down instead, whatever it is waiting for."""

    def __init__(self, seconds):
        self.expired = False
        self._lock = threading.Lock()
        self._socket = None  # a duplicate of the connection's socket: shutting it down ends the connection
        self._timer = threading.Timer(seconds, self._expire)
        self._timer.daemon = True

    def __enter__(self):
        self._timer.start()
        return self

    def __exit__(self, *exc_info):
        self._timer.cancel()
        with self._lock:
            if self._socket is not None:
                self._socket.close()
                self._socket = None
        return False

    def attach(self, sock):
        """Called with the TCP connection as soon as it stands, before any TLS handshake on it."""
        with self._lock:
            if self.expired:
                raise TimeoutError("the exchange ran out of time while connecting")
            if self._socket is not None:
                self._socket.close()
            self._socket = sock.dup()

    def _expire(self):
        with self._lock:
            self.expired = True
            if self._socket is not None:
                try:
                    self._socket.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


def _tracking(connection_class, request):
    """The connection class of one exchange: it notes on `request` once the whole request has been sent,
    and hands its connection to the exchange's bound."""

    class Tracking(connection_class):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            create = self._create_connection

            def create_bounded(*create_args, **create_kwargs):
                sock = create(*create_args, **create_kwargs)
                try:
                    request.solvane_exchange.attach(sock)
                except BaseException:
                    sock.close()
                    raise
                return sock

            self._create_connection = create_bounded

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
        sent raises NodeUnanswered (the node may have acted on it); any other failure BridgeError. The whole
        exchange takes at most `timeout` seconds, and never runs past the request's own budget."""
        limit = min(timeout, time_left())
        if limit <= 0:
            raise BridgeError("There was no time left to ask the node %s." % method, "the request's time had run out")
        body = json.dumps({"jsonrpc": "2.0", "id": self._next_id, "method": method, "params": params}).encode()
        self._next_id += 1
        request = urllib.request.Request(self.url, data=body, method="POST",
                                         headers={"Content-Type": "application/json", "Accept": "application/json"})
        request.solvane_sent = False
        exchange = _Exchange(limit)
        request.solvane_exchange = exchange

        def failure(message, details):
            if exchange.expired:
                message, details = "The node did not answer %s in time." % method, "no whole answer in %.1f s" % limit
            kind = NodeUnanswered if request.solvane_sent else BridgeError
            return kind(message, details)

        with exchange:
            try:
                with self._opener.open(request, timeout=limit) as answer:
                    raw = answer.read(_MAX_ANSWER_BYTES + 1)
            except urllib.error.HTTPError as exc:
                try:
                    raw = exc.read(_MAX_ANSWER_BYTES + 1) if exc.fp is not None else b""
                except (OSError, http.client.HTTPException):
                    raw = b""
                if not _rpc_error_in(raw):
                    # A status comes only once the whole request was sent, and a gateway (or the node) may
                    # have passed it on or acted on it first, whatever the status says.
                    raise NodeUnanswered("The node answered %s with HTTP status %d." % (method, exc.code),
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
        except (UnicodeDecodeError, ValueError, RecursionError):
            # RecursionError: an answer nested deeper than the reader goes.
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

    def integer(self, method, params, timeout=TIMEOUT_SECONDS):
        value = self.call(method, params, timeout=timeout)
        number = parse_integer(value)
        if number is None:
            raise BridgeError("The node returned an invalid answer to %s." % method, repr(value)[:200])
        return number

    def min_gas_price(self, timeout=TIMEOUT_SECONDS):
        params = self.call("chain.getParams", [], timeout=timeout)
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
    except (UnicodeDecodeError, ValueError, RecursionError):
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
