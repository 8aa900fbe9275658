#!/usr/bin/env bash
# Each folder of src/ may include only itself and the folders below it; prints every include that reaches up
# or sideways and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
# Folder, then the folders it may use, lowest floor first.
floors=(
    "core:"
    "node:core"
    "wallet:core node"
    "ledger:core node wallet"
    "models:core node wallet ledger"
    "ui/common:core node wallet ledger models"
    "ui/transactions:core node wallet ledger models ui/common"
    "ui:core node wallet ledger models ui/common ui/transactions"
    "app:core node wallet ledger models ui/common ui/transactions ui"
)
status=0
for floor in "${floors[@]}"; do
    folder=${floor%%:*}
    allowed=" $folder ${floor#*:} "
    [ -d "src/$folder" ] || continue
    while IFS= read -r line; do
        file=${line%%:*}
        target=$(sed -E 's/.*#include "([^"]+)\/[^/"]+".*/\1/' <<<"$line")
        if [[ "$allowed" != *" $target "* ]]; then
            echo "$file includes $target/, above or beside $folder/"
            status=1
        fi
    done < <(grep -H -E '#include "[^"]+/[^/"]+"' "src/$folder"/*.cpp "src/$folder"/*.h 2>/dev/null || true)
done
[ "$status" -eq 0 ] && echo "Every folder of src/ includes only itself and the folders below it."
exit "$status"
