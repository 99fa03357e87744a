#!/bin/bash
# The demo on a PostgreSQL server: builds orvel (release preset), starts a
# throwaway cluster (scripts/pg_cluster.sh), and runs the same tour as
# scripts/demo.sh against it (`orvel demo --host --port`, in a database of
# its own that it drops). Then what only a server shows, with orvel's
# commands: the schema created by `orvel init --host --port`, a durable
# listener that loses its server connection and resumes without losing or
# doubling an event, and psql reading what orvel wrote. Stops the cluster
# however it ends.
#
#   scripts/demo_server.sh          (also: scripts/demo.sh --server)
#
# Exits 0 only if every step checked out.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if [[ ${1:-} != --in-cluster ]]; then
  if [[ -f scripts/deps.sh && ${ORVEL_SKIP_DEPS:-0} != 1 ]]; then bash scripts/deps.sh test; fi
  build_dir="${ORVELNET_BUILD_DIR:-build/release}"
  cmake --preset release -B "$build_dir" >/dev/null
  cmake --build "$build_dir" --target orvel -j"${JOBS:-8}"
  export ORVELNET_BUILD_DIR="$build_dir"
  exec bash scripts/pg_cluster.sh run bash "$0" --in-cluster
fi

orvel="$root/${ORVELNET_BUILD_DIR:-build/release}/tools/orvel/orvel"
work=$(mktemp -d)
listener=""
cleanup() {
  [[ -n $listener ]] && kill "$listener" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
fail() {
  echo "demo: $*" >&2
  exit 1
}
source scripts/demo_checks.sh

# The cluster's superuser creates the schema and becomes the engine's admin;
# its password comes, as every password of orvel, from ORVEL_PASSWORD.
export ORVEL_HOST="$ORVEL_PG_HOST/orvel" ORVEL_PORT="$ORVEL_PG_PORT"
export ORVEL_USER="$ORVEL_PG_USER" ORVEL_PASSWORD="$ORVEL_PG_PASSWORD"

step "orvel demo --host $ORVEL_PG_HOST --port $ORVEL_PG_PORT (the tour of scripts/demo.sh)"
"$orvel" demo --host "$ORVEL_PG_HOST" --port "$ORVEL_PG_PORT" || fail "orvel demo on the server failed"

step "orvel init --host $ORVEL_HOST --port $ORVEL_PORT"
"$orvel" init

values=$(($(wc -l <examples/values.csv) - 1))
step "a durable listener (orvel listen ARCH --subscriber demo --follow)"
"$orvel" listen ARCH --subscriber demo --follow --count $((2 * values)) --timeout 60 --format csv \
  >"$work/events.csv" 2>"$work/listen.err" &
listener=$!
for _ in $(seq 1 100); do
  grep -q "listening for" "$work/listen.err" 2>/dev/null && break
  sleep 0.1
done

step "orvel write examples/values.csv"
"$orvel" write examples/values.csv

step "the server ends the listener's connection (pg_terminate_backend)"
PGPASSWORD=$ORVEL_PG_PASSWORD psql -X -q -At -h "$ORVEL_PG_HOST" -p "$ORVEL_PG_PORT" \
  -U "$ORVEL_PG_USER" -d orvel -c "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity
   WHERE application_name = 'zelmde-engine' AND pid <> pg_backend_pid()"

step "orvel write examples/values.csv (again: every value replaced, every one an event)"
"$orvel" write examples/values.csv

step "orvel sql (psql sees the same rows)"
"$orvel" sql "SELECT ID, COUNT(*) AS N FROM ARCH GROUP BY ID ORDER BY ID"
PGPASSWORD=$ORVEL_PG_PASSWORD psql -X -h "$ORVEL_PG_HOST" -p "$ORVEL_PG_PORT" \
  -U "$ORVEL_PG_USER" -d orvel -c "SELECT id, count(*) FROM arch GROUP BY id ORDER BY id"

step "the listener: every event once, across the lost connection"
wait "$listener" || fail "the listener failed: $(cat "$work/listen.err")"
listener=""
cat "$work/listen.err"
check_each_value_twice "$work/events.csv" "$values"
echo
echo "demo on the server: every step checked out"
