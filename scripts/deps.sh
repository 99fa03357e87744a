#!/bin/bash
# Installs the Debian packages that building, testing and the demo need, and
# only those that are missing; with everything present it returns at once
# (no apt-get update). Debian 12 (bookworm); run as root or with sudo.
#
#   scripts/deps.sh [GROUP...]    groups: build (default), test, windows, ci, all
#
#   build    compilers, CMake, ccache, the libraries of the library, stand-ins and tool
#   test     + GoogleTest, Google Benchmark, the text tests' locales, the PostgreSQL
#              server that the server tests start (scripts/pg_cluster.sh), and the
#              sqlite3 shell and GNU time that scripts/cli_bench.sh measures orvel by
#   windows  + MinGW-w64 i686, wine (32-bit), 32-bit Linux g++ (-m32)
#   cluster  + Patroni, etcd, vde2 (delay) and nftables (partitions): the
#              replicated cluster on test hosts (scripts/cluster_test.sh)
#   ci       + clang (fuzzers), valgrind, clang-format, the cluster's
#              packages: everything .ci/run uses
set -euo pipefail

build_packages=(g++ make cmake ccache pkg-config libsqlite3-dev libsodium-dev libcli11-dev
  libcsv-dev nlohmann-json3-dev libcairo2-dev libpq-dev libutf8proc-dev help2man)
test_packages=(libgtest-dev libgmock-dev googletest libbenchmark-dev locales postgresql sqlite3
  time)
windows_packages=(g++-mingw-w64-i686 wine wine32:i386 g++-multilib)
ci_packages=(clang libclang-rt-14-dev valgrind clang-format)
cluster_packages=(patroni etcd-server etcd-client vde2 nftables openssl iproute2 python3-psycopg2)

groups=("$@")
[[ ${#groups[@]} -eq 0 ]] && groups=(build)
wanted=()
for group in "${groups[@]}"; do
  case "$group" in
    build) wanted+=("${build_packages[@]}") ;;
    test) wanted+=("${build_packages[@]}" "${test_packages[@]}") ;;
    windows) wanted+=("${build_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}") ;;
    cluster) wanted+=("${build_packages[@]}" "${test_packages[@]}" "${cluster_packages[@]}") ;;
    ci | all)
      wanted+=("${build_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}"
        "${ci_packages[@]}" "${cluster_packages[@]}")
      ;;
    *)
      echo "deps.sh: unknown group '$group' (build, test, windows, cluster, ci, all)" >&2
      exit 2
      ;;
  esac
done

# One dpkg-query for all: "name" and "name:arch" of every installed package.
installed=" $(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Package}:${Architecture}\n' \
  "${wanted[@]}" 2>/dev/null | awk '$1 == "ii" { printf "%s %s ", $2, $3 }' || true) "
missing=()
for package in "${wanted[@]}"; do
  [[ $installed == *" $package "* ]] || missing+=("$package")
done

# The text conversion tests' locales (they skip those missing): single-byte
# code pages and a multi-byte one. "source charset name-in-locale-a".
test_locales=("ru_RU CP1251 ru_RU.cp1251" "ru_RU KOI8-R ru_RU.koi8r" "zh_CN GBK zh_CN.gbk")
needs_locale=false
if [[ " ${wanted[*]} " == *" locales "* ]]; then
  for locale_entry in "${test_locales[@]}"; do
    read -r _ _ listed <<<"$locale_entry"
    locale -a 2>/dev/null | grep -qix "${listed//./\\.}" || needs_locale=true
  done
fi

if [[ ${#missing[@]} -eq 0 && $needs_locale == false ]]; then
  exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null; then
    as_root=(sudo)
  else
    echo "deps.sh: needs root to install: ${missing[*]}" >&2
    exit 1
  fi
fi

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "deps.sh: installing ${missing[*]}"
  # wine32 is an i386 package: the architecture must be known before the
  # package lists are read.
  if [[ " ${missing[*]} " == *":i386 "* ]] &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${as_root[@]}" dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [[ $needs_locale == true ]]; then
  # Made here only: CI installs through this script too.
  for locale_entry in "${test_locales[@]}"; do
    read -r source charset _ <<<"$locale_entry"
    "${as_root[@]}" localedef -i "$source" -f "$charset" "$source.$charset" || true
  done
fi
