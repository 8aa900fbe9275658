"""Answer shapes of the devnet node's methods, its protocol errors and its answer-form controls."""

import http.client
import json
import re
import unittest

from solvane_devnet.testing import DevnetCase, account

HASH = re.compile(r"^0x[0-9a-f]{64}$")
START = 7_000_000_000


def post(node, body, path="/rpc", method="POST"):
    conn = http.client.HTTPConnection("127.0.0.1", node.port, timeout=10)
    try:
        conn.request(method, path, body=body, headers={"Content-Type": "application/json"})
        answer = conn.getresponse()
        return answer.status, answer.read()
    finally:
        conn.close()


class MethodShapesTest(DevnetCase):
    def setUp(self):
        self.addr = account(1).address
        self.start_node({"alloc": {self.addr: str(START)}})

    def test_wallet_methods(self):
        self.assertEqual(self.call("chain.getChainId"), 1)
        self.assertIs(self.call("sync.getStatus"), False)
        self.assertEqual(self.call("state.getBalance", self.addr, "latest"), str(START))
        self.assertEqual(self.call("state.getBalance", account(2).address, "latest"), "0")
        self.assertEqual(self.call("chain.getParams")["min_gas_price"], 1)
        head = self.call("chain.getHead")
        self.assertEqual(head["height"], 0)
        self.assertRegex(head["hash"], HASH)
        genesis = self.call("chain.getBlockByNumber", "0", False)
        self.assertEqual((genesis["hash"], genesis["height"], genesis["transactions"]), (head["hash"], 0, []))
        self.assertEqual(self.call("chain.getBlockByHash", head["hash"], False)["height"], 0)
        self.assertIsNone(self.call("chain.getBlockByNumber", "1", False))
        self.assertIsNone(self.call("chain.getBlockByHash", "0x" + "00" * 32, False))
        self.call("dev.mine", 2)
        head = self.call("chain.getHead")
        self.assertEqual(head["height"], 2)
        self.assertEqual(self.call("chain.getBlockByNumber", "2", False)["hash"], head["hash"])
        self.assertEqual(self.call("chain.getBlockByNumber", 2, False)["parentHash"],
                         self.call("chain.getBlockByNumber", "1", False)["hash"])

    def test_unknown_transaction(self):
        unknown = "0x" + "12" * 32
        for method in ("tx.getStatus", "tx.getTransactionStatus"):
            # an object, so the wallet's lookup stops at the first method
            self.assertEqual(self.call(method, unknown), {"hash": unknown, "status": "not_found", "blockHash": None,
                                                          "blockNumber": None, "confirmations": 0})
        self.assertIsNone(self.call("tx.getTransactionByHash", unknown))
        self.assertIsNone(self.call("tx.getTransactionReceipt", unknown))

    def test_other_client_methods(self):
        self.assertEqual(self.call("node.ping"), "pong")
        self.assertEqual(self.call("p2p.listPeers"), [])
        self.assertEqual(self.call("p2p.peerCount"), 0)
        self.assertEqual(self.call("state.getNonce", self.addr, "latest"), 0)
        self.assertEqual(self.call("state.getNonce", self.addr, "pending"), 0)

    def test_invalid_params(self):
        rows = [
            ("state.getBalance", ["slvn1xyz", "latest"]),
            ("state.getBalance", [self.addr, "earliest"]),
            ("state.getBalance", []),
            ("state.getNonce", [42]),
            ("chain.getBlockByNumber", ["abc", False]),
            ("chain.getBlockByNumber", ["-1", False]),
            ("chain.getHead", ["extra"]),
            ("tx.getStatus", []),
            ("tx.getStatus", [7]),
            ("chain.getChainId", {"named": 1}),
        ]
        for method, params in rows:
            with self.subTest(method=method, params=params):
                self.assertEqual(self.refusal(method, *params).code if isinstance(params, list)
                                 else self._raw_call(method, params)["error"]["code"], -32602)

    def _raw_call(self, method, params):
        status, body = post(self.node, json.dumps({"jsonrpc": "2.0", "id": 3, "method": method,
                                                   "params": params}).encode())
        self.assertEqual(status, 200)
        return json.loads(body)


