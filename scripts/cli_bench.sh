#!/bin/bash
# The orvel tool against the tools a user would pick instead, sqlite3 and
# psql: whole processes timed side by side on the same data in one run, the
# two sides' repetitions interleaved, each figure a ratio of medians; and the
# peak memory of orvel's big answers. Called by scripts/bench.sh, which puts
# its rows into the README's table and `--check`; it also runs alone:
#
#   scripts/cli_bench.sh      prints every command pair it times, each side's
#                             median and the ratio; with ORVELNET_BENCH_RESULTS
#                             set, appends one tab-separated row per ratio to
#                             that file (the format of bench/common/ratio_reporter)
#
# Rows: `orvel write` of 1,000,000 lines into the evented archive against
# sqlite3 `.import` (local) and psql `\copy` (server) into a keyed table;
# `orvel range --all` of those 1,000,000 values against sqlite3 and psql
# printing the same rows as CSV; `orvel sql "SELECT 1"` against sqlite3 and
# psql; peak memory of `range --all` (against a bound of 64 MiB) and of
# `orvel sql` over the whole archive (against the same command stopped as it
# starts to print: the library's table and nothing more).
#
# The login's password hash: the local databases here are made with
# ZELMDE_LOCAL_PWHASH=min, so that their stored hash (which carries its own
# limits) costs microseconds to verify and the rows measure orvel, not
# argon2id. orvel's default hash is unchanged; the row cli_sql_local_hash
# shows what it costs a login, for reading.
#
# Environment:
#   ORVELNET_BUILD_DIR       the release build with orvel; default build/release
#   ORVEL_CLI_BENCH_ROWS     lines written and read; default 1000000
#   ORVEL_CLI_BENCH_REPS     repetitions of the big rows; default 5 (the small
#                            ones run 6 times as many)
#   ORVEL_PG_HOST/PORT/USER/PASSWORD  the server; without them the server rows
#                            are left out
# Needs sqlite3, psql and GNU time (scripts/deps.sh test).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${ORVELNET_BUILD_DIR:-build/release}
orvel=$PWD/$build/tools/orvel/orvel
rows=${ORVEL_CLI_BENCH_ROWS:-1000000}
reps=${ORVEL_CLI_BENCH_REPS:-5}
small_reps=$((reps * 6))
results=${ORVELNET_BENCH_RESULTS:-}
for tool in sqlite3 psql /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "cli_bench.sh: $tool is missing (scripts/deps.sh test)" >&2; exit 1; }
done
[[ -x $orvel ]] || { echo "cli_bench.sh: no $orvel (build the orvel target)" >&2; exit 1; }

