# Sourced by the DNS-SD tests: a network namespace of the test's own with its
# own system bus, a real avahi-daemon and a LAN interface pair named so the
# bridge takes it ("veth…" it passes over), so multicast DNS on port 5353 is
# shared with avahi as on a user's machine.
# shellcheck shell=bash

# Runs the calling script again inside a fresh network and mount namespace;
# exits 77 (skipped) where the machine refuses one.
netns_enter() {
  if [[ "${MORV_IN_NETNS:-}" != 1 ]]; then
    if ! unshare --net --mount --fork true 2>/dev/null; then
      echo "skipped: this machine refuses a network namespace (unshare needs root)"
      exit 77
    fi
    MORV_IN_NETNS=1 exec unshare --net --mount --fork "$0" "$@"
  fi
}

# Sets work (a scratch folder) and bridge_pid; on exit the bridge, avahi and
# the bus are stopped and the folder removed. Tests save avahi-browse output
# in $work/browse for fail to show.
netns_scratch() {
  work=$(mktemp -d)
  bridge_pid=""
  trap netns_cleanup EXIT
  # Ended from outside (a test's time limit), the cleanup still runs.
  trap 'exit 143' TERM
  trap 'exit 130' INT
}

# Says what failed, shows the logs there are and ends the test.
fail() {
  echo "FAIL: $*"
  local log
  for log in bridge.log avahi.log browse; do
    [[ -f "$work/$log" ]] || continue
    echo "--- $log"
    cat "$work/$log"
  done
  exit 1
}

netns_cleanup() {
  [[ -n "$bridge_pid" ]] && kill -9 "$bridge_pid" 2>/dev/null || true
  [[ -f "$work/avahi.pid" ]] && kill "$(cat "$work/avahi.pid")" 2>/dev/null || true
  [[ -f "$work/dbus.pid" ]] && kill "$(cat "$work/dbus.pid")" 2>/dev/null || true
  rm -rf "$work"
}

# The namespace's own bus and avahi state, loopback, and the LAN pair
# lan0/lan1 with 10.77.0.1/24 on lan0. Callers add routes and other links
# before netns_start_avahi.
netns_lan() {
  mount --make-rprivate /
  mkdir -p /run/dbus /run/avahi-daemon
  mount -t tmpfs tmpfs /run/dbus
  mount -t tmpfs tmpfs /run/avahi-daemon
  chown avahi:avahi /run/avahi-daemon 2>/dev/null || true

  ip link set lo up
  ip link add lan0 type veth peer name lan1
  ip link set lan0 multicast on up
  ip link set lan1 multicast on up
  ip addr add 10.77.0.1/24 dev lan0
}

# Starts the bus and avahi-daemon on the interfaces INTERFACES (comma
# separated) and waits until avahi answers; its log is $work/avahi.log.
netns_start_avahi() {
  dbus-daemon --system --fork --print-pid > "$work/dbus.pid"
  cat > "$work/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=$1
enable-dbus=yes
[publish]
publish-workstation=no
publish-hinfo=no
CONF
  avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$work/avahi.conf" > "$work/avahi.log" 2>&1 &
  echo $! > "$work/avahi.pid"
  for _ in $(seq 100); do avahi-browse -at >/dev/null 2>&1 && break; sleep 0.1; done
}

# Starts BRIDGE_BINARY named "Netns Bridge" with its HTTP API on HTTP_ADDR and
# no serial port to find; sets bridge_pid, logs to $work/bridge.log.
netns_start_bridge() {
  cat > "$work/config.json" <<CONF
{"serialPort": "/nonexistent/laser", "httpAddr": "$2", "rawAddr": ":23", "name": "Netns Bridge"}
CONF
  "$1" -config "$work/config.json" > "$work/bridge.log" 2>&1 &
  bridge_pid=$!
}
