"""History, transaction lookups and contract calls through the wallet bridge, against a devnet node."""

import datetime
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_bridge_send import CLOSED_PORT_URL, SVQ, NodeHarness, decode_raw  # noqa: E402
from test_bridge_store import PYTHON, REPO  # noqa: E402

from solvane_devnet.testing import account, raw_of  # noqa: E402


class HistoryTest(NodeHarness):
    def setUp(self):
        super().setUp()
        self.alice, self.bob = self.create("Alice"), self.create("Bob")
        carol = account(3)
        self.carol = carol.address
        self.fund(carol.address, 10 * SVQ)
        signed = carol.sign(carol.transaction(self.alice["address"], 3 * SVQ, 0))
        self.incoming = self.call("tx.sendRawTransaction", raw_of(signed))["tx_hash"]
        self.mine()
        self.to_self = self.sent(self.alice, self.bob, "1.000000000")["tx_hash"]
        self.mine()
        self.pending = self.sent(self.alice, {"address": self.carol}, "0.500000000")["tx_hash"]
        self.dropped = self.sent(self.alice, {"address": self.carol}, "0.250000000")["tx_hash"]
        self.call("dev.evict", {"hash": self.dropped})

    def history(self, **request):
        request.setdefault("direction", "all")
        request.setdefault("status", "all")
        request.setdefault("search", "")
        return self.ok("fetch_history", rpc_url=self.node.url, **request)["items"]

    def test_items_carry_what_the_history_screen_shows(self):
        items = self.history()
        self.assertEqual([i["hash"] for i in items], [self.dropped, self.pending, self.to_self, self.incoming])
        by_hash = {i["hash"]: i for i in items}
        expected = {
            self.incoming: ("incoming", "3.000000000", "0.000021000", "CONFIRMED", 1, self.carol),
            self.to_self: ("self", "1.000000000", "0.000021000", "CONFIRMED", 2, self.bob["address"]),
            self.pending: ("outgoing", "0.500000000", "0.000021000", "MEMPOOL", None, self.carol),
            self.dropped: ("outgoing", "0.250000000", "0.000000000", "DROPPED", None, self.carol),
        }
        for tx_hash, fields in expected.items():
            item = by_hash[tx_hash]
            self.assertEqual((item["direction"], item["amount"], item["fee"], item["status"], item["block_height"],
                              item["counterparty"]), fields)
            self.assertRegex(item["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assert_no_secret_in_replies()

    def test_an_included_transfer_turns_final_at_the_monitors_depth(self):
        # The incoming transfer sits one block below the one to self: at head 10 only it has 10 confirmations.
        self.mine(8)
        by_hash = {i["hash"]: i for i in self.history()}
        self.assertEqual((by_hash[self.incoming]["status"], by_hash[self.incoming]["confirmations"]), ("FINAL", 10))
        self.assertEqual((by_hash[self.to_self]["status"], by_hash[self.to_self]["confirmations"]), ("CONFIRMED", 9))
        self.assertEqual(by_hash[self.pending]["status"], "CONFIRMED")
        # A filter word selects the rows that carry it.
        self.assertEqual({i["hash"] for i in self.history(status="CONFIRMED")}, {self.to_self, self.pending})
        self.assertEqual({i["hash"] for i in self.history(status="FINAL")}, {self.incoming})

    def test_filters_as_the_screen_sends_them(self):
        today = datetime.datetime.now(datetime.timezone.utc).date()
        day = lambda d, t: "%sT%sZ" % (d.isoformat(), t)  # noqa: E731
        everything = {self.incoming, self.to_self, self.pending, self.dropped}
        cases = [
            ({"direction": "incoming"}, {self.incoming}),
            ({"direction": "outgoing"}, {self.pending, self.dropped}),
            ({"direction": "self"}, {self.to_self}),
            ({"status": "pending"}, {self.pending}),
            ({"status": "broadcast"}, {self.pending}),
            ({"status": "mempool_accepted"}, {self.pending}),
            ({"status": "confirmed"}, {self.incoming, self.to_self}),
            ({"status": "SUCCESS"}, {self.incoming, self.to_self}),
            ({"status": "FAILED"}, set()),
            ({"status": "DROPPED"}, {self.dropped}),
            ({"search": self.incoming[2:20].upper()}, {self.incoming}),
            ({"search": self.carol}, {self.incoming, self.pending, self.dropped}),
            ({"search": "  "}, everything),
            ({"start_time": day(today - datetime.timedelta(days=1), "00:00:00"),
              "end_time": day(today + datetime.timedelta(days=1), "23:59:59")}, everything),
            ({"start_time": "2000-01-01T00:00:00Z", "end_time": "2000-01-01T23:59:59Z"}, set()),
            ({"wallet_id": self.bob["wallet_id"]}, {self.to_self}),
            ({"wallet_id": self.alice["wallet_id"], "direction": "outgoing"}, {self.to_self, self.pending, self.dropped}),
        ]
        for request, expected in cases:
            with self.subTest(**request):
                self.assertEqual({i["hash"] for i in self.history(**request)}, expected)
        (seen_by_bob,) = self.history(wallet_id=self.bob["wallet_id"])
        self.assertEqual((seen_by_bob["direction"], seen_by_bob["counterparty"]), ("incoming", self.alice["address"]))

    def test_bad_filters_are_refused(self):
        cases = [{"direction": "sideways"}, {"status": "lost"}, {"start_time": "yesterday"}, {"end_time": 5},
                 {"wallet_id": "nope"}]
        for request in cases:
            with self.subTest(**request):
                args = dict({"direction": "all", "status": "all", "search": ""}, **request)
                self.fails("fetch_history", rpc_url=self.node.url, **args)

    def test_details_and_status_of_one_transaction(self):
        details = self.ok("transaction_details", rpc_url=self.node.url, tx_hash=self.incoming)
        self.assertEqual((details["tx_hash"], details["from"], details["amount"], details["status"]),
                         (self.incoming, self.carol, "3000000000", "included"))
        status = self.ok("transaction_status", rpc_url=self.node.url, tx_hash=self.dropped.upper().replace("0X", "0x"))
        self.assertEqual((status["status"], status["tx_hash"]), ("dropped", self.dropped))
        unknown = "0x" + "12" * 32
        self.assertIn(unknown, self.fails("transaction_details", rpc_url=self.node.url, tx_hash=unknown)["message"])
        for bad in ("xyz", "0x12", "", 7):
            with self.subTest(tx_hash=bad):
                self.fails("transaction_details", rpc_url=self.node.url, tx_hash=bad)

    def test_node_failures_become_failure_replies(self):
        self.assertIn("could not reach", self.fails("fetch_history", rpc_url=CLOSED_PORT_URL, direction="all",
                                                     status="all", search="")["message"].lower())
        self.call("dev.injectFault", {"method": "tx.listByAddress", "kind": "http", "status": 503})
        self.assertIn("503", self.fails("fetch_history", rpc_url=self.node.url, direction="all", status="all",
                                        search="")["message"])
        self.call("dev.injectFault", {"method": "tx.getTransactionByHash", "kind": "non_object", "body": "<html>"})
        self.fails("transaction_details", rpc_url=self.node.url, tx_hash=self.incoming)

    def test_an_empty_store_has_no_history_and_needs_no_node(self):
        empty = self.dir / "empty.json"
        empty.write_text(json.dumps({"version": 2, "wallets": []}))
        self.assertEqual(self.ok("fetch_history", wallet_file=str(empty), rpc_url=CLOSED_PORT_URL, direction="all",
                                 status="all", search=""), {"items": []})


class HistoryStatusFilterTest(NodeHarness):
    """One row of each status the history shows, and the filter words that select them."""

    def setUp(self):
        super().setUp()
        self.alice, self.bob = self.create("Alice"), self.create("Bob")
        carol = account(3)
        self.carol = carol.address
        self.fund(carol.address, 10 * SVQ)
        self.final = self.call("tx.sendRawTransaction", raw_of(carol.sign(
            carol.transaction(self.alice["address"], 3 * SVQ, 0))))["tx_hash"]
        self.mine()
        # A contract call the contract cannot run is included, fee charged, with the status "failed".
        contract = self.call("contract.getInfo")["address"]
        data = json.dumps({"method": "no_such_method", "args": []}).encode().hex()
        self.failed = self.sent(self.alice, {"address": contract}, "0.000000000", data_hex=data,
                                gas_limit=21000 + 16 * len(data) // 2)["tx_hash"]
        self.mine(8)
        self.confirmed = self.sent(self.alice, self.bob, "1.000000000")["tx_hash"]
        self.mine()
        self.mempool = self.sent(self.alice, {"address": self.carol}, "0.500000000")["tx_hash"]
        self.dropped = self.sent(self.alice, {"address": self.carol}, "0.250000000")["tx_hash"]
        self.call("dev.evict", {"hash": self.dropped})

    def history(self, status):
        return self.ok("fetch_history", rpc_url=self.node.url, direction="all", status=status, search="")["items"]

    def test_each_word_selects_the_rows_that_carry_it(self):
        rows = {i["hash"]: i["status"] for i in self.history("all")}
        self.assertEqual(rows, {self.final: "FINAL", self.failed: "FAILED", self.confirmed: "CONFIRMED",
                                self.mempool: "MEMPOOL", self.dropped: "DROPPED"})
        cases = [
            ("MEMPOOL", {self.mempool}),
            ("CONFIRMED", {self.confirmed}),
            ("FINAL", {self.final}),
            ("DROPPED", {self.dropped}),
            ("FAILED", {self.failed}),
            ("confirmed", {self.confirmed}),
            ("pending", {self.mempool}),
            ("broadcast", {self.mempool}),
            ("mempool_accepted", {self.mempool}),
            ("SUCCESS", {self.confirmed, self.final}),
            ("included", {self.confirmed, self.final}),
        ]
        for status, expected in cases:
            with self.subTest(status=status):
                selected = self.history(status)
                self.assertEqual({i["hash"] for i in selected}, expected)


class ContractTest(NodeHarness):
    def setUp(self):
        super().setUp()
        info = self.call("contract.getInfo")
        self.contract, self.abi = info["address"], info["abi"]
        self.alice = self.create("Alice")
        self.fund(self.alice["address"], 10 * SVQ)

    def preview(self, method, args, **extra):
        return self.bridge("preview_contract_call", wallet_file="", contract_address=self.contract, abi=self.abi,
                           method=method, args=args, **extra)

    def test_preview_encodes_the_call_locally(self):
        expected = "0x" + json.dumps({"args": ["k", {"n": 1}], "method": "set"}, sort_keys=True,
                                     separators=(",", ":")).encode().hex()
        for args in (["k", {"n": 1}], {"value": {"n": 1}, "key": "k"}):
            with self.subTest(args=args):
                reply = self.preview("set", args, rpc_url=CLOSED_PORT_URL)
                self.assertTrue(reply["ok"], reply.get("error"))
                self.assertEqual(reply["result"]["payload"], expected)
        self.assertEqual(self.preview("keys", [])["result"]["payload"],
                         "0x" + b'{"args":[],"method":"keys"}'.hex())

    def test_preview_refuses_calls_that_do_not_fit_the_abi(self):
        cases = [("nope", []), ("get", []), ("get", ["a", "b"]), ("set", {"key": "k"}), ("set", {"key": "k", "value": 1,
                 "extra": 2}), ("get", 5), ("ValueSet", ["k", 1, "x"]), ("", [])]
        for method, args in cases:
            with self.subTest(method=method, args=args):
                self.assertFalse(self.preview(method, args)["ok"])
        self.assertFalse(self.bridge("preview_contract_call", abi={"abi": []}, method="get", args=["k"])["ok"])

    def test_preview_loads_no_crypto_or_network_code(self):
        request = {"op": "preview_contract_call", "args": {"contract_address": self.contract, "abi": self.abi,
                                                            "method": "get", "args": ["k"]}}
        env = dict(os.environ, PYTHONPATH="%s:%s" % (REPO / "python", REPO / "sdk" / "python"), PYTHONSAFEPATH="1")
        done = subprocess.run([str(PYTHON), "-X", "importtime", "-m", "solvane.qt_wallet_bridge"],
                              input=json.dumps(request).encode(), capture_output=True, env=env, timeout=60)
        self.assertTrue(json.loads(done.stdout)["ok"])
        imported = {line.split("|")[-1].strip() for line in done.stderr.decode().splitlines()}
        for heavy in ("pq.mldsa", "pq.slhdsa", "pq.signatures", "urllib.request", "ssl"):
            self.assertNotIn(heavy, imported)

    def test_write_then_read_back(self):
        reply = self.ok("contract_write", rpc_url=self.node.url, from_address=self.alice["address"],
                        contract_address=self.contract, chain_id=1, abi=self.abi, method="set",
                        args={"key": "colour", "value": {"hue": 200}}, max_fee=2)
        self.assertIs(reply["mempool_admitted"], True)
        tx = decode_raw(reply["raw_transaction"])
        payload = self.preview("set", ["colour", {"hue": 200}])["result"]["payload"]
        self.assertEqual((tx["to"], tx["amount"], tx["data"], tx["max_fee"]), (self.contract, "0", payload[2:], 2))
        self.assertEqual(tx["gas_limit"], 21000 + 16 * len(tx["data"]) // 2)
        self.mine()
        self.assertEqual(self.call("tx.getStatus", reply["tx_hash"])["status"], "included")

        read = self.ok("contract_read", rpc_url=self.node.url, chain_id=1, contract_address=self.contract,
                       abi=self.abi, method="get", args=["colour"], sender=self.alice["address"])
        self.assertEqual(read["result"], {"hue": 200})
        keys = self.ok("contract_read", rpc_url=self.node.url, contract_address=self.contract, abi=self.abi,
                       method="keys", args=[], sender="")
        self.assertEqual(keys["result"], ["colour"])
        raw_payload = self.preview("get", ["colour"])["result"]["payload"]
        raw = self.ok("raw_contract_read", rpc_url=self.node.url, contract_address=self.contract,
                      data_hex=raw_payload.upper().replace("0X", "0x"), sender=self.alice["address"])
        self.assertEqual(raw["result"], {"hue": 200})
        self.assert_no_secret_in_replies()

    def test_failures_carry_the_reason(self):
        cases = [
            ("contract_read", dict(method="set", args=["k", 1]), "send it as a transaction"),
            ("contract_read", dict(method="get", args=["k"], contract_address=self.alice["address"]), "no contract"),
            ("contract_read", dict(method="get", args=["k"], contract_address="slvn1bad"), "contract address"),
            ("raw_contract_read", dict(data_hex="0xnothex"), "payload"),
            ("raw_contract_read", dict(data_hex=""), "payload"),
            ("raw_contract_read", dict(data_hex="00"), "call data"),
            ("contract_write", dict(method="get", args=["k"], from_address=self.contract), "does not belong"),
            ("contract_write", dict(method="set", args=["k", 1], from_address=self.alice["address"], max_fee=0),
             "fee below minimum gas price"),
        ]
        for op, fields, needle in cases:
            with self.subTest(op=op, **{k: str(v) for k, v in fields.items()}):
                request = dict(rpc_url=self.node.url, contract_address=self.contract, abi=self.abi, chain_id=1,
                               sender="")
                request.update(fields)
                self.assertIn(needle, self.fails(op, **request)["message"].lower())


if __name__ == "__main__":
    unittest.main()
