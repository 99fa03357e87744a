#!/bin/bash
# Checks that a built or installed libORVELNet defines no plain (unmangled)
# global symbol of its own: the handlers have C++ linkage inside the
# namespace, so nothing named onError, onBlockEnd and the like can collide
# with a host's or another library's function of that name. Only the
# compiler's own helpers may stand unmangled (DW.ref.__gxx_personality_v0,
# and on 32-bit x86 the position-independent code's __x86.get_pc_thunk.*).
#
#   scripts/check_symbols.sh LIBRARY   (e.g. PREFIX/lib/liborvelnet.a)
set -euo pipefail
if [[ $# -ne 1 || ! -f $1 ]]; then
  echo "usage: $0 path/to/liborvelnet.a" >&2
  exit 2
fi
library=$1
nm_tool=${NM:-nm}

# Defined global symbols: "address type name"; the name is the last field.
# Windows object files put an underscore before C names and C++ names alike.
plain=$("$nm_tool" -g --defined-only "$library" |
  awk 'NF >= 3 { name = $NF; sub(/^_(_Z)/, "_Z", name);
                 if (name !~ /^_Z/ && name !~ /^_?DW\.ref\.__gxx_personality/ &&
                     name !~ /^__x86\.get_pc_thunk\./ && name !~ /^\.refptr\./) print name }' |
  sort -u)
if [[ -n $plain ]]; then
  echo "$library defines unmangled global symbols:" >&2
  echo "$plain" >&2
  exit 1
fi
# The handlers themselves: functions of the namespace named on... .
handlers=$("$nm_tool" -g --defined-only "$library" | awk '{print $NF}' |
  grep -E '^_?_ZN11ORVELNetLib[0-9]+on[A-Z][A-Za-z]*E' | sort -u | wc -l)
if [[ $handlers -ne 13 ]]; then
  echo "$library: expected the 13 handlers inside ORVELNetLib, found $handlers" >&2
  exit 1
fi
echo "$library: no unmangled global symbols; $handlers handlers inside ORVELNetLib"
