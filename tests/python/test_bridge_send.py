"""Sending through the wallet bridge against a devnet node started by each test."""

import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_bridge_store import BridgeHarness  # noqa: E402

from solvane_devnet import DevnetServer  # noqa: E402
from solvane_devnet.testing import rpc  # noqa: E402

SVQ = 1000000000
CLOSED_PORT_URL = "http://127.0.0.1:9/rpc"


class NodeHarness(BridgeHarness):
    genesis = None

    def setUp(self):
        super().setUp()
        self.node = self.start_node()

    def start_node(self, **options):
        node = DevnetServer(genesis=self.genesis, **options)
        node.start()
        self.addCleanup(node.stop)
        return node

    def call(self, method, *params):
        return rpc(self.node.url, method, list(params))

    def fund(self, address, amount):
        self.call("dev.fund", {"address": address, "amount": str(amount)})

    def mine(self, blocks=1):
        return self.call("dev.mine", {"blocks": blocks})

    def balance(self, address):
        return int(self.call("state.getBalance", address, "latest"))

    def send(self, sender, recipient, amount="1.000000000", **fields):
        fields.setdefault("gas_limit", 21000)
        fields.setdefault("max_fee", 1)
        fields.setdefault("rpc_url", self.node.url)
        return self.bridge("send_transaction", from_address=sender["address"], to_address=recipient["address"],
                           amount=amount, **fields)

    def sent(self, *args, **fields):
        reply = self.send(*args, **fields)
        self.assertTrue(reply["ok"], reply.get("error"))
        return reply["result"]


def decode_raw(raw_hex):
    return json.loads(bytes.fromhex(raw_hex[2:] if raw_hex.startswith("0x") else raw_hex))