work=$(mktemp -d)
server_db=""
cleanup() {
  if [[ -n $server_db ]]; then
    PGPASSWORD=$ORVEL_PG_PASSWORD psql -q -h "$ORVEL_PG_HOST" -p "$ORVEL_PG_PORT" \
      -U "$ORVEL_PG_USER" -d postgres -c "DROP DATABASE IF EXISTS $server_db" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

export TZ=UTC PGTZ=UTC LC_ALL=C.UTF-8
unset ORVEL_DB ORVEL_HOST ORVEL_PORT ORVEL_USER

# The CPU time (user and system, in microseconds) of every child process
# of this shell that has ended so far, in $children, from `times` (to the
# millisecond; run in this shell, not a subshell, whose children differ).
children=0
children_cpu() {
  local user system
  times >"$work/times"
  read -r user system < <(tail -1 "$work/times")
  children=$(($(seconds_us "$user") + $(seconds_us "$system")))
}
seconds_us() {  # "1m2.345s" in microseconds
  local text=${1%s} minutes seconds
  minutes=${text%%m*}
  seconds=${text#*m}
  echo $((10#$minutes * 60000000 + 10#${seconds%.*} * 1000000 + 10#${seconds#*.} * 1000))
}

# `runs` runs of a command one after the other: their wall time and their
# CPU time (all threads), in microseconds, in $elapsed and $cpu. The output
# goes to /dev/null; a failure ends the script. The local rows compare CPU
# time, which a busy machine's other load leaves alone (every side's work is
# in its own process); the server rows compare wall time (the server works
# for both sides).
elapsed=0
cpu=0
runs=1
timed() {
  local start=$EPOCHREALTIME before
  children_cpu
  before=$children
  for ((run = 0; run < runs; run++)); do
    if ! "$@" >/dev/null 2>"$work/err"; then
      echo "cli_bench.sh: failed: $*" >&2
      cat "$work/err" >&2
      exit 1
    fi
  done
  local end=$EPOCHREALTIME
  elapsed=$(((${end/./} - ${start/./})))
  children_cpu
  cpu=$((children - before))
}

# The peak resident memory of one run in KiB, in $peak. `closed` runs it
# with stdout a pipe whose reader has gone (SIGPIPE ignored): it stops at
# its first write, and may fail doing so.
peak=0
peak_of() {
  local mode=$1
  shift
  if [[ $mode == closed ]]; then
    (trap '' PIPE; /usr/bin/time -f %M -o "$work/peak" "$@" 2>/dev/null | true) || true
  else
    /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>"$work/err" || {
      echo "cli_bench.sh: failed: $*" >&2
      cat "$work/err" >&2
      exit 1
    }
  fi
  peak=$(tail -1 "$work/peak")
}

# median q1 q3 of the numbers in "$@".
quartiles() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 }
    function at(p,   i, f) { i = 1 + (NR - 1) * p; f = int(i); return v[f] + (i - f) * (v[f + 1 > NR ? NR : f + 1] - v[f]) }
    END { printf "%.6f %.6f %.6f\n", at(0.5), at(0.25), at(0.75) }'
}

# report ID WHAT AGAINST GOAL UNIT "MEASURED..." -- "BASELINE..."
report() {
  local id=$1 what=$2 against=$3 goal=$4 unit=$5
  shift 5
  local measured=() baseline=()
  while [[ $1 != -- ]]; do measured+=("$1"); shift; done
  shift
  baseline=("$@")
  read -r m m1 m3 <<<"$(quartiles "${measured[@]}")"
  read -r b b1 b3 <<<"$(quartiles "${baseline[@]}")"
  local line
  line=$(awk -v id="$id" -v what="$what" -v against="$against" -v goal="$goal" \
    -v m="$m" -v m1="$m1" -v m3="$m3" -v b="$b" -v b1="$b1" -v b3="$b3" -v n="${#measured[@]}" \
    'BEGIN {
       ratio = m / b; low = m1 / b3; high = m3 / b1
       verdict = goal == "-" ? "-" : (ratio <= goal + 0 ? "met" : "missed")
       printf "%s\t%s\t%s\t%.3f\t%.3f\t%.3f\t%s\t%s\t%d\n", id, what, against, ratio, low, high,
              goal == "-" ? "-" : sprintf("%.2fx", goal), verdict, n
     }')
  printf '%-28s %12.1f %12.1f %s %5.3fx  goal %s %s\n' "$id" "$m" "$b" "$unit" \
    "$(cut -f4 <<<"$line")" "$(cut -f7 <<<"$line")" "$(cut -f8 <<<"$line")"
  [[ -n $results ]] && printf '%s\n' "$line" >>"$results"
  return 0
}

show() { printf '  %s\n' "$*"; }

echo "cli_bench.sh: $rows lines, $reps repetitions ($small_reps for SELECT 1), $(nproc) cores"
echo "orvel: $("$orvel" --version | head -1); sqlite3 $(sqlite3 -version | cut -d' ' -f1); $(psql --version)"

# The data: one id, a value a minute, as ISO local (UTC) times.
csv=$work/million.csv
sqlite3 -csv -header :memory: "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $rows - 1)
  SELECT 101 AS ID, strftime('%Y-%m-%dT%H:%M:%S', 1704067200 + i * 60, 'unixepoch') AS DT,
         20 + (i % 1000) / 8.0 AS VAL, i % 3 AS STATE FROM n" >"$csv"
from=2024-01-01T00:00:00
to=$(sqlite3 :memory: "SELECT strftime('%Y-%m-%dT%H:%M:%S', 1704067200 + ($rows - 1) * 60, 'unixepoch')")
from_s=1704067200
to_s=$((1704067200 + (rows - 1) * 60))

export ORVEL_PASSWORD=cli-bench-password
ZELMDE_LOCAL_PWHASH=min "$orvel" init --db "$work/empty.db" >/dev/null
"$orvel" init --db "$work/strong.db" >/dev/null  # the default hash
peer_schema="CREATE TABLE ARCH (ID INTEGER NOT NULL, DT DATETIME NOT NULL, VAL DOUBLE,
  STATE INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (ID, DT)) WITHOUT ROWID"

# ---- local: write
echo
echo "local: orvel write into the evented archive, against sqlite3 .import into a keyed table"
show "orvel write $csv --db run.db            (run.db: a fresh database)"
show "sqlite3 peer.db '.import --csv --skip 1 $csv ARCH'   (peer.db: $peer_schema)"
a=() b=()
for ((i = 0; i < reps; i++)); do
  rm -f "$work"/run.db* "$work"/peer.db*
  cp "$work/empty.db" "$work/run.db"
  sqlite3 "$work/peer.db" "$peer_schema"
  timed "$orvel" write "$csv" --db "$work/run.db"
  a+=("$cpu")
  timed sqlite3 "$work/peer.db" ".import --csv --skip 1 $csv ARCH"
  b+=("$cpu")
done
report cli_write_local "orvel write, $rows lines into the evented archive, local" \
  "sqlite3 .import into a keyed table (CPU time)" 1.20 us "${a[@]}" -- "${b[@]}"
mv "$work/run.db" "$work/full.db"

# ---- local: range
echo
echo "local: orvel range --all, against sqlite3 printing the rows with ISO times"
range_args=(range 101 --from "$from" --to "$to" --all --format csv)
peer_range="SELECT ID, strftime('%Y-%m-%dT%H:%M:%S', DT, 'unixepoch') AS DT, VAL, STATE FROM ARCH
  WHERE ID = 101 AND DT BETWEEN $from_s AND $to_s ORDER BY DT"
show "orvel ${range_args[*]} --db full.db"
show "sqlite3 -csv full.db \"$peer_range\""
a=() b=()
for ((i = 0; i < reps; i++)); do
  timed "$orvel" "${range_args[@]}" --db "$work/full.db"
  a+=("$cpu")
  timed sqlite3 -csv "$work/full.db" "$peer_range"
  b+=("$cpu")
done
report cli_range_local "orvel range --all, $rows values as CSV, local" \
  "sqlite3 -csv printing ISO times (CPU time)" 1.00 us "${a[@]}" -- "${b[@]}"

# ---- local: SELECT 1
echo
echo "local: orvel sql \"SELECT 1\", against sqlite3 (the login's hash at libsodium's minimum)"
show "orvel sql 'SELECT 1' --db full.db"
show "sqlite3 full.db 'SELECT 1'"
# Ten processes a sample: one takes a few milliseconds, `times` counts whole ones.
a=() b=() c=()
runs=10
for ((i = 0; i < small_reps; i++)); do
  timed "$orvel" sql "SELECT 1" --db "$work/full.db"
  a+=("$cpu")
  timed sqlite3 "$work/full.db" "SELECT 1"
  b+=("$cpu")
  timed "$orvel" sql "SELECT 1" --db "$work/strong.db"
  c+=("$cpu")
done
runs=1
report cli_sql_local "orvel sql \"SELECT 1\", local, the password hash left out" \
  "sqlite3 \"SELECT 1\" (CPU time, 10 processes)" 3.00 us "${a[@]}" -- "${b[@]}"
report cli_sql_local_hash "orvel sql \"SELECT 1\", local, with the default argon2id hash" \
  "the same with the hash left out (CPU time)" - us "${c[@]}" -- "${a[@]}"

# ---- local: memory
echo
echo "local: peak memory (KiB)"
show "orvel range 101 --from $from --to $to --all --db full.db    (table format)"
show "orvel sql 'SELECT * FROM ARCH' --db full.db [--format csv], against the same stopped at its first write"
a=() b=() c=() d=() e=()
for ((i = 0; i < reps; i++)); do
  peak_of open "$orvel" range 101 --from "$from" --to "$to" --all --db "$work/full.db"
  a+=("$peak")
  b+=(65536)
  peak_of open "$orvel" sql "SELECT * FROM ARCH" --db "$work/full.db"
  c+=("$peak")
  peak_of open "$orvel" sql "SELECT * FROM ARCH" --format csv --db "$work/full.db"
  d+=("$peak")
  peak_of closed "$orvel" sql "SELECT * FROM ARCH" --db "$work/full.db"
  e+=("$peak")
done
report cli_range_memory_local "orvel range --all, $rows values, peak memory, local" \
  "a bound of 64 MiB" 1.00 KiB "${a[@]}" -- "${b[@]}"
report cli_sql_memory_table "orvel sql of $rows rows, table format, peak memory" \
  "the library's table alone (orvel stopped at its first write)" 1.10 KiB "${c[@]}" -- "${e[@]}"
report cli_sql_memory_csv "orvel sql of $rows rows, CSV, peak memory" \
  "the library's table alone (orvel stopped at its first write)" 1.10 KiB "${d[@]}" -- "${e[@]}"

if [[ -z ${ORVEL_PG_PORT:-} ]]; then
  echo
  echo "cli_bench.sh: no server (ORVEL_PG_PORT unset): the server rows are left out"
  exit 0
fi

# ---- server
server_db=orvel_cli_bench_$$
export PGPASSWORD=$ORVEL_PG_PASSWORD
pg=(-h "$ORVEL_PG_HOST" -p "$ORVEL_PG_PORT" -U "$ORVEL_PG_USER")
on_server=(--host "$ORVEL_PG_HOST/$server_db" --port "$ORVEL_PG_PORT" --user "$ORVEL_PG_USER")
ORVEL_PASSWORD=$ORVEL_PG_PASSWORD "$orvel" init "${on_server[@]}" >/dev/null
psql -q "${pg[@]}" -d "$server_db" -c "CREATE TABLE arch_peer (id integer NOT NULL,
  dt timestamptz NOT NULL, val double precision, state integer NOT NULL DEFAULT 0,
  PRIMARY KEY (id, dt))"
