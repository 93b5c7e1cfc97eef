#!/usr/bin/env bash
# The app's bridge browser against a real morv-bridge announcing itself
# through avahi-daemon, all inside a network namespace of its own, so real
# multicast DNS on port 5353 is shared with avahi as on a user's machine.
# Usage: discovery_netns.sh MORV_BRIDGE_BINARY MORV_APP_TESTS_BINARY. Exit 77: skipped.
set -euo pipefail
bridge_binary=$(realpath "$1")
tests_binary=$(realpath "$2")

source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../../testkit/scripts/netns.sh"
netns_enter "$@"
netns_scratch

netns_lan
# The route a real network has, so multicast goes out on the LAN interface.
ip route add default dev lan0
netns_start_avahi lan0
netns_start_bridge "$bridge_binary" :18023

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
