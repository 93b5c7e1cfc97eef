// The local bridge host over the fake morv-bridge program (MORV_BRIDGE),
// with the host's waits shrunk by its time scale.
#include "app/laser/bridge/bridge_host.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/base/engine.hpp"
#include "app/base/prefs.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/laser/bridge/bridge_readings.hpp"
#include "app/laser/screens/bridge_view.hpp"
#include "app/laser/screens/this_computer.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/startup.hpp"
#include "app/state/app_state.hpp"
#include "app/system/platform.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_testing::Env;
using app_testing::Folder;
using app_testing::freePort;
using app_testing::put;
using app_testing::slurp;
using app_testing::spinUntil;

// Searches the lines the host keeps in memory, which are only the newest ones; bridge.log has to
// be read for older lines.
bool logHas(const BridgeHost& host, const std::string& text) {
  for (const auto& line : host.log()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The kernel separates the arguments with NUL bytes, which become spaces here so that "-config
// path" can be found as one text. A process that has ended, or is a zombie, gives an empty text.
std::string commandLine(int processId) {
  std::string text = slurp("/proc/" + std::to_string(processId) + "/cmdline");
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

// Runs one BridgeHost over real child processes in a temporary folder. A test calls make first,
// then update to switch the bridge on, then running to wait until it answers. The environment is
// handed over when a bridge starts, so variables that steer the fake must be set before the update
// that starts it.
class BridgeHostTest : public testing::Test {
 protected:
  // Replaces the host with a new one on the same folder and preferences. It copies port_ at this
  // moment, so a test that wants another port must set it first. At the default scale one second
  // of the host's time lasts 50 ms.
  BridgeHost& make(double timeScale = 0.05) {
    BridgeHost::Options options;
    options.port = port_;
    options.timeScale = timeScale;
    host_ = std::make_unique<BridgeHost>(folder_.path, prefs_, options);
    return *host_;
  }
  // Waits for the bridge to end, so no child outlives the test's folder or keeps its port. This
  // happens before the members are destroyed.
  void TearDown() override {
    if (!host_) return;
    bool stopped = false;
    host_->stop([&] { stopped = true; });
    EXPECT_TRUE(spinUntil([&] { return stopped; }));
  }
  // Returns nothing when the settings were accepted, otherwise the refusal. If the callback never
  // ran, the text "no answer" keeps that from looking like an acceptance.
  std::optional<std::string> update(const HostSettings& settings) {
    std::optional<std::optional<std::string>> result;
    host_->update(settings, [&](std::optional<std::string> got) { result = std::move(got); });
    EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
    return result.value_or("no answer");
  }
  // The state alone is not enough: the process can be running before its first status has been
  // read, and many tests need that status.
  bool running() {
    return spinUntil([&] { return host_->state() == HostState::running && host_->status(); });
  }
  // Whether process `id` has ended (a zombie counts: it answers nothing).
  static bool processGone(int id) {
    const std::string stat = slurp("/proc/" + std::to_string(id) + "/stat");
    // The state letter follows the command name, which stands in parentheses and may contain a
    // parenthesis itself, so the last one is looked for. In "12 (a) b) Z" the letter is two places
    // after it.
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
  }
  int pid() const {
    const std::string text = slurp(folder_.path / "bridge" / "bridge.pid");
    return text.empty() ? 0 : std::stoi(text);
  }
  // The settings in order: switched on, no serial port, no baud, the name, and whether the bridge
  // is shared on the network.
  HostSettings on(bool share = false, std::string name = "Shop") { return {true, "", 0, std::move(name), share}; }

  Folder folder_;
  Prefs prefs_{folder_.path / "settings.json"};
  int port_ = freePort();
  Env program_{"MORV_BRIDGE", MORV_FAKE_BRIDGE_PROGRAM};
  // Declared last and so destroyed first, while the folder, the preferences and the program's
  // variable still exist.
  std::unique_ptr<BridgeHost> host_;
};

}  // namespace

TEST(RestartBackoffTest, QuickFailuresDoubleTheWaitAndALongRunStartsAgain) {
  RestartBackoff backoff;
  std::vector<long> waits;
  // The argument is how long the last run lasted, here 10 s each time. The waits double from 1 to
  // 32 s, and the next step of 64 is cut to 60.
  for (int i = 0; i < 9; ++i) waits.push_back(static_cast<long>(backoff.next(10s).count() / 1000));
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
  EXPECT_EQ(backoff.next(5min), 1s);
  // A run of 59 s still counts as quick and doubles the 1 s before it; at 60 s exactly the count
  // starts again.
  EXPECT_EQ(backoff.next(59s), 2s);
  EXPECT_EQ(backoff.next(60s), 1s);
}

// The files are created from the last place searched to the first, so each new file must win over
// those already there. Created the other way round, the test would not show the order.
TEST(BridgeHostStaticTest, TheProgramIsFoundInItsOrder) {
  Folder folder;
  const fs::path macos = folder.path / "X.app" / "Contents" / "MacOS";
  fs::create_directories(macos / "lib");
  fs::create_directories(folder.path / "X.app" / "Contents" / "Helpers");
  put(folder.path / "X.app" / "Contents" / "Helpers" / "morv-bridge", "");
  // A named program that does not exist is passed over and the search goes on; it does not end in
  // "not found".
  EXPECT_EQ(BridgeHost::findBinary(std::string((folder.path / "none").string()), macos),
            folder.path / "X.app" / "Contents" / "Helpers" / "morv-bridge");
  put(macos / "lib" / "morv-bridge", "");
  EXPECT_EQ(BridgeHost::findBinary(std::nullopt, macos), macos / "lib" / "morv-bridge");
  put(macos / "morv-bridge", "");
  EXPECT_EQ(BridgeHost::findBinary(std::nullopt, macos), macos / "morv-bridge");
  put(folder.path / "mine", "");
  EXPECT_EQ(BridgeHost::findBinary(std::string((folder.path / "mine").string()), macos), folder.path / "mine");
  EXPECT_EQ(BridgeHost::findBinary(std::nullopt, folder.path / "empty"), std::nullopt);
}

TEST(BridgeHostStaticTest, TheLocalPortIsTheEnvironmentsWhenItIsAPortNumber) {
  struct Row {
    const char* value;
    int port;
  };
  // Anything but a whole number from 1 to 65535 leaves the standard port.
  const Row rows[] = {{"18023", 18023}, {"1", 1}, {"65535", 65535}, {"0", 8023},  {"65536", 8023},
                      {"-5", 8023},     {"", 8023}, {"80x", 8023},   {" 80", 8023}, {"99999999999", 8023}};
  for (const Row& row : rows) {
    const Env port("MORV_BRIDGE_PORT", row.value);
    EXPECT_EQ(BridgeHost::localPort(), row.port) << '"' << row.value << '"';
    // The default options read the variable when they are built, so they have to be created while
    // this row's value is set.
    EXPECT_EQ(BridgeHost::Options().port, row.port) << '"' << row.value << '"';
  }
}

TEST(BridgeHostStaticTest, AnExitIsExplainedByItsCauseNeverByAProgressLine) {
  using Exit = BridgeHost::Exit;
  // Once this line is in the log the bridge has started properly. What follows is ordinary
  // progress, so a later exit is explained by its code or signal and not by the last line.
  const std::string serving = "10:20:30 web page and job API on 127.0.0.1:8023";
  const std::string progress = "10:20:31 laser on /dev/pts/3 at 115200 baud: Grbl 1.1h ['$' for help]";
  // In each Exit the flag tells a signal from an exit code, and the number is the one or the
  // other. Only lines after the latest "Morv started" belong to the run being explained, so an old
  // "address already in use" is not blamed for a new exit. A quoted last line loses its time, and
  // lines written by the host itself are not quoted.
  struct Case {
    const char* what;
    std::deque<std::string> lines;
    Exit how;
    std::string sentence;
  } cases[] = {
      {"port taken",
       {"10:20:30 web page on 127.0.0.1:8023: listen tcp 127.0.0.1:8023: bind: address already in use",
        "Morv Bridge stopped (exit code 1)"},
       {false, 1},
       "Port 8023 is in use on this computer. Is another Morv Bridge running here?"},
      {"settings", {"10:20:30 reading /home/me/bridge/config.json: unexpected end of JSON input"}, {false, 1},
       "Morv Bridge couldn't read its settings: 10:20:30 reading /home/me/bridge/config.json: unexpected end of JSON "
       "input"},
      {"its last line as it failed to start",
       {"Morv started Morv Bridge (this computer only)", "10:20:30 camera: no device", "Morv Bridge stopped (exit code 2)"},
       {false, 2},
       "Morv Bridge stopped: camera: no device"},
      {"killed after progress", {serving, progress, "Morv Bridge stopped (killed by signal 9)"}, {true, 9},
       "Morv Bridge stopped: killed by signal 9."},
      {"a failure's code once it served", {serving, progress}, {false, 3}, "Morv Bridge stopped (exit code 3)."},
      {"an earlier run's failure", {"10:20:30 bind: address already in use", "Morv started Morv Bridge (this computer only)",
                                    serving}, {false, 3}, "Morv Bridge stopped (exit code 3)."},
      {"an ordinary end after progress", {progress}, {false, 0}, "Morv Bridge stopped."},
      {"only our lines", {"Morv Bridge stopped (exit code 2)"}, {false, 2}, "Morv Bridge stopped (exit code 2)."},
      {"nothing", {}, {false, 0}, "Morv Bridge stopped."},
  };
  for (const Case& c : cases) EXPECT_EQ(BridgeHost::explainExit(c.lines, c.how), c.sentence) << c.what;
}

TEST_F(BridgeHostTest, ABridgeIsStartedWithItsSettingsAndStoppedWithItsPidFile) {
  make();
  EXPECT_EQ(update(on()), std::nullopt);
  ASSERT_TRUE(running()) << hostStateName(host_->state()) << testing::PrintToString(host_->log());
  const fs::path config = folder_.path / "bridge" / "config.json";
  EXPECT_EQ(slurp(config), "{\n  \"serialPort\": \"\",\n  \"baud\": 0,\n  \"httpAddr\": \"127.0.0.1:" +
                               std::to_string(port_) +
                               "\",\n  \"rawAddr\": \"\",\n  \"name\": \"Shop\",\n  \"setupDone\": true\n}\n");
  struct stat info {};
  ::stat(config.c_str(), &info);
  // Only the owner may read or write the settings.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(host_->status()->bridge.name, "Shop");

  const int processId = pid();
  ASSERT_GT(processId, 0);
  EXPECT_NE(commandLine(processId).find("-config " + config.string()), std::string::npos);
  EXPECT_TRUE(logHas(*host_, "Morv started Morv Bridge (this computer only)"));
  EXPECT_TRUE(logHas(*host_, "web page and job API on 127.0.0.1:" + std::to_string(port_)));
  // The log drops the bridge's date; bridge.log keeps lines as they came.
  EXPECT_EQ(host_->log()[1].find("Morv Bridge fake"), 9u);
  // The slash is part of the date, which the file keeps and the log in memory drops.
  EXPECT_NE(slurp(folder_.path / "bridge" / "bridge.log").find("/"), std::string::npos);

  bool stopped = false;
  host_->stop([&] { stopped = true; });
  // The event loop has not run since stop was called, so the state and the pid file must change
  // within the call itself. Only the end of the process is waited for.
  EXPECT_EQ(host_->state(), HostState::off);
  EXPECT_FALSE(fs::exists(folder_.path / "bridge" / "bridge.pid"));
  ASSERT_TRUE(spinUntil([&] { return stopped; }));
  EXPECT_NE(slurp(folder_.path / "bridge" / "bridge.log").find("stopping"), std::string::npos);
  // A stop that was asked for must not be logged like a crash.
  EXPECT_FALSE(logHas(*host_, "Morv Bridge stopped ("));
}

TEST_F(BridgeHostTest, QuickExitsWaitLongerAndALongRunStartsAgainAtOneSecond) {
  // At this scale 100 ms of real time are 10 s for the host, which makes a quick exit, and the 800
  // ms set later are 80 s, past the 60 s after which the waits start again.
  make(0.01);
  Env exit("MORV_FAKE_BRIDGE_EXIT", "3:100");  // 10 s of the host's time
  std::vector<long> delays;
  std::optional<std::chrono::steady_clock::time_point> seen;
  QObject::connect(host_.get(), &BridgeHost::changed, [&] {
    // The changed signal can come several times during one wait. The restart time identifies the
    // wait, so each is counted once.
    if (host_->state() != HostState::restarting || !host_->restartDelay() || seen == host_->restartAt()) return;
    seen = host_->restartAt();
    delays.push_back(static_cast<long>(host_->restartDelay()->count()));
    // The variable is changed during the third wait, so it takes effect for the fourth run. That
    // run lasts long enough to bring the delay back to 1 s.
    if (delays.size() == 3) qputenv("MORV_FAKE_BRIDGE_EXIT", "3:800");  // 80 s
  });
  update(on());
  ASSERT_TRUE(spinUntil([&] { return delays.size() >= 4; }, 30s));
  // The delays are reported in the host's own time, so they read 1000 and not the 10 ms really
  // waited.
  EXPECT_EQ(std::vector<long>(delays.begin(), delays.begin() + 4), (std::vector<long>{1000, 2000, 4000, 1000}));
  // Its last line was progress: the code is the cause.
  EXPECT_EQ(host_->message(), "Morv Bridge stopped (exit code 3).");
  EXPECT_TRUE(logHas(*host_, "Morv Bridge stopped (exit code 3)"));
}

TEST_F(BridgeHostTest, AKilledBridgeIsLoggedWithItsSignal) {
  make();
  update(on());
  ASSERT_TRUE(running());
  ASSERT_EQ(::kill(pid(), SIGKILL), 0);
  ASSERT_TRUE(spinUntil([&] { return logHas(*host_, "Morv Bridge stopped ("); }));
  EXPECT_TRUE(logHas(*host_, "Morv Bridge stopped (killed by signal 9)")) << testing::PrintToString(host_->log());
  // A process ended by a signal has no exit code, so the log must not invent one.
  EXPECT_FALSE(logHas(*host_, "exit code"));
}

// The bridge screen of this computer's own bridge, killed: its error row says
// why the bridge ended, as the connect view's card does, not that the
// network may be at fault; another bridge at that address keeps the
// client's words.
TEST_F(BridgeHostTest, AKilledLocalBridgeIsToldInItsOwnWordsOnTheBridgeScreen) {
  // The first wait of 1 s becomes 10 s of real time, so the bridge stays down while both
  // controllers read their error.
  make(10);  // ten seconds before it starts again
  update(on());
  ASSERT_TRUE(running());
  ASSERT_EQ(::kill(pid(), SIGKILL), 0);
  ASSERT_TRUE(spinUntil([&] { return logHas(*host_, "Morv Bridge stopped ("); }));
  ASSERT_EQ(host_->state(), HostState::restarting);
  // Both controllers ask the same address and get the same network error. Only the local flag
  // differs, and it alone decides whose words are shown.
  for (const bool local : {true, false}) {
    SCOPED_TRACE(local ? "ours" : "another");
    BridgeController controller("127.0.0.1", local, port_);
    bool read = false;
    controller.refresh([&] { read = true; });
    ASSERT_TRUE(spinUntil([&] { return read; }));
    ASSERT_EQ(controller.error(), std::optional<std::string>(bridge_sentence::unreachable));
    EXPECT_EQ(bridge_view::bridgeProblem(controller, *host_),
              local ? QString("Morv Bridge stopped: killed by signal 9.") : QString(bridge_sentence::unreachable));
  }
}

// This computer's bridge killed under its bridge screen: the error row tells
// the crash, then "Starting Morv Bridge…" once the host starts it again,
// then nothing once it answers; never the crash straight to nothing, nor
// the network's words in between.
TEST(LocalBridgeScreenTest, AKilledBridgeComingBackSaysItIsStartingUntilItAnswers) {
  Folder folder;
  // The port and the program are set before the state that holds the host is loaded.
  app_testing::LocalBridgePort port;
  Env program("MORV_BRIDGE", MORV_FAKE_BRIDGE_PROGRAM);
  app_testing::FakePlatform platform(folder.path / "data");
  Engine engine = Engine::open({MORV_FAKE_ENGINE});
  std::unique_ptr<AppState> state = startup::loadState(platform, engine);
  BridgeHost& host = state->laser().host();
  bool updated = false;
  host.update({true, "", 0, "Shop", false}, [&](std::optional<std::string>) { updated = true; });
  ASSERT_TRUE(spinUntil([&] { return updated && host.state() == HostState::running && host.status(); }, 20s));
  BridgeController controller("127.0.0.1", true, port.port);
  {
    // The window and its view live in an inner scope, so they are gone before the host is stopped
    // below. The controller outlives them because the view uses it.
    app_testing::TestWindow window;
    auto* view = new BridgeView(*state, controller, &window.window);
    view->resize(1000, 700);
    view->show();
    auto* info = view->findChild<BridgeInfoCard*>();
    ASSERT_NE(info, nullptr);
    // The row must be clear before recording starts, as the record begins with an empty text.
    ASSERT_TRUE(spinUntil([&] { return controller.online() && controller.status() && !info->problem(); }));
    // Every change of the row, read as often as the screen can change it.
    std::vector<QString> told{QString()};
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      const QString now = info->problem().value_or(QString());
      // Only changes are kept, so the list is the sequence of texts a user would see, however
      // often the timer fires.
      if (now == told.back()) return;
      told.push_back(now);
      QDir().mkpath(MORV_GALLERY_DIR);
      view->grab().save(QString(MORV_GALLERY_DIR "/local_bridge_row_%1.png").arg(told.size() - 1));
    });
    watch.start(5);
    const std::string pid = slurp(host.folder() / "bridge.pid");
    ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
    // The size check matters: the record starts with an empty text and would otherwise satisfy the
    // wait before the crash was seen.
    ASSERT_TRUE(spinUntil([&] { return told.size() > 1 && told.back().isEmpty(); }, 20s)) << told.size();
    EXPECT_EQ(told, (std::vector<QString>{QString(), "Morv Bridge stopped: killed by signal 9.",
                                          "Starting Morv Bridge…", QString()}));
  }
  // This test has no fixture to stop the bridge for it.
  bool stopped = false;
  host.stop([&] { stopped = true; });
  EXPECT_TRUE(spinUntil([&] { return stopped; }));
}

