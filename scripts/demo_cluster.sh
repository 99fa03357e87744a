#!/bin/bash
# The tour on a replicated cluster: three database hosts (PostgreSQL 15 run
# by Patroni with a synchronous standby, TLS only) and a client host, as
# network namespaces on one bridge (scripts/cluster/). With orvel's
# commands: the schema created through the host list, a durable listener,
# writes, SIGKILL of every process on the primary's host, the failover, more
# writes through the same host list, every event once, and a read from a
# standby. Needs root (network namespaces); removes every host however it
# ends.
#
#   scripts/demo_cluster.sh          (also: scripts/demo.sh --cluster)
#
# Exits 0 only if every step checked out.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [[ ${ORVEL_SKIP_DEPS:-0} != 1 ]]; then bash scripts/deps.sh cluster; fi
build_dir="${ORVELNET_BUILD_DIR:-build/release}"
if [[ ! -x $build_dir/tools/orvel/orvel ]]; then
  cmake --preset release -B "$build_dir" >/dev/null
  cmake --build "$build_dir" --target orvel -j"${JOBS:-8}"
fi
orvel="$root/$build_dir/tools/orvel/orvel"

source scripts/cluster/test_hosts.sh
source scripts/cluster/ha_cluster.sh
work=$(mktemp -d /tmp/orvel-demo-cluster.XXXXXX)
listener=""
cleanup() {
  local status=$?
  [[ -n $listener ]] && kill "$listener" 2>/dev/null || true
  [[ $status -ne 0 ]] && { ha_diagnose || true; }
  ha_down
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 130" INT TERM

step() { printf '\n== %s\n' "$*"; }
fail() {
  echo "demo: $*" >&2
  exit 1
}
source scripts/demo_checks.sh

step "three database hosts and a client host; Patroni elects a primary"
ha_up client
primary=$(ha_primary)
echo "primary $primary, synchronous standby $(ha_sync_standby)"

# The client verifies every server's certificate; the cluster's superuser
# creates the schema and becomes the engine's admin.
export PGSSLMODE=verify-full PGSSLROOTCERT=$ha_ca
export ORVEL_HOST="$ha_hosts/orvel" ORVEL_PORT=5432
admin=(env ORVEL_USER="$ha_superuser" ORVEL_PASSWORD="$ha_superpass")
reader_pass=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')

step "orvel init --host $ORVEL_HOST (the primary, whichever it is)"
on_host client "${admin[@]}" "$orvel" init
on_host client "${admin[@]}" ORVEL_NEW_PASSWORD="$reader_pass" "$orvel" user add viewer --role reader

values=$(($(wc -l <examples/values.csv) - 1))
step "a durable listener (orvel listen ARCH --subscriber demo --follow)"
on_host client "${admin[@]}" "$orvel" listen ARCH --subscriber demo --follow \
  --count $((2 * values)) --timeout 120 --format csv >"$work/events.csv" 2>"$work/listen.err" &
listener=$!
for _ in $(seq 1 200); do
  grep -q "listening for" "$work/listen.err" 2>/dev/null && break
  sleep 0.1
done

step "orvel write examples/values.csv"
on_host client "${admin[@]}" "$orvel" write examples/values.csv

step "SIGKILL of every process on the primary's host ($primary)"
killed_at=$(date +%s%3N)
ha_kill_host "$primary"
new=$(ha_wait_primary 60) || fail "no new primary within 60 s"
echo "Patroni promoted $new after $(( $(date +%s%3N) - killed_at )) ms"

step "orvel write examples/values.csv (again, through the same host list: every value replaced)"
for _ in $(seq 1 60); do
  on_host client "${admin[@]}" "$orvel" write examples/values.csv 2>"$work/write.err" && break
  sleep 1
done
[[ -s $work/write.err ]] && cat "$work/write.err"
echo "writes committed again $(( $(date +%s%3N) - killed_at )) ms after the kill"

step "the listener: every event once, across the failover"
wait "$listener" || fail "the listener failed: $(cat "$work/listen.err")"
listener=""
cat "$work/listen.err"
check_each_value_twice "$work/events.csv" "$values"

step "a reader on a standby (--host '$ha_hosts/orvel?standby')"
ha_start_host "$primary"
ha_wait_sync 120 || fail "no synchronous standby again"
query="SELECT pg_is_in_recovery() AS on_standby, COUNT(*) AS n FROM ARCH"
for _ in $(seq 1 60); do
  on_host client env ORVEL_USER=viewer ORVEL_PASSWORD="$reader_pass" \
    ORVEL_HOST="$ha_hosts/orvel?standby" "$orvel" sql "$query" --format csv >"$work/standby.csv"
  grep -q "^true,$values\$" "$work/standby.csv" && break
  sleep 0.5
done
cat "$work/standby.csv"
grep -q "^true,$values\$" "$work/standby.csv" || fail "the standby did not serve the reader every value"

echo
echo "demo on a cluster: every step checked out"
