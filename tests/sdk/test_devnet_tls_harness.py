"""The TLS harness: a command reaches the devnet node at the canonical endpoint with verification on."""

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
HARNESS = REPO / "tests" / "harness" / "with-devnet"
PYTHON = REPO / ".venv" / "bin" / "python"

PROBE = r"""
import json, os, ssl, sys, urllib.request
body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": sys.argv[1], "params": []}).encode()
request = urllib.request.Request("https://rpc.solvane.network/rpc", data=body,
                                 headers={"Content-Type": "application/json"})
context = ssl.create_default_context()  # the system trust store, hostname checked
with urllib.request.urlopen(request, timeout=20, context=context) as answer:
    print(json.dumps({"result": json.loads(answer.read())["result"], "ca": os.environ["SOLVANE_DEVNET_CA"]}))
sys.exit(int(sys.argv[2]))
"""


class TlsHarnessTest(unittest.TestCase):
    def run_harness(self, method="chain.getChainId", exit_code=0, devnet_args=None):
        env = dict(os.environ)
        env.pop("DEVNET_ARGS", None)
        if devnet_args is not None:
            env["DEVNET_ARGS"] = devnet_args
        python = str(PYTHON if PYTHON.exists() else sys.executable)
        done = subprocess.run([str(HARNESS), python, "-c", PROBE, method, str(exit_code)], env=env,
                              capture_output=True, text=True, timeout=900)
        if done.returncode == 77:
            self.skipTest(done.stderr.strip())
        return done

    def test_verified_https_at_the_canonical_endpoint(self):
        hosts_before = pathlib.Path("/etc/hosts").read_text()
        done = self.run_harness()
        self.assertEqual(done.returncode, 0, done.stderr)
        answer = json.loads(done.stdout.strip().splitlines()[-1])
        self.assertEqual(answer["result"], 1)
        self.assertFalse(os.path.exists(answer["ca"]), "the harness left its test CA behind")
        self.assertEqual(pathlib.Path("/etc/hosts").read_text(), hosts_before)
        self.assertNotIn("rpc.solvane.network", hosts_before)

    def test_devnet_args_and_exit_status_pass_through(self):
        with tempfile.TemporaryDirectory() as tmp:
            genesis = pathlib.Path(tmp) / "genesis.json"
            genesis.write_text(json.dumps({"chain_id": 7, "min_gas_price": 3, "alloc": {}}))
            done = self.run_harness(exit_code=5, devnet_args="--dev --block-interval 0 --genesis %s" % genesis)
        self.assertEqual(done.returncode, 5, done.stderr)
        self.assertEqual(json.loads(done.stdout.strip().splitlines()[-1])["result"], 7)

    def test_without_privileges_it_skips_with_77(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to drop to another user")
        with tempfile.TemporaryDirectory() as tmp:
            # a copy the other user can read wherever the checkout lives
            os.chmod(tmp, 0o755)
            harness = pathlib.Path(tmp) / "with-devnet"
            harness.write_bytes(HARNESS.read_bytes())
            harness.chmod(0o755)
            done = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", str(harness),
                                   "true"], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 77, done.stderr)
        self.assertIn("with-devnet: cannot create a private mount namespace (", done.stderr)


if __name__ == "__main__":
    unittest.main()
