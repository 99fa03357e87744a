#!/bin/bash
# A throwaway PostgreSQL 15 cluster for the server tests, the server demo and
# the benchmarks: initdb into a temporary folder as an unprivileged user,
# listening only on 127.0.0.1 at a free port and on a socket in that folder,
# every login by SCRAM-SHA-256.
#
#   scripts/pg_cluster.sh run COMMAND...  starts a cluster, runs COMMAND with
#                                         the variables below exported, and
#                                         stops the cluster however COMMAND
#                                         ends (its status is the script's)
#   scripts/pg_cluster.sh start           starts one and prints the variables
#                                         as `export` lines (eval them)
#   scripts/pg_cluster.sh stop DIR        stops the cluster in DIR, removes DIR
#
# Variables for the tests (libpq's own PG* variables are left alone):
#   ORVEL_PG_HOST      127.0.0.1
#   ORVEL_PG_PORT      the port it listens on
#   ORVEL_PG_USER      the superuser's name
#   ORVEL_PG_PASSWORD  the superuser's password (random, made for this cluster)
#   ORVEL_PG_DIR       the cluster's folder (data, socket, log)
#
# The cluster runs with fsync off: it is thrown away, and no test measures
# durability against a power cut. Needs Debian's postgresql-15 (scripts/deps.sh
# installs it); as root the server runs as the system user `orvelpg`, made on
# first use, since PostgreSQL refuses to run as root.
set -euo pipefail

pg_bin=${ORVEL_PG_BIN:-/usr/lib/postgresql/15/bin}
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

as_owner=()
owner=$(id -un)

ensure_server() {
  if [[ ! -x $pg_bin/initdb && ${ORVEL_SKIP_DEPS:-0} != 1 ]]; then
    bash "$root/scripts/deps.sh" test >&2
  fi
  if [[ ! -x $pg_bin/initdb ]]; then
    echo "pg_cluster.sh: no PostgreSQL 15 server in $pg_bin (apt-get install postgresql)" >&2
    exit 1
  fi
  if [[ $(id -u) -eq 0 ]]; then
    if ! id orvelpg >/dev/null 2>&1; then
      useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
        orvelpg
    fi
    owner=orvelpg
    as_owner=(runuser -u orvelpg --)
  fi
}

# A port nobody listens on now; the server's own bind is the final check.
free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    if ! ss -Hltn "sport = :$port" 2>/dev/null | grep -q .; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

start_cluster() {
  ensure_server
  local dir password port
  dir=$(mktemp -d "${TMPDIR:-/tmp}/orvel-pg.XXXXXX")
  chmod 700 "$dir"
  password=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
  printf '%s\n' "$password" >"$dir/pwfile"
  chown -R "$owner" "$dir"
  if ! "${as_owner[@]}" "$pg_bin/initdb" -D "$dir/data" -U orvel_super --pwfile="$dir/pwfile" \
    --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1; then
    cat "$dir/initdb.log" >&2
    rm -rf "$dir"
    return 1
  fi
  rm -f "$dir/pwfile"
  {
    echo "listen_addresses = '127.0.0.1'"
    echo "unix_socket_directories = '$dir'"
    echo "password_encryption = 'scram-sha-256'"
    echo "fsync = off"
    echo "max_connections = 200"
  } >>"$dir/data/postgresql.conf"
  # Only SCRAM logins, on the socket and on loopback.
  cat >"$dir/data/pg_hba.conf" <<EOF
local all all scram-sha-256
host all all 127.0.0.1/32 scram-sha-256
EOF
  local started=false
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    if "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -o "-p $port" \
      -w -t 60 start >/dev/null 2>&1; then
      started=true
      break
    fi
  done
  if [[ $started != true ]]; then
    cat "$dir/server.log" >&2 || true
    rm -rf "$dir"
    echo "pg_cluster.sh: the server did not start" >&2
    return 1
  fi
  cluster_dir=$dir
  ORVEL_PG_HOST=127.0.0.1
  ORVEL_PG_PORT=$port
  ORVEL_PG_USER=orvel_super
  ORVEL_PG_PASSWORD=$password
  ORVEL_PG_DIR=$dir
}

stop_cluster() {
  local dir=$1
  [[ -n $dir && -d $dir/data ]] || return 0
  ensure_server
  "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}

command=${1:-}
shift || true
case "$command" in
  start)
    start_cluster
    printf 'export ORVEL_PG_HOST=%q ORVEL_PG_PORT=%q ORVEL_PG_USER=%q ORVEL_PG_PASSWORD=%q ORVEL_PG_DIR=%q\n' \
      "$ORVEL_PG_HOST" "$ORVEL_PG_PORT" "$ORVEL_PG_USER" "$ORVEL_PG_PASSWORD" "$ORVEL_PG_DIR"
    ;;
  stop)
    stop_cluster "${1:?pg_cluster.sh stop DIR}"
    ;;
  run)
    [[ $# -gt 0 ]] || {
      echo "pg_cluster.sh run COMMAND..." >&2
      exit 2
    }
    cluster_dir=""
    trap 'stop_cluster "$cluster_dir"' EXIT
    trap 'exit 130' INT TERM
    start_cluster
    export ORVEL_PG_HOST ORVEL_PG_PORT ORVEL_PG_USER ORVEL_PG_PASSWORD ORVEL_PG_DIR
    echo "pg_cluster.sh: PostgreSQL on 127.0.0.1:$ORVEL_PG_PORT ($ORVEL_PG_DIR)" >&2
    status=0
    "$@" || status=$?
    exit "$status"
    ;;
  *)
    echo "usage: pg_cluster.sh run COMMAND... | start | stop DIR" >&2
    exit 2
    ;;
esac
