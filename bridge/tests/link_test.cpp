// The laser link against a fake GRBL on a pseudo-terminal.
#include <gtest/gtest.h>

#include "bridge/tests/link_rig.hpp"

#include "grbl/status.hpp"

namespace {

using linkrig::Rig;
using linkrig::WaitFor;
using namespace std::chrono_literals;

// A raw-port client that keeps what it is given.
class Sink : public bridge::RawSink {
 public:
  // With `full` set, each offer is refused, which plays a client whose buffer has no room left.
  // The lock is needed because the link's thread delivers bytes while the test reads them.
  explicit Sink(bool full = false) : full_(full) {}
  bool Offer(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    if (full_) return false;
    received_.append(bytes);
    return true;
  }
  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  std::string Received() const {
    std::lock_guard lock(mu_);
    return received_;
  }
  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  mutable std::mutex mu_;
  const bool full_;
  std::string received_;
  bool closed_ = false;
};

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Searching backwards from position 0 can match only at the start of the line, so this is a prefix
// test.
std::size_t countStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// The rig's configured baud is 0 here, so the link has to find 250000 by itself. The log line is
// the point the test waits for, and the snapshot is read straight after it, so the link must have
// filled the snapshot in before it logs.
TEST(Link, AttachesAtTheRateThatAnswers) {
  testkit::FakeGrblOptions options = linkrig::Laser();
  options.baud = 250000;
  Rig rig(options);
  ASSERT_TRUE(rig.Logged("laser on " + rig.fake->PortName() + " at 250000 baud: Grbl 1.1h ['$' for help]"));
  const bridge::Snapshot snapshot = rig.machine.Snapshot();
  EXPECT_TRUE(snapshot.connected);
  EXPECT_EQ(snapshot.port, rig.fake->PortName());
  EXPECT_EQ(snapshot.baud, 250000);
  EXPECT_EQ(snapshot.banner, "Grbl 1.1h ['$' for help]");
  EXPECT_EQ(snapshot.controller, bridge::Controller::None);
}

TEST(Link, PollsTheStatusAndKeepsTheWorkOffset) {
  Rig rig;
  rig.fake->SetStatusFields("MPos:15.000,20.000,0.000|FS:500,100|WCO:10.000,10.000,0.000");
  // The second triple is the work position, machine position minus work offset: 15 - 10 = 5 and 20
  // - 10 = 10.
  const grbl::Status expected{"Idle", {15, 20, 0}, {5, 10, 0}, 500, 100};
  ASSERT_TRUE(WaitFor([&] { return rig.machine.Snapshot().status == expected; }));
  ASSERT_TRUE(WaitFor([&] { return rig.fake->RealtimeCount('?') >= 5; }));

  // This report has no WCO field, as GRBL sends it only now and then. The offset of 10,10 from
  // before must still apply, which gives 11 - 10 = 1 and 12 - 10 = 2.
  rig.fake->SetStatusFields("MPos:11.000,12.000,0.000|FS:0,0");
  const grbl::Status later{"Idle", {11, 12, 0}, {1, 2, 0}, 0, 0};
  EXPECT_TRUE(WaitFor([&] { return rig.machine.Snapshot().status == later; }));
}

TEST(Link, ReadsTheSettingsOnce) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  const bridge::Snapshot snapshot = rig.machine.Snapshot();
  EXPECT_EQ(snapshot.machine, (bridge::MachineInfo{400, 300, 1000, true, false, 6000, 1000}));
  EXPECT_EQ(snapshot.settings.size(), testkit::DefaultSettings().size());
  EXPECT_EQ(snapshot.settings.at(130), "400.000");
  EXPECT_TRUE(rig.Logged("bed 400 × 300 mm, full power S1000, laser mode on"));

  // Five more polls at 20 ms take about 100 ms, well over the 30 ms settings retry, so a link that
  // asked again would have sent its second "$$" by then.
  const std::size_t polls = rig.fake->RealtimeCount('?');
  ASSERT_TRUE(WaitFor([&] { return rig.fake->RealtimeCount('?') >= polls + 5; }));
  EXPECT_EQ(countOf(rig.fake->Lines(), "$$"), 1u);
}

