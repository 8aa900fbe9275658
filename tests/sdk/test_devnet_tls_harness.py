"""The TLS harness: a command reaches the devnet node at the canonical endpoint with verification on."""

import json
import os
import pathlib
import signal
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
results = []
# Python reads the bundle file; Qt's OpenSSL backend only the hashed directory: both must trust the node.
for trust in ({"cafile": "/etc/ssl/certs/ca-certificates.crt"}, {"capath": "/etc/ssl/certs"}):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)  # hostname and certificate checked
    context.load_verify_locations(**trust)
    request = urllib.request.Request("https://rpc.solvane.network/rpc", data=body,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=20, context=context) as answer:
        results.append(json.loads(answer.read())["result"])
assert results[0] == results[1], results
print(json.dumps({"result": results[0], "ca": os.environ["SOLVANE_DEVNET_CA"]}))
sys.exit(int(sys.argv[2]))
"""

INTERRUPTIBLE = r"""
import sys, time
print("waiting", flush=True)
try:
    time.sleep(600)
except KeyboardInterrupt:
    print("interrupted", flush=True)
    sys.exit(3)
"""


class TlsHarnessTest(unittest.TestCase):
    def harness_command(self, method="chain.getChainId", exit_code=0, devnet_args=None):
        env = dict(os.environ)
        env.pop("DEVNET_ARGS", None)
        if devnet_args is not None:
            env["DEVNET_ARGS"] = devnet_args
        python = str(PYTHON if PYTHON.exists() else sys.executable)
        return [str(HARNESS), python, "-c", PROBE, method, str(exit_code)], env

    def run_harness(self, **options):
        command, env = self.harness_command(**options)
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=900)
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

    def test_concurrent_runs_take_turns_on_port_443(self):
        command, env = self.harness_command(method="node.ping")
        runs = [subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for _ in range(3)]
        outcomes = [(run.wait(900), run.stdout.read(), run.stderr.read()) for run in runs]
        for run in runs:
            run.stdout.close()
            run.stderr.close()
        if any(code == 77 for code, _, _ in outcomes):
            self.skipTest(outcomes[0][2].strip())
        for code, out, err in outcomes:
            self.assertEqual(code, 0, err)
            self.assertEqual(json.loads(out.strip().splitlines()[-1])["result"], "pong")

    def test_ctrl_c_reaches_the_command(self):
        """Started in the background of the harness's script, the command would ignore SIGINT: Ctrl+C, which the
        harness passes on, would leave it running and the harness waiting for it."""
        command, env = self.harness_command()
        command = command[:2] + ["-c", INTERRUPTIBLE]
        run = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            first = run.stdout.readline()
            if not first and run.wait(900) == 77:
                self.skipTest(run.stderr.read().strip())
            self.assertEqual(first.strip(), "waiting", run.stderr.read() if not first else "")
            run.send_signal(signal.SIGINT)
            out, err = run.communicate(timeout=120)
        finally:
            if run.poll() is None:  # the harness passes SIGTERM on, and stops its node
                run.terminate()
                run.communicate(timeout=120)
        self.assertEqual(out.strip(), "interrupted", err)
        self.assertEqual(run.returncode, 130, err)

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
