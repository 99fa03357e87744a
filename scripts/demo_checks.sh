# shellcheck shell=bash
# What the server and cluster demos check of a durable listener's output.
# Source it; the caller defines fail().
#
#   check_each_value_twice CSV VALUES   CSV is `orvel listen --format csv`
#                                       output; passes when it holds 2*VALUES
#                                       events and each (ID, DT) exactly twice

check_each_value_twice() {
  local csv=$1 values=$2 rows odd
  rows=$(($(wc -l <"$csv") - 1))
  echo "$rows events received, $((2 * values)) values written"
  [[ $rows -eq $((2 * values)) ]] || fail "expected $((2 * values)) events, got $rows"
  # Each value was written twice: each (ID, DT) arrives exactly twice. The
  # columns are found by their names in the header.
  odd=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
      { print $column["ID"] "," $column["DT"] }' "$csv" | sort | uniq -c | awk '$1 != 2' | wc -l)
  [[ $odd -eq 0 ]] || fail "$odd values did not arrive exactly twice"
}
