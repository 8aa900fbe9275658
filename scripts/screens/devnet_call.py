"""One devnet call over the screenshot harness's TLS (dev.* methods included), for the action scripts:
    devnet_call.py SCRIPT METHOD PARAMS-JSON
prints the result as JSON; a failure names the calling script and the method."""

import json
import os
import ssl
import sys
import urllib.request

script, method, params = sys.argv[1:4]
context = ssl.create_default_context(cafile=os.environ["SOLVANE_DEVNET_CA"])
body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": json.loads(params)}).encode()
request = urllib.request.Request("https://rpc.solvane.network/rpc", body, {"Content-Type": "application/json"})
reply = json.load(urllib.request.urlopen(request, context=context, timeout=30))
if "error" in reply:
    raise SystemExit("%s: %s failed: %s" % (script, method, reply["error"]))
print(json.dumps(reply["result"]))
