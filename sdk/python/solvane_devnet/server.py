"""JSON-RPC 2.0 front of the stand-in node, over HTTP or HTTPS, with the developer controls."""

import http.server
import ipaddress
import json
import socket
import ssl
import threading
import time

from .chain import CONTRACT_ABI, Chain, ChainError, ContractError, TxRejected, iso_time

MAX_BODY = 1 << 20
PARSE_ERROR, INVALID_REQUEST, METHOD_NOT_FOUND, INVALID_PARAMS, INTERNAL_ERROR = -32700, -32600, -32601, -32602, -32603
SERVER_ERROR = -32000

NUMBER_FORMS = ("number", "decimal", "hex", "hex_upper")
GAS_PRICE_NESTS = (None, "fees", "block", "mempool")
GAS_PRICE_KEYS = ("min_gas_price", "minGasPrice")
FAULT_KINDS = ("http", "rpc_error", "non_object", "answer", "delay", "late", "trickle", "close")
# The faults that may come after the call was carried out: a gateway that passed the request on and then
# answered badly, or a node that acted before it failed.
AFTER_KINDS = ("http", "rpc_error", "non_object", "answer", "close")
# Statuses whose answer has no body: a client would read the body sent with one as the start of the next answer.
NO_BODY_STATUSES = (204, 205, 304)
HISTORY_LIMIT = 50
HISTORY_LIMIT_MAX = 1000