// With this computer's bridge switched off, nothing is starting: the error
// row says it is off, before it ever ran and after it was stopped.
TEST_F(BridgeHostTest, ALocalBridgeSwitchedOffIsToldAsOff) {
  make();
  // Each call makes a new controller and lets one read finish, so no status from an earlier check
  // can hide the problem.
  const auto problem = [&] {
    BridgeController controller("127.0.0.1", true, port_);
    bool read = false;
    controller.refresh([&] { read = true; });
    EXPECT_TRUE(spinUntil([&] { return read; }));
    return bridge_view::bridgeProblem(controller, *host_);
  };
  ASSERT_EQ(host_->state(), HostState::off);
  EXPECT_EQ(problem(), QString("Morv Bridge is off."));
  update(on());
  ASSERT_TRUE(running());
  const int before = pid();
  HostSettings off = on();
  off.usb = false;
  update(off);
  ASSERT_EQ(host_->state(), HostState::off);
  // The bridge on its way out may still answer a last status.
  ASSERT_TRUE(spinUntil([&] { return processGone(before); }));
  EXPECT_EQ(problem(), QString("Morv Bridge is off."));
}

// The real bridge for a fake laser on "USB", killed from outside: its end
// reads as the signal in the log of the "This computer" card.
TEST_F(BridgeHostTest, TheRealBridgeKilledFromOutsideShowsTheSignalInItsLog) {
  // Overrides the fake named by the fixture, so this host starts the real program.
  Env real("MORV_BRIDGE", MORV_BRIDGE_PROGRAM);
  auto laser = testkit::FakeGrbl::OnPty();
  make();
  EXPECT_EQ(update({true, laser->PortName(), 115200, "Shop", false}), std::nullopt);
  app_testing::TestWindow window(640, 800);
  auto* section = new ThisComputer(*host_, false, [] {}, &window.window);
  section->setGeometry(16, 16, 600, 760);
  section->show();
  // Waits until the bridge has read the laser's greeting over the pseudo-terminal, so the kill
  // hits a bridge in full work, with progress as its last log line.
  ASSERT_TRUE(spinUntil([&] { return section->statusText().startsWith("Grbl 1.1h on "); }, 20s))
      << section->statusText().toStdString() << testing::PrintToString(host_->log());
  ASSERT_EQ(::kill(pid(), SIGKILL), 0);
  ASSERT_TRUE(spinUntil([&] { return logHas(*host_, "Morv Bridge stopped ("); }));
  EXPECT_TRUE(logHas(*host_, "Morv Bridge stopped (killed by signal 9)")) << testing::PrintToString(host_->log());
  EXPECT_EQ(host_->message(), "Morv Bridge stopped: killed by signal 9.");
  QTest::mouseClick(section->findChild<QWidget*>("logToggle"), Qt::LeftButton);
  // The log must be open, visible and filled with the new line; checking the text alone would pass
  // for a hidden label.
  ASSERT_TRUE(spinUntil([&] {
    auto* log = section->findChild<QLabel*>("logText");
    return section->logOpen() && log && log->isVisible() && log->text().contains("killed by signal 9");
  }));
  app_testing::settle();
  app_testing::saveShot(window.window, "bridge-killed-log");
  delete section;
}