TEST(Link, WaitsForABusyLaserBeforeReadingSettings) {
  testkit::FakeGrblOptions options = linkrig::Laser();
  // The laser knows only $32, so everything derived from other settings has to come out as zero or
  // empty.
  options.settings = {{32, "0"}};
  bridge::LinkTiming timing = linkrig::FastLink();
  timing.settingsFirstWait = 150ms;  // the first status report comes first
  Rig rig(options, timing);
  rig.fake->SetState("Run");
  ASSERT_TRUE(rig.Logged("can't read the laser's settings yet (it's \"Run\"); trying again until it's free"));
  // Several retries fit in these polls, and none of them may send "$$" while the laser runs.
  const std::size_t polls = rig.fake->RealtimeCount('?');
  ASSERT_TRUE(WaitFor([&] { return rig.fake->RealtimeCount('?') >= polls + 5; }));
  EXPECT_EQ(countOf(rig.fake->Lines(), "$$"), 0u);

  rig.fake->SetState("");
  ASSERT_TRUE(rig.Logged("bed 0 × 0 mm, full power S0, laser mode OFF — the laser stays on during travel moves"));
  // The optional field is empty here, where the default settings give false: a setting the laser
  // never reported is kept apart from one that is off.
  EXPECT_EQ(rig.machine.Snapshot().machine, (bridge::MachineInfo{0, 0, 0, false, std::nullopt, 0, 0}));
  // The link tried many times but may log the reason only once.
  EXPECT_EQ(countStartingWith(rig.Log(), "can't read the laser's settings yet"), 1u);
}

TEST(Link, ALostPortKeepsTheLastLaserInTheSnapshot) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  // Without a status before the hang-up, finding none afterwards would prove nothing.
  ASSERT_TRUE(WaitFor([&] { return rig.machine.Snapshot().status.has_value(); }));
  rig.HangUp();
  ASSERT_TRUE(WaitFor([&] { return !rig.machine.Snapshot().connected; }));

  const bridge::Snapshot snapshot = rig.machine.Snapshot();
  // The status goes with the connection, since it would be stale, while port, baud, banner,
  // machine and settings stay.
  EXPECT_FALSE(snapshot.status.has_value());
  EXPECT_EQ(snapshot.port, rig.fake->PortName());
  EXPECT_EQ(snapshot.baud, 115200);
  EXPECT_EQ(snapshot.banner, "Grbl 1.1h ['$' for help]");
  EXPECT_EQ(snapshot.machine.bedWidth, 400);
  EXPECT_FALSE(snapshot.settings.empty());
  EXPECT_TRUE(rig.Logged("laser on " + rig.fake->PortName() + " lost: read " + rig.fake->PortName() +
                         ": end of file"));

  // The search goes on and says why only when the reason changes.
  const std::string waiting = std::string("waiting for the laser: no GRBL controller answered on ") + Rig::gonePort;
  ASSERT_TRUE(rig.Logged(waiting));
  // Once a search has begun after the next one, that next one is over.
  const std::size_t searched = rig.Searches();
  // The counter goes up when a search begins. If it stood at 4, reaching 7 means searches 5 and 6
  // have both ended, and neither may have logged the same reason again.
  ASSERT_TRUE(WaitFor([&] { return rig.Searches() >= searched + 3; }));
  EXPECT_EQ(countOf(rig.Log(), waiting), 1u);
}

TEST(Link, AnswerLinesAreCollectedCutAndFiled) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  // The fake keeps quiet on "$I" so that the test can write the answer itself.
  rig.fake->When("$I", testkit::Action::Silence);
  bridge::CommandReply reply;
  // Command blocks until its answer is complete, so it needs a thread of its own. The answer is
  // sent only after the laser has seen "$I", or its lines would arrive before there is a command
  // to collect them. `reply` is read after the join.
  std::thread asking([&] { reply = rig.machine.Command("$I"); });
  ASSERT_TRUE(WaitFor([&] { return countOf(rig.fake->Lines(), "$I") == 1; }));
  // This line is 1506 characters long and must come back cut to 1024.
  const std::string longLine = "[MSG:" + std::string(1500, 'x') + "]";
  rig.fake->Send(longLine + "\r\n$N0=G20\r\n$abc=1\r\nstartup text\r\nok\r\n");
  asking.join();

  EXPECT_EQ(reply.error, "");
  EXPECT_EQ(reply.replies, (std::vector<std::string>{longLine.substr(0, 1024), "$N0=G20", "$abc=1",
                                                     "startup text", "ok"}));
  const auto settings = rig.machine.Snapshot().settings;
  // "$N0=G20" and "$abc=1" look like settings but have no plain number after the dollar sign, so
  // they must not be filed among them.
  EXPECT_EQ(settings.size(), testkit::DefaultSettings().size());
}

