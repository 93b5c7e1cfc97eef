/*
 * Checks the bridge's menu-bar mode without a real menu bar: where the program was started from,
 * its log file, the status text, start at login, and quitting. The small parts are called
 * directly. For the whole mode, RunApp gets a fake menu and runs on a second thread, where the
 * fake's loop blocks until TearDown ends it. Meanwhile the test changes the snapshot or posts a
 * quit, and RunApp answers through the fake and the shutdown and exit callbacks. The two sides run
 * at the same time, so shared records are locked and tests wait for results.
 */
#include "bridge/menu_bar.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include "bridge/tests/link_rig.hpp"
#include "bridge/tests/temp_folder.hpp"

namespace {

using namespace std::chrono_literals;

// The path is judged as written, not after resolving "..": MacOS/../Helpers counts as inside,
// though the same Helpers folder named directly does not. A relative path is taken from the
// working folder, and without one it can't be placed, so the answer is false.
TEST(InAppBundle, StartPaths) {
  struct Case {
    const char* note;
    const char* path;
    const char* working;
    bool inBundle;
  };
  const Case cases[] = {
      {"the MacOS folder", "/Applications/Morv.app/Contents/MacOS/morv-bridge", "/", true},
      {"through MacOS to the helpers", "/Applications/Morv.app/Contents/MacOS/../Helpers/morv-bridge", "/", true},
      {"relative inside", "./Contents/MacOS/morv-bridge", "/Applications/Morv.app", true},
      {"relative outside", "bin/morv-bridge", "/home/maker", false},
      {"outside any bundle", "/usr/local/bin/morv-bridge", "/", false},
      {"helpers without MacOS", "/Applications/Morv.app/Contents/Helpers/morv-bridge", "/", false},
      {"no path", "", "/", false},
      {"relative without a working folder", "Contents/MacOS/morv-bridge", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(bridge::InAppBundle(c.path, c.working), c.inBundle) << c.note;
}

// The temporary folder plays the home folder, so the tests leave the user's own logs alone.
class AppLog : public TempFolder {};

TEST_F(AppLog, WritesToTheLogFileWithItsModes) {
  const auto log = bridge::AppLog(folder.string());
  ASSERT_TRUE(log);
  (*log)("stopping");
  const auto file = folder / "Library" / "Logs" / "Morv Bridge.log";
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // Only the end is compared, which leaves open what the log puts before the message. The log is
  // still open while the file is read, so each line has to be written out at once.
  EXPECT_TRUE(text.ends_with(" stopping\n")) << text;
  // The mask can be read only by setting it, so it is set to 0 and put straight back. The expected
  // modes depend on it: a mask of 022 leaves 0644 and 0755, and 077 leaves 0600 and 0700.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u & ~mask);
  ASSERT_EQ(::stat((folder / "Library" / "Logs").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u & ~mask);
}

TEST_F(AppLog, StaysOnStandardErrorWhenItCannot) {
  EXPECT_FALSE(bridge::AppLog(""));
  // A plain file named Library makes it impossible to create the Logs folder below it. The stream
  // is a temporary, so the file is closed before AppLog runs.
  std::ofstream(folder / "Library") << "a file where the folder goes";
  EXPECT_FALSE(bridge::AppLog(folder.string()));
}

bridge::Snapshot laser(std::string state) {
  bridge::Snapshot snapshot;
  snapshot.connected = true;
  snapshot.status = grbl::Status{std::move(state), {}, {}, 0, 0};
  return snapshot;
}

TEST(StatusLine, Table) {
  bridge::Snapshot sign = laser("Run");
  // The percentage is 50 out of the total of 200, which is 25; the 60 between them would give 30.
  sign.job = bridge::Job{"Sign", 200, 60, 50, bridge::JobState::Running, "", {}, {}};
  bridge::Snapshot finished = sign;
  finished.job->state = bridge::JobState::Completed;
  bridge::Snapshot empty = sign;
  // A total of 0 has no percentage, so the job is left out instead of dividing by it.
  empty.job->total = 0;
  bridge::Snapshot noState = laser("");
  // Job and status are still set here, so this row shows that a lost connection wins over both.
  bridge::Snapshot gone = sign;
  gone.connected = false;
  struct Case {
    const char* note;
    bridge::Snapshot snapshot;
    const char* line;
  };
  const Case cases[] = {
      {"running job", sign, "Laser: Run — Sign 25 %"},
      {"finished job not shown", finished, "Laser: Run"},
      {"empty job not shown", empty, "Laser: Run"},
      {"no state yet", noState, "Laser connected"},
      {"not connected", gone, "Looking for the laser…"},
  };
  for (const Case& c : cases) EXPECT_EQ(bridge::StatusLine(c.snapshot), c.line) << c.note;
}

// Records what the menu-bar mode asks of the system; its loop runs until
// the test ends it.
class FakeMenuBar final : public bridge::MenuBar {
 public:
  // The page and version are stored before `running` is given, so a test that has waited for the
  // signal can read them without the lock. The 60 s limit keeps a loop that nobody ends from
  // hanging the test run for good.
  void Run(const std::string& pageAddress, std::string_view versionText) override {
    {
      std::lock_guard lock(mu_);
      page = pageAddress;
      version = std::string(versionText);
    }
    running.Give();
    endLoop.WaitFor(60s);
  }
  void SetStatusLine(const std::string& text) override {
    std::lock_guard lock(mu_);
    lines.push_back(text);
  }
  void OpenPage(const std::string& pageAddress) override {
    std::lock_guard lock(mu_);
    opened.push_back(pageAddress);
  }
  bool LoginEnabled() override { return login; }
  // An empty string means success and other text is the reason for failure. The call is recorded
  // even when it is refused, but `login` changes only on success.
  std::string RegisterLogin() override {
    calls.push_back("register");
    if (!refuse.empty()) return refuse;
    login = true;
    return "";
  }
  std::string UnregisterLogin() override {
    calls.push_back("unregister");
    login = false;
    return "";
  }
  void SystemLog(const std::string& line) override { systemLog.push_back(line); }

  // Returns a copy, because RunApp may add a line while the test is still comparing.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines;
  }
  std::vector<std::string> Opened() {
    std::lock_guard lock(mu_);
    return opened;
  }

  bridge::Signal running;
  bridge::Signal endLoop;
  std::string page;
  std::string version;
  bool login = false;
  std::string refuse;
  std::vector<std::string> calls;
  std::vector<std::string> systemLog;

 private:
  std::mutex mu_;
  std::vector<std::string> lines;
  std::vector<std::string> opened;
};

TEST(ToggleLogin, RegistersThenUnregistersAndLogsAFailure) {
  FakeMenuBar menu;
  // The result is the state after the toggle: true once registered, false once unregistered. A
  // refused registration leaves it at false and puts the reason in the system log.
  EXPECT_TRUE(bridge::ToggleLogin(menu));
  EXPECT_FALSE(bridge::ToggleLogin(menu));
  EXPECT_EQ(menu.calls, (std::vector<std::string>{"register", "unregister"}));
  EXPECT_TRUE(menu.systemLog.empty());
  menu.refuse = "Operation not permitted";
  EXPECT_FALSE(bridge::ToggleLogin(menu));
  EXPECT_EQ(menu.systemLog, std::vector<std::string>{"Morv Bridge: start at login: Operation not permitted"});
}

// A second request is refused until Take has emptied the slot. The last Post is still waiting when
// the queue closes, and Take must return false all the same.
TEST(QuitQueue, HoldsOneRequest) {
  bridge::QuitQueue queue;
  EXPECT_TRUE(queue.Post());
  EXPECT_FALSE(queue.Post());
  EXPECT_TRUE(queue.Take());
  EXPECT_TRUE(queue.Post());
  queue.Close();
  EXPECT_FALSE(queue.Take());
}

// The menu-bar mode on a fake: a snapshot the test sets, a quit that
// records the shutdown and the exit code.
class MenuBarMode : public ::testing::Test {
 protected:
  // Returns once the fake's loop has started, so tests begin with the mode up. `setupDone` decides
  // whether the page is opened unasked.
  void Run(bool setupDone) {
    app = std::thread([this, setupDone] {
      bridge::RunApp(bridge::MenuBarParts{menu, [this] {
                                            std::lock_guard lock(mu);
                                            return snapshot;
                                          },
                                          setupDone, 8023, quit, [this] { ++shutdowns; },
                                          [this](int code) {
                                            exitCode = code;
                                            exited.Give();
                                          },
                                          10ms, 50ms});
    });
    ASSERT_TRUE(menu.running.WaitFor(5s));
  }
  // The loop has to be ended before the join, or the join would wait for the fake's time limit. A
  // test that never called Run has no thread to join.
  void TearDown() override {
    menu.endLoop.Give();
    if (app.joinable()) app.join();
  }
  void Set(bridge::Snapshot next) {
    std::lock_guard lock(mu);
    snapshot = std::move(next);
  }

  FakeMenuBar menu;
  bridge::QuitQueue quit;
  std::mutex mu;
  bridge::Snapshot snapshot;
  std::thread app;
  std::atomic<int> shutdowns{0};
  // -1 stands for no exit so far, which keeps it apart from the expected 0. The code is stored
  // before `exited` is given, so it is ready to read after the wait.
  std::atomic<int> exitCode{-1};
  bridge::Signal exited;
};

TEST_F(MenuBarMode, StatusLineSetOnlyOnChange) {
  Run(true);
  EXPECT_EQ(menu.page, "http://localhost:8023/");
  EXPECT_EQ(menu.version, "0.6.0");
  // The first line must be in before the snapshot changes; otherwise the mode might see only the
  // second state and never write the first.
  ASSERT_TRUE(linkrig::WaitFor([&] { return menu.Lines().size() == 1; }));
  Set(laser("Idle"));
  ASSERT_TRUE(linkrig::WaitFor([&] { return menu.Lines().size() == 2; }));
  std::this_thread::sleep_for(100ms);  // several ticks with nothing new
  EXPECT_EQ(menu.Lines(), (std::vector<std::string>{"Looking for the laser…", "Laser: Idle"}));
  EXPECT_TRUE(menu.Opened().empty()) << "set-up is done: no page";
}

TEST_F(MenuBarMode, PageOpensForANewBridge) {
  Run(false);
  ASSERT_TRUE(linkrig::WaitFor([&] { return !menu.Opened().empty(); }));
  EXPECT_EQ(menu.Opened(), std::vector<std::string>{"http://localhost:8023/"});
}

TEST_F(MenuBarMode, QuitRunsTheShutdownOnceAndExitsZero) {
  Run(true);
  EXPECT_TRUE(quit.Post());
  ASSERT_TRUE(exited.WaitFor(5s));
  EXPECT_EQ(exitCode.load(), 0);
  EXPECT_EQ(shutdowns.load(), 1);
  // A second Quit while the first is handled does nothing more.
  quit.Post();
  EXPECT_FALSE(quit.Post());
  // Leaves time for a wrong second shutdown to show up in the count.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(shutdowns.load(), 1);
}

}  // namespace