// A bridge that is stopping a laser is given the 5 s its stop may wait for
// the head to come to rest before the kill.
TEST_F(BridgeHostTest, AnIgnoredTermIsFollowedByAKillAndNoRestart) {
  struct Case {
    const char* name;
    const char* variable;  // of the fake bridge, set to the value below
    const char* value;
    qint64 least, most;  // ms until the kill, at a time scale of 0.05
  };
  // The lower bounds sit 10 ms under the expected 300 and 550 ms to allow for timer rounding. The
  // idle row's upper bound of 540 ms shows that it was not given the longer wait, which adds 5 s x
  // 0.05 = 250 ms.
  const Case cases[] = {
      {"idle", "MORV_FAKE_BRIDGE_NO_LASER", "", 290, 540},
      {"stopping a laser", "MORV_FAKE_BRIDGE_STOPPING", "1", 540, 5000},
      {"running a job", "MORV_FAKE_BRIDGE_JOB", "running", 540, 5000},
  };
  for (const Case& c : cases) {
    make(0.05);  // the kill after 300 ms, or 550 ms
    // With the polite signal ignored, only the kill can end the process, so the time measured is
    // the host's patience.
    Env ignore("MORV_FAKE_BRIDGE_IGNORE_TERM", "1");
    Env state(c.variable, c.value);
    update(on());
    ASSERT_TRUE(running()) << c.name;
    const int processId = pid();
    QElapsedTimer clock;
    clock.start();
    bool stopped = false;
    host_->stop([&] { stopped = true; });
    ASSERT_TRUE(spinUntil([&] { return stopped; })) << c.name;
    EXPECT_GE(clock.elapsed(), c.least) << c.name;
    EXPECT_LT(clock.elapsed(), c.most) << c.name;
    // Signal 0 sends nothing and only asks whether the process exists. It would still succeed for
    // a zombie, so the host must have collected its child too.
    EXPECT_EQ(::kill(processId, 0), -1) << c.name;
    EXPECT_FALSE(fs::exists(folder_.path / "bridge" / "bridge.pid")) << c.name;
    EXPECT_EQ(host_->state(), HostState::off) << c.name;
    EXPECT_EQ(host_->restartAt(), std::nullopt) << c.name;
    EXPECT_FALSE(logHas(*host_, "Morv Bridge stopped (")) << c.name;
    EXPECT_TRUE(logHas(*host_, "Morv stopped Morv Bridge")) << c.name;
    // Switches the bridge off in the settings, so that update(on()) in the next row is again a
    // change from off to on.
    update({false, "", 0, "Shop", false});
  }
}

