#!/bin/bash
# What the replicated cluster costs a writer: evented WRITE_ARCH throughput
# into the cluster's primary (synchronous standby, strict mode) against a lone
# PostgreSQL 15 server, both on test hosts reached from the same client host
# over the same kind of link, with the same TLS and settings (fsync on for
# both, as a plant runs them), measured in turns in one run (median of the
# turns).
#
#   scripts/cluster_bench.sh [--rows N] [--seconds S] [--turns N] [--delay MS]
#
# Defaults: blocks of 1,000 rows, 10 s a turn, 3 turns each. Needs root and
# the release build's cluster_client and orvel. Prints each turn, the medians
# and their ratio.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
rows=1000
seconds=10
turns=3
delay=0
build=${ORVELNET_BUILD_DIR:-build/release}
while [[ $# -gt 0 ]]; do
  case "$1" in
    --rows) rows=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --turns) turns=$2; shift 2 ;;
    --delay) delay=$2; shift 2 ;;
    *) echo "cluster_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ $build == /* ]] || build="$root/$build"
orvel="$build/tools/orvel/orvel"
client="$build/tests/cluster/cluster_client"
source scripts/cluster/test_hosts.sh
ha_fsync=on
source scripts/cluster/ha_cluster.sh
trap ha_down EXIT
trap "exit 130" INT TERM

ha_up cl solo
# The lone server: the same PostgreSQL, TLS and settings as the cluster's
# members, without replication.
solo_dir=$ha_dir/solo
mkdir -p "$solo_dir"
chown "$ha_owner" "$solo_dir"
printf '%s\n' "$ha_superpass" >"$solo_dir/pw"
chown "$ha_owner" "$solo_dir/pw"
ha_run_as_owner "$ha_pg_bin/initdb" -D "$solo_dir/data" -U "$ha_superuser" --pwfile="$solo_dir/pw" \
  --auth=scram-sha-256 -E UTF8 >/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=solo" \
  -keyout "$solo_dir/server.key" -out "$solo_dir/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:solo,IP:%s\n' "$(host_address solo)" >"$solo_dir/server.ext"
openssl x509 -req -in "$solo_dir/server.csr" -CA "$ha_dir/certs/ca.crt" -CAkey "$ha_dir/certs/ca.key" \
  -CAcreateserial -days 2 -extfile "$solo_dir/server.ext" -out "$solo_dir/server.crt" 2>/dev/null
chown "$ha_owner" "$solo_dir"/server.*
chmod 600 "$solo_dir/server.key"
cat >>"$solo_dir/data/postgresql.conf" <<CONF
listen_addresses = '$(host_address solo)'
unix_socket_directories = '$solo_dir'
ssl = on
ssl_min_protocol_version = TLSv1.3
ssl_cert_file = '$solo_dir/server.crt'
ssl_key_file = '$solo_dir/server.key'
CONF
printf 'local all all scram-sha-256\nhostssl all all %s.0/24 scram-sha-256\n' "$test_hosts_subnet" \
  >"$solo_dir/data/pg_hba.conf"
on_host solo runuser -u "$ha_owner" -- "$ha_pg_bin/pg_ctl" -D "$solo_dir/data" -l "$solo_dir/log" \
  -w start >/dev/null
if [[ $delay != 0 ]]; then
  for name in "${ha_db_hosts[@]}" solo cl; do host_delay "$name" "$delay"; done
fi

export PGSSLMODE=verify-full PGSSLROOTCERT=$ha_ca TZ=UTC
writer_pass=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
for target in "$ha_hosts/orvel" "solo/orvel"; do
  on_host cl env ORVEL_HOST="$target" ORVEL_PORT=5432 ORVEL_USER="$ha_superuser" \
    ORVEL_PASSWORD="$ha_superpass" "$orvel" init >/dev/null
  on_host cl env ORVEL_HOST="$target" ORVEL_PORT=5432 ORVEL_USER="$ha_superuser" \
    ORVEL_PASSWORD="$ha_superpass" ORVEL_NEW_PASSWORD="$writer_pass" \
    "$orvel" user add writer --role writer >/dev/null
done

cluster_rates=()
solo_rates=()
run_turn() {
  on_host cl env ORVELNET_TEST_USER=writer ORVELNET_TEST_PASSWORD="$writer_pass" \
    "$client" throughput "$1" 5432 "$rows" "$seconds" | awk '{ print $1 }'
}
for turn in $(seq 1 "$turns"); do
  solo_rates+=("$(run_turn solo/orvel)")
  cluster_rates+=("$(run_turn "$ha_hosts/orvel")")
  echo "turn $turn: lone server ${solo_rates[-1]} rows/s, cluster ${cluster_rates[-1]} rows/s"
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
solo=$(median "${solo_rates[@]}")
cluster=$(median "${cluster_rates[@]}")
echo "evented WRITE_ARCH, blocks of $rows rows, link delay ${delay} ms: lone server $solo rows/s," \
  "cluster $cluster rows/s: $(awk -v c="$cluster" -v s="$solo" 'BEGIN { printf "%.2f", c / s }')x" \
  "(goal >= 0.70x)"
