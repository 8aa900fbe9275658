"""Chain behaviour of the devnet node: admission, mining, reorganisations, eviction, the contract."""

import json
import threading
import unittest

from solvane_devnet import encode_call, intrinsic_gas
from solvane_devnet.testing import DevnetCase, account, hash_of, raw_of

START = 1_000_000_000


def alice():
    return account(1)


def bob():
    return account(2)


def carol():
    return account(3)


class CanonicalLedgerMixin:
    def assert_state_matches_canonical_chain(self, genesis, addresses):
        """Balances and nonces must equal a fold over the blocks the node calls canonical."""
        expected = {a: genesis.get(a, 0) for a in addresses}
        nonces = {a: 0 for a in addresses}
        head = self.call("chain.getHead")["height"]
        parent = None
        for height in range(head + 1):
            blk = self.call("chain.getBlockByNumber", str(height), True)
            if parent is not None:
                self.assertEqual(blk["parentHash"], parent)
            parent = blk["hash"]
            for rec in blk["transactions"]:
                self.assertEqual(rec["blockNumber"], height)
                self.assertEqual(rec["blockHash"], blk["hash"])
                sender = rec["from"]
                if sender in expected:
                    expected[sender] -= int(rec["fee"])
                    nonces[sender] += 1
                if rec["status"] == "included":
                    if sender in expected:
                        expected[sender] -= int(rec["amount"])
                    if rec["to"] in expected:
                        expected[rec["to"]] += int(rec["amount"])
        for addr in addresses:
            self.assertEqual(self.call("state.getBalance", addr, "latest"), str(expected[addr]), addr)
            self.assertEqual(self.call("state.getNonce", addr, "latest"), nonces[addr], addr)


