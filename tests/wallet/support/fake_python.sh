#!/bin/sh
# Stands in for "python" on the search path of the account-manager tests. It notes the code it was given
# ("-c CODE") in $FAKE_PYTHON_LOG and answers as $FAKE_KEYGEN or $FAKE_ADDRESS say.
printf '%s\n' "$2" >> "$FAKE_PYTHON_LOG"
case "$2" in
*keygen_sig*) mode=$FAKE_KEYGEN ;;
*) mode=$FAKE_ADDRESS ;;
esac
case "$mode" in
keys) echo '{"public_key": "0a0b0c", "secret_key": "5ec7e75ec7e7"}' ;;
no-secret) echo '{"public_key": "0a0b0c"}' ;;
array) echo '["0a0b0c", "5ec7e75ec7e7"]' ;;
junk) echo 'public 0a0b0c secret 5ec7e75ec7e7' ;;
address) printf 'slvn1fakeaddress\n' ;;
empty) ;;
fail) echo 'Traceback: no module named pq' >&2; exit 3 ;;
crash) echo '{"public_key": "0a0b0c", "secret_key": "5ec7e75ec7e7"}'; printf 'slvn1crashed\n'; kill -SEGV $$ ;;
hang) echo $$ > "$FAKE_PYTHON_PID"; exec sleep 60 ;;
*) echo "unknown fake mode: $mode" >&2; exit 99 ;;
esac
