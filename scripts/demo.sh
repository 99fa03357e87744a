#!/bin/bash
# Builds the release preset and runs `orvel demo`: a fresh database in a
# temporary folder, then every operation of the library on the local engine.
# Installs the Debian packages it misses first (scripts/deps.sh).
#
#   scripts/demo.sh               build dir build/release
#   scripts/demo.sh --server      the tour on a throwaway PostgreSQL cluster
#                                 (scripts/demo_server.sh)
#   scripts/demo.sh --cluster     the tour on a replicated cluster across test
#                                 hosts, with a failover (scripts/demo_cluster.sh)
#   ORVELNET_BUILD_DIR=dir scripts/demo.sh
#
# Exits with the demo's status: 0 only if every step checked out.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [[ ${1:-} == --server ]]; then exec bash scripts/demo_server.sh; fi
if [[ ${1:-} == --cluster ]]; then exec bash scripts/demo_cluster.sh; fi

# The release preset builds the tests and benchmarks too, so it needs the
# test packages as well.
bash scripts/deps.sh test

build_dir="${ORVELNET_BUILD_DIR:-build/release}"
jobs="${JOBS:-8}"

cmake --preset release -B "$build_dir"
cmake --build "$build_dir" --target orvel -j"$jobs"

exec "$build_dir/tools/orvel/orvel" demo
