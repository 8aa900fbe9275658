"""Fault injection of the devnet node, seen at the HTTP level as the wallet's network layer sees it."""

import http.client
import json
import threading
import time
import unittest

from solvane_devnet.testing import DevnetCase


class FaultTest(DevnetCase):
    def setUp(self):
        self.start_node()

    def exchange(self, method, params=None):
        """Returns (status, reason, body) of one request on a fresh connection."""
        conn = http.client.HTTPConnection("127.0.0.1", self.node.port, timeout=30)
        try:
            body = json.dumps({"jsonrpc": "2.0", "id": 9, "method": method, "params": params or []})
            conn.request("POST", "/rpc", body=body, headers={"Content-Type": "application/json"})
            answer = conn.getresponse()
            return answer.status, answer.reason, answer.read()
        finally:
            conn.close()

    def inject(self, **fault):
        return self.call("dev.injectFault", fault)

    def assert_normal(self, method="chain.getHead"):
        status, _, body = self.exchange(method)
        self.assertEqual(status, 200)
        self.assertIn("result", json.loads(body))

    def test_http_statuses(self):
        rows = [
            ({"status": 500, "reason": "Internal Server Error"}, 500, "Internal Server Error"),
            ({"status": 503, "reason": "  Backend Down  "}, 503, "  Backend Down  "),
            ({"status": 503}, 503, "Service Unavailable"),
            ({"status": 429, "reason": ""}, 429, ""),
            ({"status": 404, "reason": ""}, 404, ""),
        ]
        for fault, status, reason in rows:
            with self.subTest(fault=fault):
                self.inject(method="chain.getChainId", kind="http", count=2, **fault)
                for _ in range(2):
                    got_status, got_reason, _ = self.exchange("chain.getChainId")
                    self.assertEqual((got_status, got_reason.strip()), (status, reason.strip()))
                self.assert_normal("chain.getChainId")

    def test_rpc_error_and_non_object_bodies(self):
        self.inject(method="state.getBalance", kind="rpc_error", code=-32005, message="limit exceeded")
        status, _, body = self.exchange("state.getBalance")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), {"jsonrpc": "2.0", "id": 9,
                                            "error": {"code": -32005, "message": "limit exceeded"}})
        for body_param, sent in (([1, 2], b"[1, 2]"), ("not json at all", b"not json at all"), (None, b"[]"),
                                 ("null", b"null")):
            with self.subTest(body=body_param):
                fault = {"method": "chain.getParams", "kind": "non_object"}
                if body_param is not None:
                    fault["body"] = body_param
                self.inject(**fault)
                self.assertEqual(self.exchange("chain.getParams")[::2], (200, sent))
        self.assert_normal("chain.getParams")

    def test_answer_of_any_status_and_body(self):
        # The exchange's request has id 9: an object body without an id answers that very request.
        rows = [
            ("gateway's own JSON", {"status": 502, "body": {"error": "Bad gateway"}}, 502,
             {"error": "Bad gateway", "id": 9}),
            ("JSON-RPC error for no id", {"status": 504, "body": {"jsonrpc": "2.0", "id": None, "error": {
                "code": -32000, "message": "upstream timed out"}}}, 504,
             {"jsonrpc": "2.0", "id": None, "error": {"code": -32000, "message": "upstream timed out"}}),
            ("result beside an error", {"body": {"jsonrpc": "2.0", "result": 1, "error": {"code": 1}}}, 200,
             {"jsonrpc": "2.0", "result": 1, "error": {"code": 1}, "id": 9}),
            ("another request's id", {"status": 200, "body": {"jsonrpc": "2.0", "id": 10, "error": False}}, 200,
             {"jsonrpc": "2.0", "id": 10, "error": False}),
            ("text as is", {"status": 500, "body": '{"id":9,"error":"x"} trailing'}, 500,
             b'{"id":9,"error":"x"} trailing'),
            ("a JSON value", {"status": 202, "body": [1, "two"]}, 202, [1, "two"]),
        ]
        for name, fault, status, body in rows:
            with self.subTest(name):
                self.inject(method="chain.getParams", kind="answer", **fault)
                got_status, _, got_body = self.exchange("chain.getParams")
                self.assertEqual(got_status, status)
                self.assertEqual(got_body if isinstance(body, bytes) else json.loads(got_body), body)
        self.assert_normal("chain.getParams")

    def test_answer_after_the_call_was_carried_out(self):
        fault = {"method": "dev.mine", "kind": "answer", "status": 502, "body": {"error": "Bad gateway"}}
        for after, height in ((False, 0), (True, 1)):
            with self.subTest(after=after):
                self.inject(after=after, **fault)
                self.assertEqual(self.exchange("dev.mine")[::2], (502, b'{"error":"Bad gateway","id":9}'))
                self.assertEqual(self.call("chain.getHead")["height"], height)

    def test_closed_connection(self):
        self.inject(method="tx.getStatus", kind="close")
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.exchange("tx.getStatus", ["0x" + "00" * 32])
        status, _, _ = self.exchange("tx.getStatus", ["0x" + "00" * 32])
        self.assertEqual(status, 200)

    def test_delay_holds_only_its_own_call(self):
        # Far longer than the test: only the release ends the delay.
        self.inject(method="chain.getHead", kind="delay", ms=600000)
        outcome = {}

        def slow():
            outcome["status"] = self.exchange("chain.getHead")[0]

        worker = threading.Thread(target=slow)
        worker.start()
        released, deadline = 0, time.monotonic() + 30
        while not released and time.monotonic() < deadline:
            self.assert_normal("sync.getStatus")
            self.assertTrue(worker.is_alive(), "the delayed call was answered before its release")
            released = self.call("dev.releaseDelays")
        self.assertEqual(released, 1)
        worker.join(30)
        self.assertEqual(outcome["status"], 200)
        self.assertEqual(self.call("dev.releaseDelays"), 0)

    def test_late_answer_comes_after_the_call_took_effect(self):
        # The client gives up before the answer; the node has carried the call out all the same.
        self.inject(method="dev.mine", kind="late", ms=2000)
        conn = http.client.HTTPConnection("127.0.0.1", self.node.port, timeout=0.5)
        try:
            conn.request("POST", "/rpc", body=json.dumps({"jsonrpc": "2.0", "id": 1, "method": "dev.mine",
                                                          "params": []}))
            with self.assertRaises(TimeoutError):
                conn.getresponse()
        finally:
            conn.close()
        self.assertEqual(self.call("chain.getHead")["height"], 1)
        self.assertEqual(self.call("dev.mine")["head"], 2)  # one call only

    def test_trickled_answer_beats_every_read_time_out(self):
        # Each byte comes well inside the client's time-out for one read, the whole answer far outside it;
        # the call has taken effect before the first byte.
        self.inject(method="dev.mine", kind="trickle", ms=20)
        conn = http.client.HTTPConnection("127.0.0.1", self.node.port, timeout=1)
        try:
            conn.request("POST", "/rpc", body=json.dumps({"jsonrpc": "2.0", "id": 1, "method": "dev.mine",
                                                          "params": []}))
            height, deadline = 0, time.monotonic() + 30
            while height != 1 and time.monotonic() < deadline:
                height = self.call("chain.getHead")["height"]
            self.assertEqual(height, 1)
            answer = conn.getresponse()
            self.assertEqual(json.loads(answer.read())["result"]["head"], 1)
        finally:
            conn.close()
        self.assert_normal("dev.mine")

    def test_wildcard_and_precedence(self):
        self.inject(method="*", kind="http", status=502, count=2)
        self.inject(method="node.ping", kind="rpc_error", message="ping fault")
        self.assertEqual(self.call("dev.mine")["head"], 1)  # controls are never hit by "*"
        _, _, body = self.exchange("node.ping")
        self.assertEqual(json.loads(body)["error"]["message"], "ping fault")
        self.assertEqual(self.exchange("sync.getStatus")[0], 502)
        self.assertEqual(self.exchange("no.suchMethod")[0], 502)
        self.assert_normal()
        self.assert_normal("node.ping")

    def test_clear_faults(self):
        self.inject(method="*", kind="close", count=5)
        self.call("dev.clearFaults")
        self.assert_normal()

    def test_call_counts(self):
        self.call("dev.callCounts", {"reset": True})
        self.inject(method="chain.getHead", kind="http", count=1)
        for method in ("chain.getHead", "chain.getHead", "tx.getStatus"):
            self.exchange(method, ["0x01"] if method == "tx.getStatus" else None)
        self.assertEqual(self.call("dev.callCounts"), {"chain.getHead": 2, "tx.getStatus": 1})
        self.assertEqual(self.call("dev.callCounts", {"reset": True}), {"chain.getHead": 2, "tx.getStatus": 1})
        self.assertEqual(self.call("dev.callCounts"), {})

    def test_bad_fault_requests(self):
        rows = [
            {"method": "chain.getHead", "kind": "explode"},
            {"kind": "http"},
            {"method": "", "kind": "http"},
            {"method": "chain.getHead", "kind": "http", "status": 200},
            {"method": "chain.getHead", "kind": "http", "reason": "two\r\nlines"},
            {"method": "chain.getHead", "kind": "http", "reason": "\u2603 snow"},
            {"method": "chain.getHead", "kind": "delay", "ms": -5},
            {"method": "chain.getHead", "kind": "late", "ms": 600001},
            {"method": "chain.getHead", "kind": "close", "count": 0},
            {"method": "chain.getHead", "kind": "non_object", "body": {"an": "object"}},
            {"method": "chain.getHead", "kind": "answer"},
            {"method": "chain.getHead", "kind": "answer", "body": "x", "status": 199},
            {"method": "chain.getHead", "kind": "answer", "body": "x", "status": 204},
            {"method": "chain.getHead", "kind": "answer", "body": "x", "status": 600},
            {"method": "chain.getHead", "kind": "delay", "after": True},
        ]
        for fault in rows:
            with self.subTest(fault=fault):
                self.assertEqual(self.refusal("dev.injectFault", fault).code, -32602)
        self.assert_normal()


if __name__ == "__main__":
    unittest.main()