// The old bridge holds the port, and answers its status, until it has ended:
// started beside it, the new one would fail to listen and the old job would
// read as the new bridge's.
TEST_F(BridgeHostTest, ARestartWaitsUntilTheOldBridgeHasEnded) {
  make(0.05);
  {
    // These variables end with the block. The first bridge is stubborn and burning, while the one
    // started later is neither.
    Env ignore("MORV_FAKE_BRIDGE_IGNORE_TERM", "1");
    Env burning("MORV_FAKE_BRIDGE_JOB", "running");
    update(on());
    ASSERT_TRUE(running());
    ASSERT_TRUE(host_->jobActive());
  }
  const int old = pid();
  // Nothing waits for this stop: the two updates follow while the old process is still alive and
  // holding the port, which is the overlap the host has to handle.
  host_->stop();
  update({false, "", 0, "Shop", false});
  update(on());
  ASSERT_TRUE(running());
  // By the time the new bridge answers, the old one must be gone. An answer from the old one would
  // carry its job, which the check on jobActive would catch.
  EXPECT_EQ(::kill(old, 0), -1);
  EXPECT_NE(pid(), old);
  EXPECT_FALSE(host_->jobActive());
  EXPECT_FALSE(logHas(*host_, "is in use on this computer"));
}

TEST_F(BridgeHostTest, AFailedStartAndAMissingProgramAreSentences) {
  {
    BridgeHost::Options options;
    options.port = port_;
    options.findBinary = [] { return std::optional<fs::path>(); };
    BridgeHost missing(folder_.path, prefs_, options);
    missing.update(on());
    // The state is set within the call, without the event loop. No restart is planned, because
    // waiting does not bring a missing program back.
    EXPECT_EQ(missing.state(), HostState::missing);
    EXPECT_EQ(missing.message(), "This copy of Morv doesn't include Morv Bridge.");
    EXPECT_EQ(missing.restartAt(), std::nullopt);
  }
  // A program that cannot be run: the start failed, and it is tried again.
  {
    // The file exists, so the search finds it, but it has no execute permission and the start
    // itself fails. That failure is retried, unlike a missing program.
    put(folder_.path / "not-a-program", "text");
    ::chmod((folder_.path / "not-a-program").c_str(), 0644);
    Env broken("MORV_BRIDGE", (folder_.path / "not-a-program").c_str());
    make(0.05);
    update({false, "", 0, "Shop", false});
    update(on());
    ASSERT_TRUE(spinUntil([&] { return host_->state() == HostState::restarting; }));
    ASSERT_TRUE(host_->message());
    // The rest of the message comes from the system, so only its beginning is compared.
    EXPECT_EQ(host_->message()->rfind("Morv Bridge couldn't start: ", 0), 0u) << *host_->message();
    EXPECT_EQ(host_->restartDelay(), 1s);
    host_->stop();
  }
  // The block above named a file that cannot run; from here the fake has to start again.
  qputenv("MORV_BRIDGE", MORV_FAKE_BRIDGE_PROGRAM);
  // The port taken: the bridge's own line explains it.
  // A plain listener, without the reuse options a toolkit's server sets.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at 0, so the system picks a free one, and getsockname then tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  // Set before make, which copies the port into the new host's options.
  port_ = ntohs(address.sin_port);
  make(0.05);
  update({false, "", 0, "Shop", false});
  update(on());
  ASSERT_TRUE(spinUntil([&] { return host_->state() == HostState::restarting; }));
  EXPECT_EQ(host_->message(), "Port " + std::to_string(port_) +
                                  " is in use on this computer. Is another Morv Bridge running here?");
  ::close(taken);
}