TEST(Link, RawClientsGetEveryByteAndTheFirstOneControls) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  Sink controller;
  ASSERT_EQ(rig.machine.JoinRaw(controller), bridge::RawRole::Control);
  EXPECT_EQ(rig.machine.Snapshot().controller, bridge::Controller::Passthrough);
  // The link's own status polls go on under a raw client, and their answers reach it too.
  ASSERT_TRUE(WaitFor([&] { return controller.Received().find("<Idle|") != std::string::npos; }));

  Sink watcher;
  ASSERT_EQ(rig.machine.JoinRaw(watcher), bridge::RawRole::Watch);
  // The notice has to be the first thing a watcher receives, so the match is pinned to position 0.
  EXPECT_EQ(watcher.Received().rfind(
                "[MSG:Morv Bridge: watching only, another program (LightBurn or Morv in direct mode) "
                "is connected on the raw port]\r\n",
                0),
            0u);
  // The count covers the controlling client as well as the watcher.
  EXPECT_EQ(rig.machine.Snapshot().watchers, 2);

  // The controller's lines go through and their answers are its own; a
  // setting it reads is still recorded.
  rig.machine.FromRawClient(bridge::RawRole::Control, "$130=410.000\n$$\n");
  ASSERT_TRUE(WaitFor([&] { return rig.machine.Snapshot().settings.at(130) == "410.000"; }));
  // $132 followed by "ok" is the end of the "$$" listing, so the whole answer has reached the
  // controller.
  ASSERT_TRUE(WaitFor([&] { return controller.Received().find("$132=50.000\r\nok\r\n") != std::string::npos; }));
  EXPECT_EQ(rig.machine.Command("$I").error,
            "the laser is busy: another program (LightBurn or Morv in direct mode) is connected on "
            "the raw port");
  EXPECT_EQ(rig.machine.StartJob("Job", {"G0X1"}).error,
            "the laser is busy: another program (LightBurn or Morv in direct mode) is connected on "
            "the raw port");

  // A watcher gets only the real-time bytes through.
  rig.machine.FromRawClient(bridge::RawRole::Watch, "G0X9\n!");
  // The "!" comes after the line in the same bytes, so once it arrives the line has had its chance
  // to go through.
  ASSERT_TRUE(WaitFor([&] { return rig.fake->RealtimeCount('!') == 1; }));
  EXPECT_EQ(countOf(rig.fake->Lines(), "G0X9"), 0u);

  // A client that can't keep up is closed.
  Sink full(true);
  rig.machine.JoinRaw(full);
  ASSERT_TRUE(WaitFor([&] { return full.Closed(); }));
  rig.machine.LeaveRaw(full, bridge::RawRole::Watch);

  rig.machine.LeaveRaw(controller, bridge::RawRole::Control);
  rig.machine.LeaveRaw(watcher, bridge::RawRole::Watch);
  EXPECT_EQ(rig.machine.Snapshot().controller, bridge::Controller::None);
  EXPECT_EQ(rig.machine.Snapshot().watchers, 0);
  // With the controller gone, the bridge's own commands are accepted again.
  EXPECT_EQ(rig.machine.Command("~").error, "");
}

// RunSerial is never started on this machine, so it has no laser. The refused client must not be
// counted as a watcher.
TEST(Link, NoLaserNoRawClient) {
  bridge::Machine machine(nullptr);
  Sink sink;
  EXPECT_EQ(machine.JoinRaw(sink), bridge::RawRole::NoLaser);
  EXPECT_EQ(machine.Snapshot().watchers, 0);
}

}  // namespace
