#!/bin/bash
# The engine on a replicated PostgreSQL cluster across test hosts: three
# database hosts run by Patroni (synchronous standby, strict mode, TLS only),
# two client hosts. Writers commit blocks, durable subscribers listen and a
# reader reads from a standby while, in turn: the primary's host is killed
# (SIGKILL of every process on it); the primary is cut off from every other
# host (nftables), with a writer on its own host that stays on the isolated
# side; both client hosts are cut off in the middle of their blocks and
# subscriptions; a standby is restarted and then lags behind a slow link.
# After the series, every block reported committed must be stored, every
# block reported failed absent, every subscriber must have received every
# stored value once, in commit order, and every row the reader saw must be
# stored (scripts/cluster/check.py).
#
#   scripts/cluster_test.sh [--kills N] [--partitions N] [--client-cuts N]
#                           [--standby-restarts N] [--writers N] [--rows N]
#                           [--pause MS] [--delay MS] [--build DIR]
#
# Defaults: 10 kills, 5 partitions, 1 client cut, 1 standby restart, 4
# writers of 100-row blocks with a pause of 20 ms after each, no delay.
# --delay MS puts MS of delay on every host's link (vde_switch + wirefilter).
# Needs root (network namespaces) and the release build of orvel and
# cluster_client (scripts/test.sh release makes both); scripts/deps.sh cluster
# installs Patroni, etcd, vde2 and nftables. Prints the failover times and the
# checks; exits 0 only if every check passed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

kills=10
partitions=5
client_cuts=1
standby_restarts=1
writers=4
rows=100
pause=20
delay=0
build=${ORVELNET_BUILD_DIR:-build/release}
while [[ $# -gt 0 ]]; do
  case "$1" in
    --kills) kills=$2; shift 2 ;;
    --partitions) partitions=$2; shift 2 ;;
    --client-cuts) client_cuts=$2; shift 2 ;;
    --standby-restarts) standby_restarts=$2; shift 2 ;;
    --writers) writers=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --pause) pause=$2; shift 2 ;;
    --delay) delay=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "cluster_test.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ $build == /* ]] || build="$root/$build"
orvel="$build/tools/orvel/orvel"
client="$build/tests/cluster/cluster_client"
for program in "$orvel" "$client"; do
  [[ -x $program ]] || { echo "cluster_test.sh: $program is not built" >&2; exit 1; }
done
if [[ ${ORVEL_SKIP_DEPS:-0} != 1 ]]; then bash scripts/deps.sh cluster; fi

source scripts/cluster/test_hosts.sh
source scripts/cluster/ha_cluster.sh