class RpcError(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


def _invalid(message):
    return RpcError(INVALID_PARAMS, message)


def _number_form(value, form):
    if form == "number":
        return value
    if form == "decimal":
        return str(value)
    if form == "hex":
        return "0x%x" % value
    return "0X%X" % value


def _positional(params, low, high):
    if params is None:
        params = []
    if not isinstance(params, list):
        raise _invalid("params must be an array")
    if not low <= len(params) <= high:
        if low == high:
            raise _invalid("expected %d parameter(s)" % low)
        raise _invalid("expected %d to %d parameters" % (low, high))
    return params + [None] * (high - len(params))


def _named(params, names):
    """Developer controls take one object, or the same values positionally."""
    if params is None:
        return {}
    if isinstance(params, dict):
        args = params
    elif isinstance(params, list) and len(params) == 1 and isinstance(params[0], dict):
        args = params[0]
    elif isinstance(params, list) and len(params) <= len(names):
        args = dict(zip(names, params))
    else:
        raise _invalid("params must be an object with " + ", ".join(names))
    unknown = sorted(set(args) - set(names))
    if unknown:
        raise _invalid("unknown parameter(s): " + ", ".join(unknown))
    return args


def _status_line_text(text):
    if not isinstance(text, str) or not text.isprintable():
        return False
    try:
        text.encode("latin-1")
    except UnicodeEncodeError:
        return False
    return True


def _int_arg(args, name, default, low=None):
    value = args.get(name, default)
    if not isinstance(value, int) or isinstance(value, bool) or (low is not None and value < low):
        raise _invalid("%s must be an integer%s" % (name, "" if low is None else " of at least %d" % low))
    return value


class Faults:
    """Faults queued per method name ("*" = every public method), each for a number of calls."""

    def __init__(self):
        self._lock = threading.Lock()
        self._queued = []

    def add(self, fault):
        with self._lock:
            self._queued.append(fault)

    def clear(self):
        with self._lock:
            self._queued.clear()

    def take(self, method):
        with self._lock:
            for wanted in (method, "*"):
                if wanted == "*" and method.startswith("dev."):
                    break
                for fault in self._queued:
                    if fault["method"] == wanted:
                        fault["left"] -= 1
                        if fault["left"] <= 0:
                            self._queued.remove(fault)
                        return fault
            return None


class NodeRpc:
    """Method dispatch; `call` returns a JSON value or raises RpcError."""

    def __init__(self, chain, dev=False, block_interval=0.0):
        self.chain = chain
        self.dev = dev
        self.block_interval = block_interval
        self.faults = Faults()
        self._calls_lock = threading.Lock()
        self._calls = {}
        self._delays = threading.Condition()
        self._delays_waiting = 0
        self._delays_released = 0
        self.syncing = False
        self.chain_id_answer = None
        self.has_chain_id_answer = False
        self.balance_form = "decimal"
        self.gas_price_form = "number"
        self.gas_price_nest = None
        self.gas_price_key = "min_gas_price"
        self.methods = {
            "chain.getChainId": self.get_chain_id,
            "sync.getStatus": self.get_sync_status,
            "state.getBalance": self.get_balance,
            "state.getNonce": self.get_nonce,
            "chain.getParams": self.get_params,
            "chain.getHead": self.get_head,
            "chain.getBlockByNumber": self.get_block_by_number,
            "chain.getBlockByHash": self.get_block_by_hash,
            "tx.getStatus": self.get_status,
            "tx.getTransactionStatus": self.get_status,
            "tx.getTransactionByHash": self.get_transaction,
            "tx.getTransactionReceipt": self.get_receipt,
            "tx.sendRawTransaction": self.send_raw_transaction,
            "tx.listByAddress": self.list_by_address,
            "node.ping": lambda params: (_positional(params, 0, 0), "pong")[1],
            "p2p.listPeers": lambda params: (_positional(params, 0, 0), [])[1],
            "p2p.peerCount": lambda params: (_positional(params, 0, 0), 0)[1],
            "contract.call": self.contract_call,
            "contract.getStorage": self.contract_get_storage,
            "contract.getInfo": self.contract_get_info,
        }
        if dev:
            self.methods.update({
                "dev.mine": self.dev_mine,
                "dev.reorg": self.dev_reorg,
                "dev.truncate": self.dev_truncate,
                "dev.evict": self.dev_evict,
                "dev.forget": self.dev_forget,
                "dev.setSyncing": self.dev_set_syncing,
                "dev.setChainIdAnswer": self.dev_set_chain_id_answer,
                "dev.setAnswerForm": self.dev_set_answer_form,
                "dev.fund": self.dev_fund,
                "dev.injectFault": self.dev_inject_fault,
                "dev.clearFaults": self.dev_clear_faults,
                "dev.callCounts": self.dev_call_counts,
                "dev.releaseDelays": self.dev_release_delays,
            })

    def call(self, method, params):
        handler = self.methods.get(method)
        if handler is None:
            raise RpcError(METHOD_NOT_FOUND, "Method not found: %s" % method)
        try:
            return handler(params)
        except TxRejected as exc:
            raise RpcError(SERVER_ERROR, str(exc)) from None
        except (ChainError, ContractError) as exc:
            raise RpcError(SERVER_ERROR, str(exc)) from None

    def _address(self, value):
        if not self.chain.is_valid_address(value):
            raise _invalid("invalid address")
        return value

    # ----- hosted-node methods ---------------------------------------------------------------

    def get_chain_id(self, params):
        _positional(params, 0, 0)
        return self.chain_id_answer if self.has_chain_id_answer else self.chain.chain_id

    def get_sync_status(self, params):
        _positional(params, 0, 0)
        return self.syncing

    def get_balance(self, params):
        addr, tag = _positional(params, 1, 2)
        self._address(addr)
        if tag not in (None, "latest", "pending"):
            raise _invalid('block tag must be "latest" or "pending"')
        return _number_form(self.chain.balance(addr), self.balance_form)

    def get_nonce(self, params):
        addr, tag = _positional(params, 1, 2)
        self._address(addr)
        if tag not in (None, "latest", "pending"):
            raise _invalid('block tag must be "latest" or "pending"')
        return self.chain.nonce(addr, pending=(tag == "pending"))

    def get_params(self, params):
        _positional(params, 0, 0)
        price = _number_form(self.chain.min_gas_price, self.gas_price_form)
        answer = {"chain_id": self.chain.chain_id, "block_interval": self.block_interval,
                  "gas": {"transfer": 21000, "per_data_byte": 16}}
        if self.gas_price_nest is None:
            answer[self.gas_price_key] = price
        else:
            answer[self.gas_price_nest] = {self.gas_price_key: price}
        return answer

    def _block_answer(self, blk, full):
        answer = {"height": blk["height"], "hash": blk["hash"], "parentHash": blk["parentHash"],
                  "timestamp": iso_time(blk["time"]), "transactionCount": len(blk["transactions"])}
        if full:
            answer["transactions"] = [self.chain.record(h) for h in blk["transactions"]]
        else:
            answer["transactions"] = list(blk["transactions"])
        return answer

    def get_head(self, params):
        _positional(params, 0, 0)
        with self.chain.lock:
            return self._block_answer(self.chain.head, False)

    def get_block_by_number(self, params):
        height, full = _positional(params, 1, 2)
        if isinstance(height, str) and height.strip().isdigit():
            height = int(height.strip())
        if not isinstance(height, int) or isinstance(height, bool):
            raise _invalid("height must be a decimal text or a number")
        with self.chain.lock:
            blk = self.chain.block(height)
            return None if blk is None else self._block_answer(blk, bool(full))

    def get_block_by_hash(self, params):
        block_hash, full = _positional(params, 1, 2)
        if not isinstance(block_hash, str):
            raise _invalid("hash must be text")
        with self.chain.lock:
            blk = self.chain.block_by_hash(block_hash)
            return None if blk is None else self._block_answer(blk, bool(full))

    @staticmethod
    def _hash_param(params):
        (tx_hash,) = _positional(params, 1, 1)
        if not isinstance(tx_hash, str):
            raise _invalid("transaction hash must be text")
        return tx_hash

    def get_status(self, params):
        return self.chain.status(self._hash_param(params))

    def get_transaction(self, params):
        return self.chain.record(self._hash_param(params))

    def get_receipt(self, params):
        return self.chain.receipt(self._hash_param(params))

    def send_raw_transaction(self, params):
        (raw,) = _positional(params, 1, 1)
        tx_hash = self.chain.submit(raw)
        return {"tx_hash": tx_hash, "status": "pending", "mempool_admitted": True}

    def list_by_address(self, params):
        addr, options = _positional(params, 1, 2)
        self._address(addr)
        options = options or {}
        if not isinstance(options, dict):
            raise _invalid('options must be an object such as {"limit": 20}')
        limit = _int_arg(options, "limit", HISTORY_LIMIT, low=1)
        return self.chain.history(addr, min(limit, HISTORY_LIMIT_MAX))

    def contract_call(self, params):
        (request,) = _positional(params, 1, 1)
        if not isinstance(request, dict) or not isinstance(request.get("to"), str) or not isinstance(request.get("data"), str):
            raise _invalid('expected {"to": address, "data": hex, "from"?: address}')
        if request["to"] != self.chain.contract_address:
            raise RpcError(SERVER_ERROR, "no contract at %s" % request["to"])
        data = request["data"][2:] if request["data"].startswith("0x") else request["data"]
        result, gas_used = self.chain.contract_read(data)
        return {"result": result, "gas_used": gas_used}

    def contract_get_storage(self, params):
        addr, key = _positional(params, 2, 2)
        if addr != self.chain.contract_address:
            raise RpcError(SERVER_ERROR, "no contract at %s" % addr)
        if not isinstance(key, str):
            raise _invalid("key must be text")
        return self.chain.storage_get(key)

    def contract_get_info(self, params):
        _positional(params, 0, 0)
        return {"address": self.chain.contract_address, "name": "KeyValueStore", "abi": CONTRACT_ABI}

    # ----- developer controls ----------------------------------------------------------------

    def dev_mine(self, params):
        args = _named(params, ["blocks"])
        hashes = self.chain.mine(_int_arg(args, "blocks", 1))
        return {"head": self.chain.head["height"], "hashes": hashes}

    def dev_reorg(self, params):
        args = _named(params, ["depth", "mode", "shift"])
        return self.chain.reorganise(_int_arg(args, "depth", 1), args.get("mode", "mempool"),
                                     _int_arg(args, "shift", 0))

    def dev_truncate(self, params):
        args = _named(params, ["blocks", "mode"])
        blocks = _int_arg(args, "blocks", 1, low=1)
        mode = args.get("mode", "mempool")
        if mode not in ("mempool", "drop"):
            raise _invalid('mode must be "mempool" or "drop"')
        return self.chain.reorganise(blocks, mode, -blocks)

    def dev_evict(self, params):
        args = _named(params, ["hash", "reason"])
        reason = args.get("reason", "evicted")
        if not isinstance(args.get("hash"), str) or not isinstance(reason, str) or not reason.strip():
            raise _invalid("hash and a non-empty reason text are required")
        self.chain.evict(args["hash"], reason)
        return self.chain.status(args["hash"])

    def dev_forget(self, params):
        args = _named(params, ["hash"])
        if not isinstance(args.get("hash"), str):
            raise _invalid("hash is required")
        self.chain.forget(args["hash"])
        return self.chain.status(args["hash"])

    def dev_set_syncing(self, params):
        args = _named(params, ["value"])
        if "value" not in args:
            raise _invalid("value is required")
        self.syncing = args["value"]
        return self.syncing

    def dev_set_chain_id_answer(self, params):
        args = _named(params, ["value"])
        self.has_chain_id_answer = "value" in args
        self.chain_id_answer = args.get("value")
        return self.get_chain_id([])

    def dev_set_answer_form(self, params):
        args = _named(params, ["balance", "gas_price", "gas_price_nest", "gas_price_key"])
        checks = (("balance", NUMBER_FORMS), ("gas_price", NUMBER_FORMS), ("gas_price_nest", GAS_PRICE_NESTS),
                  ("gas_price_key", GAS_PRICE_KEYS))
        for name, allowed in checks:
            if name in args and args[name] not in allowed:
                raise _invalid("%s must be one of %s" % (name, ", ".join(json.dumps(a) for a in allowed)))
        self.balance_form = args.get("balance", self.balance_form)
        self.gas_price_form = args.get("gas_price", self.gas_price_form)
        if "gas_price_nest" in args:
            self.gas_price_nest = args["gas_price_nest"]
        self.gas_price_key = args.get("gas_price_key", self.gas_price_key)
        return {"balance": self.balance_form, "gas_price": self.gas_price_form,
                "gas_price_nest": self.gas_price_nest, "gas_price_key": self.gas_price_key}

    def dev_fund(self, params):
        args = _named(params, ["address", "amount"])
        if "address" not in args or "amount" not in args:
            raise _invalid("address and amount are required")
        return {"address": args["address"], "balance": str(self.chain.fund(args["address"], args["amount"]))}

    def dev_inject_fault(self, params):
        args = _named(params, ["method", "kind", "count", "status", "reason", "code", "message", "body", "ms", "after"])
        method, kind = args.get("method"), args.get("kind")
        if not isinstance(method, str) or not method:
            raise _invalid('method must be a method name or "*"')
        if kind not in FAULT_KINDS:
            raise _invalid("kind must be one of " + ", ".join(FAULT_KINDS))
        fault = {"method": method, "kind": kind, "left": _int_arg(args, "count", 1, low=1)}
        after = args.get("after", False)
        if not isinstance(after, bool):
            raise _invalid("after must be true or false")
        if after and kind not in AFTER_KINDS:
            raise _invalid("after goes with " + ", ".join(AFTER_KINDS))
        fault["after"] = after
        if kind == "http":
            fault["status"] = _int_arg(args, "status", 503)
            if not 400 <= fault["status"] <= 599:
                raise _invalid("status must be an HTTP error status (400 to 599)")
            reason = args.get("reason")
            if reason is not None and not _status_line_text(reason):
                raise _invalid("reason must be one line of printable Latin-1 text")
            fault["reason"] = reason
        elif kind == "rpc_error":
            fault["code"] = _int_arg(args, "code", SERVER_ERROR)
            message = args.get("message", "injected fault")
            if not isinstance(message, str):
                raise _invalid("message must be text")
            fault["message"] = message
        elif kind == "non_object":
            body = args.get("body", [])
            if isinstance(body, dict):
                raise _invalid("body must not be an object")
            fault["body"] = body if isinstance(body, str) else json.dumps(body)
        elif kind == "answer":
            fault["status"] = _int_arg(args, "status", 200)
            if not 200 <= fault["status"] <= 599 or fault["status"] in NO_BODY_STATUSES:
                raise _invalid("status must be an HTTP status from 200 to 599 that carries a body")
            if "body" not in args:
                raise _invalid("an answer needs its body")
            fault["body"] = args["body"]
        elif kind in ("delay", "late", "trickle") or (kind == "close" and "ms" in args):
            fault["ms"] = _int_arg(args, "ms", 1000, low=0)
            if fault["ms"] > 600000:
                raise _invalid("ms must be at most 600000")
        self.faults.add(fault)
        return {k: v for k, v in fault.items() if k != "left"} | {"count": fault["left"]}

    def dev_clear_faults(self, params):
        _named(params, [])
        self.faults.clear()
        return True

    def count_call(self, method):
        if not method.startswith("dev."):
            with self._calls_lock:
                self._calls[method] = self._calls.get(method, 0) + 1

    def hold(self, ms):
        """A delay fault's wait: ms milliseconds, or until dev.releaseDelays ends it."""
        with self._delays:
            released = self._delays_released
            self._delays_waiting += 1
            try:
                self._delays.wait_for(lambda: self._delays_released != released, ms / 1000.0)
            finally:
                self._delays_waiting -= 1

    def dev_release_delays(self, params):
        _named(params, [])
        with self._delays:
            waiting = self._delays_waiting
            self._delays_released += 1
            self._delays.notify_all()
        return waiting

    def dev_call_counts(self, params):
        args = _named(params, ["reset"])
        reset = args.get("reset", False)
        if not isinstance(reset, bool):
            raise _invalid("reset must be true or false")
        with self._calls_lock:
            counts = dict(self._calls)
            if reset:
                self._calls.clear()
        return counts


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "solvane-devnet"
    sys_version = ""
    timeout = 60

    def setup(self):
        super().setup()
        # Headers and body leave in two writes; without this a kept-alive client waits out Nagle's delay.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, format, *args):  # noqa: A002 - signature fixed by the base class
        pass

    def _send(self, status, body, content_type="application/json", reason=None, extra=()):
        self.send_response(status, reason)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def _send_json(self, obj):
        self._send(200, json.dumps(obj, separators=(",", ":")).encode("utf-8"))

    def _trickle(self, body, pause_ms):
        """The whole answer, status line and headers included, one byte per pause: a client whose every
        read is answered in time may still wait for ever."""
        head = "%s 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % (
            self.protocol_version, len(body))
        for byte in head.encode("latin-1") + body:
            time.sleep(pause_ms / 1000.0)
            try:
                self.wfile.write(bytes((byte,)))
                self.wfile.flush()
            except OSError:
                self.close_connection = True  # the client gave up
                return

    def _answer_with_fault(self, fault, req_id):
        """Answers as the fault says; False for the kinds that only shape the real answer."""
        kind = fault["kind"]
        if kind == "close":
            if fault.get("ms"):
                self.server.rpc.hold(fault["ms"])
            self.close_connection = True
        elif kind == "http":
            text = (fault["reason"] or "injected fault").encode("utf-8")
            self._send(fault["status"], text, content_type="text/plain", reason=fault["reason"])
        elif kind == "rpc_error":
            self._send_json({"jsonrpc": "2.0", "id": req_id,
                             "error": {"code": fault["code"], "message": fault["message"]}})
        elif kind == "non_object":
            self._send(200, fault["body"].encode("utf-8"))
        elif kind == "answer":
            body = fault["body"]
            if isinstance(body, dict) and "id" not in body:
                body = dict(body, id=req_id)  # an answer to this very request unless the fault names another id
            text = body if isinstance(body, str) else json.dumps(body, separators=(",", ":"))
            self._send(fault["status"], text.encode("utf-8"))
        else:
            return False
        return True

    def _not_found(self):
        self._send(404, b'{"error":"not found"}')

    def do_GET(self):
        if self.path.split("?", 1)[0] == "/rpc":
            self._send(405, b'{"error":"use POST"}', extra=[("Allow", "POST")])
        else:
            self._not_found()

    do_PUT = do_DELETE = do_PATCH = do_HEAD = do_GET

    def do_POST(self):
        if self.path.split("?", 1)[0] != "/rpc":
            self._not_found()
            return
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            self.close_connection = True
            self._send(411, b'{"error":"Content-Length required"}')
            return
        if not 0 <= length <= MAX_BODY:
            self.close_connection = True
            self._send(413, b'{"error":"request too large"}')
            return
        body = self.rfile.read(length)
        rpc = self.server.rpc
        try:
            request = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            self._send_json({"jsonrpc": "2.0", "id": None, "error": {"code": PARSE_ERROR, "message": "Parse error"}})
            return
        if not isinstance(request, dict):
            self._send_json({"jsonrpc": "2.0", "id": None,
                             "error": {"code": INVALID_REQUEST, "message": "Invalid Request: expected one object"}})
            return
        req_id = request.get("id")
        method = request.get("method")
        if request.get("jsonrpc") != "2.0" or not isinstance(method, str) or isinstance(req_id, (dict, list, bool)):
            self._send_json({"jsonrpc": "2.0", "id": req_id if not isinstance(req_id, (dict, list)) else None,
                             "error": {"code": INVALID_REQUEST, "message": "Invalid Request"}})
            return
        rpc.count_call(method)
        fault = rpc.faults.take(method)
        if fault is not None and not fault["after"]:
            if self._answer_with_fault(fault, req_id):
                return
            if fault["kind"] == "delay":
                rpc.hold(fault["ms"])
        try:
            answer = {"jsonrpc": "2.0", "id": req_id, "result": rpc.call(method, request.get("params", []))}
        except RpcError as exc:
            answer = {"jsonrpc": "2.0", "id": req_id, "error": {"code": exc.code, "message": exc.message}}
        except Exception as exc:  # a bug must not take the connection down silently
            answer = {"jsonrpc": "2.0", "id": req_id,
                      "error": {"code": INTERNAL_ERROR, "message": "Internal error: %s" % exc}}
        if fault is not None and fault["after"]:
            self._answer_with_fault(fault, req_id)
            return
        if fault is not None and fault["kind"] == "late":
            # Carried out already: a client that gives up waiting has still had its call taken.
            time.sleep(fault["ms"] / 1000.0)
        if "id" not in request:
            self._send(204, b"")
            return
        if fault is not None and fault["kind"] == "trickle":
            self._trickle(json.dumps(answer, separators=(",", ":")).encode("utf-8"), fault["ms"])
            return
        self._send_json(answer)