TEST_F(BridgeHostTest, TheLogKeepsTheNewestLinesAndTheFileAll) {
  make();
  Env burst("MORV_FAKE_BRIDGE_BURST", "250");
  update(on());
  ASSERT_TRUE(spinUntil([&] { return logHas(*host_, "line 250"); }));
  // Only the newest 200 lines stay in memory: with 250 from the burst alone, the oldest fall out
  // while the file still has them.
  EXPECT_EQ(host_->log().size(), 200u);
  // Skips the time and the space after it, nine characters in all.
  EXPECT_EQ(host_->log().back().substr(9), "line 250");
  const std::string file = slurp(folder_.path / "bridge" / "bridge.log");
  EXPECT_NE(file.find(" line 1\n"), std::string::npos);
  EXPECT_GE(std::count(file.begin(), file.end(), '\n'), 253);
}

TEST_F(BridgeHostTest, WhenReadyAnswersAtOnceWhenNotWantedAndOnTheFirstStatus) {
  make();
  std::optional<bool> ready;
  host_->whenReady([&](bool got) { ready = got; });
  // No event loop has run, so the callback was called inside whenReady. A bridge that is not
  // wanted will not become ready, and waiting would be pointless.
  EXPECT_EQ(ready, false);
  ready.reset();
  update(on());
  host_->whenReady([&](bool got) { ready = got; });
  // The update has been accepted, but no status has been read yet, so the answer is still open.
  EXPECT_EQ(ready, std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return ready.has_value(); }));
  EXPECT_EQ(ready, true);
  EXPECT_EQ(host_->state(), HostState::running);

  // Never answering: false once the wait (10 s, here 500 ms) is over.
  host_->stop();
  // The process starts and stays alive but serves nothing, so only the time limit can end the
  // wait.
  Env silent("MORV_FAKE_BRIDGE_NO_HTTP", "1");
  update(on(false, "Other"));
  ready.reset();
  host_->whenReady([&](bool got) { ready = got; });
  ASSERT_TRUE(spinUntil([&] { return ready.has_value(); }));
  EXPECT_EQ(ready, false);
}