export ORVEL_PASSWORD=$ORVEL_PG_PASSWORD

echo
echo "server: orvel write into the evented archive, against psql \\copy into a keyed table"
show "orvel write $csv ${on_server[*]}      (arch emptied before each run)"
show "psql ${pg[*]} -d $server_db -c \"\\copy arch_peer FROM '$csv' WITH (FORMAT csv, HEADER)\""
show "  (arch_peer: id integer, dt timestamptz, val double precision, state integer, PRIMARY KEY (id, dt))"
a=() b=()
for ((i = 0; i < reps; i++)); do
  psql -q "${pg[@]}" -d "$server_db" -c "TRUNCATE arch, arch_peer" -c "VACUUM ANALYZE arch, arch_peer"
  timed "$orvel" write "$csv" "${on_server[@]}"
  a+=("$elapsed")
  timed psql -q "${pg[@]}" -d "$server_db" -c "\\copy arch_peer FROM '$csv' WITH (FORMAT csv, HEADER)"
  b+=("$elapsed")
done
report cli_write_server "orvel write, $rows lines into the evented archive, server" \
  "psql \\copy into a keyed table" 1.50 us "${a[@]}" -- "${b[@]}"

# Fresh statistics for the archive just written, as autovacuum gives them
# soon after: without them PostgreSQL's first five plans of the range
# statement (custom plans, before it settles on the generic one) sort the
# whole period for every slice.
psql -q "${pg[@]}" -d "$server_db" -c "ANALYZE arch"

