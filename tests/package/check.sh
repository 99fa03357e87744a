#!/bin/bash
# Installs a finished build into a temporary prefix and builds programs
# against the installed package only, as a user of ORVELNet would:
# tests/package (a small consumer that also runs) through find_package and
# through pkg-config, and examples/. Checks the install tree on
# the way: headers under include/orvelnet only, the version header, LICENSE,
# the man page with its ENVIRONMENT and EXIT STATUS, the bash completion, a
# quiet find_package, the soname of a shared build. Then
# builds the orvel target alone in a fresh build folder, as scripts/demo.sh
# does, and checks that it installs whole too.
#
#   tests/package/check.sh BUILD_DIR
set -euo pipefail
if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=${JOBS:-$(nproc)}
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
echo "installed $(wc -l <"$work/install.log") files into a temporary prefix"

# The installed package must stand on its own: no path into the source or
# build tree may survive in its CMake files.
if grep -rlF -e "$source_root" -e "$build" "$work/prefix/lib/cmake"; then
  echo "the installed package refers to the source or build tree (files above)" >&2
  exit 1
fi

fail() {
  echo "package check: $*" >&2
  exit 1
}
prefix=$work/prefix
version=$(sed -n 's/^project(ORVELNet VERSION \([0-9.]*\).*/\1/p' "$source_root/CMakeLists.txt")

# Headers under include/orvelnet only: no stand-ins/ or anything else beside it.
others=$(find "$prefix/include" -mindepth 1 -maxdepth 1 ! -name orvelnet)
[[ -z $others ]] || fail "include/ holds more than orvelnet/: $others"
# Every installed header stands alone with <include> as the only include
# folder of ours: each includes the others by their installed names
# ("orvelnet/stand-ins/orvel-base/orvel_base.h"), never by a folder name that
# only -I<include>/orvelnet would find.
header_count=0
while IFS= read -r header; do
  header_count=$((header_count + 1))
  printf '#include "%s"\n' "${header#"$prefix/include/"}" |
    g++ -std=c++20 -fsyntax-only -I"$prefix/include" -x c++ - ||
    fail "${header#"$prefix/"} does not compile with -I<prefix>/include alone"
done < <(find "$prefix/include" -name '*.h' | sort)
echo "$header_count installed headers compile with -I<prefix>/include alone"
# Neither pkg-config nor the CMake package adds <include>/orvelnet.
grep -E 'INCLUDE_DIRECTORIES|BASE_DIRS' "$prefix/lib/cmake/ORVELNet/ORVELNetTargets.cmake" |
  grep -q 'include/orvelnet' && fail "the CMake package puts include/orvelnet on the include path"
if [[ -e $prefix/lib/pkgconfig/orvelnet.pc ]]; then
  PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags orvelnet | grep -q 'include/orvelnet' &&
    fail "pkg-config --cflags orvelnet puts include/orvelnet on the include path"
fi
grep -q "#define ORVELNET_VERSION \"$version\"" "$prefix/include/orvelnet/version.h" ||
  fail "include/orvelnet/version.h does not give version $version"
grep -q "Apache License" "$prefix/share/doc/orvelnet/LICENSE" || fail "no LICENSE installed"
if [[ -x $prefix/bin/orvel ]]; then
  man_page=$prefix/share/man/man1/orvel.1
  grep -q '^\.TH ORVEL' "$man_page" || fail "orvel is installed without orvel.1"
  # Its environment and exit statuses, each a section of its own.
  for section in '^\.SH ENVIRONMENT' '^\.SH "EXIT STATUS"' '^ORVEL_PASSWORD' '^PGSSLMODE' \
    '^TZ' '^130' '^141'; do
    grep -q "$section" "$man_page" || fail "orvel.1 has no line matching $section"
  done
  # The bash completion, where bash-completion looks for it, and loadable.
  completion=$prefix/share/bash-completion/completions/orvel
  [[ -f $completion ]] || fail "no bash completion installed for orvel"
  bash -c "source '$completion' && complete -p orvel" >/dev/null ||
    fail "the bash completion does not load"