TEST_F(BridgeHostTest, SettingsChangesDuringABurnAndOutsideOne) {
  make();
  {
    Env burning("MORV_FAKE_BRIDGE_JOB", "running");
    update(on());
    ASSERT_TRUE(running());
  }
  ASSERT_TRUE(host_->jobActive());
  EXPECT_TRUE(host_->keepAwake().on());
  const int processId = pid();
  const HostSettings before = host_->settings();

  // Each row differs from the current settings in a single field, so a refusal can only come from
  // that field. All four would need a restart or a stop, which would cut off the burn.
  struct Refused {
    const char* what;
    HostSettings settings;
  } refused[] = {
      {"usb off", {false, "", 0, "Shop", false}},
      {"new port", {true, "/dev/ttyUSB1", 0, "Shop", false}},
      {"new baud", {true, "", 115200, "Shop", false}},
      {"shared", {true, "", 0, "Shop", true}},
  };
  for (const Refused& c : refused) {
    EXPECT_EQ(update(c.settings), "That can change once the burn finishes.") << c.what;
    // A refused change must leave nothing behind, or it would take effect at the next start.
    EXPECT_EQ(host_->settings(), before) << c.what;
  }
  // Unchanged settings are accepted even during a burn, since nothing has to restart.
  EXPECT_EQ(update(before), std::nullopt);

  // A name is changed live, without a restart.
  EXPECT_EQ(update(on(false, "Garage")), std::nullopt);
  EXPECT_EQ(host_->settings().name, "Garage");
  // Only the changed name is sent to the running bridge, and its log line shows the body it
  // received.
  ASSERT_TRUE(spinUntil([&] { return logHas(*host_, R"(setup {"name":"Garage"})"); }));
  EXPECT_EQ(pid(), processId);

  // Idle now: a new sharing restarts the bridge on every address.
  host_->stop();
  // The variable for the burning job ended with its block, so the bridge started next is idle and
  // may be restarted.
  update({false, "", 0, "Garage", false});
  update(on(false, "Garage"));
  ASSERT_TRUE(running());
  ASSERT_FALSE(host_->jobActive());
  const int idle = pid();
  EXPECT_EQ(update(on(true, "Garage")), std::nullopt);
  // The new process id is part of the condition because the old bridge may still read as running
  // just after the update.
  ASSERT_TRUE(spinUntil([&] { return host_->state() == HostState::running && pid() != idle; }));
  // An address without a host part listens on every interface, where the earlier one named
  // 127.0.0.1.
  EXPECT_EQ(Json::parse(slurp(folder_.path / "bridge" / "config.json"))["httpAddr"], ":" + std::to_string(port_));

  EXPECT_EQ(update({false, "", 0, "Garage", true}), std::nullopt);
  EXPECT_EQ(host_->state(), HostState::off);
  EXPECT_FALSE(host_->wanted());
}