class ProtocolTest(DevnetCase):
    def setUp(self):
        self.start_node()

    def test_envelope_errors(self):
        rows = [
            ("bad JSON", b'{"jsonrpc": "2.0", "method": ', -32700),
            ("not UTF-8", b"\xff\xfe", -32700),
            ("array", b'[{"jsonrpc":"2.0","id":1,"method":"node.ping"}]', -32600),
            ("no version", b'{"id":1,"method":"node.ping"}', -32600),
            ("method not text", b'{"jsonrpc":"2.0","id":1,"method":5}', -32600),
            ("unknown method", b'{"jsonrpc":"2.0","id":1,"method":"eth_chainId"}', -32601),
        ]
        for name, body, code in rows:
            with self.subTest(name):
                status, answer = post(self.node, body)
                self.assertEqual(status, 200)
                self.assertEqual(json.loads(answer)["error"]["code"], code)

    def test_answer_echoes_the_id(self):
        for req_id in (1, "abc", None):
            with self.subTest(req_id=req_id):
                _, body = post(self.node, json.dumps({"jsonrpc": "2.0", "id": req_id, "method": "node.ping"}).encode())
                self.assertEqual(json.loads(body), {"jsonrpc": "2.0", "id": req_id, "result": "pong"})

    def test_paths_and_verbs(self):
        self.assertEqual(post(self.node, b"{}", path="/")[0], 404)
        self.assertEqual(post(self.node, b"{}", path="/rpc/x")[0], 404)
        self.assertEqual(post(self.node, None, path="/rpc", method="GET")[0], 405)
        self.assertEqual(post(self.node, None, path="/", method="GET")[0], 404)

    def test_notification_gets_no_body(self):
        status, body = post(self.node, b'{"jsonrpc":"2.0","method":"dev.mine"}')
        self.assertEqual((status, body), (204, b""))
        self.assertEqual(self.call("chain.getHead")["height"], 1)

    def test_dev_controls_exist_only_in_dev_mode(self):
        self.start_node(dev=False)
        for method in ("dev.mine", "dev.fund", "dev.injectFault", "dev.setChainIdAnswer"):
            with self.subTest(method):
                self.assertEqual(self.refusal(method, {}).code, -32601)
        self.assertEqual(self.call("chain.getHead")["height"], 0)


class AnswerFormsTest(DevnetCase):
    def setUp(self):
        self.addr = account(1).address
        self.start_node({"min_gas_price": 1000, "alloc": {self.addr: "500"}})

    def test_balance_forms(self):
        for form, expected in (("number", 500), ("decimal", "500"), ("hex", "0x1f4"), ("hex_upper", "0X1F4")):
            with self.subTest(form):
                self.call("dev.setAnswerForm", {"balance": form})
                self.assertEqual(self.call("state.getBalance", self.addr, "latest"), expected)

    def test_gas_price_forms(self):
        rows = [
            ({"gas_price": "hex"}, None, "min_gas_price", "0x3e8"),
            ({"gas_price": "hex_upper"}, None, "min_gas_price", "0X3E8"),
            ({"gas_price": "decimal", "gas_price_key": "minGasPrice"}, None, "minGasPrice", "1000"),
            ({"gas_price": "number", "gas_price_nest": "fees"}, "fees", "minGasPrice", 1000),
            ({"gas_price_nest": "block", "gas_price_key": "min_gas_price"}, "block", "min_gas_price", 1000),
            ({"gas_price_nest": "mempool"}, "mempool", "min_gas_price", 1000),
            ({"gas_price_nest": None}, None, "min_gas_price", 1000),
        ]
        for form, nest, key, expected in rows:
            with self.subTest(form=form):
                self.call("dev.setAnswerForm", form)
                params = self.call("chain.getParams")
                holder = params if nest is None else params[nest]
                self.assertEqual(holder[key], expected)
                for other in ("fees", "block", "mempool"):
                    if other != nest:
                        self.assertNotIn(other, params)
                if nest is not None:
                    self.assertNotIn("min_gas_price", params)
                    self.assertNotIn("minGasPrice", params)

    def test_bad_form_is_refused_and_changes_nothing(self):
        for form in ({"balance": "octal"}, {"gas_price_nest": "gas"}, {"gas_price_key": "price"}, {"colour": 1}):
            with self.subTest(form=form):
                self.assertEqual(self.refusal("dev.setAnswerForm", form).code, -32602)
        self.assertEqual(self.call("state.getBalance", self.addr, "latest"), "500")

    def test_chain_id_answers(self):
        for value in (1, "1", "0x1", " 0X01 ", 2, "0x2", -1, "abc", "", None, True, [1], {"chain_id": 1}):
            with self.subTest(value=value):
                self.call("dev.setChainIdAnswer", {"value": value})
                self.assertEqual(self.call("chain.getChainId"), value)
        self.call("dev.setChainIdAnswer", {})
        self.assertEqual(self.call("chain.getChainId"), 1)

    def test_syncing_answers(self):
        for value in (True, {}, {"current": 5, "highest": 9}, None, 0, False):
            with self.subTest(value=value):
                self.call("dev.setSyncing", {"value": value})
                self.assertEqual(self.call("sync.getStatus"), value)

    def test_positional_control_parameters(self):
        self.call("dev.setSyncing", True)
        self.assertIs(self.call("sync.getStatus"), True)
        self.call("dev.fund", account(2).address, 42)
        self.assertEqual(self.call("state.getBalance", account(2).address, "latest"), "42")
        self.assertEqual(self.call("dev.mine", 3)["head"], 3)


if __name__ == "__main__":
    unittest.main()
