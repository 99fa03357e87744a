# shellcheck shell=bash
# A replicated PostgreSQL 15 cluster on three test hosts (db1, db2, db3), run
# by Patroni with a three-member etcd, plus client hosts: streaming
# replication with a synchronous standby in strict mode (a primary never
# acknowledges a commit that no standby holds, and Patroni promotes only the
# synchronous standby), TLS only (a test CA made here, hostssl lines only,
# TLS 1.3, SCRAM). Source it after scripts/cluster/test_hosts.sh; needs root.
#
#   ha_up CLIENT...          makes db1..db3 and the client hosts, starts etcd
#                            and Patroni on each database host, and returns
#                            once a primary and a synchronous standby stream
#   ha_down                  stops everything and removes the hosts
#   ha_primary               prints the name of the host Patroni leads from
#   ha_sync_standby          prints the synchronous standby's name
#   ha_wait_primary [SECS]   waits until a primary takes writes; prints its name
#   ha_wait_streaming N [SECS]  waits until N standbys stream from the primary
#   ha_kill_host NAME        SIGKILL to every process of the host (postgres,
#                            Patroni, etcd): the host is lost
#   ha_start_host NAME       starts etcd and Patroni on the host again; it
#                            rejoins as a standby (pg_rewind where needed)
#   ha_psql NAME SQL         runs SQL as the superuser on NAME's server
#   ha_diagnose              prints what each database host was doing (logs,
#                            processes, etcd's and Patroni's view) to stderr
#
# Variables after ha_up: ha_dir (certificates, data, logs), ha_superuser,
# ha_superpass, ha_ca (the CA certificate a client verifies against),
# ha_hosts ("db1,db2,db3").
#
# The settings below are the ones docs/server.md gives a DBA.

ha_dir=""
ha_superuser=postgres
ha_superpass=""
ha_ca=""
ha_hosts="db1,db2,db3"
ha_db_hosts=(db1 db2 db3)
ha_owner=orvelpg
ha_pg_bin=${ORVEL_PG_BIN:-/usr/lib/postgresql/15/bin}
ha_fsync=${ha_fsync:-off}

ha_run_as_owner() {
  runuser -u "$ha_owner" -- "$@"
}

