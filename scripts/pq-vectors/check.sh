#!/usr/bin/env bash
# Regenerates the post-quantum vectors with the pinned reference package in a scratch directory
# and compares them with the committed file. Needs npm and the registry; not part of CI.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
committed="$here/../../tests/sdk/vectors/pq_vectors.json"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cp "$here/package.json" "$here/package-lock.json" "$here/generate.mjs" "$work/"
(cd "$work" && npm ci --no-audit --no-fund --silent)
node "$work/generate.mjs" "$work/pq_vectors.json"

if cmp -s "$committed" "$work/pq_vectors.json"; then
    echo "pq vectors match the reference"
else
    echo "pq vectors differ from the reference:" >&2
    diff <(tr ',' '\n' <"$committed") <(tr ',' '\n' <"$work/pq_vectors.json") | head -n 40 >&2 || true
    exit 1
fi
