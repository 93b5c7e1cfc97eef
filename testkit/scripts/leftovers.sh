#!/usr/bin/env bash
# The suite's last check: fails, naming each, when a process started by the
# tests of build folder $1 still runs. Every test carries MORV_TEST_SUITE=$1,
# which whatever it starts inherits (the application, Xvfb, a bridge, a
# broker, a browser), so a user's own programs and another build's suite
# are never counted.
set -u
mark="MORV_TEST_SUITE=${1:?usage: leftovers.sh BUILD_FOLDER}"

# The processes that carry the mark and are not zombies (whose environment
# reads empty), one "PID: command" a line.
marked() {
  local environ pid
  for environ in $(grep -lzxF -- "$mark" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    echo "$pid: $(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)"
  done
}

# A test's last processes may still be on their way out: 10 s for them.
deadline=$((SECONDS + 10))
while left=$(marked) && [[ -n "$left" ]]; do
  if ((SECONDS >= deadline)); then
    echo "Still running after the tests (started by the suite in $1):"
    echo "$left"
    exit 1
  fi
  sleep 0.2
done