fi
if [[ -e $prefix/lib/liborvelnet.so ]]; then
  soname=$(readelf -d "$prefix/lib/liborvelnet.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname == "liborvelnet.so.${version%%.*}" ]] || fail "shared library soname is '$soname'"
  [[ -e $prefix/lib/liborvelnet.so.$version ]] || fail "no liborvelnet.so.$version"
fi

# No plain global symbol of ours may leave an installed library.
for library in "$prefix"/lib/liborvelnet.a "$prefix"/lib/liborvelnet.so; do
  [[ -e $library ]] && "$source_root/scripts/check_symbols.sh" "$library"
done

configure_and_build() {
  local source=$1 binary=$2
  if ! cmake -S "$source" -B "$binary" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE="${build_type:-Release}" >"$binary.log" 2>&1; then
    cat "$binary.log"
    return 1
  fi
  cmake --build "$binary" -j "$jobs"
}

configure_and_build "$source_root/tests/package" "$work/consumer"
# find_package(ORVELNet) says nothing: only CMake's own lines about the
# consumer's compiler and build files remain.
chatter=$(grep -v -e '^-- The CXX compiler identification' -e '^-- Detecting CXX compile' \
  -e '^-- Check for working CXX compiler' -e '^-- Configuring done' -e '^-- Generating done' \
  -e '^-- Build files have been written' "$work/consumer.log" || true)
[[ -z $chatter ]] || fail "find_package(ORVELNet) printed:"$'\n'"$chatter"
status=0
output=$("$work/consumer/orvelnet_consumer" "$work/consumer.db") || status=$?
echo "$output"
[[ $status -eq 0 ]] || fail "the consumer failed (exit status $status)"
[[ $output == "ORVELNet $version"* ]] || fail "the consumer did not print ORVELNet $version"

# The same program through pkg-config alone.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046  # the flags are words
g++ -std=c++20 -o "$work/consumer-pc" "$source_root/tests/package/main.cc" \
  $(pkg-config --cflags --libs orvelnet) || fail "cannot build with pkg-config --cflags --libs orvelnet"
LD_LIBRARY_PATH=$prefix/lib "$work/consumer-pc" "$work/consumer-pc.db" >/dev/null ||
  fail "the consumer built through pkg-config failed"
echo "consumer built and run through pkg-config"

configure_and_build "$source_root/examples" "$work/examples"
echo "examples built against the installed package"

# A build of the orvel target alone, as scripts/demo.sh makes it, installs
# everything: orvel and its man page, the package config, orvelnet.pc and the
# licence. (Compiled through ccache when the caller set it up.)
if [[ -x $prefix/bin/orvel ]]; then
  if ! cmake -S "$source_root" -B "$work/orvel-only" -DORVELNET_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE="${build_type:-Release}" >"$work/orvel-only.log" 2>&1 ||
    ! cmake --build "$work/orvel-only" --target orvel -j "$jobs" >>"$work/orvel-only.log" 2>&1; then
    cat "$work/orvel-only.log"
    fail "cannot build the orvel target alone"
  fi
  if ! cmake --install "$work/orvel-only" --prefix "$work/orvel-only-prefix" \
    >>"$work/orvel-only.log" 2>&1; then
    tail -n 20 "$work/orvel-only.log"
    fail "cmake --install of a build of the orvel target alone failed"
  fi
  for file in bin/orvel share/man/man1/orvel.1 share/bash-completion/completions/orvel \
    lib/pkgconfig/orvelnet.pc \
    lib/cmake/ORVELNet/ORVELNetConfig.cmake share/doc/orvelnet/LICENSE; do
    [[ -e $work/orvel-only-prefix/$file ]] || fail "a build of orvel alone installs no $file"
  done
  echo "a build of the orvel target alone installs whole"
fi
