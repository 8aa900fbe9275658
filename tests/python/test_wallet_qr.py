"""The payment QR renderer run as the wallet runs it: one request on stdin, one reply on stdout."""

import base64
import io
import json
import os
import subprocess
import sys
import unittest

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
URI = "solvane:slvn1kmnd0g9kz59h9n88axrn4ld4n8ah2gj6kyetvk?amount=7.5&memo=tea%20%26%20cake"

# Runs the renderer as `-m` would, after the given lines of set-up (an import blocked, a function broken).
RUN_AFTER = "import runpy, sys\n%s\nrunpy.run_module('solvane.wallet_qr', run_name='__main__', alter_sys=True)\n"


def run(stdin, prelude=None):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(ROOT, "python"), os.path.join(ROOT, "sdk", "python")])
    env["PYTHONSAFEPATH"] = "1"
    if prelude is None:
        argv = [sys.executable, "-m", "solvane.wallet_qr"]
    else:
        argv = [sys.executable, "-c", RUN_AFTER % prelude]
    if isinstance(stdin, (dict, list)):
        stdin = json.dumps(stdin)
    if isinstance(stdin, str):
        stdin = stdin.encode("utf-8")
    done = subprocess.run(argv, input=stdin, capture_output=True, env=env, timeout=60)
    # Whatever happened, stdout is one JSON object and nothing else.
    reply = json.loads(done.stdout.decode("utf-8"))
    return reply, done


class RendererTest(unittest.TestCase):
    def assert_failure(self, reply, done, kind, summary):
        self.assertIs(reply["ok"], False)
        self.assertEqual(reply["error_kind"], kind)
        self.assertEqual(reply["error_summary"], summary)
        self.assertIsInstance(reply["error_details"], str)
        self.assertNotIn(b"Traceback", done.stdout)
        self.assertEqual(done.returncode, 1)

    def test_renders_a_square_black_and_white_png_of_the_asked_size(self):
        for size in (128, 512, 1000):
            with self.subTest(size=size):
                reply, done = run({"payload": URI, "pixel_size": size})
                self.assertIs(reply["ok"], True, reply)
                self.assertEqual(done.returncode, 0)
                image = Image.open(io.BytesIO(base64.b64decode(reply["png_base64"], validate=True)))
                self.assertEqual(image.format, "PNG")
                self.assertEqual(image.size, (size, size))
                self.assertEqual(set(image.convert("L").getdata()), {0, 255})

    def test_bad_requests_get_a_clear_failure(self):
        cases = [
            ("not JSON", b"{payload", "The QR renderer received a request that is not valid JSON."),
            ("no input", b"", "The QR renderer received a request that is not valid JSON."),
            ("not UTF-8", b"\xff\xfe", "The QR renderer received a request that is not valid JSON."),
            ("array", [URI], "The QR renderer request must be a JSON object."),
            ("no payload", {"pixel_size": 512}, "The QR request has no payment URI to encode."),
            ("blank payload", {"payload": "  ", "pixel_size": 512}, "The QR request has no payment URI to encode."),
            ("payload not text", {"payload": 5, "pixel_size": 512}, "The QR request has no payment URI to encode."),
            ("size as text", {"payload": URI, "pixel_size": "512"}, "The QR image size must be a whole number of pixels."),
            ("size as bool", {"payload": URI, "pixel_size": True}, "The QR image size must be a whole number of pixels."),
            ("size fractional", {"payload": URI, "pixel_size": 200.5},
             "The QR image size must be a whole number of pixels."),
            ("size too small", {"payload": URI, "pixel_size": 64}, "The QR image size must be between 128 and 4096 pixels."),
            ("size too large", {"payload": URI, "pixel_size": 100000},
             "The QR image size must be between 128 and 4096 pixels."),
        ]
        for name, request, summary in cases:
            with self.subTest(name):
                reply, done = run(request)
                self.assert_failure(reply, done, "invalid_request", summary)

    def test_payload_beyond_what_a_qr_code_holds(self):
        reply, done = run({"payload": URI + "x" * 3000, "pixel_size": 512})
        self.assert_failure(reply, done, "payload_too_large", "The payment request is too long for a QR code.")

    def test_image_too_small_for_the_payload(self):
        reply, done = run({"payload": URI + "x" * 1000, "pixel_size": 128})
        self.assert_failure(reply, done, "image_too_small", "The QR image is too small for this payment request.")

    def test_missing_packages_are_reported_as_dependency_missing(self):
        for module in ("qrcode", "PIL"):
            with self.subTest(module):
                # A None entry in sys.modules makes every import of the module fail.
                reply, done = run({"payload": URI, "pixel_size": 512}, "sys.modules[%r] = None" % module)
                self.assert_failure(reply, done, "dependency_missing",
                                    "QR rendering needs the Python packages qrcode and Pillow.")
                self.assertIn("python3-qrcode and python3-pil", reply["error_details"])

    def test_an_unexpected_fault_is_a_reply_with_the_traceback_on_stderr_only(self):
        prelude = ("import qrcode\n"
                   "def broken(self, *args, **kwargs):\n"
                   "    raise RuntimeError('matrix exploded')\n"
                   "qrcode.QRCode.make = broken\n")
        reply, done = run({"payload": URI, "pixel_size": 512}, prelude)
        self.assert_failure(reply, done, "render_failed", "The QR renderer failed.")
        self.assertEqual(reply["error_details"], "RuntimeError: matrix exploded")
        self.assertIn(b"Traceback", done.stderr)

    def test_stray_prints_go_to_stderr(self):
        prelude = ("import qrcode\n"
                   "original = qrcode.QRCode.make\n"
                   "def chatty(self, *args, **kwargs):\n"
                   "    print('making the matrix')\n"
                   "    return original(self, *args, **kwargs)\n"
                   "qrcode.QRCode.make = chatty\n")
        reply, done = run({"payload": URI, "pixel_size": 256}, prelude)
        self.assertIs(reply["ok"], True)
        self.assertIn(b"making the matrix", done.stderr)


if __name__ == "__main__":
    unittest.main()
