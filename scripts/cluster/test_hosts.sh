# shellcheck shell=bash
# Test hosts: network namespaces joined by one bridge, so servers, the failover
# manager and clients talk over a real network that the tests can delay, cut
# and heal. Everything lives in namespaces this script makes: the bridge sits
# in a namespace of its own, so no packet of the test network ever reaches the
# machine's own interfaces. Source it (needs root, iproute2, nftables, and for
# delay vde2's vde_switch and wirefilter).
#
#   hosts_up NAME...         makes one host per NAME (address 10.231.77.N in
#                            the order given) and an /etc/hosts that names
#                            them all, in every host
#   hosts_down               removes every host, the bridge and the delays
#   on_host NAME CMD...      runs CMD inside host NAME
#   host_address NAME        prints the host's address
#   host_partition NAME      drops all of NAME's traffic except its loopback
#   host_heal NAME           undoes host_partition
#   host_delay NAME MS [JITTER]  delays both directions of NAME's link by MS
#                            (vde_switch + wirefilter, since the kernel here
#                            has no netem); host_delay NAME 0 removes it
#
# Names are made unique per run (a prefix of the shell's pid), so two runs on
# one machine do not meet.

test_hosts_prefix="orv$$"
test_hosts_switch="${test_hosts_prefix}sw"
test_hosts_subnet="10.231.77"
test_hosts_names=()
test_hosts_dir=""

hosts_up() {
  local name index=0
  test_hosts_dir=$(mktemp -d /tmp/orvel-hosts.XXXXXX)
  ip netns add "$test_hosts_switch"
  ip -n "$test_hosts_switch" link set lo up
  ip -n "$test_hosts_switch" link add br0 type bridge
  ip -n "$test_hosts_switch" link set br0 up
  for name in "$@"; do
    index=$((index + 1))
    test_hosts_names+=("$name")
    local ns="${test_hosts_prefix}-$name"
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip link add "${test_hosts_prefix}h$index" netns "$ns" type veth \
      peer name "p$index" netns "$test_hosts_switch"
    ip -n "$ns" link set "${test_hosts_prefix}h$index" name eth0
    ip -n "$ns" addr add "$test_hosts_subnet.$index/24" dev eth0
    ip -n "$ns" link set eth0 up
    ip -n "$test_hosts_switch" link set "p$index" master br0
    ip -n "$test_hosts_switch" link set "p$index" up
    echo "$index" >"$test_hosts_dir/$name.index"
  done
  # ip netns exec binds /etc/netns/NS/hosts over /etc/hosts.
  local hosts_file="$test_hosts_dir/hosts"
  {
    echo "127.0.0.1 localhost"
    index=0
    for name in "$@"; do
      index=$((index + 1))
      echo "$test_hosts_subnet.$index $name"
    done
  } >"$hosts_file"
  for name in "$@"; do
    mkdir -p "/etc/netns/${test_hosts_prefix}-$name"
    cp "$hosts_file" "/etc/netns/${test_hosts_prefix}-$name/hosts"
  done
}

hosts_down() {
  local name
  for name in "${test_hosts_names[@]}"; do
    local ns="${test_hosts_prefix}-$name"
    # Whatever still runs in the host ends with it.
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"
  done
  ip netns pids "$test_hosts_switch" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
  ip netns del "$test_hosts_switch" 2>/dev/null || true
  [[ -n $test_hosts_dir ]] && rm -rf "$test_hosts_dir"
  test_hosts_names=()
}

on_host() {
  local name=$1
  shift
  ip netns exec "${test_hosts_prefix}-$name" "$@"
}

host_address() {
  echo "$test_hosts_subnet.$(cat "$test_hosts_dir/$1.index")"
}

host_partition() {
  on_host "$1" nft -f - <<'NFT'
table inet orvel_partition {
  chain input { type filter hook input priority 0; policy drop; iifname "lo" accept; }
  chain output { type filter hook output priority 0; policy drop; oifname "lo" accept; }
}
NFT
}

host_heal() {
  on_host "$1" nft delete table inet orvel_partition 2>/dev/null || true
}

# The host's port on the bridge moves to a bridge of its own with a tap that a
# hub (vde_switch) serves; wirefilter joins that hub to a second tap on the
# network's bridge, delaying what passes in both directions.
host_delay() {
  local name=$1 ms=$2 jitter=${3:-0}
  local index
  index=$(cat "$test_hosts_dir/$name.index")
  local sw=(ip -n "$test_hosts_switch")
  local dir="$test_hosts_dir/delay-$name"
  if [[ -f $dir/pids ]]; then
    xargs -r kill <"$dir/pids" 2>/dev/null || true
    sleep 0.2
    "${sw[@]}" link del "ta$index" 2>/dev/null || true
    "${sw[@]}" link del "tb$index" 2>/dev/null || true
    "${sw[@]}" link del "bd$index" 2>/dev/null || true
    "${sw[@]}" link set "p$index" master br0
    rm -rf "$dir"
  fi
  [[ $ms == 0 ]] && return 0
  mkdir -p "$dir"
  "${sw[@]}" tuntap add dev "ta$index" mode tap
  "${sw[@]}" tuntap add dev "tb$index" mode tap
  "${sw[@]}" link add "bd$index" type bridge
  "${sw[@]}" link set "p$index" master "bd$index"
  "${sw[@]}" link set "ta$index" master "bd$index"
  "${sw[@]}" link set "tb$index" master br0
  local link
  for link in "bd$index" "ta$index" "tb$index"; do "${sw[@]}" link set "$link" up; done
  ip netns exec "$test_hosts_switch" vde_switch --daemon --hub --tap "ta$index" \
    --sock "$dir/hub" --pidfile "$dir/hub.pid" </dev/null >"$dir/hub.log" 2>&1
  local delay="$ms"
  [[ $jitter != 0 ]] && delay="$ms+$jitter"
  ip netns exec "$test_hosts_switch" setsid -f sh -c \
    "echo \$\$ >'$dir/filter.pid'; sleep infinity | exec wirefilter -v '$dir/hub:tap://tb$index' -d $delay" \
    </dev/null >"$dir/filter.log" 2>&1
  local tries=0
  while [[ ! -s $dir/hub.pid || ! -s $dir/filter.pid ]] && ((tries < 50)); do
    sleep 0.1
    tries=$((tries + 1))
  done
  cat "$dir/hub.pid" "$dir/filter.pid" >"$dir/pids" 2>/dev/null || true
}
