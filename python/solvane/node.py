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
    """The node's own JSON-RPC error answer to the call; `node_message` is the node's own text."""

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
        """The call's result. The node's own refusal of the call raises NodeError: a JSON-RPC 2.0 error answer
        to this request, with HTTP 200, an error object with an integer code, and no result. A failure once the
        whole request was sent raises NodeUnanswered (the node, or a gateway before it, may have acted on it):
        an HTTP error status, whatever its body says, and any other error answer among them. Any other failure
        raises BridgeError. The whole exchange takes at most `timeout` seconds, and never runs past the
        request's own budget."""
        limit = min(timeout, time_left())
        if limit <= 0:
            raise BridgeError("There was no time left to ask the node %s." % method, "the request's time had run out")
        request_id = self._next_id
        self._next_id += 1
        body = json.dumps({"jsonrpc": "2.0", "id": request_id, "method": method, "params": params}).encode()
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
                    status = answer.status
                    raw = answer.read(_MAX_ANSWER_BYTES + 1)
            except urllib.error.HTTPError as exc:
                try:
                    raw = exc.read(_MAX_ANSWER_BYTES + 1) if exc.fp is not None else b""
                except (OSError, http.client.HTTPException):
                    raw = b""
                # A status comes only once the whole request was sent, and a gateway (or the node) may have
                # passed it on or acted on it first, whatever the status or the body says.
                said = _error_text_in(raw)
                raise NodeUnanswered("The node answered %s with HTTP status %d." % (method, exc.code),
                                     str(exc.reason) + ("; it said: %s" % said if said else "")) from None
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
        if doc.get("error") is not None:
            flaw = _flaw_of_error_answer(doc, request_id, status)
            if flaw:
                raise NodeUnanswered("The node returned an invalid answer to %s." % method,
                                     "%s: %s" % (flaw, raw[:200].decode("utf-8", "replace")))
            error = doc["error"]
            message = error.get("message")
            raise NodeError(error["code"], message if isinstance(message, str) and message else "no reason given")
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


def _flaw_of_error_answer(doc, request_id, status):
    """Why an answer with an error member is not the node's own error answer to this request, or None when it
    is one. Only such an answer may be taken for a refusal: a gateway's own error, an error beside a result or
    one meant for another request says nothing about what the node did with this one."""
    if status != 200:
        return "HTTP status %d" % status
    if doc.get("jsonrpc") != "2.0":
        return "not a JSON-RPC 2.0 reply"
    answer_id = doc.get("id")
    if type(answer_id) is not int or answer_id != request_id:  # bool and float ids are other ids too
        return "an answer to request id %s, not %d" % (json.dumps(answer_id), request_id)
    if "result" in doc:
        return "a result beside an error"
    error = doc["error"]
    if not isinstance(error, dict) or type(error.get("code")) is not int:
        return "an error without an integer code"
    return None


def _error_text_in(raw):
    """The error text of a body that carries one, for the details of a failure; empty when there is none."""
    try:
        doc = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        return ""
    error = doc.get("error") if isinstance(doc, dict) else None
    if isinstance(error, dict):
        error = error.get("message")
    return error[:200] if isinstance(error, str) else ""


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
