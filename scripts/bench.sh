#!/bin/bash
# Builds the release preset, runs every benchmark program and prints the
# table of figures that README.md shows, with the machine's load. Every
# figure is a ratio of medians from one run, the two sides' repetitions
# interleaved (bench/common/ratio_reporter.h).
#
#   scripts/bench.sh           the table (Markdown)
#   scripts/bench.sh --check   one line per goal, "<name> <ratio> <goal> met|missed";
#                              exit status 0 only when every goal is met
#
# The rows of bench/postgres/round_trips_bench are counts of round trips to a
# server 20 ms away (each way, through tools/delay_proxy), not ratios: their
# goal is a whole number of trips, met when the count rounds to no more.
#
# Environment:
#   ORVELNET_BUILD_DIR        the release build; default build/release
#   JOBS                      parallel build jobs; default 4
#   ORVELNET_BENCH_MIN_TIME   seconds per repetition (Google Benchmark's
#                             --benchmark_min_time); default 0.2
#   ORVELNET_BENCH_LOGS       keep each program's full output in this folder
#   ORVELNET_BENCH_TABLE      with --check, also write the table to this file
#                             (the same run's figures)
#   ORVEL_CLI_BENCH_ROWS/REPS the size and repetitions of scripts/cli_bench.sh,
#                             the orvel tool against sqlite3 and psql
#   ORVEL_PG_HOST/PORT/USER/PASSWORD  the server for the server engine's
#                             benchmarks; without them the run starts its own
#                             throwaway cluster (scripts/pg_cluster.sh)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The server engine's benchmarks need a PostgreSQL server: unless one is
# named, the whole run goes inside a throwaway cluster, stopped at the end.
if [[ -z ${ORVEL_PG_PORT:-} ]]; then
  exec bash scripts/pg_cluster.sh run bash "$PWD/scripts/bench.sh" "$@"
fi

check=0
for arg in "$@"; do
  case $arg in
    --check) check=1 ;;
    *) echo "usage: scripts/bench.sh [--check]" >&2; exit 2 ;;
  esac
done

build=${ORVELNET_BUILD_DIR:-build/release}
programs=(
  bench/archive/write_arch_bench
  bench/query/query_bench
  bench/events/on_evn_cli_evn_bench
  bench/table/table_bench
  bench/table/text_bench
  bench/local/local_bench
  bench/postgres/server_bench
  bench/postgres/event_bench
  bench/postgres/round_trips_bench
)
# orvel: scripts/cli_bench.sh times the tool itself, round_trips_bench whole commands;
# scale_bench: the bulk rows below.
targets=(--target orvel --target scale_bench)
for program in "${programs[@]}"; do targets+=(--target "$(basename "$program")"); done
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j"${JOBS:-4}" "${targets[@]}" >/dev/null

results=$(mktemp)
logs=${ORVELNET_BENCH_LOGS:-$(mktemp -d)}
mkdir -p "$logs"
trap 'rm -f "$results"; [[ -n ${ORVELNET_BENCH_LOGS:-} ]] || rm -rf "$logs"' EXIT

load() { cut -d' ' -f1-3 /proc/loadavg; }
started=$(date -u '+%Y-%m-%d %H:%M UTC')
load_start=$(load)
failed=0
for program in "${programs[@]}"; do
  log="$logs/$(basename "$program").txt"
  if ! ORVELNET_BENCH_RESULTS=$results "$build/$program" \
      --benchmark_min_time="${ORVELNET_BENCH_MIN_TIME:-0.2}" >"$log" 2>&1; then
    echo "scripts/bench.sh: $program failed; its output:" >&2
    tail -20 "$log" >&2
    failed=1
  fi
done
# The orvel tool against sqlite3 and psql: whole processes, same table rows.
if ! ORVELNET_BENCH_RESULTS=$results ORVELNET_BUILD_DIR=$build bash scripts/cli_bench.sh \
    >"$logs/cli_bench.txt" 2>&1; then
  echo "scripts/bench.sh: scripts/cli_bench.sh failed; its output:" >&2
  tail -20 "$logs/cli_bench.txt" >&2
  failed=1
fi
# The engines' bulk write with 10^5 and with 10^7 values stored
# (bench/scale/scale_bench.cc, --shape bulk).
for backend in local server; do
  log="$logs/scale_bench_$backend.txt"
  if ! ORVELNET_BENCH_RESULTS=$results "$build/bench/scale/scale_bench" --backend "$backend" \
      --shape bulk --sizes 100000,10000000 --repetitions 5 >"$log" 2>&1; then
    echo "scripts/bench.sh: scale_bench --backend $backend failed; its output:" >&2
    tail -20 "$log" >&2
    failed=1
  fi
done
load_end=$(load)

table() {
cat <<HEADER
Produced by \`scripts/bench.sh\` on $started, on $(nproc) cores, load average
(1, 5, 15 min) $load_start at the start and $load_end at the end. Each ratio is the
median of the measured side over the median of its baseline, over interleaved
repetitions in one run (CPU time; wall time for the two engines); "middle
half" is the band the ratio moves in between the two sides' quartiles.

| Benchmark | Measured against | Ratio | Middle half | Goal |
|---|---|---|---|---|
HEADER
awk -F'\t' '$10 == "round trips" {
  goal = $7 == "-" ? "-" : ($8 == "met" ? "<= " $7 : "<= " $7 ": **missed**")
  printf "| %s | %s | %.1f | %.1f-%.1f | %s |\n", $2, $3, $4, $5, $6, goal
  next
}
{
  goal = $7 == "-" ? "-" : ($8 == "met" ? $7 : $7 ": **missed**")
  printf "| %s | %s | %.2fx | %.2fx-%.2fx | %s |\n", $2, $3, $4, $5, $6, goal
}' "$results"
}

if ((check)); then
  # Round trips (a tenth field says so) are counts, not ratios.
  awk -F'\t' '$7 != "-" && $10 == "round trips" {
                printf "%s %.2f round trips, goal %s: %s\n", $1, $4, $7, $8 }
              $7 != "-" && $10 != "round trips" { printf "%s %.2fx %s %s\n", $1, $4, $7, $8 }
              $7 != "-" && $8 != "met" { bad = 1 }
              END { exit bad }' "$results" || failed=1
  [[ -z ${ORVELNET_BENCH_TABLE:-} ]] || table >"$ORVELNET_BENCH_TABLE"
  exit $failed
fi

table
exit $failed
