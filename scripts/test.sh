#!/bin/bash
# Builds and runs the tests from a fresh Debian 12 machine: installs the
# Debian packages that are missing (scripts/deps.sh), then for each preset
# configures, builds and runs ctest. After the release tests it checks that
# the installed package works for a consumer project (tests/package).
#
#   scripts/test.sh [PRESET...]
#     presets: release asan tsan mingw-i686 linux-i686 debug
#     default: release asan tsan mingw-i686
#
# Environment:
#   ORVELNET_BUILD_PREFIX  build directories are build/${prefix}${preset}
#                          (CMakePresets.json); default none: build/${preset}
#   JOBS                   parallel build and test jobs; default nproc
#   ORVEL_SKIP_DEPS=1      do not look for missing packages
#   ORVEL_PG_HOST/PORT/USER/PASSWORD  a PostgreSQL server for the server
#                          tests; without them the run starts its own
# The release preset builds the benchmarks; they are not run here. Each
# preset's test settings (sanitizer options, time limits, repeats) are the
# test preset's own; compilations go through ccache.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The server tests need a PostgreSQL cluster: unless ORVEL_PG_PORT names one,
# a preset that builds the engine runs inside a throwaway cluster
# (scripts/pg_cluster.sh), stopped however the run ends.
if [[ -z ${ORVEL_PG_PORT:-} && ($# -eq 0 || " $* " =~ \ (release|asan|tsan|debug)\ ) ]]; then
  exec bash scripts/pg_cluster.sh run bash "$PWD/scripts/test.sh" "$@"
fi
source scripts/phase.sh

JOBS=${JOBS:-$(nproc)}
export JOBS
prefix=build/${ORVELNET_BUILD_PREFIX:-}
presets=("$@")
[[ ${#presets[@]} -eq 0 ]] && presets=(release asan tsan mingw-i686)

groups=(test)
for preset in "${presets[@]}"; do
  case "$preset" in
    release | asan | tsan | debug) ;;
    mingw-i686 | linux-i686) groups=(windows) ;;
    *)
      echo "test.sh: unknown preset '$preset'" >&2
      exit 2
      ;;
  esac
done

if [[ ${ORVEL_SKIP_DEPS:-0} != 1 ]]; then
  phase deps scripts/deps.sh "${groups[@]}"
fi

use_ccache

build_preset() {
  local preset=$1 dir=$2
  cmake --preset "$preset" >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log"
    return 1
  }
  cmake --build --preset "$preset" -j "$JOBS"
}

test_preset() {
  local preset=$1 dir=$2
  local status=0
  # The mingw-i686 test preset gives a test up to three runs of a minute at
  # most: under load, wine 8 now and then crashes a program as it exits or
  # leaves one hanging (about 1 test run in 200 here, a different test each
  # time, never the same one twice). A real fault fails all three runs.
  run_ctest "$preset" "$dir" || status=$?
  if [[ $preset == mingw-i686 ]]; then
    # Ends what the tests left of wine in this build's prefix (the keeper
    # that holds its session open, the wineserver).
    WINEPREFIX="$(cd "$dir" && pwd)/wineprefix" wineserver -k 2>/dev/null || true
  fi
  return "$status"
}

for preset in "${presets[@]}"; do
  dir="${prefix}${preset}"
  mkdir -p "$(dirname "$dir")"
  phase "build $preset" build_preset "$preset" "$dir"
  phase "test $preset" test_preset "$preset" "$dir"
  if [[ $preset == release ]]; then
    phase "package check" tests/package/check.sh "$dir"
  fi
done
