"""python -m solvane_devnet --port P [--tls-cert C --tls-key K] [--dev] [--genesis FILE]
[--block-interval S] [--host 127.0.0.1]"""

import argparse
import json
import signal
import sys
import threading

from .chain import ChainError
from .server import DevnetServer


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m solvane_devnet",
                                     description="Local stand-in for the hosted Solvane node.")
    parser.add_argument("--port", type=int, required=True, help="TCP port; 0 picks a free one")
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to listen on")
    parser.add_argument("--tls-cert", help="PEM certificate (chain); serves HTTPS when given")
    parser.add_argument("--tls-key", help="PEM private key of the certificate")
    parser.add_argument("--dev", action="store_true", help="enable the dev.* control methods")
    parser.add_argument("--genesis", help="genesis JSON file")
    parser.add_argument("--block-interval", type=float, default=2.0,
                        help="seconds between mined blocks; 0 mines only on demand (default 2)")
    args = parser.parse_args(argv)

    genesis = None
    if args.genesis:
        try:
            with open(args.genesis, encoding="utf-8") as handle:
                genesis = json.load(handle)
        except (OSError, ValueError) as exc:
            parser.exit(2, "solvane-devnet: cannot read genesis file %s: %s\n" % (args.genesis, exc))
    if not 0 <= args.port <= 65535:
        parser.exit(2, "solvane-devnet: port must be from 0 to 65535\n")
    try:
        node = DevnetServer(port=args.port, host=args.host, genesis=genesis, dev=args.dev,
                            block_interval=args.block_interval, tls_cert=args.tls_cert, tls_key=args.tls_key)
        node.start()
    except (ChainError, ValueError) as exc:
        parser.exit(2, "solvane-devnet: %s\n" % exc)
    except (OSError, ImportError) as exc:
        parser.exit(1, "solvane-devnet: cannot start: %s\n" % exc)

    stopping = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stopping.set())
    print("solvane-devnet listening on %d" % node.port, flush=True)
    while not stopping.wait(0.5):
        pass
    node.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
