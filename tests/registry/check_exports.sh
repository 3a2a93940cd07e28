#!/usr/bin/env bash
# The focus and service check-in functions are bound by C programs under their bare names.
set -euo pipefail
syms=$(nm -D --defined-only "$1" | awk '{print $3}')
fail=0
for want in getFocus getRemotePellarumFocus getProductType getFocusClientName markAsService \
            getFocusHostAddr getFocusHostName getFocusIfList isOrvantaGroupConfigured \
            uxsvc_checkin uxsvc_isrunning uxsvc_rename; do
  if ! grep -qx -- "$want" <<<"$syms"; then
    echo "missing export: $want"; fail=1
  fi
done
exit $fail