class _HttpServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, rpc, ssl_context=None):
        self.rpc = rpc
        self.ssl_context = ssl_context
        super().__init__(address, _Handler)

    def finish_request(self, request, client_address):
        if self.ssl_context is None:
            super().finish_request(request, client_address)
            return
        # The handshake runs here, on the connection's own thread, so a slow or broken client
        # cannot hold up the accept loop.
        request.settimeout(_Handler.timeout)
        try:
            tls = self.ssl_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass  # dropped connections and handshake failures are routine for a test node


def check_loopback(host):
    """Returns the address to bind; only loopback IPv4 addresses are accepted."""
    if host == "localhost":
        return "127.0.0.1"
    try:
        addr = ipaddress.ip_address(host)
    except ValueError:
        raise ValueError("host must be a loopback address such as 127.0.0.1") from None
    if addr.version != 4 or not addr.is_loopback:
        raise ValueError("host must be a loopback IPv4 address such as 127.0.0.1")
    return host


class DevnetServer:
    """The node on background threads, for tests and for the command line.

    >>> with DevnetServer(genesis={"alloc": {...}}) as node:
    ...     urllib.request.urlopen(node.url, ...)
    """

    def __init__(self, port=0, host="127.0.0.1", genesis=None, dev=True, block_interval=0.0,
                 tls_cert=None, tls_key=None, chain=None, **chain_hooks):
        self.host = check_loopback(host)
        self.requested_port = port
        self.block_interval = float(block_interval)
        if self.block_interval < 0:
            raise ValueError("block interval must not be negative")
        self.chain = chain or Chain(genesis=genesis, **chain_hooks)
        self.rpc = NodeRpc(self.chain, dev=dev, block_interval=self.block_interval)
        self.ssl_context = None
        if tls_cert or tls_key:
            if not (tls_cert and tls_key):
                raise ValueError("a TLS certificate needs its key, and a key its certificate")
            self.ssl_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.ssl_context.load_cert_chain(tls_cert, tls_key)
        self._httpd = None
        self._threads = []
        self._stop = threading.Event()

    @property
    def port(self):
        return self._httpd.server_address[1]

    @property
    def url(self):
        scheme = "https" if self.ssl_context else "http"
        return "%s://%s:%d/rpc" % (scheme, self.host, self.port)

    def start(self):
        self._httpd = _HttpServer((self.host, self.requested_port), self.rpc, self.ssl_context)
        serve = threading.Thread(target=self._httpd.serve_forever, kwargs={"poll_interval": 0.05},
                                 name="devnet-http", daemon=True)
        serve.start()
        self._threads.append(serve)
        if self.block_interval > 0:
            miner = threading.Thread(target=self._mine_loop, name="devnet-miner", daemon=True)
            miner.start()
            self._threads.append(miner)
        return self.port

    def _mine_loop(self):
        while not self._stop.wait(self.block_interval):
            self.chain.mine(1)

    def stop(self):
        self._stop.set()
        if self._httpd is not None:
            self._httpd.shutdown()
            self._httpd.server_close()
        for thread in self._threads:
            thread.join(timeout=10)
        self._threads = []

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
