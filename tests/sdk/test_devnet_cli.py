"""The node as a process: ready line, options, HTTPS, refusals of bad start-up input, clean stop."""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.error

from solvane_devnet.testing import RpcFailure, account, rpc

REPO = pathlib.Path(__file__).resolve().parents[2]
READY = re.compile(r"^solvane-devnet listening on (\d+)\n$")


class NodeProcess:
    def __init__(self, *args):
        env = dict(os.environ, PYTHONPATH=str(REPO / "sdk" / "python"))
        self.rest = None
        self.proc = subprocess.Popen([sys.executable, "-m", "solvane_devnet", *args], env=env, cwd=str(REPO),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.line = self._first_line()
        match = READY.match(self.line)
        self.port = int(match.group(1)) if match else None

    def _first_line(self):
        got = {}
        reader = threading.Thread(target=lambda: got.setdefault("line", self.proc.stdout.readline()), daemon=True)
        reader.start()
        reader.join(30)
        return got.get("line", "")

    def url(self, scheme="http"):
        return "%s://127.0.0.1:%d/rpc" % (scheme, self.port)

    def stop(self, signum=signal.SIGTERM):
        if self.proc.stdout.closed:
            return self.proc.returncode
        if self.proc.poll() is None:
            self.proc.send_signal(signum)
        try:
            code = self.proc.wait(30)
            self.rest = self.proc.stdout.read()
            return code
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()
            self.proc.stderr.close()


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = pathlib.Path(tmp.name)

    def start(self, *args):
        node = NodeProcess(*args)
        self.addCleanup(node.stop)
        self.assertIsNotNone(node.port, "no ready line: %r %s" % (node.line, node.proc.stderr.read()
                                                                  if node.proc.poll() is not None else ""))
        return node

    def write_genesis(self, doc):
        path = self.tmp / ("genesis-%d.json" % len(list(self.tmp.iterdir())))
        path.write_text(json.dumps(doc) if not isinstance(doc, str) else doc)
        return str(path)

    def test_ready_line_genesis_and_clean_stop(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum.name):
                genesis = self.write_genesis({"chain_id": 1, "min_gas_price": 4,
                                              "alloc": {account(1).address: "123456"}})
                node = self.start("--port", "0", "--dev", "--genesis", genesis, "--block-interval", "0")
                self.assertNotEqual(node.port, 0)
                self.assertEqual(rpc(node.url(), "state.getBalance", [account(1).address, "latest"]), "123456")
                self.assertEqual(rpc(node.url(), "chain.getParams")["min_gas_price"], 4)
                self.assertEqual(rpc(node.url(), "dev.mine", [2])["head"], 2)
                self.assertEqual(node.stop(signum), 0)
                self.assertEqual(node.rest, "", "the ready line must be the only output")

    def test_dev_controls_need_the_flag(self):
        node = self.start("--port", "0", "--block-interval", "0")
        with self.assertRaises(RpcFailure) as caught:
            rpc(node.url(), "dev.mine")
        self.assertEqual(caught.exception.code, -32601)

    def test_block_interval(self):
        node = self.start("--port", "0", "--block-interval", "0.05")
        pause = threading.Event()
        for _ in range(400):
            if rpc(node.url(), "chain.getHead")["height"] >= 2:
                break
            pause.wait(0.05)
        self.assertGreaterEqual(rpc(node.url(), "chain.getHead")["height"], 2)

    @unittest.skipUnless(shutil.which("openssl"), "openssl is not installed")
    def test_https(self):
        cert, key = self.tmp / "cert.pem", self.tmp / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
        node = self.start("--port", "0", "--tls-cert", str(cert), "--tls-key", str(key), "--block-interval", "0")
        self.assertEqual(rpc(node.url("https"), "chain.getChainId", cafile=str(cert)), 1)
        with self.assertRaises((urllib.error.URLError, ConnectionError)):
            rpc(node.url("http"), "chain.getChainId", timeout=5)
        with self.assertRaises(urllib.error.URLError):  # not trusted without the certificate
            rpc(node.url("https"), "chain.getChainId", timeout=5)
        self.assertEqual(rpc(node.url("https"), "node.ping", cafile=str(cert)), "pong")

    def test_bad_start_up_input(self):
        rows = [
            ("genesis not JSON", ["--genesis", self.write_genesis("{oops")], "cannot read genesis"),
            ("genesis file missing", ["--genesis", str(self.tmp / "absent.json")], "cannot read genesis"),
            ("genesis bad address", ["--genesis", self.write_genesis({"alloc": {"slvn1bad": "1"}})],
             "invalid address"),
            ("genesis bad amount", ["--genesis", self.write_genesis({"alloc": {account(1).address: "-5"}})],
             "non-negative"),
            ("genesis unknown member", ["--genesis", self.write_genesis({"chainid": 1})], "unknown members"),
            ("genesis zero gas price", ["--genesis", self.write_genesis({"min_gas_price": 0})], "positive"),
            ("host not loopback", ["--host", "0.0.0.0"], "loopback"),
            ("host not an address", ["--host", "example.org"], "loopback"),
            ("key without certificate", ["--tls-key", str(self.tmp / "k.pem")], "certificate"),
            ("negative interval", ["--block-interval", "-1"], "negative"),
        ]
        for name, args, message in rows:
            with self.subTest(name):
                env = dict(os.environ, PYTHONPATH=str(REPO / "sdk" / "python"))
                done = subprocess.run([sys.executable, "-m", "solvane_devnet", "--port", "0", *args], env=env,
                                      capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertIn(message, done.stderr)


if __name__ == "__main__":
    unittest.main()
