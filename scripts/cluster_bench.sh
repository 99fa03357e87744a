#!/bin/bash
# What the replicated cluster costs a writer: evented WRITE_ARCH throughput
# into the cluster's primary (synchronous standby, strict mode) against a lone
# PostgreSQL 15 server, both on test hosts reached from the same client host
# over the same kind of link, with the same TLS and settings (fsync on for
# both, as a plant runs them), measured in turns in one run (median of the
# turns).
#
#   scripts/cluster_bench.sh [--rows N] [--seconds S] [--turns N] [--delay MS]
#                            [--round-trips] [--build DIR]
#
# Defaults: blocks of 1,000 rows, 10 s a turn, 3 turns each. Needs root and
# the release build's cluster_client and orvel. Prints each turn, the medians
# and their ratio. --round-trips measures instead the round trips of whole
# orvel commands from a client host whose link is delayed by 20 ms each way
# (extra time over the undelayed run / 40 ms, medians of --turns runs), on
# the cluster with its primary first and last in the host list, and on the
# lone server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
rows=1000
seconds=10
turns=3
delay=0
round_trips=0
build=${ORVELNET_BUILD_DIR:-build/release}
while [[ $# -gt 0 ]]; do
  case "$1" in
    --rows) rows=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --turns) turns=$2; shift 2 ;;
    --delay) delay=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --round-trips) round_trips=1; shift ;;
    *) echo "cluster_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ $build == /* ]] || build="$root/$build"
orvel="$build/tools/orvel/orvel"
client="$build/tests/cluster/cluster_client"
source scripts/cluster/test_hosts.sh
ha_fsync=on
source scripts/cluster/ha_cluster.sh
work=$(mktemp -d /tmp/orvel-cluster-bench.XXXXXX)
trap 'ha_down; rm -rf "$work"' EXIT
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

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
if [[ $round_trips == 1 ]]; then
  values=$work/values
  mkdir -p "$values"
  python3 - "$values" <<'PY'
import sys
folder = sys.argv[1]
with open(f"{folder}/one_id.csv", "w") as f:
    f.write("ID,DT,VAL\n")
    for i in range(100):
        f.write(f"5,{1700000000 + i},{i}\n")
with open(f"{folder}/hundred_ids.csv", "w") as f:
    f.write("ID,DT,VAL\n")
    for i in range(100):
        f.write(f"{1000 + i},1700000000,{i}\n")
PY
  seconds_of() {
    local start end
    start=$(date +%s%N)
    on_host cl env ORVEL_HOST="$1" ORVEL_PORT=5432 ORVEL_USER=writer ORVEL_PASSWORD="$writer_pass" \
      "$orvel" "${@:2}" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
  }
  primary=$(ha_primary)
  others=()
  for name in "${ha_db_hosts[@]}"; do [[ $name == "$primary" ]] || others+=("$name"); done
  first="$primary,${others[0]},${others[1]}/orvel"
  last="${others[0]},${others[1]},$primary/orvel"
  declare -A plain delayed
  commands=("sql|sql|SELECT 1" "write 1 id|write|$values/one_id.csv"
    "write 100 ids|write|$values/hundred_ids.csv")
  # Medians of each command at each target, into the associative array named $1.
  measure_all() {
    local -n into=$1
    local target entry label words times
    for target in "$first" "$last" "solo/orvel"; do
      for entry in "${commands[@]}"; do
        label=${entry%%|*}
        IFS='|' read -r -a words <<<"${entry#*|}"
        times=()
        for _ in $(seq 1 "$turns"); do times+=("$(seconds_of "$target" "${words[@]}")"); done
        into[$target|$label]=$(median "${times[@]}")
      done
    done
  }
  measure_all plain
  host_delay cl 20
  measure_all delayed
  host_delay cl 0
  printf '| command | cluster, primary first | cluster, primary last | lone server |\n|---|---|---|---|\n'
  for entry in "${commands[@]}"; do
    label=${entry%%|*}
    row="| orvel $label |"
    for target in "$first" "$last" "solo/orvel"; do
      row+=" $(awk -v d="${delayed[$target|$label]}" -v p="${plain[$target|$label]}" \
        'BEGIN { printf "%.1f", (d - p) / 40000 }') |"
    done
    echo "$row"
  done
  exit 0
fi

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
solo=$(median "${solo_rates[@]}")
cluster=$(median "${cluster_rates[@]}")
echo "evented WRITE_ARCH, blocks of $rows rows, link delay ${delay} ms: lone server $solo rows/s," \
  "cluster $cluster rows/s: $(awk -v c="$cluster" -v s="$solo" 'BEGIN { printf "%.2f", c / s }')x" \
  "(goal >= 0.70x)"
