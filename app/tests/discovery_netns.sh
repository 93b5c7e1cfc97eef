#!/usr/bin/env bash
# The app's bridge browser against a real morv-bridge announcing itself
# through avahi-daemon, all inside a network namespace of its own, so real
# multicast DNS on port 5353 is shared with avahi as on a user's machine.
# Usage: discovery_netns.sh MORV_BRIDGE_BINARY MORV_APP_TESTS_BINARY. Exit 77: skipped.
set -euo pipefail
bridge_binary=$(realpath "$1")
tests_binary=$(realpath "$2")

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
  echo "--- avahi log"; cat "$work/avahi.log" 2>/dev/null || true
  exit 1
}

# The namespace's own system bus and avahi state.
mount --make-rprivate /
mkdir -p /run/dbus /run/avahi-daemon
mount -t tmpfs tmpfs /run/dbus
mount -t tmpfs tmpfs /run/avahi-daemon
chown avahi:avahi /run/avahi-daemon 2>/dev/null || true

ip link set lo up
# One LAN interface with the route a real network has, so multicast goes out on it.
ip link add lan0 type veth peer name lan1
ip link set lan0 multicast on up
ip link set lan1 multicast on up
ip addr add 10.77.0.1/24 dev lan0
ip route add default dev lan0

dbus-daemon --system --fork --print-pid > "$work/dbus.pid"
cat > "$work/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lan0
enable-dbus=yes
[publish]
publish-workstation=no
publish-hinfo=no
CONF
avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$work/avahi.conf" > "$work/avahi.log" 2>&1 &
echo $! > "$work/avahi.pid"
for _ in $(seq 100); do avahi-browse -at >/dev/null 2>&1 && break; sleep 0.1; done

cat > "$work/config.json" <<CONF
{"serialPort": "/nonexistent/laser", "httpAddr": ":18023", "rawAddr": ":23", "name": "Netns Bridge"}
CONF
"$bridge_binary" -config "$work/config.json" > "$work/bridge.log" 2>&1 &
bridge_pid=$!

# Avahi has it on the network before the app looks.
for _ in $(seq 100); do
  avahi-browse -rtp _morv._tcp 2>/dev/null | grep -q '^=;.*;Netns\\032Bridge;_morv._tcp;' && break
  sleep 0.1
done

MORV_NETNS_BRIDGE="Netns Bridge" MORV_NETNS_ADDRESS=10.77.0.1 MORV_NETNS_PORT=18023 \
  QT_QPA_PLATFORM=offscreen "$tests_binary" --gtest_filter='DiscoveryOverNetworkTest.*' \
  > "$work/test.log" 2>&1 || { cat "$work/test.log"; fail "the browser test failed"; }
cat "$work/test.log"
grep -q '\[  PASSED  \] 1 test' "$work/test.log" || fail "the browser test didn't run"
echo "ok"