class AdmissionTest(DevnetCase):
    def setUp(self):
        # alice: nonce 0 mined in block 1, nonce 1 pending; head 3, so the next block is 4
        self.start_node({"chain_id": 1, "min_gas_price": 2, "alloc": {alice().address: str(START)}})
        self.send(alice(), bob().address, 100, 0, max_fee=2)
        self.call("dev.mine", 3)
        self.pending_tx = alice().sign(alice().transaction(bob().address, 200, 1, max_fee=2))
        self.call("tx.sendRawTransaction", raw_of(self.pending_tx))

    def signed_raw(self, nonce=2, amount=1, sign_with=None, **fields):
        fields.setdefault("max_fee", 2)
        tx = alice().transaction(bob().address, amount, nonce, **fields)
        return raw_of((sign_with or alice()).sign(tx) if sign_with else alice().sign(tx))

    def test_refusals(self):
        spendable = START - 100 - 2 * 21000 - (200 + 2 * 21000)
        forged = alice().sign(alice().transaction(bob().address, 1, 2, max_fee=2))
        forged["signature"] = ("00" if forged["signature"][:2] != "00" else "01") + forged["signature"][2:]
        other_key = alice().transaction(bob().address, 1, 2, max_fee=2)
        other_key["public_key"] = bob().public_key.hex()
        spaced = json.dumps(alice().sign(alice().transaction(bob().address, 1, 2, max_fee=2)), sort_keys=True)
        extra = dict(alice().sign(alice().transaction(bob().address, 1, 2, max_fee=2)), memo="x")
        missing = alice().sign(alice().transaction(bob().address, 1, 2, max_fee=2))
        del missing["valid_until"]
        rows = [
            ("bad signature", raw_of(forged), "invalid signature"),
            ("signed by another key", raw_of(dict(alice().transaction(bob().address, 1, 2, max_fee=2),
                                                  signature=bob().sign(alice().transaction(
                                                      bob().address, 1, 2, max_fee=2))["signature"])),
             "invalid signature"),
            ("public key of another account", raw_of(bob().sign(other_key)), "sender address does not match"),
            ("wrong chain id", self.signed_raw(chain_id=2), "wrong chain id"),
            ("nonce too low", self.signed_raw(nonce=0), "nonce too low"),
            ("nonce of a pending transaction", self.signed_raw(nonce=1), "nonce already used"),
            ("nonce gap", self.signed_raw(nonce=3), "nonce too high"),
            ("same transaction again", raw_of(self.pending_tx), "transaction already known"),
            ("insufficient balance, pending spend counted", self.signed_raw(amount=spendable - 2 * 21000 + 1),
             "insufficient balance"),
            ("fee below minimum", self.signed_raw(max_fee=1), "fee below minimum gas price"),
            ("gas limit below a transfer", self.signed_raw(gas_limit=20999), "gas limit too low"),
            ("window already passed", self.signed_raw(valid_until=3), "outside validity window"),
            ("window empty", self.signed_raw(valid_after=9, valid_until=8), "outside validity window"),
            ("not hex", "zz" * 10, "malformed transaction"),
            ("upper-case hex", self.signed_raw().upper(), "malformed transaction"),
            ("hex of no JSON", b"hello".hex(), "malformed transaction"),
            ("JSON array", b"[1,2]".hex(), "malformed transaction"),
            ("missing member", raw_of(missing), "malformed transaction: missing valid_until"),
            ("unknown member", raw_of(extra), "malformed transaction: unexpected memo"),
            ("not canonical JSON", spaced.encode().hex(), "malformed transaction: not in canonical"),
            ("fractional amount", self.signed_raw(amount="1.5"), "malformed transaction"),
            ("empty", "", "malformed transaction"),
        ]
        for name, raw, message in rows:
            with self.subTest(name):
                failure = self.refusal("tx.sendRawTransaction", raw)
                self.assertEqual(failure.code, -32000)
                self.assertTrue(failure.message.startswith(message), failure.message)
        # nothing refused left a trace
        self.assertEqual(self.call("state.getNonce", alice().address, "pending"), 2)
        self.assertEqual(len(self.call("tx.listByAddress", alice().address)), 2)

    def test_spend_up_to_the_limit_and_window_edge_are_admitted(self):
        spendable = START - 100 - 2 * 21000 - (200 + 2 * 21000)
        tx_hash = self.call("tx.sendRawTransaction", self.signed_raw(amount=spendable - 2 * 21000,
                                                                     valid_until=4))["tx_hash"]
        self.assertEqual(self.call("tx.getStatus", tx_hash)["status"], "pending")
        self.call("dev.mine")
        self.assertEqual(self.call("state.getBalance", alice().address, "latest"), "0")

    def test_raw_transaction_with_0x_prefix(self):
        answer = self.call("tx.sendRawTransaction", "0x" + self.signed_raw())
        self.assertEqual(answer, {"tx_hash": answer["tx_hash"], "status": "pending", "mempool_admitted": True})

    def test_recipient_must_be_an_address(self):
        tx = alice().transaction("slvn1notanaddress", 1, 2, max_fee=2)
        failure = self.refusal("tx.sendRawTransaction", raw_of(alice().sign(tx)))
        self.assertEqual(failure.message, "invalid recipient address")