echo
echo "server: orvel range --all, against psql --csv"
peer_range="SELECT id, dt, val, state FROM arch WHERE id = 101 AND dt BETWEEN '${from}Z' AND '${to}Z' ORDER BY dt"
show "orvel ${range_args[*]} ${on_server[*]}"
show "psql --csv ${pg[*]} -d $server_db -c \"$peer_range\""
a=() b=()
for ((i = 0; i < reps; i++)); do
  timed "$orvel" "${range_args[@]}" "${on_server[@]}"
  a+=("$elapsed")
  timed psql --csv "${pg[@]}" -d "$server_db" -c "$peer_range"
  b+=("$elapsed")
done
report cli_range_server "orvel range --all, $rows values as CSV, server" "psql --csv" 1.10 us \
  "${a[@]}" -- "${b[@]}"

echo
echo "server: orvel sql \"SELECT 1\", against psql"
show "orvel sql 'SELECT 1' ${on_server[*]}"
show "psql ${pg[*]} -d $server_db -c 'SELECT 1'"
a=() b=()
for ((i = 0; i < small_reps; i++)); do
  timed "$orvel" sql "SELECT 1" "${on_server[@]}"
  a+=("$elapsed")
  timed psql "${pg[@]}" -d "$server_db" -c "SELECT 1"
  b+=("$elapsed")
done
report cli_sql_server "orvel sql \"SELECT 1\", server" "psql -c \"SELECT 1\"" 1.10 us \
  "${a[@]}" -- "${b[@]}"

echo
echo "server: peak memory (KiB)"
show "orvel range 101 --from $from --to $to --all ${on_server[*]}    (table format)"
a=() b=()
for ((i = 0; i < reps; i++)); do
  peak_of open "$orvel" range 101 --from "$from" --to "$to" --all "${on_server[@]}"
  a+=("$peak")
  b+=(65536)
done
report cli_range_memory_server "orvel range --all, $rows values, peak memory, server" \
  "a bound of 64 MiB" 1.00 KiB "${a[@]}" -- "${b[@]}"
