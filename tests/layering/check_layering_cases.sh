#!/usr/bin/env bash
# Runs the layering check on copies of a small tree, each changed in one way: an upward include
# planted, a declaration removed, a new subsystem folder, a part of another, a cycle.
set -u
check="$1"
fixture="$2"
work="$(mktemp -d)"
trap 'rm -r -- "$work"' EXIT
failures=0

# expect <0|1> <name> [text the output must hold]; runs on $work/tree
expect() {
    local want="$1" name="$2" text="${3:-}"
    local out rc
    out="$("$check" "$work/tree" 2>&1)"
    rc=$?
    [ "$rc" -ne 0 ] && rc=1
    if [ "$rc" != "$want" ]; then
        echo "FAIL $name: exit $rc, wanted $want"; echo "$out"; failures=$((failures + 1))
    elif [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; then
        echo "FAIL $name: output lacks '$text'"; echo "$out"; failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}
fresh() { rm -rf "$work/tree"; cp -r "$fixture" "$work/tree"; }

fresh
expect 0 "the fixture as it is"

fresh
echo '#include "high/Hook.h"' >> "$work/tree/src/mid/Mid.h"
expect 1 "an upward include planted in mid" 'src/mid/Mid.h:3: includes "high/Hook.h"'

fresh
sed -i 's# UPWARD high/Hook.h##' "$work/tree/src/low/CMakeLists.txt"
expect 1 "an allowed upward include left undeclared" 'src/low/Low.cpp:2: includes "high/Hook.h"'

fresh
echo '#include "high/Other.h"' >> "$work/tree/src/low/Low.cpp"
expect 1 "a second header of the same upper subsystem" '"high/Other.h"'

fresh
sed -i 's#UPWARD high/Hook.h#UPWARD high/Hook.h high/Gone.h#' "$work/tree/src/low/CMakeLists.txt"
expect 1 "a stale upward declaration" 'UPWARD lists "high/Gone.h"'

fresh
sed -i 's#DEPS low LIBS#DEPS low high LIBS#' "$work/tree/src/mid/CMakeLists.txt"
expect 1 "a dependency nothing includes" "mid: DEPS lists 'high'"

fresh
sed -i 's#DEPS low LIBS#DEPS low nowhere LIBS#' "$work/tree/src/mid/CMakeLists.txt"
expect 1 "a dependency that is no subsystem" "'nowhere', which is not a subsystem"

fresh
mkdir -p "$work/tree/src/firewall"
echo 'yw_subsystem(firewall DEPS low)' > "$work/tree/src/firewall/CMakeLists.txt"
printf '#include "low/Low.h"\n' > "$work/tree/src/firewall/Client.cpp"
expect 0 "a new subsystem folder that keeps to its list"
printf '#include "mid/Mid.h"\n' >> "$work/tree/src/firewall/Client.cpp"
expect 1 "a new subsystem folder with an include it does not list" 'src/firewall/Client.cpp:2: includes "mid/Mid.h"'

fresh
mkdir -p "$work/tree/src/midpart"
echo 'yw_subsystem(midpart PART_OF mid)' > "$work/tree/src/midpart/CMakeLists.txt"
printf '#include "mid/Mid.h"\n#include "low/Low.h"\n' > "$work/tree/src/midpart/Part.cpp"
printf '#include "midpart/Part.h"\n' >> "$work/tree/src/mid/Mid.h"
expect 0 "two folders of one subsystem include each other"

fresh
printf '#include "mid/Mid.h"\n' >> "$work/tree/src/low/Low.cpp"
sed -i 's#yw_subsystem(low#yw_subsystem(low DEPS mid#' "$work/tree/src/low/CMakeLists.txt"
expect 1 "dependencies in a cycle" "DEPS form a cycle"

[ "$failures" -eq 0 ]
