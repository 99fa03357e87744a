#!/bin/bash
# The archive at growing sizes (bench/scale/scale_bench.cc) on both backends:
# builds the release preset, loads 10,000 ids moment by moment and measures
# writes, look-ups, a day's range and the bytes per value at each size, with
# the machine's load at the start and the end. Every ratio compares a later
# size with the first one, measured in the same run.
#
#   scripts/scale_bench.sh           10^6 and 10^8 values on both backends
#                                    (about 10 min locally and 25 min on the
#                                    server, 3 GB and 11 GB of TMPDIR)
#   scripts/scale_bench.sh --check   one line per goal, "<name> <ratio> <goal> met|missed";
#                                    exit status 0 only when every goal is met
#   scripts/scale_bench.sh --smoke   10^5 and 10^6 on both backends, few
#                                    repetitions, goals not judged: that it
#                                    runs and answers right (CI)
#
# Environment:
#   SCALE_SIZES        the sizes, e.g. 1000000,10000000,100000000
#   SCALE_BACKENDS     local, server or "local server" (default both)
#   SCALE_LAYOUT       the server's archive: plain (default) or partitioned
#                      (partitions of a week, the experiment of docs/server.md)
#   ORVELNET_BUILD_DIR the release build; default build/release
#   JOBS               parallel build jobs; default 4
#   ORVEL_PG_HOST/PORT/USER/PASSWORD  the server; without them the run starts
#                      a throwaway cluster of its own (scripts/pg_cluster.sh)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

check=0
smoke=0
for arg in "$@"; do
  case $arg in
    --check) check=1 ;;
    --smoke) smoke=1 ;;
    *) echo "usage: scripts/scale_bench.sh [--check|--smoke]" >&2; exit 2 ;;
  esac
done

backends=${SCALE_BACKENDS:-local server}
if [[ -z ${ORVEL_PG_PORT:-} && $backends == *server* ]]; then
  exec bash scripts/pg_cluster.sh run bash "$PWD/scripts/scale_bench.sh" "$@"
fi

build=${ORVELNET_BUILD_DIR:-build/release}
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target scale_bench >/dev/null

if ((smoke)); then
  sizes=${SCALE_SIZES:-100000,1000000}
  repetitions=3
else
  sizes=${SCALE_SIZES:-1000000,100000000}
  repetitions=9
fi
largest=${sizes##*,}
# About 25 bytes a value locally, 105 on the server, with room for the logs.
need_gb=$(((largest * 130 / 1000000000) + 1))
free_gb=$(df -Pk "${TMPDIR:-/tmp}" | awk 'NR == 2 { print int($4 / 1048576) }')
if ((free_gb < need_gb)); then
  echo "scripts/scale_bench.sh: $need_gb GB needed in ${TMPDIR:-/tmp}, $free_gb GB free" >&2
  exit 1
fi

results=$(mktemp)
logs=$(mktemp -d)
trap 'rm -rf "$results" "$logs"' EXIT
load() { cut -d' ' -f1-3 /proc/loadavg; }
started=$(date -u '+%Y-%m-%d %H:%M UTC')
load_start=$(load)
failed=0
for backend in $backends; do
  layout=plain
  [[ $backend == server ]] && layout=${SCALE_LAYOUT:-plain}
  log="$logs/$backend.txt"
  if ! ORVELNET_BENCH_RESULTS=$results "$build/bench/scale/scale_bench" --backend "$backend" \
      --layout "$layout" --sizes "$sizes" --repetitions "$repetitions" >"$log" 2>&1; then
    echo "scripts/scale_bench.sh: the $backend run failed; its output:" >&2
    tail -20 "$log" >&2
    failed=1
  fi
done
load_end=$(load)

if ((check)); then
  awk -F'\t' '$7 != "-" { printf "%s %.2fx %s %s\n", $1, $4, $7, $8; if ($8 != "met") bad = 1 }
              END { exit bad }' "$results" || failed=1
  exit $failed
fi

cat <<HEADER
Produced by \`scripts/scale_bench.sh\` on $started, on $(nproc) cores, load average
(1, 5, 15 min) $load_start at the start and $load_end at the end. Each ratio is the
median at the larger size over the median at the smaller one, in one run; "middle
half" is the band between the two sides' quartiles.

| Benchmark | Measured against | Ratio | Middle half | Goal |
|---|---|---|---|---|
HEADER
awk -F'\t' '{
  goal = $7 == "-" ? "-" : ($8 == "met" ? $7 : $7 ": **missed**")
  printf "| %s | %s | %.2fx | %.2fx-%.2fx | %s |\n", $2, $3, $4, $5, $6, goal
}' "$results"
echo
echo "Absolute figures, per size:"
echo
for backend in $backends; do
  echo '```'
  grep -E 'scale_bench:|stored:|bytes a value' "$logs/$backend.txt" || true
  echo '```'
done
exit $failed
