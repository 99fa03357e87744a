# shellcheck shell=bash
# Helpers shared by scripts/test.sh and .ci/run: timed phases, ctest runs and
# a closing summary. Source it; it defines functions and installs an EXIT trap
# that prints the summary (a script run from another one that uses these
# helpers adds its lines to the caller's summary instead).
#
#   phase NAME COMMAND...          runs COMMAND as one timed phase; a failure
#                                  stops the script as usual under errexit
#   step NAME COMMAND...           as phase, but a failure is recorded and the
#                                  script goes on (COMMAND reports failure by
#                                  its status: errexit does not reach inside)
#   run_ctest PRESET DIR [ARGS...] runs ctest's test preset PRESET, whose
#                                  build is DIR, with JOBS jobs; prints its
#                                  summary lines (all of its output when a
#                                  test failed)
#   use_ccache                     compiles through ccache from here on (when
#                                  installed), one cache for every build
# The summary ends with the test counts of every ctest run added up, as
# "tests: N passed, N failed".

if [[ -n ${ORVEL_SUMMARY_FILE:-} ]]; then
  orvel_summary_owner=false
else
  orvel_summary_owner=true
  ORVEL_SUMMARY_FILE=$(mktemp)
  export ORVEL_SUMMARY_FILE
fi
orvel_current_phase=""

summary_add() {
  echo "$1" >>"$ORVEL_SUMMARY_FILE"
}

# Sets orvel_cpu to the seconds of CPU (user + system) used so far by this
# shell's finished children: the difference over a phase says what it would
# take on fewer cores. (Not in a $(...): that subshell has no children yet.)
orvel_cpu=0
orvel_read_child_cpu() {
  local times_file
  times_file=$(mktemp)
  times >"$times_file"
  # Second line: children's "0m12.345s 0m1.234s".
  orvel_cpu=$(awk 'NR == 2 {
      total = 0
      for (i = 1; i <= 2; i++) {
        split($i, part, "m"); sub("s", "", part[2]); total += part[1] * 60 + part[2]
      }
      printf "%d\n", total + 0.5
    }' "$times_file")
  rm -f "$times_file"
}

phase() {
  local name=$1
  shift
  local start=$SECONDS cpu_start
  orvel_read_child_cpu
  cpu_start=$orvel_cpu
  orvel_current_phase=$name
  echo
  echo "==== ${name}: $*"
  "$@"
  orvel_read_child_cpu
  local seconds=$((SECONDS - start)) cpu=$((orvel_cpu - cpu_start))
  summary_add "$(printf '%-24s %5ds  cpu %5ds' "$name" "$seconds" "$cpu")"
  orvel_current_phase=""
  echo "==== ${name}: done in ${seconds}s"
}

ORVEL_FAILED_STEPS=()
step() {
  local name=$1
  shift
  local start=$SECONDS status=0 cpu_start
  orvel_read_child_cpu
  cpu_start=$orvel_cpu
  echo
  echo "==== ${name}: $*"
  "$@" || status=$?
  orvel_read_child_cpu
  local seconds=$((SECONDS - start)) cpu=$((orvel_cpu - cpu_start))
  if [[ $status -eq 0 ]]; then
    summary_add "$(printf '%-24s %5ds  cpu %5ds' "$name" "$seconds" "$cpu")"
  else
    summary_add "$(printf '%-24s %5ds  cpu %5ds  FAILED (status %d)' "$name" "$seconds" "$cpu" \
      "$status")"
    ORVEL_FAILED_STEPS+=("$name")
  fi
  echo "==== ${name}: status ${status} after ${seconds}s"
}

run_ctest() {
  local preset=$1 dir=$2
  shift 2
  local log="$dir/ctest-output.log"
  local status=0
  ctest --preset "$preset" -j "${JOBS:-$(nproc)}" "$@" >"$log" 2>&1 || status=$?
  if [[ $status -ne 0 ]]; then
    cat "$log"
  else
    # "100% tests passed, 0 tests failed out of N" and the total time.
    sed -n '/tests passed, /,$p' "$log"
  fi
  local counts
  counts=$(grep -E 'tests passed, ' "$log" | tail -n 1 || true)
  summary_add "$(printf '%-24s %s' "  ctest $preset:" "${counts:-no ctest summary (status $status)}")"
  return "$status"
}

# CMake reads the launchers from the environment when it configures a new
# build folder. With paths taken relative to the source root and the folder
# left out of the hash, every build folder and clone shares what was compiled
# with the same flags (a second run, the demo's and the package check's
# builds, GoogleTest once per toolchain).
use_ccache() {
  command -v ccache >/dev/null || return 0
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
}

orvel_finish() {
  local status=$?
  if [[ -n $orvel_current_phase ]]; then
    summary_add "FAILED in phase: $orvel_current_phase (status $status)"
  fi
  if [[ $orvel_summary_owner == true ]]; then
    echo
    echo "==== Summary (seconds per phase: wall clock, and CPU of all its processes)"
    cat "$ORVEL_SUMMARY_FILE"
    # "  ctest X: 98% tests passed, 6 tests failed out of 300" -> 294 and 6.
    awk '/^  ctest .* tests failed out of / {
           for (i = 1; i <= NF; i++) {
             if ($i == "failed" && $(i - 1) == "tests") failed += $(i - 2)
             if ($i == "of") total += $(i + 1)
           }
         }
         END { if (total > 0) printf "tests: %d passed, %d failed\n", total - failed, failed }' \
      "$ORVEL_SUMMARY_FILE"
    rm -f "$ORVEL_SUMMARY_FILE"
  fi
  exit "$status"
}
trap orvel_finish EXIT