TEST_F(BridgeHostTest, ARefusedLiveRenameRestartsAnIdleBridgeButNeverOneThatBurns) {
  make();
  Env refuse("MORV_FAKE_BRIDGE_SETUP_FAIL", "1");
  {
    Env burning("MORV_FAKE_BRIDGE_JOB", "running");
    update(on());
    ASSERT_TRUE(running());
  }
  const int burning = pid();
  // The bridge's own sentence is passed on, because the usual way out, a restart, would end the
  // burn.
  EXPECT_EQ(update(on(false, "Garage")), "give the bridge a name of up to 60 characters");
  EXPECT_EQ(host_->settings().name, "Garage");  // kept for the next start
  EXPECT_EQ(pid(), burning);
  EXPECT_FALSE(logHas(*host_, "Morv stopped Morv Bridge"));

  host_->stop();
  update({false, "", 0, "Garage", false});
  update(on(false, "Garage"));
  ASSERT_TRUE(running());
  const int idle = pid();
  // For an idle bridge the refusal is not reported: the host restarts it, and it reads the new
  // name from its settings file.
  EXPECT_EQ(update(on(false, "Attic")), std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return host_->state() == HostState::running && pid() != idle; }));
  EXPECT_EQ(host_->status()->bridge.name, "Attic");
}

