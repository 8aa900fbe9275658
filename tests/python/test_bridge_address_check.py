"""The batch form of "validate_address": one process judges every address of a contacts import."""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from test_bridge_store import BridgeHarness  # noqa: E402


class BatchValidationTest(BridgeHarness):
    def test_one_verdict_per_address_in_order(self):
        address = self.create()["address"]
        flipped = address[:-1] + ("q" if address[-1] != "q" else "p")
        texts = [flipped, address, address.upper(), "", 42, None, address, " " + address]
        verdicts = self.ok("validate_address", addresses=texts)["verdicts"]
        self.assertEqual(verdicts, [False, True, False, False, False, False, True, False])
        self.assertEqual(self.ok("validate_address", addresses=[])["verdicts"], [])

    def test_addresses_that_are_no_list_are_refused(self):
        for value in ("slvn1qqq", {"a": 1}, 7, None):
            with self.subTest(value=value):
                reply = self.bridge("validate_address", addresses=value)
                self.assertFalse(reply["ok"])
                self.assertIn('"addresses"', reply["error"]["message"])


if __name__ == "__main__":
    unittest.main()
