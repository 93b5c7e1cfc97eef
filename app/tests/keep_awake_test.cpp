/*
 * Drives KeepAwake through a runner that records each start and end, so no process is launched
 * except in the last test. Starting is asynchronous: set(true) asks for a process, and the handle
 * arrives later through a callback, or nullopt if it couldn't start. The tests play out the orders
 * in which switching and that answer can come. They expect at most one inhibitor at a time, ended
 * once.
 */
#include "app/system/keep_awake.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <vector>

#include "app/system/platform.hpp"

namespace {

// Starts nothing: each start waits for the test to answer it.
struct FakeRunner : ProcessRunner {
  struct Start {
    QString program;
    QStringList arguments;
    std::function<void(std::optional<int>)> started;
  };
  void start(const QString& program, const QStringList& arguments,
             std::function<void(std::optional<int>)> started) override {
    // Keeps the callback, so a test decides when the answer comes and what it is.
    starts.push_back({program, arguments, std::move(started)});
  }
  void end(int handle) override { ended.push_back(handle); }
  std::vector<Start> starts;
  std::vector<int> ended;
};

}  // namespace

TEST(KeepAwakeTest, TwoOnsHoldOneInhibitorThatEndsWithUs) {
  FakeRunner runner;
  KeepAwake awake(&runner);
  awake.set(true);
  awake.set(true);
  // The second set(true) arrives before the first start is answered, so a start still under way
  // must count as well as a running process.
  ASSERT_EQ(runner.starts.size(), 1u);
  EXPECT_EQ(runner.starts[0].program, "systemd-inhibit");
  EXPECT_EQ(runner.starts[0].arguments,
            (QStringList{"--what=sleep:idle", "--mode=block", "--who=Morv", "--why=A laser job is running", "tail",
                         QString("--pid=%1").arg(QCoreApplication::applicationPid()), "-f", "/dev/null"}));
  runner.starts[0].started(7);
  awake.set(true);
  EXPECT_EQ(runner.starts.size(), 1u);
  EXPECT_EQ(awake.process(), 7);

  awake.set(false);
  // Ended by the handle the callback gave. The second set(false) must not end it again, since 7 is
  // no longer held.
  EXPECT_EQ(runner.ended, std::vector<int>{7});
  awake.set(false);
  EXPECT_EQ(runner.ended, std::vector<int>{7});
  EXPECT_EQ(awake.process(), std::nullopt);
}

TEST(KeepAwakeTest, AnInhibitorThatStartsAfterOffIsEndedAtOnce) {
  FakeRunner runner;
  KeepAwake awake(&runner);
  awake.set(true);
  awake.set(false);
  // There was no handle to end when set(false) came. It has to be ended on arrival, or the
  // computer would be kept awake with nothing left to stop it.
  runner.starts[0].started(3);
  EXPECT_EQ(runner.ended, std::vector<int>{3});
  EXPECT_EQ(awake.process(), std::nullopt);

  // A missing program leaves only the value.
  awake.set(true);
  ASSERT_EQ(runner.starts.size(), 2u);
  runner.starts[1].started(std::nullopt);
  EXPECT_TRUE(awake.on());
  EXPECT_EQ(awake.process(), std::nullopt);
}

TEST(KeepAwakeTest, TheRealRunnerIgnoresAMissingProgram) {
  QProcessRunner runner;
  bool answered = false;
  // Starts as a number, so the final check passes only if the callback really delivered nullopt.
  std::optional<int> handle = 1;
  runner.start("/nonexistent/systemd-inhibit", {}, [&](std::optional<int> got) {
    answered = true;
    handle = got;
  });
  while (!answered) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_EQ(handle, std::nullopt);
}