class SendTest(NodeHarness):
    def test_created_wallet_signs_a_transfer_that_the_node_verifies_and_mines(self):
        alice, bob = self.create("Alice"), self.create("Bob")
        self.fund(alice["address"], 10 * SVQ)
        result = self.sent(alice, bob, "1.500000000", max_fee=2)
        self.assertEqual(result["wallet_record_status"], "pending")
        self.assertIs(result["mempool_admitted"], True)
        raw = bytes.fromhex(result["raw_transaction"])
        self.assertEqual(result["tx_hash"], "0x" + hashlib.sha3_256(raw).hexdigest())
        tx = decode_raw(result["raw_transaction"])
        self.assertEqual({k: tx[k] for k in ("from", "to", "amount", "gas_limit", "max_fee", "nonce", "alg_id",
                                             "chain_id", "data", "valid_after", "valid_until")},
                         {"from": alice["address"], "to": bob["address"], "amount": "1500000000", "gas_limit": 21000,
                          "max_fee": 2, "nonce": 0, "alg_id": 4097, "chain_id": 1, "data": "", "valid_after": 0,
                          "valid_until": 0})
        self.assertEqual(tx["public_key"], alice["public_key_hex"])

        self.mine()
        status = self.ok("transaction_status", rpc_url=self.node.url, tx_hash=result["tx_hash"])
        self.assertEqual((status["status"], status["blockNumber"]), ("included", 1))
        self.assertEqual(self.balance(bob["address"]), 1500000000)
        self.assertEqual(self.balance(alice["address"]), 10 * SVQ - 1500000000 - 21000 * 2)
        self.assert_no_secret_in_replies()

    def test_amount_text_becomes_exact_base_units_and_nonces_follow_the_pool(self):
        alice, bob = self.create("Alice"), self.create("Bob")
        self.fund(alice["address"], 18446744073709551 + 20 * SVQ)
        cases = [("0.000000001", "1"), ("1.500000000", "1500000000"), ("1.5", "1500000000"), ("0", "0"),
                 ("12.345678901", "12345678901"), ("18446744.073709551", "18446744073709551")]
        for nonce, (text, base_units) in enumerate(cases):
            with self.subTest(text):
                tx = decode_raw(self.sent(alice, bob, text)["raw_transaction"])
                self.assertEqual((tx["amount"], tx["nonce"]), (base_units, nonce))
        self.mine()
        self.assertEqual(self.balance(bob["address"]), sum(int(b) for _, b in cases))

    def test_bad_amounts_are_refused_before_the_node_sees_them(self):
        alice, bob = self.create("Alice"), self.create("Bob")
        self.fund(alice["address"], 10 * SVQ)
        for amount in ["-1", "1.0000000001", "abc", "", "1e9", "1,5", " ", 1.5, 1, None, "18446744073.709551616"]:
            with self.subTest(amount=amount):
                error = self.send(alice, bob, amount)["error"]
                self.assertIn("amount", error["message"].lower())
        self.assertEqual(self.call("tx.listByAddress", alice["address"]), [])

    def test_request_fields_reach_the_signed_transaction(self):
        alice, bob = self.create("Alice"), self.create("Bob")
        self.fund(alice["address"], 10 * SVQ)
        result = self.sent(alice, bob, "2.000000000", nonce=0, valid_after=1, valid_until=50, data_hex="0xAB01",
                           gas_limit=21032, max_fee=3)
        tx = decode_raw(result["raw_transaction"])
        self.assertEqual((tx["nonce"], tx["valid_after"], tx["valid_until"], tx["data"], tx["gas_limit"], tx["max_fee"]),
                         (0, 1, 50, "ab01", 21032, 3))
        self.mine()
        self.assertEqual(self.call("tx.getStatus", result["tx_hash"])["status"], "included")

    def test_local_checks_name_the_problem(self):
        alice, bob = self.create("Alice"), self.create("Bob")
        stranger = {"address": alice["address"][:-1] + ("q" if alice["address"][-1] != "q" else "p")}
        other_store = self.dir / "other.json"
        other_store.write_text(self.store.read_text().replace(alice["address"], "x"))
        cases = [
            ("payload beyond the gas limit", dict(data_hex="ab01", gas_limit=21000), "gas"),
            ("payload not hex", dict(data_hex="0xzz", gas_limit=30000), "payload"),
            ("negative fee", dict(max_fee=-1), "fee"),
            ("gas limit as text", dict(gas_limit="21000"), "gas limit"),
            ("plain http to another host", dict(rpc_url="http://example.com/rpc"), "https"),
            ("no node address", dict(rpc_url=""), "node"),
            ("node not listening", dict(rpc_url=CLOSED_PORT_URL), "could not reach"),
        ]
        for name, fields, needle in cases:
            with self.subTest(name):
                self.assertIn(needle, self.send(alice, bob, **fields)["error"]["message"].lower())
        with self.subTest("recipient not an address"):
            self.assertIn("recipient", self.send(alice, {"address": "slvn1xyz"})["error"]["message"].lower())
        with self.subTest("sender not in the store"):
            message = self.send(alice, bob, wallet_file=str(other_store))["error"]["message"]
            self.assertIn("does not belong", message)
        with self.subTest("sender address malformed"):
            self.assertIn("sending address", self.send(stranger, bob)["error"]["message"].lower())

    def test_node_refusals_carry_the_nodes_reason(self):
        alice, bob = self.create("Alice"), self.create("Bob")
        self.fund(alice["address"], 2 * SVQ)
        self.sent(alice, bob, "0.100000000")
        self.mine()
        cases = [
            ("insufficient balance", dict(amount="5.000000000")),
            ("nonce too low", dict(nonce=0, amount="0.200000000")),
            ("fee below minimum gas price", dict(max_fee=0)),
            ("wrong chain id", dict(chain_id=7)),
            ("outside validity window", dict(valid_until=1)),
        ]
        for reason, fields in cases:
            with self.subTest(reason):
                fields.setdefault("amount", "0.100000000")
                error = self.send(alice, bob, **fields)["error"]
                self.assertIn(reason, error["message"])

    def test_omitted_fee_and_gas_come_from_the_node_and_the_payload(self):
        # The contract screen's raw write sends neither a gas limit nor, often, a maximum fee.
        alice = self.create("Alice")
        self.fund(alice["address"], 10 * SVQ)
        self.call("dev.setAnswerForm", {"gas_price": "hex", "gas_price_nest": "fees", "gas_price_key": "minGasPrice"})
        contract = self.call("contract.getInfo")["address"]
        data = json.dumps({"args": ["k", 1], "method": "set"}, separators=(",", ":")).encode().hex()
        reply = self.bridge("send_transaction", rpc_url=self.node.url, from_address=alice["address"],
                            to_address=contract, amount="0.000000000", chain_id=1, data_hex="0x" + data)
        self.assertTrue(reply["ok"], reply.get("error"))
        tx = decode_raw(reply["result"]["raw_transaction"])
        self.assertEqual((tx["gas_limit"], tx["max_fee"]), (21000 + 16 * len(data) // 2, 1))
        self.mine()
        self.assertEqual(self.call("contract.getStorage", contract, "k"), 1)


def nested(depth):
    """A JSON-RPC reply whose result is nested deeper than Python's reader goes."""
    return '{"jsonrpc":"2.0","id":1,"result":' + "[" * depth + "]" * depth + "}"


class UnansweredBroadcastTest(NodeHarness):
    """Once the transaction has gone out, only the node's refusal of it may turn the send into a failure."""

    def assert_unanswered(self, reply, taken):
        self.assertTrue(reply["ok"], reply.get("error"))
        result = reply["result"]
        self.assertEqual(result["wallet_record_status"], "broadcast_unanswered")
        self.assertIs(result["mempool_admitted"], False)
        raw = bytes.fromhex(result["raw_transaction"])
        self.assertEqual(result["tx_hash"], "0x" + hashlib.sha3_256(raw).hexdigest())
        self.assertTrue(result["broadcast_error"]["message"])
        self.assertNotIn("safe to try again", json.dumps(reply))
        # The hash and the signed bytes were announced before they went to the node.
        self.assertIn("solvane-bridge-stage: broadcasting %s %s\n" % (result["tx_hash"], result["raw_transaction"]),
                      self.replies[-1][2])
        status = self.call("tx.getStatus", result["tx_hash"])["status"]
        self.assertEqual(status, "pending" if taken else "not_found")

    def test_every_answer_but_a_refusal_gives_the_hash_to_watch(self):
        alice, bob = self.create("Alice"), self.create("Bob")
        self.fund(alice["address"], 10 * SVQ)
        self.extra_env = {"SOLVANE_BRIDGE_BROADCAST_TIMEOUT_MS": "800"}
        other_hash = '{"jsonrpc":"2.0","id":1,"result":{"tx_hash":"0x%s","status":"pending"}}' % ("ab" * 32)
        rows = [
            # fault on tx.sendRawTransaction, whether the node still takes the transaction
            ("answer after the bridge stopped waiting", {"kind": "late", "ms": 3000}, True),
            ("connection closed without an answer", {"kind": "close"}, False),
            ("gateway without an answer", {"kind": "http", "status": 504}, False),
            ("answer that is no JSON-RPC reply", {"kind": "non_object", "body": "<html>"}, False),
            ("request too large for a gateway", {"kind": "http", "status": 413}, False),
            # A gateway that passed the request on, then answered badly: the node has the transaction.
            ("taken, then an answer nested 200,000 deep", {"kind": "non_object", "body": nested(200000),
                                                           "after": True}, True),
            ("taken, then HTTP 500", {"kind": "http", "status": 500, "after": True}, True),
            ("taken, then HTTP 429", {"kind": "http", "status": 429, "after": True}, True),
            ("taken, then an answer naming another hash", {"kind": "non_object", "body": other_hash, "after": True},
             True),
            ("taken, then the node's internal error", {"kind": "rpc_error", "code": -32603, "message": "boom",
                                                       "after": True}, True),
            ("taken, then the connection closed", {"kind": "close", "after": True}, True),
            ("taken, then a result that is no object", {"kind": "non_object", "after": True,
                                                        "body": '{"jsonrpc":"2.0","id":1,"result":true}'}, True),
        ]
        for name, fault, taken in rows:
            with self.subTest(name):
                self.call("dev.injectFault", dict(fault, method="tx.sendRawTransaction"))
                self.assert_unanswered(self.send(alice, bob, "0.100000000"), taken)
        self.assert_no_secret_in_replies()

    def test_only_the_nodes_own_refusal_is_a_refusal(self):
        # The node takes each transfer, and a gateway in front of it answers the broadcast. An object body
        # without an "id" answers the broadcast's own request id.
        alice, bob = self.create("Alice"), self.create("Bob")
        self.fund(alice["address"], 10 * SVQ)
        refused = {"code": -32000, "message": "insufficient balance"}
        upstream = {"jsonrpc": "2.0", "id": None, "error": {"code": -32000, "message": "upstream timed out"}}
        rows = [
            ("HTTP 502 with a JSON body", 502, {"error": "Bad gateway"}),
            ("HTTP 504 with a JSON-RPC error", 504, upstream),
            ("HTTP 500 with a JSON-RPC error", 500, dict(upstream, id=2)),
            ("HTTP 500 with a refusal of this request", 500, {"jsonrpc": "2.0", "error": refused}),
            ("HTTP 202 with a refusal of this request", 202, {"jsonrpc": "2.0", "error": refused}),
            ("a result beside an error", 200, {"jsonrpc": "2.0", "result": {"status": "pending"}, "error": refused}),
            ("an error that is false", 200, {"jsonrpc": "2.0", "error": False}),
            ("an error that is 0", 200, {"jsonrpc": "2.0", "error": 0}),
            ("an error that is text", 200, {"jsonrpc": "2.0", "error": "insufficient balance"}),
            ("an error without a code", 200, {"jsonrpc": "2.0", "error": {"message": "insufficient balance"}}),
            ("a code written as text", 200, {"jsonrpc": "2.0", "error": dict(refused, code="-32000")}),
            ("a code that is not whole", 200, {"jsonrpc": "2.0", "error": dict(refused, code=-32000.5)}),
            ("an error for another request", 200, {"jsonrpc": "2.0", "id": 12345, "error": refused}),
            ("an error for no request", 200, {"jsonrpc": "2.0", "id": None, "error": refused}),
            ("an error for the id written as text", 200, {"jsonrpc": "2.0", "id": "2", "error": refused}),
            ("an error that is no JSON-RPC 2.0 reply", 200, {"error": refused}),
        ]
        for name, status, body in rows:
            with self.subTest(name):
                self.call("dev.injectFault", {"method": "tx.sendRawTransaction", "kind": "answer", "status": status,
                                              "body": body, "after": True})
                self.assert_unanswered(self.send(alice, bob, "0.100000000"), taken=True)
        with self.subTest("a clean refusal of a transfer the node holds"):
            self.call("dev.injectFault", dict(refused, method="tx.sendRawTransaction", kind="rpc_error", after=True))
            self.assert_unanswered(self.send(alice, bob, "0.100000000"), taken=True)
        with self.subTest("a clean refusal, and no answer to the question whether the node holds it"):
            self.call("dev.injectFault", dict(refused, method="tx.sendRawTransaction", kind="rpc_error"))
            self.call("dev.injectFault", {"method": "tx.getStatus", "kind": "http", "status": 503})
            self.assert_unanswered(self.send(alice, bob, "0.100000000"), taken=False)
        with self.subTest("a contract write"):
            contract = self.call("contract.getInfo")
            self.call("dev.injectFault", {"method": "tx.sendRawTransaction", "kind": "answer", "status": 502,
                                          "body": {"error": "Bad gateway"}, "after": True})
            reply = self.bridge("contract_write", rpc_url=self.node.url, from_address=alice["address"],
                                contract_address=contract["address"], abi=contract["abi"], method="set",
                                args=["colour", "blue"], max_fee=1)
            self.assert_unanswered(reply, taken=True)
        self.assert_no_secret_in_replies()

    def test_a_refusal_stays_a_failure_that_says_nothing_was_sent(self):
        alice, bob = self.create("Alice"), self.create("Bob")
        self.fund(alice["address"], 10 * SVQ)
        not_known = {"kind": "rpc_error", "code": -32601, "message": "Method not found"}
        status_methods = ("tx.getStatus", "tx.getTransactionStatus", "tx.getTransactionByHash")
        rows = [
            # fault, further faults, the status methods the bridge asks before it says "refused"
            ("refused by the node", {"kind": "rpc_error", "message": "insufficient balance"}, [],
             ["tx.getStatus"]),
            ("refused with an HTTP status", {"kind": "rpc_error", "code": -32602, "message": "invalid params"}, [],
             ["tx.getStatus"]),
            # A node that has no status method: the bridge asks the way the wallet's monitor does.
            ("refused by a node without tx.getStatus", {"kind": "rpc_error", "message": "insufficient balance"},
             [dict(not_known, method="tx.getStatus"), dict(not_known, method="tx.getTransactionStatus")],
             list(status_methods)),
        ]
        for name, fault, other_faults, asked in rows:
            with self.subTest(name):
                self.call("dev.injectFault", dict(fault, method="tx.sendRawTransaction"))
                for other in other_faults:
                    self.call("dev.injectFault", other)
                self.call("dev.callCounts", {"reset": True})
                error = self.fails("send_transaction", rpc_url=self.node.url, from_address=alice["address"],
                                   to_address=bob["address"], amount="0.100000000", gas_limit=21000, max_fee=1)
                self.assertIs(error.get("not_sent"), True)
                self.assertIn("The node refused the transaction: " + fault["message"], error["message"])
                counts = self.call("dev.callCounts")
                self.assertEqual([method for method in status_methods if counts.get(method)], asked)
        self.assertEqual(self.call("tx.listByAddress", alice["address"]), [])
        with self.subTest("failures before any node query carry no such word"):
            self.assertNotIn("not_sent", self.send(alice, bob, "abc")["error"])

    def test_an_interrupt_while_waiting_for_the_broadcast_still_answers_with_the_hash(self):
        alice, bob = self.create("Alice"), self.create("Bob")
        self.fund(alice["address"], 10 * SVQ)
        # The bridge's own bound on the broadcast far off: however slow the machine, it still reads when stopped.
        self.extra_env = {"SOLVANE_BRIDGE_BROADCAST_TIMEOUT_MS": "120000"}
        for name, signum in [("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM)]:
            with self.subTest(name):
                # Taken at once, answered a byte a second: the bridge is stopped while it reads.
                self.call("dev.injectFault", {"method": "tx.sendRawTransaction", "kind": "trickle", "ms": 1000})
                self.call("dev.callCounts", {"reset": True})
                reply, stderr = self.interrupted(alice, bob, signum)
                self.assertTrue(reply["ok"], reply.get("error"))
                self.assertEqual(reply["result"]["wallet_record_status"], "broadcast_unanswered")
                self.assertIn("broadcasting " + reply["result"]["tx_hash"], stderr)
                self.assertEqual(self.call("tx.getStatus", reply["result"]["tx_hash"])["status"], "pending")

    def interrupted(self, sender, recipient, signum):
        request = {"op": "send_transaction", "args": {
            "wallet_file": str(self.store), "rpc_url": self.node.url, "from_address": sender["address"],
            "to_address": recipient["address"], "amount": "0.100000000", "gas_limit": 21000, "max_fee": 1}}
        process = subprocess.Popen(self.bridge_command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.bridge_env(), cwd=str(self.dir))
        process.stdin.write(json.dumps(request).encode())
        process.stdin.close()
        process.stdin = None  # written and closed: communicate() must not flush it again
        # Stopped once the node has been handed the transaction: the devnet counts each call as it arrives.
        while self.call("dev.callCounts").get("tx.sendRawTransaction", 0) == 0:
            if process.poll() is not None:
                break
        process.send_signal(signum)
        out, err = process.communicate(timeout=120)
        return json.loads(out.decode("utf-8")), err.decode("utf-8", "replace")


class RequestDeadlineTest(NodeHarness):
    """The bridge answers a send inside its own budget, well before the wallet would kill it: before the
    broadcast by failing with "not broadcast", after it with the hash to watch."""

    def setUp(self):
        super().setUp()
        self.alice, self.bob = self.create("Alice"), self.create("Bob")
        self.fund(self.alice["address"], 10 * SVQ)

    def assert_not_broadcast(self, reply):
        self.assertFalse(reply["ok"], reply)
        self.assertIn("not broadcast", reply["error"]["message"])
        self.assertIn("safe to try again", reply["error"]["message"])
        self.assertEqual(self.call("tx.listByAddress", self.alice["address"]), [])

    def test_node_trickling_its_answer_before_the_broadcast_leaves_nothing_sent(self):
        # Every byte of the nonce answer comes inside any read time-out; the whole of it never in time.
        self.extra_env = {"SOLVANE_BRIDGE_REQUEST_BUDGET_MS": "3000", "SOLVANE_BRIDGE_BROADCAST_TIMEOUT_MS": "1000"}
        self.call("dev.injectFault", {"method": "state.getNonce", "kind": "trickle", "ms": 100})
        reply = self.send(self.alice, self.bob, "0.100000000")
        self.assert_not_broadcast(reply)
        self.assertIn("state.getNonce", reply["error"]["message"])
        self.assertNotIn("solvane-bridge-stage: broadcasting", self.replies[-1][2])
        self.assertIs(reply["error"].get("not_sent"), True)

    def test_too_little_time_left_after_signing_is_not_broadcast(self):
        # A SPHINCS+ signature takes seconds: past it, the broadcast's bound no longer fits in the budget.
        slow = self.create("Slow", algorithm="sphincs_shake_128s")
        self.fund(slow["address"], SVQ)
        self.extra_env = {"SOLVANE_BRIDGE_REQUEST_BUDGET_MS": "1500", "SOLVANE_BRIDGE_BROADCAST_TIMEOUT_MS": "1000"}
        reply = self.send(slow, self.bob, "0.100000000", nonce=0)
        self.assertFalse(reply["ok"], reply)
        self.assertIn("Too little time was left", reply["error"]["message"])
        self.assertIn("not broadcast", reply["error"]["message"])
        self.assertEqual(self.call("tx.listByAddress", slow["address"]), [])
        self.assertNotIn("solvane-bridge-stage: broadcasting", self.replies[-1][2])
        self.assertIs(reply["error"].get("not_sent"), True)

    def test_node_trickling_its_answer_to_the_broadcast_gives_the_hash_to_watch(self):
        self.extra_env = {"SOLVANE_BRIDGE_BROADCAST_TIMEOUT_MS": "1000"}
        self.call("dev.injectFault", {"method": "tx.sendRawTransaction", "kind": "trickle", "ms": 100})
        result = self.sent(self.alice, self.bob, "0.100000000")
        self.assertEqual(result["wallet_record_status"], "broadcast_unanswered")
        self.assertIn("in time", result["broadcast_error"]["message"])
        self.assertEqual(self.call("tx.getStatus", result["tx_hash"])["status"], "pending")
        self.assertIn("solvane-bridge-stage: broadcasting " + result["tx_hash"], self.replies[-1][2])
        self.assert_no_secret_in_replies()


class SphincsSendTest(NodeHarness):
    def test_a_sphincs_wallet_sends_a_transfer(self):
        alice = self.create("Slow", algorithm="sphincs_shake_128s")
        self.assertEqual((alice["algorithm_id"], alice["algorithm"]), (4098, "sphincs_shake_128s"))
        bob = self.create("Bob")
        self.fund(alice["address"], SVQ)
        result = self.sent(alice, bob, "0.250000000")
        self.mine()
        self.assertEqual(self.call("tx.getStatus", result["tx_hash"])["status"], "included")
        self.assertEqual(self.balance(bob["address"]), 250000000)
        self.assert_no_secret_in_replies()


@unittest.skipUnless(shutil.which("openssl"), "openssl is needed to make a test certificate")
class TlsTest(BridgeHarness):
    def test_certificates_are_verified(self):
        cert, key = self.dir / "node.pem", self.dir / "node.key"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(key),
                        "-out", str(cert)], check=True, capture_output=True, timeout=120)
        node = DevnetServer(tls_cert=str(cert), tls_key=str(key))
        node.start()
        self.addCleanup(node.stop)
        self.assertTrue(node.url.startswith("https://"))
        tx_hash = "0x" + "ab" * 32
        error = self.fails("transaction_status", rpc_url=node.url, tx_hash=tx_hash)
        self.assertIn("certificate", error["details"].lower())
        self.extra_env = {"SSL_CERT_FILE": str(cert)}
        self.assertEqual(self.ok("transaction_status", rpc_url=node.url, tx_hash=tx_hash)["tx_hash"], tx_hash)


if __name__ == "__main__":
    unittest.main()
