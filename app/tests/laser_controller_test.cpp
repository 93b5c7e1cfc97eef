// The laser controller against the fake bridge HTTP server, the fake GRBL on
// TCP and, for the local bridge, the fake morv-bridge program.
#include "app/laser/link/laser_controller.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QProcess>
#include <csignal>
#include <filesystem>
#include <pthread.h>

#include "app/base/engine.hpp"
#include "app/base/prefs.hpp"
#include "app/state/app_state.hpp"
#include "fixtures.hpp"
#include "session_program.hpp"
#include "testing.hpp"
#include "testkit/fake_bridge.hpp"
#include "testkit/fake_grbl.hpp"
#include "app/startup.hpp"

namespace {

using namespace std::chrono_literals;
using app_testing::FakeEngineControl;
using app_testing::FakePlatform;
using app_testing::Folder;
using app_testing::freePort;
using app_testing::quietBoard;
using app_testing::spinUntil;
using testkit::FakeBridge;
using testkit::FakeGrbl;

// A bridge whose laser has reported only its travel.
const std::string travelOnly =
    R"({"bridge":{"version":"1.0","name":"Shop"},"machine":{"machine":{"bedWidth":200,"bedHeight":100},)"
    R"("connected":true,"controller":"none","watchers":0}})";
// With an empty machine object neither the travel nor the power is known, so a test using this
// reply sees the sentence for a travel that hasn't been read.
const std::string nothingKnown =
    R"({"bridge":{"version":"1.0","name":"Shop"},"machine":{"machine":{},"connected":false,"controller":"none","watchers":0}})";

// Builds one controller per test on a fake platform and a fake engine. The order of the members
// matters: platform_ takes its path from folder_, and laser_ is built on *state_, so it stands
// last and is destroyed first.
class LaserControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Scripted before loadState, which is handed the engine and may already ask it something.
    control_.script("{}");
    state_ = startup::loadState(platform_, engine_);
    LaserController::Options options;
    // A port that was free when the fixture was built keeps the local bridge's address apart from
    // a bridge already running on this machine.
    options.localPort = localPort_;
    laser_ = std::make_unique<LaserController>(*state_, options);
  }
  // The host is stopped and waited for while the controller still exists, so a bridge that a test
  // started through it has ended before the members go.
  void TearDown() override {
    bool stopped = false;
    laser_->host().stop([&] { stopped = true; });
    EXPECT_TRUE(spinUntil([&] { return stopped; }));
  }

  // Connects and waits for the answer. The outer optional says whether the callback ran, the inner
  // one holds its error, so nullopt means connected. A wait that runs out returns "no answer",
  // which can't be mistaken for success.
  std::optional<BridgeError> use(const std::string& host, int port) {
    std::optional<std::optional<BridgeError>> result;
    laser_->useBridge(host, port, [&](std::optional<BridgeError> error) { result = std::move(error); });
    EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
    return result.value_or(BridgeError("no answer"));
  }
  // The same two-level optional for actions that answer with a sentence for the user: nullopt is
  // success, a text is the refusal, and "no answer" means the callback didn't come in time.
  std::optional<std::string> sentence(const std::function<void(LaserController::Done)>& action) {
    std::optional<std::optional<std::string>> result;
    action([&](std::optional<std::string> got) { result = std::move(got); });
    EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
    return result.value_or("no answer");
  }
  void connectDirect(FakeGrbl& grbl) {
    laser_->machine().connect("127.0.0.1", grbl.TcpPort());
    // Being connected isn't enough: the tests also read the position, which needs a first status
    // report. The settings are read after that, so the laser's power and travel are known when
    // this returns.
    ASSERT_TRUE(spinUntil([&] { return laser_->machine().isConnected() && laser_->machine().status(); }));
    ASSERT_EQ(sentence([&](auto done) { laser_->readSettings(done); }), std::nullopt);
  }
  // Reads the stored preference rather than asking the controller, so the tests check what a later
  // start would find. It is nullopt once the bridge has been forgotten.
  std::optional<std::string> last() { return state_->prefs().text("bridge.last"); }

  Folder folder_;
  FakePlatform platform_{folder_.path / "data"};
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  FakeEngineControl control_;
  std::unique_ptr<AppState> state_;
  int localPort_ = freePort();
  std::unique_ptr<LaserController> laser_;
};

}  // namespace

