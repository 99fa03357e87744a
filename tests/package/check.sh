#!/bin/bash
# Installs a finished build into a temporary prefix and builds programs
# against the installed package only, as a user of ORVELNet would:
# tests/package (a small consumer that also runs) and examples/ when present.
#
#   tests/package/check.sh BUILD_DIR
set -euo pipefail
if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=${JOBS:-$(nproc)}
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
echo "installed $(wc -l <"$work/install.log") files into a temporary prefix"

# The installed package must stand on its own: no path into the source or
# build tree may survive in its CMake files.
if grep -rlF -e "$source_root" -e "$build" "$work/prefix/lib/cmake"; then
  echo "the installed package refers to the source or build tree (files above)" >&2
  exit 1
fi

# No plain global symbol of ours may leave the installed library.
"$source_root/scripts/check_symbols.sh" "$(find "$work/prefix" -name 'liborvelnet.a' | head -n 1)"

configure_and_build() {
  local source=$1 binary=$2
  if ! cmake -S "$source" -B "$binary" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_BUILD_TYPE="${build_type:-Release}" >"$binary.log" 2>&1; then
    cat "$binary.log"
    return 1
  fi
  cmake --build "$binary" -j "$jobs"
}

configure_and_build "$source_root/tests/package" "$work/consumer"
"$work/consumer/orvelnet_consumer" "$work/consumer.db"

if [[ -f $source_root/examples/CMakeLists.txt ]]; then
  configure_and_build "$source_root/examples" "$work/examples"
  echo "examples built against the installed package"
else
  echo "examples/ not present: skipped"
fi
