#pragma once

// Ending a program a test started together with everything it started in
// turn (an X server under xvfb-run, a bridge under the application): the
// program runs in a session of its own, so they share its process group.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testkit {

// The processes of process group `group` that still run (zombies left out).
std::vector<pid_t> GroupMembers(pid_t group);

// The program a process runs (its /proc/PID/exe), "" when it is gone.
std::string ProgramOf(pid_t process);

// Ends process group `group`: SIGTERM first to its members running
// `program` (when given), so their own shutdown runs, and `grace` for the
// group to end by itself; then SIGTERM to the whole group, and SIGKILL
// after another `grace`. Returns when no member runs (bounded).
void EndGroup(pid_t group, const std::string& program = "",
              std::chrono::milliseconds grace = std::chrono::seconds(5));

}  // namespace testkit
