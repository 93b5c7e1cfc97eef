#!/usr/bin/env bash
# The bridge's DNS-SD announcement through a real avahi-daemon, inside a
# network namespace of its own: a LAN interface pair, a container bridge
# with an address and a link-local address, none of which may leak into the
# announcement except the LAN address.
# Usage: dnssd_netns.sh MORV_BRIDGE_BINARY. Exit 77: skipped.
set -euo pipefail
bridge_binary=$(realpath "$1")

if [[ "${MORV_IN_NETNS:-}" != 1 ]]; then
  if ! unshare --net --mount --fork true 2>/dev/null; then
    echo "skipped: this machine refuses a network namespace (unshare needs root)"
    exit 77
  fi
  MORV_IN_NETNS=1 exec unshare --net --mount --fork "$0" "$@"
fi

work=$(mktemp -d)
bridge_pid=""
cleanup() {
  [[ -n "$bridge_pid" ]] && kill -9 "$bridge_pid" 2>/dev/null || true
  [[ -f "$work/avahi.pid" ]] && kill "$(cat "$work/avahi.pid")" 2>/dev/null || true
  [[ -f "$work/dbus.pid" ]] && kill "$(cat "$work/dbus.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- bridge log"; cat "$work/bridge.log" 2>/dev/null || true
  echo "--- browse"; cat "$work/browse" 2>/dev/null || true
  exit 1
}

# The namespace's own system bus and avahi state.
mount --make-rprivate /
mkdir -p /run/dbus /run/avahi-daemon
mount -t tmpfs tmpfs /run/dbus
mount -t tmpfs tmpfs /run/avahi-daemon
chown avahi:avahi /run/avahi-daemon 2>/dev/null || true

ip link set lo up
# The LAN: a pair whose names the bridge takes.
ip link add lan0 type veth peer name lan1
ip link set lan0 multicast on up
ip link set lan1 multicast on up
ip addr add 10.77.0.1/24 dev lan0
ip addr add 169.254.10.10/16 dev lan0
# A container bridge with an address, which must never be announced.
ip link add docker0 type bridge
ip link set docker0 multicast on up
ip addr add 172.17.0.1/16 dev docker0

dbus-daemon --system --fork --print-pid > "$work/dbus.pid"
cat > "$work/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lan0,lan1,docker0
enable-dbus=yes
[publish]
publish-workstation=no
publish-hinfo=no
CONF
avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$work/avahi.conf" > "$work/avahi.log" 2>&1 &
echo $! > "$work/avahi.pid"
for _ in $(seq 100); do avahi-browse -at >/dev/null 2>&1 && break; sleep 0.1; done

cat > "$work/config.json" <<CONF
{"serialPort": "/nonexistent/laser", "httpAddr": "127.0.0.1:18023", "rawAddr": ":23", "name": "Netns Bridge"}
CONF
"$bridge_binary" -config "$work/config.json" > "$work/bridge.log" 2>&1 &
bridge_pid=$!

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
