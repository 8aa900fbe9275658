"""Payment QR renderer of the Solvane desktop wallet.

Run as `python -m solvane.wallet_qr`: one JSON request {"payload": text, "pixel_size": integer} on standard
input, one JSON reply on standard output: {"ok": true, "png_base64": ...} with a square PNG of pixel_size
pixels, or {"ok": false, "error_kind", "error_summary", "error_details"}. Diagnostics go to standard error
only, so that whatever goes wrong the wallet reads one reply it can show.
"""

import base64
import io
import json
import sys

DEFAULT_PIXEL_SIZE = 512
MIN_PIXEL_SIZE = 128
# A 4096-pixel square is already far beyond any screen's QR area; the bound keeps a stray request from
# making the renderer allocate gigabytes.
MAX_PIXEL_SIZE = 4096
# The quiet zone that scanners need around the code, in modules.
BORDER_MODULES = 4


class RenderError(Exception):
    def __init__(self, kind, summary, details=""):
        super().__init__(summary)
        self.kind = kind
        self.summary = summary
        self.details = details


def _invalid(summary, details=""):
    return RenderError("invalid_request", summary, details)


def _failure(kind, summary, details=""):
    return {"ok": False, "error_kind": kind, "error_summary": summary, "error_details": str(details)}


def _log(text):
    sys.stderr.write(text.rstrip("\n") + "\n")


def parse_request(raw):
    try:
        request = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as exc:
        raise _invalid("The QR renderer received a request that is not valid JSON.", exc)
    if not isinstance(request, dict):
        raise _invalid("The QR renderer request must be a JSON object.", "got %s" % type(request).__name__)

    payload = request.get("payload")
    if not isinstance(payload, str) or not payload.strip():
        raise _invalid("The QR request has no payment URI to encode.", 'the request needs a non-empty text "payload"')

    size = request.get("pixel_size", DEFAULT_PIXEL_SIZE)
    if isinstance(size, float) and size.is_integer():
        size = int(size)
    if isinstance(size, bool) or not isinstance(size, int):
        raise _invalid("The QR image size must be a whole number of pixels.", "pixel_size: %r" % (size,))
    if not MIN_PIXEL_SIZE <= size <= MAX_PIXEL_SIZE:
        raise _invalid(
            "The QR image size must be between %d and %d pixels." % (MIN_PIXEL_SIZE, MAX_PIXEL_SIZE),
            "pixel_size: %d" % size,
        )
    return payload, size


def _load_dependencies():
    try:
        import qrcode
        import qrcode.constants
        import qrcode.exceptions
        from PIL import Image
    except ImportError as exc:
        raise RenderError(
            "dependency_missing",
            "QR rendering needs the Python packages qrcode and Pillow.",
            "%s. Install python3-qrcode and python3-pil, or add qrcode and Pillow to the wallet's Python "
            "environment." % exc,
        )
    return qrcode, Image


def render_png(payload, size):
    qrcode, Image = _load_dependencies()
    code = qrcode.QRCode(error_correction=qrcode.constants.ERROR_CORRECT_M, box_size=1, border=BORDER_MODULES)
    code.add_data(payload.encode("utf-8"))
    try:
        code.make(fit=True)
    # The fitting search reports a payload beyond the largest version as a version out of range.
    except (qrcode.exceptions.DataOverflowError, ValueError):
        raise RenderError(
            "payload_too_large",
            "The payment request is too long for a QR code.",
            "%d bytes; shorten the memo." % len(payload.encode("utf-8")),
        )

    # Whole pixels per module keep every module the same size, which scanners rely on; the rest of the
    # square is white margin around the code.
    modules = code.modules_count + 2 * BORDER_MODULES
    box = size // modules
    if box < 1:
        raise RenderError(
            "image_too_small",
            "The QR image is too small for this payment request.",
            "%d modules do not fit in %d pixels." % (modules, size),
        )
    code.box_size = box
    drawn = code.make_image(fill_color="black", back_color="white").get_image().convert("L")
    canvas = Image.new("L", (size, size), 255)
    offset = (size - drawn.size[0]) // 2
    canvas.paste(drawn, (offset, offset))

    buffer = io.BytesIO()
    canvas.save(buffer, format="PNG")
    return base64.b64encode(buffer.getvalue()).decode("ascii")


def handle(raw):
    try:
        payload, size = parse_request(raw)
        return {"ok": True, "png_base64": render_png(payload, size)}
    except RenderError as exc:
        return _failure(exc.kind, exc.summary, exc.details)
    except Exception as exc:  # every fault must still reach the wallet as a reply
        import traceback

        _log("rendering failed:\n%s" % "".join(traceback.format_exception(exc)))
        return _failure("render_failed", "The QR renderer failed.", "%s: %s" % (type(exc).__name__, exc))


def main():
    out = sys.stdout
    # Anything printed by accident lands on stderr; stdout carries the reply and nothing else.
    sys.stdout = sys.stderr
    try:
        reply = handle(sys.stdin.buffer.read())
    except Exception as exc:
        reply = _failure("render_failed", "The QR renderer failed.", "%s: %s" % (type(exc).__name__, exc))
    out.write(json.dumps(reply, separators=(",", ":")))
    out.flush()
    return 0 if reply.get("ok") is True else 1


if __name__ == "__main__":
    sys.exit(main())
