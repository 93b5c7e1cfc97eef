#include "testkit/process_group.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <thread>

namespace testkit {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ProcessStat {
  char state = 0;
  pid_t group = 0;
};

// From /proc/PID/stat: "pid (comm) state ppid pgrp ..."; the name may hold
// blanks and parentheses, so the fields are read after the last ')'.
// Read with read(2): a process that ends meanwhile fails the read with
// ESRCH, which a file stream would throw.
bool readStat(pid_t process, ProcessStat& stat) {
  const int fd = ::open(("/proc/" + std::to_string(process) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  const ssize_t length = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (length <= 0) return false;
  const std::string text(buffer, static_cast<std::size_t>(length));
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  stat.state = text[close + 2];
  // Skip the state and the parent's id to reach the group.
  std::size_t at = close + 3;
  for (int field = 0; field < 2; ++field) {
    at = text.find(' ', at);
    if (at == std::string::npos) return false;
    ++at;
  }
  const char* end = text.data() + text.size();
  return std::from_chars(text.data() + at, end, stat.group).ec == std::errc();
}

// Waits until no member of `group` runs, for `limit` at the most.
bool waitForEmpty(pid_t group, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!GroupMembers(group).empty()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

std::vector<pid_t> GroupMembers(pid_t group) {
  std::vector<pid_t> members;
  if (group <= 0) return members;
  std::error_code error;
  // Stepped with an error code: the operator++ of a range loop throws.
  for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    pid_t process = 0;
    const auto parsed = std::from_chars(name.data(), name.data() + name.size(), process);
    if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size()) continue;
    ProcessStat stat;
    if (readStat(process, stat) && stat.group == group && stat.state != 'Z' && stat.state != 'X')
      members.push_back(process);
  }
  return members;
}

std::string ProgramOf(pid_t process) {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/" + std::to_string(process) + "/exe", error);
  return error ? std::string() : program.string();
}

void EndGroup(pid_t group, const std::string& program, std::chrono::milliseconds grace) {
  if (group <= 0) return;
  if (!program.empty()) {
    const fs::path wanted = fs::weakly_canonical(program);
    bool asked = false;
    for (const pid_t member : GroupMembers(group)) {
      if (ProgramOf(member) == wanted.string()) {
        ::kill(member, SIGTERM);
        asked = true;
      }
    }
    if (asked && waitForEmpty(group, grace)) return;
  }
  if (::kill(-group, SIGTERM) != 0) return;  // nothing of the group is left
  if (waitForEmpty(group, grace)) return;
  ::kill(-group, SIGKILL);
  waitForEmpty(group, std::chrono::seconds(5));
}

}  // namespace testkit
