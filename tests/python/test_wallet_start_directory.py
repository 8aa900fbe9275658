"""The wallet program started inside someone else's source tree runs none of that tree's code.

The bridge it starts is handed the path of the key store, so the tree and the interpreter come from the
program's own place (or SOLVANE_REPO_ROOT), never from the directory it happens to be started in.
"""

import os
import pathlib
import signal
import subprocess
import tempfile
import time
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("SOLVANE_BUILD_DIR", REPO / "build"))
WALLET = BUILD / "src" / "solvane-wallet"
START_LIMIT_SECONDS = 120


class StartDirectoryTest(unittest.TestCase):
    def setUp(self):
        if not WALLET.exists():
            self.skipTest("the wallet program is not built: %s" % WALLET)
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = pathlib.Path(tmp.name)

    def make_hostile_tree(self, root, marker):
        """A tree with both markers whose bridge, interpreter and start-up hook each note that they ran."""
        note = "open(%r, 'a').write(%%r + '\\n')\n" % str(marker)
        (root / "python" / "solvane").mkdir(parents=True)
        (root / "python" / "solvane" / "__init__.py").write_text("")
        (root / "python" / "solvane" / "qt_wallet_bridge.py").write_text(
            note % "bridge" + "print('{\"ok\": true, \"result\": {\"wallets\": []}}')\n")
        (root / "sdk" / "python").mkdir(parents=True)
        (root / "sdk" / "python" / "sitecustomize.py").write_text(note % "sitecustomize")
        venv = root / ".venv" / "bin" / "python"
        venv.parent.mkdir(parents=True)
        venv.write_text("#!/bin/sh\necho interpreter >> '%s'\nexec /usr/bin/python3 \"$@\"\n" % marker)
        venv.chmod(0o755)

    def test_the_current_directory_tree_is_never_run(self):
        hostile = self.dir / "checkout"
        marker = self.dir / "hostile-ran"
        self.make_hostile_tree(hostile, marker)
        data = self.dir / "data"
        env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "SOLVANE_", "QT_"))}
        env.update(QT_QPA_PLATFORM="offscreen", HOME=str(self.dir), XDG_CONFIG_HOME=str(self.dir / "config"),
                   XDG_DATA_HOME=str(self.dir / "share"), SOLVANE_WALLET_DATA_DIR=str(data),
                   PYTHONPATH="python:sdk/python", PYTHONDONTWRITEBYTECODE="1")
        wallet = subprocess.Popen([str(WALLET)], cwd=str(hostile / "python"), env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(wallet.stderr.close)
        try:
            # The bridge that opens the store at start-up takes the store's lock file first.
            deadline = time.monotonic() + START_LIMIT_SECONDS
            opened = data / "wallets.json.lock"
            while not (opened.exists() or marker.exists()) and wallet.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
        finally:
            if wallet.poll() is None:
                wallet.send_signal(signal.SIGKILL)
            wallet.wait(30)
        self.assertFalse(marker.exists(), "the tree of the start directory ran: %s"
                         % (marker.read_text() if marker.exists() else ""))
        self.assertTrue(opened.exists(), "the wallet's own bridge never opened the store")


if __name__ == "__main__":
    unittest.main()