// The direct link stays connected underneath the bridge throughout. The test shows that the two
// sources are never mixed: what the bridge leaves out reads as unknown, although the direct link
// knows it.
TEST_F(LaserControllerTest, ABridgeInUseAnswersForTheLaserAndTheProfileFillsTheMissingPower) {
  auto grbl = FakeGrbl::OnTcp(quietBoard());
  grbl->SetStatusFields("WPos:12.000,34.000,0.000|FS:0,0");
  connectDirect(*grbl);
  ASSERT_EQ(laser_->maxPower(), 1000.0);
  ASSERT_TRUE(laser_->laserPosition());
  // The profile differs from the laser on purpose. While the laser reports 1000, that wins over
  // the profile's 255; only when the bridge reports no power does fullPowerS fall back to 255.
  state_->updateProfile([](Json& profile) { profile["maxPower"] = 255.0; });
  EXPECT_EQ(laser_->fullPowerS(), 1000.0);

  FakeBridge bridge;
  // Scripted before connecting, so the first status read already lacks power and position.
  bridge.Script("GET", "/api/status", FakeBridge::Reply(200, travelOnly));
  ASSERT_EQ(use("127.0.0.1", bridge.Port()), std::nullopt);
  EXPECT_TRUE(laser_->isConnected());
  // The direct link's $30, $110 and $120 are another laser's.
  EXPECT_EQ(laser_->bedSize(), (BedSize{200, 100}));
  EXPECT_EQ(laser_->maxPower(), std::nullopt);
  EXPECT_EQ(laser_->acceleration(), std::nullopt);
  EXPECT_EQ(laser_->rapidRate(), std::nullopt);
  EXPECT_EQ(laser_->laserPosition(), std::nullopt);
  EXPECT_EQ(laser_->fullPowerS(), 255.0);

  // The bridge's own position and power when it reports them.
  bridge.Unscript("GET", "/api/status");
  // With the script gone the fake gives its own status: this position, a power of 1000 and a 400
  // by 300 bed. The controller takes them up at the next refresh.
  bridge.SetPosition(5, 6);
  bool refreshed = false;
  laser_->refresh([&] { refreshed = true; });
  ASSERT_TRUE(spinUntil([&] { return refreshed; }));
  EXPECT_EQ(laser_->laserPosition(), (job_file::Position{5, 6}));
  EXPECT_EQ(laser_->maxPower(), 1000.0);
  EXPECT_EQ(laser_->bedSize(), (BedSize{400, 300}));

  laser_->disconnectBridge();
  // No waiting here: the direct link was never closed, so its last position, 12 and 34, counts
  // again as soon as the bridge is dropped.
  EXPECT_EQ(laser_->laserPosition(), (job_file::Position{12, 34}));
}

TEST_F(LaserControllerTest, ABridgeThatDoesNotAnswerLeavesTheOneInUse) {
  FakeBridge bridge;
  Json profile = AppState::newProfile(400, 300, 1000);
  // The profile carries the bridge's name, by which connecting selects it.
  profile["bridgeName"] = "Fake laser";
  const std::string id = profile["id"];
  state_->addProfile(profile);
  // Adding the profile must not select it already, or the later check that connecting did so would
  // prove nothing.
  ASSERT_NE(state_->currentID(), id);
  QSignalSpy notified(laser_.get(), &LaserController::changed);

  ASSERT_EQ(use("127.0.0.1", bridge.Port()), std::nullopt);
  // Kept to compare after the failed attempt: the very same object must still be in use, not a new
  // one for the same address.
  BridgeController* first = laser_->bridge();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(last(), "127.0.0.1 " + std::to_string(bridge.Port()));
  EXPECT_EQ(state_->currentID(), id);
  EXPECT_GE(notified.count(), 1);

  // Nothing listens on a port just found free, so this attempt fails. Neither the bridge in use
  // nor the stored address may change with it.
  const auto failure = use("127.0.0.1", freePort());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->sentence(), bridge_sentence::unreachable);
  EXPECT_EQ(laser_->bridge(), first);
  EXPECT_EQ(last(), "127.0.0.1 " + std::to_string(bridge.Port()));

  laser_->disconnectBridge();
  EXPECT_EQ(laser_->bridge(), nullptr);
  EXPECT_EQ(last(), std::nullopt);
  // With none in use it still forgets the last one and notifies.
  state_->prefs().set("bridge.last", "10.0.0.9 8023");
  // Cleared so that the count below holds only the signal of this one disconnect.
  notified.clear();
  laser_->disconnectBridge();
  EXPECT_EQ(last(), std::nullopt);
  EXPECT_EQ(notified.count(), 1);
}