class MiningTest(DevnetCase, CanonicalLedgerMixin):
    def setUp(self):
        self.genesis = {alice().address: START}
        self.start_node({"alloc": {alice().address: str(START)}})

    def test_pending_then_included_with_growing_confirmations(self):
        tx_hash = self.send(alice(), bob().address, 5000, 0, gas_limit=50000, max_fee=3)
        status = self.call("tx.getStatus", tx_hash)
        self.assertEqual(status, {"hash": tx_hash, "status": "pending", "blockHash": None, "blockNumber": None,
                                  "confirmations": 0})
        rec = self.call("tx.getTransactionByHash", tx_hash)
        self.assertEqual((rec["status"], rec["fee"], rec["blockNumber"]), ("pending", "150000", None))
        self.assertRegex(rec["timestamp"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertIsNone(self.call("tx.getTransactionReceipt", tx_hash))
        self.assertEqual(self.call("state.getNonce", alice().address, "pending"), 1)
        self.assertEqual(self.call("state.getNonce", alice().address, "latest"), 0)

        self.call("dev.mine", 1)
        block1 = self.call("chain.getBlockByNumber", "1", False)
        self.assertEqual(block1["transactions"], [tx_hash])
        for method in ("tx.getStatus", "tx.getTransactionStatus"):
            self.assertEqual(self.call(method, tx_hash), {"hash": tx_hash, "status": "included",
                                                          "blockHash": block1["hash"], "blockNumber": 1,
                                                          "confirmations": 1})
        self.call("dev.mine", 4)
        self.assertEqual(self.call("tx.getStatus", tx_hash)["confirmations"], 5)
        rec = self.call("tx.getTransactionByHash", tx_hash)
        self.assertEqual((rec["fee"], rec["gas_used"], rec["confirmations"]), ("63000", 21000, 5))
        receipt = self.call("tx.getTransactionReceipt", tx_hash)
        self.assertEqual((receipt["status"], receipt["fee"], receipt["blockNumber"]), ("included", "63000", 1))
        self.assertEqual(self.call("state.getBalance", bob().address, "latest"), "5000")
        self.assert_state_matches_canonical_chain(self.genesis, [alice().address, bob().address])

    def test_several_transactions_of_one_sender_in_one_block(self):
        hashes = [self.send(alice(), bob().address, 10 + n, n) for n in range(3)]
        self.call("dev.mine")
        self.assertEqual(self.call("chain.getBlockByNumber", "1", False)["transactions"], hashes)
        self.assertEqual(self.call("state.getNonce", alice().address, "latest"), 3)
        self.assert_state_matches_canonical_chain(self.genesis, [alice().address, bob().address])

    def test_validity_window_waits_and_expires(self):
        waiting = self.send(alice(), bob().address, 1, 0, valid_after=3)
        expiring = self.send(alice(), bob().address, 1, 1, valid_until=2)
        self.call("dev.mine", 2)
        self.assertEqual(self.call("tx.getStatus", waiting)["status"], "pending")
        self.assertEqual(self.call("tx.getStatus", expiring)["status"], "pending")
        self.call("dev.mine")
        self.assertEqual(self.call("tx.getStatus", waiting)["blockNumber"], 3)
        status = self.call("tx.getStatus", expiring)
        self.assertEqual((status["status"], status["reason"]), ("dropped", "validity window expired"))
        self.assertEqual(self.call("state.getNonce", alice().address, "pending"), 1)

    def test_blocks_are_mined_on_the_interval(self):
        self.start_node(block_interval=0.05)
        pause = threading.Event()
        for _ in range(400):
            if self.call("chain.getHead")["height"] >= 3:
                break
            pause.wait(0.05)
        self.assertGreaterEqual(self.call("chain.getHead")["height"], 3)


class ReorganisationTest(DevnetCase, CanonicalLedgerMixin):
    def setUp(self):
        # tx1 in block 1, tx2 in block 4, head 5
        self.genesis = {alice().address: START}
        self.start_node({"alloc": {alice().address: str(START)}})
        self.tx1 = self.send(alice(), bob().address, 100, 0)
        self.call("dev.mine", 3)
        self.tx2 = self.send(alice(), bob().address, 200, 1)
        self.call("dev.mine", 2)
        self.old = [self.call("chain.getBlockByNumber", str(h), False)["hash"] for h in range(6)]

    def hashes(self):
        head = self.call("chain.getHead")["height"]
        return [self.call("chain.getBlockByNumber", str(h), False)["hash"] for h in range(head + 1)]

    def check_state(self):
        self.assert_state_matches_canonical_chain(self.genesis, [alice().address, bob().address])

    def test_modes(self):
        rows = [
            # mode, shift, new head, tx2 status, tx2 height, bob's balance
            ("mempool", 0, 5, "pending", None, 100),
            ("drop", 0, 5, "dropped", None, 100),
            ("forget", 0, 5, "not_found", None, 100),
            ("reinclude", 0, 5, "included", 4, 300),
            ("reinclude", 2, 7, "included", 6, 300),
            ("mempool", -1, 4, "pending", None, 100),
        ]
        for mode, shift, head, status, height, bob_balance in rows:
            with self.subTest(mode=mode, shift=shift):
                self.setUp()
                answer = self.call("dev.reorg", {"depth": 2, "mode": mode, "shift": shift})
                self.assertEqual(answer["moved"], [self.tx2])
                hashes = self.hashes()
                self.assertEqual(len(hashes) - 1, head)
                self.assertEqual(hashes[:4], self.old[:4])
                self.assertTrue(set(hashes[4:]).isdisjoint(self.old), "replaced blocks need new hashes")
                st = self.call("tx.getStatus", self.tx2)
                self.assertEqual((st["status"], st["blockNumber"]), (status, height))
                if height is not None:
                    self.assertEqual(st["blockHash"], hashes[height])
                    self.assertEqual(st["confirmations"], head - height + 1)
                self.assertEqual(self.call("tx.getStatus", self.tx1)["blockHash"], self.old[1])
                self.assertEqual(self.call("state.getBalance", bob().address, "latest"), str(bob_balance))
                self.check_state()

    def test_dropped_transaction_leaves_nothing_and_can_be_sent_again(self):
        later = self.send(alice(), bob().address, 300, 2)
        self.call("dev.reorg", {"depth": 2, "mode": "drop"})
        self.assertEqual(self.call("tx.getStatus", self.tx2)["reason"], "dropped by chain reorganisation")
        st = self.call("tx.getStatus", later)
        self.assertEqual(st["status"], "dropped")
        self.assertIn("nonce gap", st["reason"])
        self.assertEqual(self.call("state.getNonce", alice().address, "pending"), 1)
        rec = self.call("tx.getTransactionByHash", self.tx2)
        self.assertEqual((rec["status"], rec["fee"], rec["blockHash"]), ("dropped", "0", None))
        self.check_state()

        signed = alice().sign(alice().transaction(bob().address, 200, 1))  # signing is deterministic
        self.assertEqual(hash_of(signed), self.tx2)
        self.call("tx.sendRawTransaction", raw_of(signed))
        self.call("dev.mine")
        self.assertEqual(self.call("tx.getStatus", self.tx2)["blockNumber"], 6)
        self.check_state()

    def test_mempool_mode_then_mined_again(self):
        self.call("dev.reorg", {"depth": 3})
        self.assertEqual(self.call("state.getNonce", alice().address, "pending"), 2)
        self.call("dev.mine")
        st = self.call("tx.getStatus", self.tx2)
        self.assertEqual((st["status"], st["blockNumber"], st["confirmations"]), ("included", 6, 1))
        self.check_state()

    def test_truncate(self):
        self.call("dev.truncate", {"blocks": 2})
        self.assertEqual(self.call("chain.getHead")["hash"], self.old[3])
        self.assertIsNone(self.call("chain.getBlockByNumber", "4", False))
        self.assertIsNone(self.call("chain.getBlockByHash", self.old[4], False))
        self.assertEqual(self.call("tx.getStatus", self.tx2)["status"], "pending")
        self.call("dev.mine")
        st = self.call("tx.getStatus", self.tx2)
        self.assertEqual(st["blockNumber"], 4)
        self.assertNotEqual(st["blockHash"], self.old[4])
        self.check_state()

    def test_funding_survives_replay(self):
        self.call("dev.fund", {"address": carol().address, "amount": "500000"})
        self.send(carol(), bob().address, 1000, 0)
        self.call("dev.mine")
        self.assertEqual(self.call("state.getBalance", carol().address, "latest"), str(500000 - 1000 - 21000))
        self.call("dev.reorg", {"depth": 4, "mode": "drop"})
        self.assertEqual(self.call("state.getBalance", carol().address, "latest"), "500000")
        self.assert_state_matches_canonical_chain(dict(self.genesis, **{carol().address: 500000}),
                                                  [alice().address, bob().address, carol().address])

    def test_bad_arguments(self):
        rows = [("dev.reorg", {"depth": 0}), ("dev.reorg", {"depth": 6}), ("dev.reorg", {"mode": "sideways"}),
                ("dev.reorg", {"depth": 2, "shift": -3}), ("dev.truncate", {"blocks": 9}),
                ("dev.mine", {"blocks": 0}), ("dev.mine", {"blocks": "2"}), ("dev.reorg", {"deep": 1})]
        for method, params in rows:
            with self.subTest(method=method, params=params):
                failure = self.refusal(method, params)
                self.assertIn(failure.code, (-32000, -32602))
        self.assertEqual(self.hashes(), self.old)


class EvictionTest(DevnetCase):
    def test_evicted_transaction_is_dropped_with_its_reason(self):
        self.start_node({"alloc": {alice().address: str(START)}})
        first = self.send(alice(), bob().address, 1, 0)
        second = self.send(alice(), bob().address, 1, 1)
        st = self.call("dev.evict", {"hash": first, "reason": "pool full"})
        self.assertEqual((st["status"], st["reason"]), ("dropped", "pool full"))
        self.assertEqual(self.call("tx.getTransactionStatus", first)["reason"], "pool full")
        self.assertEqual(self.call("tx.getStatus", second)["status"], "dropped")  # its predecessor is gone
        self.assertEqual(self.call("state.getNonce", alice().address, "pending"), 0)
        self.call("dev.mine")
        self.assertEqual(self.call("chain.getBlockByNumber", "1", False)["transactions"], [])
        self.assertEqual(self.call("state.getBalance", alice().address, "latest"), str(START))
        for params in ({"hash": first}, {"hash": "0x" + "ab" * 32}, {"hash": second, "reason": ""}):
            with self.subTest(params=params):
                self.refusal("dev.evict", params)

    def test_forgotten_transaction_is_unknown_and_can_be_sent_again(self):
        self.start_node({"alloc": {alice().address: str(START)}})
        signed = alice().sign(alice().transaction(bob().address, 1, 0))
        first = self.call("tx.sendRawTransaction", raw_of(signed))["tx_hash"]
        second = self.send(alice(), bob().address, 1, 1)
        st = self.call("dev.forget", {"hash": first})
        self.assertEqual((st["status"], st["blockHash"]), ("not_found", None))
        self.assertEqual(self.call("tx.getStatus", second)["status"], "dropped")  # its predecessor is gone
        self.assertNotIn(first, [r["hash"] for r in self.call("tx.listByAddress", alice().address)])
        self.assertEqual(self.call("tx.sendRawTransaction", raw_of(signed))["tx_hash"], first)
        self.call("dev.mine")
        self.assertEqual(self.call("tx.getStatus", first)["status"], "included")
        for params in ({"hash": first}, {"hash": "0x" + "ab" * 32}, {}):
            with self.subTest(params=params):
                self.refusal("dev.forget", params)


class ContractTest(DevnetCase, CanonicalLedgerMixin):
    def setUp(self):
        self.start_node({"alloc": {alice().address: str(START)}})
        self.kv = self.call("contract.getInfo")["address"]

    def write(self, nonce, method, args, gas_limit=None):
        data = encode_call(method, args)
        return self.send(alice(), self.kv, 0, nonce, data=data, gas_limit=gas_limit or intrinsic_gas(data))

    def read(self, method, *args):
        return self.call("contract.call", {"to": self.kv, "data": encode_call(method, args),
                                           "from": alice().address})

    def test_set_by_transaction_then_read(self):
        info = self.call("contract.getInfo")
        self.assertEqual({f["name"] for f in info["abi"] if f["type"] == "function"}, {"get", "set", "keys", "claim"})
        value = {"text": "hello", "n": [1, 2]}
        tx_hash = self.write(0, "set", ["greeting", value])
        self.assertEqual(self.read("get", "greeting")["result"], None)
        self.call("dev.mine")
        rec = self.call("tx.getTransactionByHash", tx_hash)
        self.assertEqual(rec["status"], "included")
        self.assertEqual(rec["events"], [{"name": "ValueSet", "address": self.kv,
                                          "args": {"key": "greeting", "value": value, "sender": alice().address}}])
        gas = intrinsic_gas(encode_call("set", ["greeting", value]))
        self.assertEqual(rec["fee"], str(gas))
        answer = self.read("get", "greeting")
        self.assertEqual(answer, {"result": value, "gas_used": intrinsic_gas(encode_call("get", ["greeting"]))})
        self.assertEqual(self.read("keys")["result"], ["greeting"])
        self.assertEqual(self.call("contract.getStorage", self.kv, "greeting"), value)
        self.assertIsNone(self.call("contract.getStorage", self.kv, "other"))

        self.call("dev.reorg", {"depth": 1, "mode": "drop"})
        self.assertIsNone(self.call("contract.getStorage", self.kv, "greeting"))
        self.assertEqual(self.read("keys")["result"], [])

    def test_call_that_cannot_run_is_included_as_failed(self):
        tx_hash = self.write(0, "explode", [])
        self.call("dev.mine")
        st = self.call("tx.getStatus", tx_hash)
        self.assertEqual(st["status"], "failed")
        self.assertIn("unknown contract method", st["reason"])
        self.assertEqual(self.call("state.getNonce", alice().address, "latest"), 1)
        self.assert_state_matches_canonical_chain({alice().address: START}, [alice().address])

    def test_claim_fails_on_a_taken_key_and_goes_through_where_it_is_free(self):
        self.call("dev.fund", {"address": bob().address, "amount": str(START)})
        data = encode_call("set", ["seat", "bob"])
        taker = self.send(bob(), self.kv, 0, 0, data=data, gas_limit=intrinsic_gas(data))
        claim = self.write(0, "claim", ["seat", "alice"])
        self.call("dev.mine")
        st = self.call("tx.getStatus", claim)
        self.assertEqual((st["status"], st["reason"]), ("failed", "claim: seat is taken"))
        # Back in the pool without the transaction that took the key, the same bytes go through.
        self.call("dev.reorg", {"depth": 1, "mode": "mempool"})
        self.call("dev.forget", {"hash": taker})
        self.call("dev.mine")
        self.assertEqual(self.call("tx.getStatus", claim)["status"], "included")
        self.assertEqual(self.read("get", "seat")["result"], "alice")

    def test_read_refusals(self):
        rows = [
            ("write through call", {"to": self.kv, "data": encode_call("set", ["k", 1])}),
            ("unknown method", {"to": self.kv, "data": encode_call("nope", [])}),
            ("bad args", {"to": self.kv, "data": encode_call("get", [1, 2])}),
            ("not JSON", {"to": self.kv, "data": "zz"}),
            ("no contract there", {"to": bob().address, "data": encode_call("keys", [])}),
            ("no data", {"to": self.kv}),
        ]
        for name, request in rows:
            with self.subTest(name):
                self.assertIn(self.refusal("contract.call", request).code, (-32000, -32602))

    def test_call_data_must_pay_its_gas(self):
        data = encode_call("set", ["k", "v"])
        failure = self.refusal("tx.sendRawTransaction", raw_of(alice().sign(
            alice().transaction(self.kv, 0, 0, data=data, gas_limit=21000))))
        self.assertTrue(failure.message.startswith("gas limit too low"))


class HistoryTest(DevnetCase):
    def test_newest_first_with_every_status(self):
        self.start_node({"alloc": {alice().address: str(START)}})
        mined = self.send(alice(), bob().address, 1, 0)
        self.call("dev.mine")
        evicted = self.send(alice(), bob().address, 2, 1)
        self.call("dev.evict", {"hash": evicted, "reason": "test"})
        pending = self.send(alice(), carol().address, 3, 1)
        listed = self.call("tx.listByAddress", alice().address, {"limit": 10})
        self.assertEqual([r["hash"] for r in listed], [pending, evicted, mined])
        self.assertEqual([r["status"] for r in listed], ["pending", "dropped", "included"])
        for rec in listed:
            self.assertLessEqual({"hash", "from", "to", "amount", "fee", "nonce", "gas_limit", "max_fee", "data",
                                  "blockHash", "blockNumber", "timestamp", "status", "confirmations", "events"},
                                 set(rec))
        self.assertEqual([r["hash"] for r in self.call("tx.listByAddress", bob().address)], [evicted, mined])
        self.assertEqual(len(self.call("tx.listByAddress", alice().address, {"limit": 1})), 1)
        self.assertEqual(self.call("tx.listByAddress", carol().address, {})[0]["hash"], pending)
        for options in ({"limit": 0}, {"limit": "5"}, [5]):
            with self.subTest(options=options):
                self.assertEqual(self.refusal("tx.listByAddress", alice().address, options).code, -32602)


if __name__ == "__main__":
    unittest.main()
