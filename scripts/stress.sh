#!/bin/bash
# Runs the release test suite several times in a row on the smallest machine
# CI may get: pinned to two cores (taskset), one of them kept busy by a
# CPU-bound process, JOBS=2. Each run has a throwaway PostgreSQL cluster of
# its own (scripts/pg_cluster.sh), pinned to the same two cores. A test that
# passes only on a fast or idle machine fails here.
#
#   scripts/stress.sh [RUNS]      RUNS runs (default 5); exit 1 if any test
#                                 failed in any run
#
# Environment:
#   CORES        the two cores, as taskset takes them (default 0,1); the
#                busy process runs on the first
#   JOBS         parallel ctest jobs (default 2)
#   BUILD_DIR    the release build (default build/release); configured and
#                built when missing
#   ORVEL_STRESS_BUSY=0  leave the busy process out
# Each run's ctest output is in $BUILD_DIR/stress/run-N.log; the script prints
# the tests that failed in each run and, at the end, how often each failed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

runs=${1:-5}
cores=${CORES:-0,1}
jobs=${JOBS:-2}
dir=${BUILD_DIR:-build/release}
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "stress.sh: RUNS must be a positive number, not '$runs'" >&2
  exit 2
fi
if ! command -v taskset >/dev/null; then
  echo "stress.sh: taskset is missing (Debian util-linux)" >&2
  exit 1
fi
first_core=${cores%%[,-]*}

if [[ ! -f $dir/CTestTestfile.cmake ]]; then
  # shellcheck source=scripts/phase.sh
  source scripts/phase.sh
  use_ccache
  cmake --preset release -B "$dir"
  cmake --build "$dir" -j "$jobs"
fi

busy_pid=""
stop_busy() {
  if [[ -n $busy_pid ]]; then
    kill "$busy_pid" 2>/dev/null || true
    wait "$busy_pid" 2>/dev/null || true
  fi
}
trap stop_busy EXIT
if [[ ${ORVEL_STRESS_BUSY:-1} != 0 ]]; then
  taskset -c "$first_core" bash -c 'while :; do :; done' &
  busy_pid=$!
fi

mkdir -p "$dir/stress"
failed_runs=0
declare -A failures=()
for ((run = 1; run <= runs; run++)); do
  log="$dir/stress/run-$run.log"
  start=$SECONDS
  status=0
  # As in CI: a server test that finds no server fails instead of skipping.
  ORVEL_PG_REQUIRED=1 taskset -c "$cores" bash scripts/pg_cluster.sh run \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 >"$log" 2>&1 ||
    status=$?
  summary=$(grep -E 'tests passed, ' "$log" | tail -n 1 || true)
  echo "run $run of $runs: ${summary:-no ctest summary (status $status)} ($((SECONDS - start)) s)"
  if [[ $status -ne 0 ]]; then
    failed_runs=$((failed_runs + 1))
    # ctest's closing list: "  123 - suite.Test (Failed)".
    while read -r name; do
      [[ -z $name ]] && continue
      echo "  failed: $name"
      failures[$name]=$((${failures[$name]:-0} + 1))
    done < <(sed -n '/The following tests FAILED:/,$p' "$log" |
      sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) .*/\1/p')
  fi
done

if [[ $failed_runs -eq 0 ]]; then
  echo "stress.sh: $runs of $runs runs passed on cores $cores (JOBS=$jobs)"
  exit 0
fi
echo "stress.sh: $failed_runs of $runs runs failed on cores $cores (JOBS=$jobs):"
for name in "${!failures[@]}"; do
  echo "  $name: ${failures[$name]} of $runs"
done
exit 1