TEST_F(LaserControllerTest, TheLocalBridgeIsWaitedForOnlyWithUsbOn) {
  FakeBridge bridge;
  // With USB off the local address is any bridge: connected at once.
  LaserController::Options options;
  // The address asked for below is this controller's own local one, and still the bridge doesn't
  // count as local, because USB is off.
  options.localPort = bridge.Port();
  LaserController other(*state_, options);
  std::optional<std::optional<BridgeError>> direct;
  other.useBridge("localhost", bridge.Port(), [&](auto error) { direct = error; });
  ASSERT_TRUE(spinUntil([&] { return direct.has_value(); }));
  EXPECT_EQ(*direct, std::nullopt);
  EXPECT_FALSE(other.bridge()->isLocal());

  // With USB on, the host's bridge is started and only then asked: a
  // status read at once would find nothing listening yet.
  qputenv("MORV_BRIDGE", MORV_FAKE_BRIDGE_PROGRAM);
  HostSettings settings = laser_->host().settings();
  settings.usb = true;
  settings.share = false;
  // Starts with a text because nullopt means success: if the callback never ran, the check below
  // would fail.
  std::optional<std::string> updated = "none yet";
  // Not waited for on purpose. The connection is asked for while the bridge is still starting, and
  // has to wait for it by itself.
  laser_->host().update(settings, [&](std::optional<std::string> got) { updated = got; });
  EXPECT_TRUE(laser_->isLocal("localhost", localPort_));
  EXPECT_EQ(use("localhost", localPort_), std::nullopt);
  EXPECT_EQ(updated, std::nullopt);
  ASSERT_NE(laser_->bridge(), nullptr);
  EXPECT_TRUE(laser_->bridge()->isLocal());
  EXPECT_EQ(laser_->host().state(), HostState::running);
  // The variable belongs to the whole test process, so later tests would otherwise inherit it.
  qunsetenv("MORV_BRIDGE");
}

TEST(LaserControllerLastTest, TheLastBridgeIsAHostABlankAndAWholePort) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, int>> parsed;
  } cases[] = {
      {"10.0.0.5 8023", std::pair<std::string, int>{"10.0.0.5", 8023}},
      {"shop.local 80", std::pair<std::string, int>{"shop.local", 80}},
      {"10.0.0.5", std::nullopt},
      {"10.0.0.5 port", std::nullopt},
      {"10.0.0.5 80x", std::nullopt},
      {"10.0.0.5 8023 extra", std::nullopt},
      {"10.0.0.5 ", std::nullopt},
      {"", std::nullopt},
  };
  // The port has to be a number to its last character: "80x" is refused as a whole, not read as
  // 80. The text is printed with a failure to tell which case it was.
  for (const Case& c : cases) EXPECT_EQ(LaserController::parseLast(c.text), c.parsed) << c.text;
}

