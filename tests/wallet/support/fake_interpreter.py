# Stands in for the interpreter itself (its first line is set by the test): answers ok with the arguments
# and the PYTHONPATH it was started with, so that cases without a source tree need no importable bridge.
import json
import os
import sys

sys.stdin.read()
sys.stdout.write(json.dumps({
    "ok": True,
    "result": {
        "argv": sys.argv[1:],
        "has_pythonpath": "PYTHONPATH" in os.environ,
        "pythonpath": os.environ.get("PYTHONPATH"),
    },
}))