# A CA, a certificate per database host for its name and address, and for the
# tests a certificate from another CA and one for another host name.
ha_make_certs() {
  local dir=$1 name
  mkdir -p "$dir"
  (
    cd "$dir" || exit 1
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=orvel test CA" -keyout ca.key -out ca.crt 2>/dev/null
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=another CA" -keyout other-ca.key -out other-ca.crt 2>/dev/null
    for name in "${ha_db_hosts[@]}"; do
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -subj "/CN=$name" -keyout "$name.key" -out "$name.csr" 2>/dev/null
      printf 'subjectAltName=DNS:%s,IP:%s\n' "$name" "$(host_address "$name")" >"$name.ext"
      openssl x509 -req -in "$name.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
        -extfile "$name.ext" -out "$name.crt" 2>/dev/null
    done
  )
  chown -R "$ha_owner" "$dir"
  chmod 600 "$dir"/*.key
}

ha_write_config() {
  local name=$1 address
  address=$(host_address "$name")
  local etcd_hosts="" member
  for member in "${ha_db_hosts[@]}"; do
    etcd_hosts+="${etcd_hosts:+,}$(host_address "$member"):2379"
  done
  # With fsync off (the default: a throwaway cluster) initdb and
  # pg_basebackup do not flush the new data directory either: on a machine
  # whose disk is busy with builds that flush can take long, and what it
  # would protect is thrown away with the run.
  local initdb_sync="" basebackup_sync=""
  if [[ $ha_fsync == off ]]; then
    initdb_sync="    - no-sync"
    basebackup_sync=$'  basebackup:\n    - no-sync'
  fi
  mkdir -p "$ha_dir/$name"
  cat >"$ha_dir/$name/patroni.yml" <<YAML
scope: orvel
namespace: /orvel/
name: $name
log:
  level: INFO
restapi:
  listen: $address:8008
  connect_address: $address:8008
etcd:
  hosts: $etcd_hosts
bootstrap:
  dcs:
    # A lost primary's leader key expires after ttl seconds; Patroni checks
    # every loop_wait and retries the DCS for retry_timeout before demoting.
    ttl: 8
    loop_wait: 1
    retry_timeout: 3
    synchronous_mode: true
    synchronous_mode_strict: true
    # A primary that must stop (it lost the DCS) while commits wait for a
    # standby it cannot reach would wait for ever: after 5 s Patroni kills
    # it, and those commits' clients see their connection end.
    primary_stop_timeout: 5
    postgresql:
      use_pg_rewind: true
      use_slots: true
      parameters:
        wal_level: replica
        hot_standby: "on"
        wal_log_hints: "on"
        max_wal_senders: 10
        max_replication_slots: 10
        # A standby whose primary changed reconnects within half a second
        # (the default waits 5 s), so the new primary soon has a synchronous
        # standby again and takes commits.
        wal_retrieve_retry_interval: 500ms
        password_encryption: scram-sha-256
        ssl: "on"
        ssl_min_protocol_version: TLSv1.3
        ssl_cert_file: $ha_dir/certs/$name.crt
        ssl_key_file: $ha_dir/certs/$name.key
        ssl_ca_file: $ha_dir/certs/ca.crt
  initdb:
    - encoding: UTF8
    - auth: scram-sha-256
$initdb_sync
  pg_hba:
    - local all all scram-sha-256
    - hostssl replication replicator $test_hosts_subnet.0/24 scram-sha-256
    - hostssl all all $test_hosts_subnet.0/24 scram-sha-256
postgresql:
  listen: $address:5432
  connect_address: $address:5432
  data_dir: $ha_dir/$name/data
  bin_dir: $ha_pg_bin
  pgpass: $ha_dir/$name/pgpass
$basebackup_sync
  authentication:
    superuser:
      username: $ha_superuser
      password: $ha_superpass
    replication:
      username: replicator
      password: $ha_superpass
      sslmode: verify-ca
      sslrootcert: $ha_dir/certs/ca.crt
  parameters:
    unix_socket_directories: $ha_dir/$name
    ssl_cert_file: $ha_dir/certs/$name.crt
    ssl_key_file: $ha_dir/certs/$name.key
    ssl_ca_file: $ha_dir/certs/ca.crt
    # Thrown away after the run, and a SIGKILL keeps the page cache anyway;
    # scripts/cluster_bench.sh sets ha_fsync=on to measure what a plant pays.
    fsync: "$ha_fsync"
    # The server's own log, beside Patroni's and outside the data directory
    # (a rejoin through pg_basebackup empties that one): ha_diagnose shows it.
    logging_collector: "on"
    log_directory: $ha_dir/$name
    log_filename: postgresql.log
YAML
}

ha_start_host() {
  local name=$1 address member cluster=""
  address=$(host_address "$name")
  for member in "${ha_db_hosts[@]}"; do
    cluster+="${cluster:+,}$member=http://$(host_address "$member"):2380"
  done
  local state=new
  [[ -d $ha_dir/$name/etcd ]] && state=existing
  # Both daemons start from the host's own folder: Patroni starts each
  # postgres through a spawned Python process that first enters Patroni's
  # working directory, and if its user may not enter that one (a clone in a
  # `mktemp -d` folder, root's and 0700, as CI's may be) the child dies and
  # Patroni waits for it for ever ("bootstrap in progress").
  (
    cd "$ha_dir/$name" || exit 1
    on_host "$name" runuser -u "$ha_owner" -- setsid -f etcd --name "$name" \
      --data-dir "$ha_dir/$name/etcd" \
      --listen-client-urls "http://$address:2379" --advertise-client-urls "http://$address:2379" \
      --listen-peer-urls "http://$address:2380" --initial-advertise-peer-urls "http://$address:2380" \
      --initial-cluster "$cluster" --initial-cluster-state "$state" \
      --initial-cluster-token orvel --enable-v2=true \
      --heartbeat-interval 100 --election-timeout 1000 \
      </dev/null >>"$ha_dir/$name/etcd.log" 2>&1
    on_host "$name" runuser -u "$ha_owner" -- setsid -f patroni "$ha_dir/$name/patroni.yml" \
      </dev/null >>"$ha_dir/$name/patroni.log" 2>&1
  )
}

ha_kill_host() {
  ip netns pids "${test_hosts_prefix}-$1" | xargs -r kill -9 2>/dev/null || true
}

# GET of Patroni's REST API on a database host, from that host; prints the
# body, fails on a status other than 200.
ha_rest() {
  local name=$1 path=$2
  on_host "$name" python3 - "$(host_address "$name")" "$path" <<'PY' 2>/dev/null
import sys, urllib.request
try:
    with urllib.request.urlopen(f"http://{sys.argv[1]}:8008{sys.argv[2]}", timeout=2) as r:
        print(r.read().decode())
except Exception:
    sys.exit(1)
PY
}

ha_primary() {
  local name
  for name in "${ha_db_hosts[@]}"; do
    if ha_rest "$name" /primary >/dev/null; then
      echo "$name"
      return 0
    fi
  done
  return 1
}

ha_sync_standby() {
  local primary
  primary=$(ha_primary) || return 1
  ha_psql "$primary" "SELECT application_name FROM pg_stat_replication \
    WHERE sync_state = 'sync' AND state = 'streaming'"
}

ha_psql() {
  local name=$1 sql=$2
  on_host "$name" env PGPASSWORD="$ha_superpass" PGSSLMODE=verify-full PGSSLROOTCERT="$ha_ca" \
    PGCONNECT_TIMEOUT=3 psql -X -q -A -t -h "$name" -U "$ha_superuser" -d postgres -c "$sql"
}

ha_wait_primary() {
  local limit=${1:-60} start=$SECONDS name
  while ((SECONDS - start < limit)); do
    if name=$(ha_primary) && ha_psql "$name" "SELECT 1" >/dev/null 2>&1; then
      echo "$name"
      return 0
    fi
    sleep 0.5
  done
  return 1
}

# Until the primary reports a synchronous standby that streams.
ha_wait_sync() {
  local limit=${1:-90} start=$SECONDS primary
  while ((SECONDS - start < limit)); do
    if primary=$(ha_primary) &&
      [[ $(ha_psql "$primary" "SELECT count(*) FROM pg_stat_replication \
            WHERE sync_state = 'sync' AND state = 'streaming'" 2>/dev/null) == 1 ]]; then
      return 0
    fi
    sleep 0.5
  done
  return 1
}

ha_wait_streaming() {
  local count=$1 limit=${2:-120} start=$SECONDS
  while ((SECONDS - start < limit)); do
    [[ $(ha_psql "$(ha_primary)" "SELECT count(*) FROM pg_stat_replication \
          WHERE state = 'streaming'" 2>/dev/null) == "$count" ]] && return 0
    sleep 0.5
  done
  echo "ha_cluster: fewer than $count standbys stream after $limit s" >&2
  return 1
}

# What each database host was doing, for a bring-up or a test that failed:
# the errors in its Patroni log (which also holds initdb's output, and whose
# loop soon pushes a first error out of its tail), the last 40 lines of that
# log, of its server's and of its etcd's, and its processes; then etcd's and
# Patroni's own view of the members. To stderr, once per cluster; call it
# before ha_down, which deletes $ha_dir.
ha_diagnosed=""
ha_diagnose() {
  local lines=40 name log pids endpoints=""
  [[ -n $ha_dir && -d $ha_dir && $ha_diagnosed != "$ha_dir" ]] || return 0
  ha_diagnosed=$ha_dir
  {
    echo "=== ha_cluster: the state of $ha_hosts at $(date -u +%H:%M:%S) (load $(cut -d' ' -f1-3 /proc/loadavg))"
    for name in "${ha_db_hosts[@]}"; do
      echo "--- $name: patroni.log, its first errors"
      grep -i -E -A4 'error|fatal|traceback|exception|denied' "$ha_dir/$name/patroni.log" 2>&1 |
        head -n "$lines" || true
      for log in patroni.log postgresql.log etcd.log; do
        echo "--- $name: $log, last $lines lines"
        tail -n "$lines" "$ha_dir/$name/$log" 2>&1 || true
      done
      echo "--- $name: processes"
      pids=$(ip netns pids "${test_hosts_prefix}-$name" 2>/dev/null | paste -sd, -)
      if [[ -n $pids ]]; then
        ps -o pid,stat,etime,time,wchan:20,args -p "$pids" | cut -c1-200 || true
      fi
      endpoints+="${endpoints:+,}http://$(host_address "$name"):2379"
    done
    local etcdctl=(timeout 20 etcdctl --endpoints "$endpoints" --dial-timeout 2s --command-timeout 4s)
    # Each host's view, since a cut host sees another cluster than the rest.
    for name in "${ha_db_hosts[@]}"; do
      echo "--- etcd as seen from $name: endpoint status"
      on_host "$name" "${etcdctl[@]}" endpoint status -w table 2>&1 || true
    done
    for name in "${ha_db_hosts[@]}"; do
      echo "--- etcd's members and Patroni's, as seen from $name"
      on_host "$name" "${etcdctl[@]}" member list -w table 2>&1 &&
        on_host "$name" timeout 20 patronictl -c "$ha_dir/$name/patroni.yml" list 2>&1 &&
        break
    done
  } >&2
}

ha_up_once() {
  if ! id "$ha_owner" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$ha_owner"
  fi
  hosts_up "${ha_db_hosts[@]}" "$@"
  ha_dir=$(mktemp -d /tmp/orvel-ha.XXXXXX)
  chmod 755 "$ha_dir"
  ha_superpass=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  ha_make_certs "$ha_dir/certs"
  chmod 755 "$ha_dir/certs"
  chmod 644 "$ha_dir/certs/"*.crt
  ha_ca=$ha_dir/certs/ca.crt
  local name
  for name in "${ha_db_hosts[@]}"; do
    ha_write_config "$name"
  done
  chown -R "$ha_owner" "$ha_dir"
  for name in "${ha_db_hosts[@]}"; do
    ha_start_host "$name"
  done
  ha_wait_primary 150 >/dev/null || {
    echo "ha_cluster: no primary within 150 s" >&2
    ha_diagnose
    return 1
  }
  ha_wait_sync 150 || {
    echo "ha_cluster: no synchronous standby within 150 s" >&2
    ha_diagnose
    return 1
  }
}

# A cluster that does not come up is made once more, after its state was
# printed: a last resort against a stall nobody has seen since the one
# whose cause was found (see ha_start_host).
ha_up() {
  ha_up_once "$@" && return 0
  echo "ha_cluster: making the cluster once more" >&2
  ha_down
  ha_up_once "$@"
}

ha_down() {
  hosts_down
  [[ -n $ha_dir ]] && rm -rf "$ha_dir"
  ha_dir=""
}