TEST_F(BridgeHostTest, ALeftoverBridgeOfOursIsEndedAtLaunchAndOtherProcessesLeftAlone) {
  make();
  fs::create_directories(folder_.path / "bridge");
  const fs::path config = folder_.path / "bridge" / "config.json";
  // A settings file in this folder is what the leftover is started with, so its command line
  // points to a path that belongs to this host.
  put(config, "{\"httpAddr\": \"127.0.0.1:" + std::to_string(port_) + "\"}");
  fs::create_directories(folder_.path / "bin");
  // The link gives the process the name morv-bridge in its command line, whatever the fake program
  // is called.
  fs::create_symlink(MORV_FAKE_BRIDGE_PROGRAM, folder_.path / "bin" / "morv-bridge");
  const auto launch = [&] {
    bool done = false;
    host_->launch([&] { done = true; });
    EXPECT_TRUE(spinUntil([&] { return done; }));
  };

  qint64 leftover = 0;
  {
    // The leftover answers no requests, so the host cannot rely on reaching it over HTTP to end
    // it.
    Env silent("MORV_FAKE_BRIDGE_NO_HTTP", "1");
    ASSERT_TRUE(QProcess::startDetached(QString::fromStdString((folder_.path / "bin" / "morv-bridge").string()),
                                        {"-config", QString::fromStdString(config.string())}, {}, &leftover));
  }
  // The new process may not have its own command line yet when startDetached returns, and the host
  // must not look at it before then.
  ASSERT_TRUE(spinUntil([&] { return commandLine(int(leftover)).find("-config") != std::string::npos; }));
  put(folder_.path / "bridge" / "bridge.pid", std::to_string(leftover) + "\n");
  launch();
  EXPECT_EQ(commandLine(int(leftover)), "");  // gone (or a zombie awaiting its reaper)
  EXPECT_FALSE(fs::exists(folder_.path / "bridge" / "bridge.pid"));
  EXPECT_EQ(host_->state(), HostState::off);  // "usb.on" is not set

  qint64 sleeper = 0;
  // Stands for a process id that the system has given to another program since. The process must
  // survive, while the stale pid file is removed.
  ASSERT_TRUE(QProcess::startDetached("sleep", {"30"}, {}, &sleeper));
  put(folder_.path / "bridge" / "bridge.pid", std::to_string(sleeper));
  launch();
  EXPECT_NE(commandLine(int(sleeper)).find("sleep"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_.path / "bridge" / "bridge.pid"));
  ::kill(pid_t(sleeper), SIGKILL);

  // Text that is not a whole number names no process. Reading just the 12 from it could hit a
  // stranger, so the file is left as it is.
  put(folder_.path / "bridge" / "bridge.pid", "12ab");
  launch();
  EXPECT_EQ(slurp(folder_.path / "bridge" / "bridge.pid"), "12ab");

  // Opening a FIFO would wait for a writer for ever: it is no file of ours.
  fs::remove(folder_.path / "bridge" / "bridge.pid");
  ASSERT_EQ(::mkfifo((folder_.path / "bridge" / "bridge.pid").c_str(), 0600), 0);
  // The callback must still come: an ordinary open of the pid file would block here, and the
  // launch would never finish.
  launch();
  EXPECT_TRUE(fs::is_fifo(folder_.path / "bridge" / "bridge.pid"));
  fs::remove(folder_.path / "bridge" / "bridge.pid");

  // With "usb.on" the bridge starts once the leftover is dealt with.
  on().save(prefs_);
  launch();
  EXPECT_TRUE(running());
}

TEST(TerminationSignalsTest, ASignalArrivesAsAQtSignal) {
  TerminationSignals watcher;
  ASSERT_TRUE(watcher.watching());
  std::vector<int> arrived;
  // The handler runs from the event loop and not inside the signal, so it may use ordinary code
  // such as growing a vector. The signals are sent to this thread, and each is waited for before
  // the next, which fixes their order.
  QObject::connect(&watcher, &TerminationSignals::arrived, [&](int signal) { arrived.push_back(signal); });
  ::pthread_kill(::pthread_self(), SIGTERM);
  ASSERT_TRUE(spinUntil([&] { return !arrived.empty(); }));
  ::pthread_kill(::pthread_self(), SIGINT);
  ASSERT_TRUE(spinUntil([&] { return arrived.size() == 2; }));
  EXPECT_EQ(arrived, (std::vector<int>{SIGTERM, SIGINT}));
}

TEST_F(BridgeHostTest, ATerminationSignalStopsTheBridgeThenEndsTheApplication) {
  make();
  std::vector<std::string> order;
  // Replaces the real exit, which would end the test program, and notes the code it was given.
  host_->exitApplication = [&](int code) { order.push_back("exit " + std::to_string(code)); };
  // The exit waits until proceed is called. Here that happens at once, after the order has been
  // noted.
  host_->beforeSignalExit = [&](std::function<void()> proceed) {
    order.push_back("before");
    proceed();
  };
  on().save(prefs_);
  bool launched = false;
  host_->launch([&] { launched = true; });
  ASSERT_TRUE(spinUntil([&] { return launched; }));
  ASSERT_TRUE(running());
  const int processId = pid();
  ::pthread_kill(::pthread_self(), SIGTERM);
  ASSERT_TRUE(spinUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"before", "exit 0"}));
  // The stop was complete before the exit: the process has ended and been collected, so no bridge
  // is left behind by the closing application.
  EXPECT_EQ(::kill(processId, 0), -1);
  EXPECT_EQ(host_->state(), HostState::off);
}