TEST_F(LaserControllerTest, ReconnectingTakesTheLastBridgeUnlessSomethingIsConnected) {
  FakeBridge bridge;
  bool done = false;
  laser_->reconnectLast([&] { done = true; });
  // With nothing to try, the callback runs before reconnectLast returns, so there is no spinning
  // here. An entry that can't be parsed is treated the same way.
  EXPECT_TRUE(done);  // nothing stored
  state_->prefs().set("bridge.last", "127.0.0.1 notaport");
  done = false;
  laser_->reconnectLast([&] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_FALSE(laser_->reconnecting());

  state_->prefs().set("bridge.last", "127.0.0.1 " + std::to_string(bridge.Port()));
  done = false;
  laser_->reconnectLast([&] { done = true; });
  EXPECT_TRUE(laser_->reconnecting());
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_FALSE(laser_->reconnecting());
  EXPECT_NE(laser_->bridge(), nullptr);
  // This also clears the stored address, which is why the next step sets one again.
  laser_->disconnectBridge();

  // A bridge that's gone leaves nothing in use and the preference kept.
  state_->prefs().set("bridge.last", "127.0.0.1 " + std::to_string(freePort()));
  done = false;
  laser_->reconnectLast([&] { done = true; });
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_EQ(laser_->bridge(), nullptr);
  EXPECT_TRUE(last());

  // The direct link connected: nothing is tried.
  auto grbl = FakeGrbl::OnTcp(quietBoard());
  connectDirect(*grbl);
  state_->prefs().set("bridge.last", "127.0.0.1 " + std::to_string(bridge.Port()));
  // Counted before the call, since the earlier reconnect has already asked this bridge. An
  // unchanged count shows that it wasn't contacted again.
  const auto asked = bridge.Requests("/api/status").size();
  done = false;
  laser_->reconnectLast([&] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_FALSE(laser_->reconnecting());
  EXPECT_EQ(bridge.Requests("/api/status").size(), asked);
}

TEST_F(LaserControllerTest, FramingAndReadingTheTravelSaySentences) {
  const std::vector<std::string> lines{"G0 X0 Y0", "G1 X10 F3000 S0"};
  EXPECT_EQ(sentence([&](auto done) { laser_->runFrame(lines, done); }),
            "Connect to the laser on the Laser tab first.");
  EXPECT_EQ(sentence([&](auto done) { laser_->readSettings(done); }), "Connect to the laser on the Laser tab first.");

  auto grbl = FakeGrbl::OnTcp(quietBoard());
  connectDirect(*grbl);
  // Without answers the frame can't finish, so the job stays active for the checks below.
  grbl->SetAnswering(false);
  // Success here means that the frame was started, not that it ended: the laser is still silent. A
  // second frame is refused for as long as this one runs.
  EXPECT_EQ(sentence([&](auto done) { laser_->runFrame(lines, done); }), std::nullopt);
  EXPECT_TRUE(laser_->machine().isJobActive());
  EXPECT_TRUE(laser_->keepAwake().on());
  EXPECT_EQ(sentence([&](auto done) { laser_->runFrame(lines, done); }), "The laser isn't ready to frame.");
  grbl->SetAnswering(true);
  ASSERT_TRUE(spinUntil([&] { return !laser_->machine().isJobActive(); }));
  EXPECT_FALSE(laser_->keepAwake().on());

  FakeBridge bridge;
  bridge.Script("GET", "/api/status", FakeBridge::Reply(200, nothingKnown));
  ASSERT_EQ(use("127.0.0.1", bridge.Port()), std::nullopt);
  EXPECT_EQ(sentence([&](auto done) { laser_->readSettings(done); }),
            "The bridge hasn't read the laser's travel ($130/$131) yet. Is the laser connected to it?");
  bridge.Unscript("GET", "/api/status");
  EXPECT_EQ(sentence([&](auto done) { laser_->readSettings(done); }), std::nullopt);
  EXPECT_EQ(sentence([&](auto done) { laser_->runFrame(lines, done); }), std::nullopt);
  const auto jobs = bridge.Requests("/api/job");
  // Exactly one job: the earlier frame went over the direct link, and this one goes to the bridge
  // although that link is still connected.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0].target.find("name=Frame"), std::string::npos);
  // The lines travel as one body, each ended by a newline, the last one too.
  EXPECT_EQ(jobs[0].body, "G0 X0 Y0\nG1 X10 F3000 S0\n");
}

TEST_F(LaserControllerTest, ATerminationSignalHoldsAndResetsADirectJobBeforeTheEnd) {
  auto grbl = FakeGrbl::OnTcp(quietBoard());
  connectDirect(*grbl);
  // Keeps the job running until the signal arrives; a job that had already ended would leave
  // nothing to hold or reset.
  grbl->SetAnswering(false);
  ASSERT_EQ(sentence([&](auto done) { laser_->runFrame({"G0 X0", "G1 X10 S10 M3"}, done); }), std::nullopt);
  ASSERT_TRUE(laser_->machine().isJobActive());

  std::optional<int> exitCode;
  bool stillRunning = true;
  // Replaces the real exit, so the test process lives on, and notes at that very moment whether
  // the job was still active. Looking later couldn't tell which came first.
  laser_->host().exitApplication = [&](int code) {
    stillRunning = laser_->machine().isJobActive();
    exitCode = code;
  };
  bool launched = false;
  // Launched before the signal is sent, because SIGTERM by default ends the process, here the test
  // itself.
  laser_->launch([&] { launched = true; });
  ASSERT_TRUE(launched);
  ::pthread_kill(::pthread_self(), SIGTERM);
  ASSERT_TRUE(spinUntil([&] { return exitCode.has_value(); }));
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(stillRunning);  // stopped before the end
  // The two bytes were written before the end; the fake may read them a
  // moment later on a loaded machine.
  EXPECT_TRUE(spinUntil([&] { return grbl->RealtimeCount('!') == 1 && grbl->RealtimeCount('\x18') == 1; }));
  // The hold went first.
  std::vector<std::string> realtime;
  // The "?" status queries are left out, as their number depends on timing. What remains must be
  // the feed hold "!" and then the soft reset 0x18.
  for (const auto& event : grbl->Events()) {
    if (event.kind == testkit::Event::Kind::Realtime && event.text != "?") realtime.push_back(event.text);
  }
  EXPECT_EQ(realtime, (std::vector<std::string>{"!", "\x18"}));
}

// The whole program: SIGTERM ends its local bridge and then the program,
// with exit code 0. The fake bridge listens nowhere, so port 8023 stays free.
TEST(LaserProgramTest, TerminatingTheProgramStopsItsBridgeAndExitsCleanly) {
  Folder folder;
  const auto home = folder.path / "Morv";
  std::filesystem::create_directories(home);
  // With USB on in the stored settings, the program starts its bridge by itself.
  app_testing::put(home / "settings.json", R"({"usb.on": true})");
  // Its bridge is in its session: whatever fails below, neither outlives the test.
  app_testing::SessionProgram run(MORV_PROGRAM);
  QProcess& program = run.process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("MORV_HOME", QString::fromStdString(home.string()));
  environment.insert("MORV_BRIDGE", MORV_FAKE_BRIDGE_PROGRAM);
  environment.insert("MORV_FAKE_BRIDGE_NO_HTTP", "1");
  environment.insert("MORV_FFI", MORV_ENGINE_LIBRARY);
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(environment);
  ASSERT_TRUE(run.start(MORV_PROGRAM, {}));

  const auto pidFile = home / "bridge" / "bridge.pid";
  int bridge = 0;
  // Waits for both the pid and the bridge's log line about its settings, so the signal meets a
  // bridge that is up. An empty pid file counts as 0, since std::stoi throws on an empty text.
  ASSERT_TRUE(spinUntil([&] {
    const std::string text = app_testing::slurp(pidFile);
    bridge = text.empty() ? 0 : std::stoi(text);
    return bridge > 0 && app_testing::slurp(home / "bridge" / "bridge.log").find("settings in") != std::string::npos;
  }, 60s));
  ::kill(pid_t(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(30000));
  // A program killed by an unhandled SIGTERM would be reported as CrashExit, so this shows that
  // the signal was handled.
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  EXPECT_FALSE(std::filesystem::exists(pidFile));
  const std::string log = app_testing::slurp(home / "bridge" / "bridge.log");
  EXPECT_NE(log.find("stopping"), std::string::npos) << log;
  // Its bridge is gone, not left to the next run.
  EXPECT_EQ(app_testing::slurp("/proc/" + std::to_string(bridge) + "/cmdline"), "");
}
