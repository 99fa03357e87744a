#!/bin/bash
# Builds the libFuzzer targets of fuzz/ with clang under the address and
# undefined-behaviour sanitizers and runs each for a bounded time, starting
# from its seed corpus in fuzz/corpus/<target>/ (left unchanged: new inputs go
# to the build directory).
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#     SECONDS  per target; default: each target's own time (below), 0 too
#     TARGET   default: every target that was built
#
# Environment:
#   ORVELNET_BUILD_PREFIX  the build directory is build/${prefix}fuzz
#                          (the fuzz preset); default build/fuzz
#   JOBS                   parallel build jobs and fuzzer runs; default nproc
#
# A crash, a sanitizer report, a leak, a timeout (20 s for one input) or an
# input above 2 GB of memory fails the run; the input is kept as
# build/${prefix}fuzz/artifacts/<target>/crash-* (or leak-, timeout-, oom-) and
# its path printed. Reproduce with: build/${prefix}fuzz/fuzz/<target> <that file>.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/phase.sh

seconds=${1:-0}
[[ $# -gt 0 ]] && shift
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "fuzz.sh: SECONDS must be a whole number, not '$seconds'" >&2
  exit 2
fi
JOBS=${JOBS:-$(nproc)}
build="build/${ORVELNET_BUILD_PREFIX:-}fuzz"
root=$(pwd)
use_ccache

# The fuzz preset builds the whole tree with the sanitizers and coverage
# instrumentation, so the library under test is instrumented too.
mkdir -p build
cmake --preset fuzz >"$build.configure.log" 2>&1 || {
  cat "$build.configure.log"
  exit 1
}
targets=("$@")
if [[ ${#targets[@]} -gt 0 ]]; then
  cmake --build --preset fuzz --target "${targets[@]}" -j "$JOBS"
else
  cmake --build --preset fuzz -j "$JOBS"
  for program in "$build"/fuzz/*_fuzz; do
    if [[ -x $program ]]; then
      targets+=("$(basename "$program")")
    fi
  done
fi

# Each target's time, sized to what it finds from the seed corpus (a run on
# 2 cores): the engine's target still covers new edges after 60 s; the
# array readers' reach their last new edge after about 20 s, the CSV
# reader's after about 15 s, the event handler's with its seeds. A new target gets 30 s until it is measured.
declare -A own_seconds=([local_engine_fuzz]=60 [create_data_fuzz]=25 [get_data_table_fuzz]=25
  [on_evn_cli_evn_fuzz]=10 [csv_reader_fuzz]=20)
seconds_of() {
  if [[ $seconds -gt 0 ]]; then echo "$seconds"; else echo "${own_seconds[$1]:-30}"; fi
}

# One target for SECONDS from its seeds and what earlier runs found; its
# status, and the log in $build/TARGET.log. A libFuzzer run is one thread:
# JOBS of them run at once.
fuzz_one() {
  local target=$1 seconds=$2 root=$3 build=$4
  local program="$root/$build/fuzz/$target"
  local corpus="$root/$build/corpus/$target"
  local artifacts="$root/$build/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  local options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$artifacts/")
  [[ -f $root/fuzz/$target.dict ]] && options+=(-dict="$root/fuzz/$target.dict")
  local status=0
  # The engine's target works in its own temporary folder: run it from the
  # build directory so nothing lands in the source tree.
  (cd "$root/$build" && "$program" "${options[@]}" "$corpus" "$root/fuzz/corpus/$target") \
    >"$root/$build/$target.log" 2>&1 || status=$?
  echo "$status" >"$root/$build/$target.status"
}
export -f fuzz_one

echo "---- ${#targets[@]} targets, $JOBS at a time"
# The longest first, so that the others share the remaining slots.
for target in "${targets[@]}"; do
  echo "$(seconds_of "$target") $target"
done | sort -rn |
  FUZZ_ROOT=$root FUZZ_BUILD=$build \
    xargs -P "$JOBS" -L 1 bash -c 'fuzz_one "$2" "$1" "$FUZZ_ROOT" "$FUZZ_BUILD"' _

failed=()
for target in "${targets[@]}"; do
  log="$build/$target.log"
  artifacts="$build/artifacts/$target"
  status=$(cat "$build/$target.status" 2>/dev/null || echo '?')
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  target_seconds=$(seconds_of "$target")
  # The last "cov:" figure: the edges covered when the run ended.
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2 || true)
  if [[ $status != 0 ]]; then
    tail -n 60 "$log"
    found=$(ls -t "$artifacts" 2>/dev/null | head -n 1 || true)
    echo "$target FAILED (status $status); input: $artifacts/${found:-?}"
    failed+=("$target")
    summary_add "$(printf '  %-28s FAILED after %s runs' "$target:" "${runs:-?}")"
  else
    echo "$target: ${runs:-?} runs in ${target_seconds}s, ${cov:-?} edges," \
      "corpus $(ls "$build/corpus/$target" | wc -l) inputs"
    summary_add "$(printf '  %-28s %s runs in %ss, %s edges' "$target:" "${runs:-?}" \
      "$target_seconds" "${cov:-?}")"
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
