// Ending a test's program with everything it started.
#include "testkit/process_group.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// `script` run by sh in a session of its own; its id is its group's.
pid_t startSession(const std::string& script) {
  std::string sh = "/bin/sh", flag = "-c", text = script;
  char* argv[] = {sh.data(), flag.data(), text.data(), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, &attributes, argv, environ), 0);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

bool waitForMembers(pid_t group, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (testkit::GroupMembers(group).size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(ProcessGroup, EveryMemberEndsEvenOneThatIgnoresTerm) {
  // The shell ignores SIGTERM and so do the children it starts after the trap.
  const pid_t group = startSession("trap '' TERM; sleep 60 & sleep 60 & wait");
  ASSERT_TRUE(waitForMembers(group, 3));
  testkit::EndGroup(group, "", 200ms);
  EXPECT_TRUE(testkit::GroupMembers(group).empty());
  int status = 0;
  ASSERT_EQ(::waitpid(group, &status, 0), group);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(ProcessGroup, TheNamedProgramEndsFirstAndTheRestMayEndByItself) {
  // Like xvfb-run: the leader waits for the program, then tidies up and
  // exits by itself, never told to.
  const fs::path mark = fs::temp_directory_path() / ("process-group-" + std::to_string(::getpid()));
  fs::remove(mark);
  // The program starts before the trap, so it alone takes SIGTERM.
  const pid_t group = startSession("/bin/sleep 60 & trap '' TERM; wait; echo tidied > '" + mark.string() + "'");
  ASSERT_TRUE(waitForMembers(group, 2));
  testkit::EndGroup(group, "/bin/sleep");
  EXPECT_TRUE(testkit::GroupMembers(group).empty());
  int status = 0;
  ASSERT_EQ(::waitpid(group, &status, 0), group);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(mark));
  fs::remove(mark);
}

}  // namespace
