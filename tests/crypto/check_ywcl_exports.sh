#!/usr/bin/env bash
# The crypto library stand-in defines exactly the entries of the list, nothing else.
set -euo pipefail
lib="$1"
want="$2"
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if ! diff <(sort "$want") <(echo "$got"); then
  echo "exports of $lib differ from $want"
  exit 1
fi
test "$(wc -l < "$want")" -eq 119
