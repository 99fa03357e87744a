#!/bin/bash
# Builds the libFuzzer targets of fuzz/ with clang under the address and
# undefined-behaviour sanitizers and runs each for a bounded time, starting
# from its seed corpus in fuzz/corpus/<target>/ (left unchanged: new inputs go
# to the build directory).
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#     SECONDS  per target, default 60
#     TARGET   default: every target that was built
#
# Environment:
#   ORVELNET_BUILD_PREFIX  the build directory is ${prefix}fuzz; default build/
#   JOBS                   parallel build jobs; default nproc
#
# A crash, a sanitizer report, a leak, a timeout (20 s for one input) or an
# input above 2 GB of memory fails the run; the input is kept as
# ${prefix}fuzz/artifacts/<target>/crash-* (or leak-, timeout-, oom-) and its
# path printed. Reproduce with: ${prefix}fuzz/fuzz/<target> <that file>.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/phase.sh

seconds=${1:-60}
[[ $# -gt 0 ]] && shift
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "fuzz.sh: SECONDS must be a whole number, not '$seconds'" >&2
  exit 2
fi
JOBS=${JOBS:-$(nproc)}
build="${ORVELNET_BUILD_PREFIX:-build/}fuzz"
root=$(pwd)

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELNET_BUILD_FUZZ=ON -DORVELNET_BUILD_TESTS=OFF \
  -DORVELNET_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$sanitizers -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" >"$build.configure.log" 2>&1 || {
  cat "$build.configure.log"
  exit 1
}
targets=("$@")
if [[ ${#targets[@]} -gt 0 ]]; then
  cmake --build "$build" --target "${targets[@]}" -j "$JOBS"
else
  cmake --build "$build" --target fuzz_all -j "$JOBS"
  for program in "$build"/fuzz/*_fuzz; do
    if [[ -x $program ]]; then
      targets+=("$(basename "$program")")
    fi
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for target in "${targets[@]}"; do
  program="$root/$build/fuzz/$target"
  seeds="$root/fuzz/corpus/$target"
  corpus="$root/$build/corpus/$target"
  artifacts="$root/$build/artifacts/$target"
  log="$root/$build/$target.log"
  mkdir -p "$corpus" "$artifacts"
  options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$artifacts/")
  [[ -f $root/fuzz/$target.dict ]] && options+=(-dict="$root/fuzz/$target.dict")
  echo "---- $target: ${seconds}s"
  status=0
  # The engine's target works in its own temporary folder: run it from the
  # build directory so nothing lands in the source tree.
  (cd "$root/$build" && "$program" "${options[@]}" "$corpus" "$seeds") >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [[ $status -ne 0 ]]; then
    tail -n 60 "$log"
    found=$(ls -t "$artifacts" 2>/dev/null | head -n 1 || true)
    echo "$target FAILED (status $status); input: $artifacts/${found:-?}"
    failed+=("$target")
    summary_add "$(printf '  %-28s FAILED after %s runs' "$target:" "${runs:-?}")"
  else
    echo "$target: ${runs:-?} runs in ${seconds}s, corpus $(ls "$corpus" | wc -l) inputs"
    summary_add "$(printf '  %-28s %s runs in %ss' "$target:" "${runs:-?}" "$seconds")"
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
