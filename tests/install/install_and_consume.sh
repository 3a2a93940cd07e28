#!/usr/bin/env bash
# install_and_consume.sh <build dir> <this folder> <cmake> <c++ compiler> <flags> [<toolchain file> <emulator, words joined by |>]
set -euo pipefail
build=$1 here=$2 cmake=$3 cxx=$4 flags=$5 toolchain=${6:-} emulator=${7:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

run() {
  if [ -n "$emulator" ]; then
    local IFS='|'
    # shellcheck disable=SC2086
    $emulator "$@"
  else
    "$@"
  fi
}

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"
pc=$(find "$prefix" -name ywbase.pc)
config=$(find "$prefix" -name ywbaseConfig.cmake)
libdir=$(dirname "$(dirname "$pc")")
for f in "$libdir/libywbase.so" "$libdir/libywbase.so.0" "$prefix/include/ywbase/YWOB.h" \
         "$prefix/include/ywbase/core/CZeError.h" "$config"; do
  [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done
soname=$(objdump -p "$libdir/libywbase.so" | awk '/SONAME/ {print $2}')
[ "$soname" = "libywbase.so.0" ] || { echo "SONAME is '$soname'"; exit 1; }
if find "$prefix" -name 'test_*' -o -name 'yw_testproxy*' -o -name roundtrip | grep -q .; then
  echo "tests or peers installed:"; find "$prefix" -name 'test_*' -o -name 'yw_testproxy*'; exit 1
fi

# 1: find_package(ywbase)
cfg=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags")
if [ -n "$toolchain" ]; then
  cfg+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dywbase_DIR="$(dirname "$config")")
else
  cfg+=(-DCMAKE_PREFIX_PATH="$prefix")
fi
"$cmake" -S "$here/findpackage" -B "$work/findpackage" "${cfg[@]}" >"$work/findpackage.log" 2>&1 ||
  { cat "$work/findpackage.log"; exit 1; }
"$cmake" --build "$work/findpackage" >>"$work/findpackage.log" 2>&1 || { cat "$work/findpackage.log"; exit 1; }
run "$work/findpackage/consumer"

# 2: pkg-config --cflags --libs ywbase (with the target's own .pc files in a cross build)
pcpath="$(dirname "$pc")"
extra=()
if [ -n "$toolchain" ]; then
  # The target's libraries lie outside the cross linker's own search path.
  sysroot=$(sed -n 's/^YW_BE_SYSROOT:PATH=//p' "$build/CMakeCache.txt")
  export PKG_CONFIG_LIBDIR="$pcpath:$(find "$sysroot" -type d -name pkgconfig | paste -sd:)"
  for dir in "$sysroot"/lib/* "$sysroot"/usr/lib/*; do
    [ -d "$dir" ] && extra+=(-Wl,-rpath-link,"$dir")
  done
else
  export PKG_CONFIG_PATH="$pcpath"
fi
# shellcheck disable=SC2046
"$cxx" -std=c++17 $flags "$here/consumer.cpp" -o "$work/pkgconfig-consumer" $(pkg-config --cflags --libs ywbase) \
  -Wl,-rpath,"$libdir" "${extra[@]}"
run "$work/pkgconfig-consumer"
echo "install and both consumers: ok"
