#!/usr/bin/env bash
# The bridge's DNS-SD announcement through a real avahi-daemon, inside a
# network namespace of its own: a LAN interface pair, a container bridge
# with an address and a link-local address, none of which may leak into the
# announcement except the LAN address.
# Usage: dnssd_netns.sh MORV_BRIDGE_BINARY. Exit 77: skipped.
set -euo pipefail
bridge_binary=$(realpath "$1")

source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../../testkit/scripts/netns.sh"
netns_enter "$@"
netns_scratch

netns_lan
ip addr add 169.254.10.10/16 dev lan0
# A container bridge with an address, which must never be announced.
ip link add docker0 type bridge
ip link set docker0 multicast on up
ip addr add 172.17.0.1/16 dev docker0
netns_start_avahi lan0,lan1,docker0
netns_start_bridge "$bridge_binary" 127.0.0.1:18023

host=$(hostname | cut -d. -f1 | tr 'A-Z' 'a-z' | sed -e 's/[^a-z0-9]\{1,\}/-/g' -e 's/^-*//' -e 's/-*$//')
[[ -n "$host" ]] || host=bridge
host="$host-morv.local"

# Waits until the browse output has a resolved line for NAME.
browse_for() {
  for _ in $(seq 100); do
    avahi-browse -rtp _morv._tcp > "$work/browse" 2>/dev/null || true
    grep -q "^=;.*;$1;_morv._tcp;" "$work/browse" && return 0
    sleep 0.1
  done
  return 1
}

browse_for 'Netns\\032Bridge' || fail "the service didn't show"
resolved=$(grep '^=;' "$work/browse" | grep 'Netns\\032Bridge')
while IFS=';' read -r _ _ _ _ _ _ shown_host address port txt; do
  [[ "$shown_host" == "$host" ]] || fail "host $shown_host, not $host"
  [[ "$address" == "10.77.0.1" ]] || fail "address $address announced"
  [[ "$port" == "18023" ]] || fail "port $port"
  [[ "$txt" == *'"version=0.6.0"'* ]] || fail "no version entry: $txt"
  [[ "$txt" == *'"raw=23"'* ]] || fail "no raw entry: $txt"
done <<< "$resolved"
grep -q "announced as \"Netns Bridge\" on $host (10.77.0.1), port 18023" "$work/bridge.log" || fail "no announcement line"

curl -sf -X PUT -H 'Content-Type: application/json' --data '{"name": "Renamed Bridge"}' \
  http://127.0.0.1:18023/api/config > /dev/null || fail "the rename was refused"
browse_for 'Renamed\\032Bridge' || fail "the new name didn't show"
for _ in $(seq 50); do
  avahi-browse -rtp _morv._tcp > "$work/browse" 2>/dev/null || true
  grep -q 'Netns\\032Bridge' "$work/browse" || break
  sleep 0.1
done
grep -q 'Netns\\032Bridge' "$work/browse" && fail "the old name stayed"

kill -TERM "$bridge_pid"
stopped=$(date +%s%N)
wait "$bridge_pid" || true
bridge_pid=""
gone=""
while (( $(date +%s%N) - stopped < 2000000000 )); do
  avahi-browse -rtp _morv._tcp > "$work/browse" 2>/dev/null || true
  if ! grep -q '_morv._tcp' "$work/browse"; then gone=1; break; fi
  sleep 0.1
done
[[ -n "$gone" ]] || fail "the service stayed after SIGTERM"
echo "ok"
