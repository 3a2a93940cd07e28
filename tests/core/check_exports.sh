#!/usr/bin/env bash
# Checks the dynamic symbol table of the library for the names other programs bind to.
set -euo pipefail
lib="$1"
syms=$(nm -D --defined-only "$lib" | awk '{print $3}')
fail=0
for want in wcscmp wcsncmp _stricmp StringCbPrintfA '_Z9strncpy_sPcmPKcm' '_Z8strcpy_sPcmPKc' g_ptrLogWriter; do
  if ! grep -qx -- "$want" <<<"$syms"; then
    echo "missing export: $want"; fail=1
  fi
done
exit $fail
