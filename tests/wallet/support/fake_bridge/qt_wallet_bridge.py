"""Stand-in for solvane.qt_wallet_bridge: does what the request's "args" tell it.

"pid_file": write the process id there first; "release_file": wait until that file exists;
"stderr": text written verbatim, before "sleep": seconds to sleep; "stdout": text written verbatim; "raise": fail with a traceback;
"exit_code": the exit code. Without "stdout" it answers ok with what it saw: the raw request, its
arguments, the environment variables of interest and sys.path.
"""

import json
import os
import sys
import time

RELEASE_WAIT_SECONDS = 120


def main():
    raw = sys.stdin.read()
    request = json.loads(raw)
    args = request.get("args", {})

    if "pid_file" in args:
        with open(args["pid_file"], "w") as handle:
            handle.write(str(os.getpid()))

    if "release_file" in args:
        deadline = time.monotonic() + RELEASE_WAIT_SECONDS
        while not os.path.exists(args["release_file"]) and time.monotonic() < deadline:
            time.sleep(0.02)

    if "stderr" in args:
        sys.stderr.write(args["stderr"])
        sys.stderr.flush()

    if "sleep" in args:
        time.sleep(float(args["sleep"]))

    if "raise" in args:
        raise RuntimeError(args["raise"])

    if "stdout" in args:
        sys.stdout.write(args["stdout"])
    else:
        env = {name: os.environ.get(name) for name in ("PYTHONPATH", "PYTHONSAFEPATH")}
        reply = {
            "ok": True,
            "result": {
                "raw": raw,
                "request": request,
                "argv0": sys.argv[0],
                "env": env,
                "sys_path": sys.path,
                "safe_path": bool(sys.flags.safe_path),
            },
        }
        sys.stdout.write(json.dumps(reply))
    sys.stdout.flush()
    sys.exit(int(args.get("exit_code", 0)))


main()
