#!/bin/bash
# Runs every unit test program of the release build under valgrind's memory
# checker: a leak (definite, indirect or possible), an invalid read or write,
# or a use of an uninitialised value fails the run. Memory still reachable at
# exit (the process's one fake, caches of the text conversion) is not a leak;
# scripts/valgrind.supp lists reports on others' code that are not faults.
#
#   scripts/leaks.sh [PROGRAM...]   default: every program under tests/unit
#
# The release build is the one scripts/test.sh made (built here if missing):
# no build of its own. Leaks it would find, the address sanitizer build finds
# too; what only valgrind sees is a use of uninitialised memory, checked
# here in the optimised code that ships.
#
# Environment:
#   ORVELNET_BUILD_PREFIX  the build directory is build/${prefix}release (the
#                          release preset); default build/release
#   JOBS                   parallel build jobs and valgrind runs; default nproc
# Each program's valgrind report is kept in ${prefix}leaks/valgrind/<name>.log.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/phase.sh

JOBS=${JOBS:-$(nproc)}
build="build/${ORVELNET_BUILD_PREFIX:-}release"
command -v valgrind >/dev/null || {
  echo "leaks.sh: valgrind is missing (scripts/deps.sh ci installs it)" >&2
  exit 1
}

use_ccache
if [[ ! -f $build/CMakeCache.txt ]]; then
  mkdir -p build
  cmake --preset release >"$build.configure.log" 2>&1 || {
    cat "$build.configure.log"
    exit 1
  }
fi

programs=("$@")
if [[ ${#programs[@]} -eq 0 ]]; then
  # Only the unit test programs and what they link: the presets generate
  # Makefiles, and each unit test folder's own "all" is just that.
  for folder in "$build"/tests/unit/*/; do
    make -C "$folder" -j "$JOBS" --no-print-directory all
  done
  while IFS= read -r program; do
    programs+=("$program")
  done < <(find "$build/tests/unit" -type f -perm -u+x ! -path '*/CMakeFiles/*' | sort)
else
  cmake --build "$build" -j "$JOBS" --target "$@"
  programs=()
  for name in "$@"; do
    programs+=("$(find "$build/tests/unit" -type f -perm -u+x -name "$name" | head -n 1)")
  done
fi
[[ ${#programs[@]} -gt 0 ]] || {
  echo "leaks.sh: no unit test programs found in $build/tests/unit" >&2
  exit 1
}

reports="$build/valgrind"
rm -rf "$reports"
mkdir -p "$reports"
export ZELMDE_LOCAL_PWHASH=${ZELMDE_LOCAL_PWHASH:-min}

# One program under valgrind; prints "ok NAME" or "FAILED NAME".
check_one() {
  local program=$1 reports=$2
  local name
  name=$(basename "$program")
  # A program's own operator new (the allocation-failure tests) stays in
  # place; valgrind still sees the malloc beneath it. Valgrind runs one
  # thread at a time: fair scheduling keeps a busy thread from starving the
  # others (tests that wait for calls from several threads).
  if valgrind --quiet --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes \
    --soname-synonyms=somalloc=nouserintercepts --fair-sched=yes \
    --suppressions="$PWD/scripts/valgrind.supp" --error-exitcode=101 \
    --log-file="$reports/$name.log" \
    "$program" --gtest_brief=1 >"$reports/$name.out" 2>&1; then
    echo "ok $name"
  else
    echo "FAILED $name (status $?): see $reports/$name.log and $name.out"
  fi
}
export -f check_one

results=$(printf '%s\n' "${programs[@]}" | xargs -P "$JOBS" -I{} bash -c 'check_one "$@"' _ {} "$reports")
echo "$results"
failures=$(grep -c '^FAILED' <<<"$results" || true)
checked=${#programs[@]}
summary_add "$(printf '  %-28s %d programs, %d failed' "valgrind:" "$checked" "$failures")"
if [[ $failures -ne 0 ]]; then
  grep '^FAILED' <<<"$results" | while read -r _ name _; do
    echo "==== $name"
    cat "$reports/$name.log"
    tail -n 30 "$reports/$name.out"
  done
  exit 1
fi
echo "leaks.sh: $checked unit test programs ran clean under valgrind"
