#!/bin/bash
# Fails when a program or static library of this Windows build holds an
# unwind entry (FDE) of length zero. Such an entry starts where the next
# function's code starts, and libgcc's unwinder on Windows, which sorts every
# FDE of the program at run time, can find it in place of the real one: an
# exception through that function then aborts the program. See the note on
# -fno-reorder-blocks-and-partition in the top-level CMakeLists.txt.
#
# Usage: check_unwind_tables.sh OBJDUMP BUILD_DIR
set -euo pipefail
objdump=$1
build_dir=$2

checked=0
bad=0
while IFS= read -r -d '' file; do
  checked=$((checked + 1))
  if ! frames=$("$objdump" --dwarf=frames "$file"); then
    echo "${file#"$build_dir"/}: $objdump cannot read it"
    exit 1
  fi
  # An FDE line reads "... FDE cie=... pc=BEGIN..END"; BEGIN == END is empty.
  if ! empty=$(grep -E 'FDE cie=[0-9a-f]+ pc=([0-9a-f]+)\.\.\1$' <<<"$frames"); then
    continue
  fi
  bad=$((bad + 1))
  echo "${file#"$build_dir"/}: FDE of length zero:"
  echo "$empty" | sed 's/^/  /'
done < <(find "$build_dir" -path "$build_dir/wineprefix" -prune -o -type f \
  \( -name '*.exe' -o \( -name '*.a' -a ! -name '*.dll.a' \) \) -print0)

if ((checked == 0)); then
  echo "no program or library under $build_dir: build first"
  exit 1
fi
if ((bad != 0)); then
  echo "$bad of $checked files hold an FDE of length zero"
  exit 1
fi
echo "$checked files, no FDE of length zero"