work=$(mktemp -d /tmp/orvel-cluster-test.XXXXXX)
chmod 755 "$work"
# The series runs from a folder only root may enter, as a clone in a
# `mktemp -d` folder is: no daemon of the cluster may depend on its
# caller's working directory.
mkdir -m 700 "$work/private"
cd "$work/private"
finish() {
  local status=$?
  [[ $status -ne 0 ]] && { ha_diagnose || true; }
  cd /
  ha_down
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap "exit 130" INT TERM
now_ms() { date +%s%3N; }

echo "== three database hosts (Patroni, etcd, PostgreSQL 15) and two client hosts"
start=$SECONDS
ha_up cl1 cl2
echo "cluster up in $((SECONDS - start)) s: primary $(ha_primary), synchronous standby $(ha_sync_standby)"
if [[ $delay != 0 ]]; then
  for name in "${ha_db_hosts[@]}" cl1 cl2; do host_delay "$name" "$delay"; done
  echo "every link delayed by $delay ms each way"
fi

# Every client verifies the servers' certificates against the test CA.
export PGSSLMODE=verify-full PGSSLROOTCERT=$ha_ca TZ=UTC
export ORVEL_HOST="$ha_hosts/orvel" ORVEL_PORT=5432
writer_pass=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
reader_pass=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
on_host cl1 env ORVEL_USER="$ha_superuser" ORVEL_PASSWORD="$ha_superpass" "$orvel" init >/dev/null
on_host cl1 env ORVEL_USER="$ha_superuser" ORVEL_PASSWORD="$ha_superpass" \
  ORVEL_NEW_PASSWORD="$writer_pass" "$orvel" user add writer --role writer >/dev/null
on_host cl1 env ORVEL_USER="$ha_superuser" ORVEL_PASSWORD="$ha_superpass" \
  ORVEL_NEW_PASSWORD="$reader_pass" "$orvel" user add reader --role reader >/dev/null

# TLS: the test CA's certificates are taken, SCRAM with channel binding
# works, and each refusal says what it is.
echo "== TLS"
echo "$(host_address db1) dbx" >>"/etc/netns/${test_hosts_prefix}-cl1/hosts"
tls_case() {
  local name=$1 expect=$2
  shift 2
  local out
  if out=$(on_host cl1 env ORVEL_USER=reader ORVEL_PASSWORD="$reader_pass" "$@" \
    "$orvel" sql "SELECT 1 AS one" --format csv 2>&1); then
    [[ $expect == ok ]] || { echo "TLS $name: accepted, expected a refusal" >&2; return 1; }
  else
    [[ $expect != ok && $out == *"$expect"* ]] || {
      echo "TLS $name: expected \"$expect\", got: $out" >&2
      return 1
    }
  fi
  echo "TLS $name: ${out//$'\n'/ }"
}
tls_case "verify-full, channel binding" ok PGCHANNELBINDING=require
tls_case "another CA" "is not one the CA in PGSSLROOTCERT signed" PGSSLROOTCERT="$ha_dir/certs/other-ca.crt"
tls_case "another host name" "is not the host its certificate names" ORVEL_HOST=dbx/orvel
tls_case "no TLS" "over TLS only" PGSSLMODE=disable

pids=()
echo "== 2 durable subscribers on cl2, $writers writers of $rows-row blocks on cl1"
for n in 1 2; do
  on_host cl2 env ORVELNET_TEST_USER=reader ORVELNET_TEST_PASSWORD="$reader_pass" \
    "$client" listen "$ORVEL_HOST" 5432 "mirror$n" "$work/listener-$n.log" >"$work/listener-$n.out" 2>&1 &
  pids+=($!)
done
for n in 1 2; do
  for _ in $(seq 1 200); do
    grep -q listening "$work/listener-$n.out" 2>/dev/null && break
    sleep 0.1
  done
done
# A reader whose reads go to a standby.
on_host cl2 env ORVELNET_TEST_USER=reader ORVELNET_TEST_PASSWORD="$reader_pass" \
  "$client" read "$ORVEL_HOST?standby" 5432 "$work/reader-1.log" >"$work/reader-1.out" 2>&1 &
pids+=($!)
writer_logs=()
for n in $(seq 1 "$writers"); do
  on_host cl1 env ORVELNET_TEST_USER=writer ORVELNET_TEST_PASSWORD="$writer_pass" \
    "$client" write "$ORVEL_HOST" 5432 "$n" 1000000 "$rows" "$work/writer-$n.log" "$pause" \
    >"$work/writer-$n.out" 2>&1 &
  pids+=($!)
  writer_logs+=("$work/writer-$n.log")
done

committed_after() {
  # The first block committed after a failure that follows MS, over all
  # writers: when writes went on after the fault.
  local since=$1
  awk -v since="$since" '
    $3 > since && $2 != "committed" { failed[FILENAME] = 1 }
    $3 > since && $2 == "committed" && failed[FILENAME] && (first == "" || $3 < first) { first = $3 }
    END { print first }' "${writer_logs[@]}"
}

wait_writes() {
  # Until every writer committed another block after MS.
  local since=$1 n
  for _ in $(seq 1 600); do
    local all=true
    for n in $(seq 1 "$writers"); do
      awk -v since="$since" '$2 == "committed" && $3 > since { found = 1 } END { exit !found }' \
        "$work/writer-$n.log" 2>/dev/null || all=false
    done
    $all && return 0
    sleep 0.1
  done
  echo "cluster_test.sh: writers made no progress for 60 s" >&2
  return 1
}

failovers=()
wait_writes "$(now_ms)"
for kill in $(seq 1 "$kills"); do
  primary=$(ha_primary)
  killed_at=$(now_ms)
  ha_kill_host "$primary"
  ha_wait_primary 90 >/dev/null
  wait_writes "$(now_ms)"
  first=$(committed_after "$killed_at")
  seconds=$(awk -v a="$killed_at" -v b="$first" 'BEGIN { printf "%.1f", (b - a) / 1000 }')
  failovers+=("$seconds")
  echo "kill $kill: $primary lost; writes committed again after $seconds s on $(ha_primary)"
  ha_start_host "$primary"
  # Until the lost host streams again, so the next kill leaves a standby.
  ha_wait_sync 120
  ha_wait_streaming 2 120
done

for partition in $(seq 1 "$partitions"); do
  primary=$(ha_primary)
  # A writer on the primary's own host keeps talking to it across the cut:
  # it must get aborts, never an acknowledgement that is then lost.
  isolated="$work/writer-$((100 + partition)).log"
  on_host "$primary" env ORVELNET_TEST_USER=writer ORVELNET_TEST_PASSWORD="$writer_pass" \
    "$client" write "$primary/orvel" 5432 "$((100 + partition))" 1000000 "$rows" "$isolated" "$pause" \
    >"$isolated.out" 2>&1 &
  isolated_pid=$!
  writer_logs+=("$isolated")
  sleep 2
  cut_at=$(now_ms)
  host_partition "$primary"
  for _ in $(seq 1 120); do
    new=$(ha_primary 2>/dev/null || true)
    [[ -n $new && $new != "$primary" ]] && break
    sleep 0.5
  done
  wait_writes "$(now_ms)"
  first=$(committed_after "$cut_at")
  seconds=$(awk -v a="$cut_at" -v b="$first" 'BEGIN { printf "%.1f", (b - a) / 1000 }')
  echo "partition $partition: $primary cut off; writes committed again after $seconds s on $new"
  touch "$isolated.stop"
  host_heal "$primary"
  wait "$isolated_pid" || true
  ha_wait_sync 120
  ha_wait_streaming 2 120
done

first_failure_after() {
  # The first block that failed after MS, over all writers.
  awk -v since="$1" '$3 > since && $2 != "committed" && (first == "" || $3 < first) { first = $3 }
    END { print first }' "${writer_logs[@]}"
}

for cut in $(seq 1 "$client_cuts"); do
  cut_at=$(now_ms)
  host_partition cl1
  host_partition cl2
  sleep 25
  host_heal cl1
  host_heal cl2
  healed_at=$(now_ms)
  wait_writes "$healed_at"
  failed=$(first_failure_after "$cut_at")
  echo "client cut $cut: writers noticed it after $(awk -v a="$cut_at" -v b="$failed" \
    'BEGIN { printf "%.1f", (b - a) / 1000 }') s; writing again $(awk -v a="$healed_at" \
    -v b="$(now_ms)" 'BEGIN { printf "%.1f", (b - a) / 1000 }') s after the network came back"
done

for restart in $(seq 1 "$standby_restarts"); do
  standby=$(ha_sync_standby)
  ha_kill_host "$standby"
  sleep 2
  ha_start_host "$standby"
  # Then it lags: 300 ms each way on its link for 15 s.
  host_delay "$standby" 300
  sleep 15
  host_delay "$standby" 0
  ha_wait_sync 120
  echo "standby restart $restart: $standby restarted, lagged behind a 300 ms link, streams again"
done

echo "== stopping the writers and the reader, draining the subscribers"
for n in $(seq 1 "$writers"); do touch "$work/writer-$n.log.stop"; done
for n in 1 2; do touch "$work/listener-$n.log.stop"; done
touch "$work/reader-1.log.stop"
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[[ $status -eq 0 ]] || { echo "cluster_test.sh: a client ended with an error" >&2; cat "$work"/*.out >&2; }

primary=$(ha_wait_primary 60)
on_host "$primary" env PGPASSWORD="$ha_superpass" PGSSLMODE=verify-full PGSSLROOTCERT="$ha_ca" \
  psql -X -q -A -t -F ' ' -h "$primary" -U "$ha_superuser" -d orvel \
  -c "SELECT id, extract(epoch FROM dt)::bigint FROM arch" >"$work/stored.txt"
if [[ ${#failovers[@]} -gt 0 ]]; then
  echo "failover times (s): ${failovers[*]}"
fi
python3 "$root/scripts/cluster/check.py" "$rows" "$work/stored.txt" --writers "${writer_logs[@]}" \
  --listeners "$work"/listener-*.log --readers "$work"/reader-1.log || status=1
exit "$status"
