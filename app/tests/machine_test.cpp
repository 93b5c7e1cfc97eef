// The direct link against the fake GRBL on TCP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/laser/link/machine.hpp"
#include "app/laser/link/transport.hpp"
#include "fixtures.hpp"
#include "testkit/fake_grbl.hpp"

namespace {

using namespace std::chrono_literals;
using app_testing::quietBoard;
using testkit::FakeGrbl;

// Runs the event loop until `condition` holds; false after `limit`.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  // The condition is tested before the clock and before any event runs. One that already holds
  // returns at once with no event handled, and one that becomes true in the last pass still
  // counts.
  QDeadlineTimer deadline(limit);
  QTimer tick;  // wakes the wait now and then for conditions no event announces
  tick.start(10);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    // Sleeps until some event arrives. Without the 10 ms tick, a silent link would keep it here
    // past the deadline.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// A machine connected to a fake controller of its own. When the constructor returns, both start-up
// lines have been answered and nothing is in flight, so tests can count on exactly two lines
// written so far.
struct Link {
  explicit Link(testkit::FakeGrblOptions options = quietBoard()) : fake(FakeGrbl::OnTcp(std::move(options))) {
    QObject::connect(&machine, &LaserMachine::changed, [this] { ++notified; });
    machine.connect("127.0.0.1", fake->TcpPort());
    // Both of the link's own lines answered: "$I", then "$$" once GRBL spoke.
    EXPECT_TRUE(spinUntil([&] { return machine.isConnected() && machine.status() && oks() >= 2; }));
  }
  // Counted from the console, the one place where answers show. Two of them mean that "$I" and
  // "$$" are both done.
  long oks() const {
    const auto& lines = machine.console();
    return std::count_if(lines.begin(), lines.end(), [](const ConsoleLine& line) { return line.text == "ok"; });
  }
  // Each test that uses a Link also checks here that the fake recorded no failure of its own,
  // whatever the test itself looked at.
  ~Link() { EXPECT_EQ(fake->Failures(), std::vector<std::string>{}); }

  bool consoleHas(const std::string& text) const {
    const auto& lines = machine.console();
    return std::any_of(lines.begin(), lines.end(), [&](const ConsoleLine& line) { return line.text == text; });
  }
  // With no job this gives a default state, so a wait on it can start before the job exists.
  JobState jobState() const { return machine.job() ? machine.job()->state : JobState{}; }
  // The single-byte commands (?, !, ~ and 0x18) in order of arrival, apart from the lines. The
  // result is a copy, so iterators into it stay valid while polling goes on adding events.
  std::vector<testkit::Event> realtime() const {
    std::vector<testkit::Event> out;
    for (const auto& event : fake->Events()) {
      if (event.kind == testkit::Event::Kind::Realtime) out.push_back(event);
    }
    return out;
  }

  // Declared before the machine and so destroyed after it: the machine lets go of the link while
  // the other end still exists.
  std::unique_ptr<FakeGrbl> fake;
  LaserMachine machine;
  int notified = 0;
};

// Positions stay within a 400 by 300 bed. X repeats every 400 lines and Y every 300, so a text
// first recurs after 1200 lines; a shorter job has no duplicates, and a rule set for one text hits
// one line.
std::vector<std::string> jobLines(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back("G1X" + std::to_string(i % 400) + "Y" + std::to_string(i % 300) + "S500");
  return lines;
}

// The console leaves out the link's own queries and the status reports but shows the answers to
// "$I" and "$$". The fake's list of lines proves that both queries did go out.
TEST(LaserMachine, ConnectingShowsTheBuildInfoAndSettingsButNotTheQueryOrTheStatus) {
  Link link;
  std::vector<std::pair<ConsoleKind, std::string>> console;
  for (const ConsoleLine& line : link.machine.console()) console.emplace_back(line.kind, line.text);
  const std::string where = "127.0.0.1:" + std::to_string(link.fake->TcpPort());
  // The slice below takes the first five entries, so they must exist; the sixth is the start of
  // the settings' answer.
  ASSERT_GE(console.size(), 6u);
  EXPECT_EQ(std::vector(console.begin(), console.begin() + 5), (std::vector<std::pair<ConsoleKind, std::string>>{
                                                                   {ConsoleKind::info, "Connecting to " + where + "\u2026"},
                                                                   {ConsoleKind::info, "Connected"},
                                                                   {ConsoleKind::received, "[VER:1.1h.20190825:]"},
                                                                   {ConsoleKind::received, "[OPT:V,15,128]"},
                                                                   {ConsoleKind::received, "ok"},
                                                               }));
  // The settings' answer follows, each line as received; no query or status shows.
  for (auto line = console.begin() + 5; line != console.end(); ++line) {
    EXPECT_EQ(line->first, ConsoleKind::received) << line->second;
    EXPECT_TRUE(line->second.starts_with('$') || line->second == "ok") << line->second;
  }
  EXPECT_EQ(link.fake->Lines(), (std::vector<std::string>{"$I", "$$"}));
  ASSERT_TRUE(link.machine.bedSize());
  EXPECT_EQ(*link.machine.bedSize(), (BedSize{400, 300}));
  EXPECT_EQ(link.machine.connection().text(), "connected");
}

TEST(LaserMachine, AJobOf10000LinesNeverOverfillsTheBuffer) {
  Link link;
  link.machine.startJob("Big", jobLines(10000));
  ASSERT_TRUE(spinUntil([&] { return link.jobState() == JobState::completed(); }, 60s));
  EXPECT_EQ(link.machine.job()->done, 10000);
  EXPECT_TRUE(link.machine.job()->endedAt);
  EXPECT_TRUE(link.consoleHas("Job complete"));
  EXPECT_TRUE(link.consoleHas("Starting Big \u2014 10000 lines"));
  // GRBL's serial buffer holds 128 bytes, the last figure of "[OPT:V,15,128]". The sender has to
  // count the bytes of unanswered lines and wait for an "ok" before going over; the fake keeps the
  // highest level it saw.
  EXPECT_LE(link.fake->MaxPending(), 127u);
  EXPECT_EQ(link.fake->LineCount(), 10002u);  // and the link's "$I" and "$$"
}

TEST(LaserMachine, AnErrorOnAJobLineHoldsTheHeadAndSendsNothingMore) {
  Link link;
  std::vector<std::string> lines = jobLines(200);
  link.fake->When(lines[1], testkit::Action::Reject, 22);
  link.machine.startJob("Job", lines);
  ASSERT_TRUE(spinUntil([&] { return link.jobState().kind == JobStateKind::pausedOnError; }));
  EXPECT_EQ(link.jobState(), JobState::pausedOnError(2, 22));
  EXPECT_TRUE(link.consoleHas("Line 2: error:22 \u2014 Feed rate not set"));
  ASSERT_TRUE(link.fake->WaitUntil([&] { return link.fake->RealtimeCount('!') == 1; }));
  // Two more polls answered: anything written after the error would be in.
  const std::size_t written = link.fake->LineCount();
  const std::size_t polls = link.fake->RealtimeCount('?');
  ASSERT_TRUE(spinUntil([&] { return link.fake->RealtimeCount('?') >= polls + 2; }));
  EXPECT_EQ(link.fake->LineCount(), written);
  // A job line takes at least 11 bytes with its newline, so about 11 fit into the buffer at once.
  // Adding the two start-up lines stays far below 30, while a sender that went on after the error
  // would run towards 200.
  EXPECT_LT(written, 30u);
  EXPECT_EQ(link.jobState(), JobState::pausedOnError(2, 22)) << "answers to lines in flight keep the error";

  const std::size_t consoleSize = link.machine.console().size();
  // A refused resume leaves just one console line behind: the state keeps its error and no "~"
  // reaches the controller, which would set the held head moving again.
  link.machine.resume();
  EXPECT_EQ(link.machine.console().back().text,
            "This job can't be resumed after an error \u2014 stop it and fix the G-code");
  EXPECT_EQ(link.machine.console().size(), consoleSize + 1);
  EXPECT_EQ(link.fake->RealtimeCount('~'), 0u);
  EXPECT_EQ(link.jobState(), JobState::pausedOnError(2, 22));
}

TEST(LaserMachine, PauseHoldsAndResumeStartsTheCycleAgain) {
  Link link;
  // Unanswered lines keep the job from finishing, so the pause is certain to find it running.
  link.fake->SetAnswering(false);
  link.machine.startJob("Job", jobLines(50));
  link.machine.pause();
  // The state changes within the call itself, before the "!" has reached the controller; a paused
  // job still blocks other commands.
  EXPECT_EQ(link.jobState(), JobState::paused());
  EXPECT_THROW(link.machine.send("$$"), CommandError);
  ASSERT_TRUE(link.fake->WaitUntil([&] { return link.fake->RealtimeCount('!') == 1; }));
  link.machine.resume();
  EXPECT_EQ(link.jobState(), JobState::running());
  ASSERT_TRUE(link.fake->WaitUntil([&] { return link.fake->RealtimeCount('~') == 1; }));
  link.fake->SetAnswering(true);
  ASSERT_TRUE(spinUntil([&] { return link.jobState() == JobState::completed(); }));
}

// Answers keep counting while a job is paused, but the last of them doesn't complete it. The
// resume finds nothing left to send and completes the job within the call, with no event loop in
// between.
TEST(LaserMachine, AJobPausedAfterItsLastAnswerCompletesOnResume) {
  Link link;
  link.fake->SetAnswering(false);
  link.machine.startJob("Job", jobLines(3));
  link.machine.pause();
  link.fake->SetAnswering(true);
  ASSERT_TRUE(spinUntil([&] { return link.machine.job()->done == 3; }));
  EXPECT_EQ(link.jobState(), JobState::paused());
  link.machine.resume();
  EXPECT_EQ(link.jobState(), JobState::completed());
  EXPECT_TRUE(link.consoleHas("Job complete"));
}

TEST(LaserMachine, StopWaitsForRestThenResets) {
  Link link;
  link.fake->SetAnswering(false);
  link.fake->SetState("Run");  // never comes to rest
  link.machine.startJob("Job", jobLines(50));
  ASSERT_TRUE(spinUntil([&] { return link.machine.status()->state.kind == grbl::MachineStateKind::run; }));
  bool done = false;
  // The callback comes once the stop is through. As the reports say Run to the end, this stop has
  // to use up its full wait before it resets.
  link.machine.stop([&] { done = true; });
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_EQ(link.jobState(), JobState::stopped());
  EXPECT_TRUE(link.consoleHas("Stopped"));
  ASSERT_TRUE(link.fake->WaitUntil([&] { return link.fake->RealtimeCount(0x18) == 1; }));

  const auto events = link.realtime();
  const auto hold = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.text == "!"; });
  const auto reset = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.text == "\x18"; });
  ASSERT_TRUE(hold != events.end() && reset != events.end() && hold < reset);
  const auto queries = std::count_if(hold, reset, [](const auto& e) { return e.text == "?"; });
  // Ten of its own, and the 250 ms poll goes on meanwhile.
  EXPECT_GE(queries, 10);
  EXPECT_LE(queries, 16);
  EXPECT_GE(reset->at - hold->at, 900ms) << "ten waits of 100 ms";

  // The controller answers the reset with its banner; the job stays stopped.
  link.fake->SetState("");
  ASSERT_TRUE(spinUntil([&] { return link.machine.banner().has_value(); }));
  EXPECT_EQ(link.jobState(), JobState::stopped());
}

// The stop belongs to the link it was asked on. A new connection made meanwhile lets it finish,
// callback and console line included, but its reset byte must not reach the new controller, where
// it could end someone's work.
TEST(LaserMachine, AStopNeverResetsALinkMadeWhileItWaits) {
  Link link;
  link.fake->SetState("Run");
  ASSERT_TRUE(spinUntil([&] { return link.machine.status()->state.kind == grbl::MachineStateKind::run; }));
  bool done = false;
  link.machine.stop([&] { done = true; });
  auto other = FakeGrbl::OnTcp(quietBoard());
  link.machine.connect("127.0.0.1", other->TcpPort());
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_TRUE(spinUntil([&] { return link.machine.isConnected(); }));
  EXPECT_EQ(other->RealtimeCount(0x18), 0u);
  EXPECT_TRUE(link.consoleHas("Stopped"));
}

// A report from before the hold never ends the wait: the reset follows the
// first one asked for after it.
TEST(LaserMachine, StopAtRestResetsOnTheFirstFreshReport) {
  Link link;
  // In GRBL's reports "Hold:0" means that the hold is complete and the head at rest. Seeing it
  // before the stop plants exactly the old report that the stop must not accept.
  link.fake->SetState("Hold:0");
  ASSERT_TRUE(spinUntil([&] { return link.machine.status()->state.kind == grbl::MachineStateKind::hold; }));
  bool done = false;
  link.machine.stop([&] { done = true; });
  EXPECT_FALSE(done) << "the report in hand is older than the hold";
  ASSERT_TRUE(spinUntil([&] { return done; }, 2s));
  ASSERT_TRUE(link.fake->WaitUntil([&] { return link.fake->RealtimeCount(0x18) == 1; }));
  const auto events = link.realtime();
  const auto hold = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.text == "!"; });
  const auto reset = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.text == "\x18"; });
  ASSERT_TRUE(hold != events.end() && reset != events.end() && hold < reset);
  // The query straight after the hold asks for a fresh report, and its answer ends the wait: well
  // under the second that a stop without rest takes.
  EXPECT_EQ((hold + 1)->text, "?");
  EXPECT_LT(reset->at - hold->at, 500ms);
}

// A controller whose head needs `holdTime` to come to rest: 100 mm/s at
// 40 mm/s² takes 2.5 s to slow down, so the stop may wait 3.5 s.
testkit::FakeGrblOptions slowLaser(std::chrono::milliseconds holdTime, const char* laserMode = "1") {
  // Changes values already in the board's list: 120 and 121 are the X and Y accelerations, 32 is
  // laser mode. The maximum rate is left alone.
  testkit::FakeGrblOptions options = quietBoard();
  options.holdTime = holdTime;
  for (auto& [number, value] : options.settings) {
    if (number == 120 || number == 121) value = "40.000";
    if (number == 32) value = laserMode;
  }
  return options;
}

struct StopSeen {
  std::optional<testkit::Event> hold, reset;
  bool positionLost = false;  // the controller raised ALARM:3
};

// One pass in order of arrival. A reset counts only after a hold, and of each just the first is
// kept, so the difference of their times is the length of the wait.
StopSeen stopSeen(const FakeGrbl& fake) {
  StopSeen seen;
  for (const testkit::Event& event : fake.Events()) {
    const bool realtime = event.kind == testkit::Event::Kind::Realtime;
    if (realtime && event.text == "!" && !seen.hold) seen.hold = event;
    if (realtime && event.text == "\x18" && seen.hold && !seen.reset) seen.reset = event;
    if (event.kind == testkit::Event::Kind::Alarm && event.text == "3") seen.positionLost = true;
  }
  return seen;
}

// With laser mode on, the reset waits until the head has come to rest, and an Idle report from
// before the move doesn't pass for rest. With it off, the reset comes after about a second
// although the head needs 2.5 s, so it falls into the motion and costs the position.
TEST(LaserMachine, StopResetsOnlyOnceTheHeadIsAtRest) {
  struct Case {
    const char* name;
    std::chrono::milliseconds holdTime;
    const char* laserMode;
    bool staleIdle;  // STOP comes before any report of the job: the last says Idle
    std::chrono::milliseconds least, most;  // from the hold to the reset
  };
  const Case cases[] = {
      {"slowing down for 2.5 s", 2500ms, "1", false, 2500ms, 3500ms},
      {"an Idle from before the move", 600ms, "1", true, 600ms, 1600ms},
      // GRBL may keep the beam on through a hold: no more than a second.
      {"laser mode off", 2500ms, "0", false, 900ms, 1500ms},
  };
  for (const Case& c : cases) {
    Link link(slowLaser(c.holdTime, c.laserMode));
    // The outer optional says whether the callback has run, the inner one holds an error sentence
    // or nothing. The settings have to be in hand before the stop, since acceleration and laser
    // mode decide how long it may wait.
    std::optional<std::optional<std::string>> read;
    link.machine.readSettings([&](std::optional<std::string> sentence) { read = sentence; });
    ASSERT_TRUE(spinUntil([&] { return read.has_value(); })) << c.name;
    // Puts an Idle report in hand before the job starts. The stale case stops right on top of it;
    // the others first wait for Run.
    ASSERT_TRUE(spinUntil([&] { return link.machine.status()->state.kind == grbl::MachineStateKind::idle; }));
    link.fake->SetAnswering(false);  // the lines stay in the planner: it runs
    link.machine.startJob("Sign", jobLines(20));
    if (!c.staleIdle) {
      ASSERT_TRUE(spinUntil([&] { return link.machine.status()->state.kind == grbl::MachineStateKind::run; }))
          << c.name;
    }
    bool done = false;
    link.machine.stop([&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; })) << c.name;
    // done tells that the machine has finished, not that the byte has arrived, so the fake is
    // given time to record it.
    ASSERT_TRUE(link.fake->WaitUntil([&] { return stopSeen(*link.fake).reset.has_value(); })) << c.name;
    const StopSeen seen = stopSeen(*link.fake);
    EXPECT_GE(seen.reset->at - seen.hold->at, c.least) << c.name;
    EXPECT_LT(seen.reset->at - seen.hold->at, c.most) << c.name;
    ASSERT_TRUE(spinUntil([&] { return link.machine.banner().has_value(); })) << c.name;
    const bool lost = std::string(c.laserMode) == "0";
    EXPECT_EQ(seen.positionLost, lost) << c.name;
    // The ALARM:3 that answers a reset in motion comes after the stop and
    // marks the stopped job, however soon it follows.
    JobState stopped = JobState::stopped();
    if (lost) stopped.code = 3;
    EXPECT_EQ(link.jobState(), stopped) << c.name;
  }
}

// Until the banner after a stop's reset nothing goes out; what goes out
// after it is answered, never dropped by that banner.
TEST(LaserMachine, ACommandRightAfterStopIsRefusedUntilTheBanner) {
  testkit::FakeGrblOptions options = quietBoard();
  options.bootTime = 300ms;  // bytes that come while it boots are lost
  Link link(options);
  // Repeated on one link, because each stop must leave it ready for the next command and the next
  // stop.
  for (int round = 0; round < 3; ++round) {
    bool done = false;
    link.machine.stop([&] { done = true; });
    EXPECT_TRUE(link.machine.isStopping()) << round;
    int refused = 0;
    // The condition itself sends: a refusal means try again, and the first accepted "$G" ends the
    // wait, so one is sent per round. Its first try comes before any event is handled, which is
    // why at least one refusal is certain.
    ASSERT_TRUE(spinUntil([&] {
      try {
        link.machine.send("$G");
        return true;
      } catch (const CommandError& refusal) {
        EXPECT_EQ(refusal.kind(), CommandError::restarting);
        EXPECT_STREQ(refusal.what(), "The laser is restarting after a stop. Try again in a moment.");
        ++refused;
        return false;
      }
    })) << round;
    EXPECT_TRUE(done) << round;
    EXPECT_GE(refused, 1) << round;
    const auto answers = [&] {
      // The console keeps the answers of earlier rounds, so after round 0 one is expected, after
      // round 1 two. A command swallowed by the boot would leave the count short.
      return std::count_if(link.machine.console().begin(), link.machine.console().end(), [](const ConsoleLine& line) {
        return line.text == "[GC:G0 G54 G17 G21 G90 G94 M5 M9 T0 F0 S0]";
      });
    };
    ASSERT_TRUE(spinUntil([&] { return answers() == round + 1; })) << round;
    EXPECT_FALSE(link.machine.isStopping()) << round;
  }
}

TEST(LaserMachine, TheControllerResettingMidJobStopsIt) {
  Link link;
  link.fake->SetAnswering(false);
  link.machine.startJob("Job", jobLines(100));
  // Two lines belong to the link, so more than three means that at least two job lines are in the
  // controller, unanswered, when it resets.
  ASSERT_TRUE(link.fake->WaitUntil([&] { return link.fake->LineCount() > 3; }));
  link.fake->Reset();
  ASSERT_TRUE(spinUntil([&] { return link.jobState() == JobState::stopped(); }));
  EXPECT_EQ(link.machine.banner(), "Grbl 1.1h ['$' for help]");
  EXPECT_TRUE(link.consoleHas("Grbl 1.1h ['$' for help]"));
  // The queue is empty: a command goes out and is answered at once.
  link.fake->SetAnswering(true);
  // This line would hang if the job's unanswered lines still counted as in flight, since the
  // controller forgot them and will not answer.
  link.machine.send("$G");
  EXPECT_TRUE(spinUntil([&] { return link.consoleHas("[GC:G0 G54 G17 G21 G90 G94 M5 M9 T0 F0 S0]"); }));
}

TEST(LaserMachine, AnAlarmEndsTheJob) {
  Link link;
  link.fake->SetAnswering(false);
  link.machine.startJob("Job", jobLines(100));
  ASSERT_TRUE(link.fake->WaitUntil([&] { return link.fake->LineCount() > 3; }));
  link.fake->SendAlarm(1);
  ASSERT_TRUE(spinUntil([&] { return link.jobState().kind == JobStateKind::alarmed; }));
  EXPECT_EQ(link.jobState(), JobState::alarmed(1));
  EXPECT_TRUE(link.consoleHas("ALARM:1 \u2014 Hard limit hit \u2014 position lost, home the machine"));
}

TEST(LaserMachine, ThePeerClosingInterruptsTheJob) {
  Link link;
  link.fake->SetAnswering(false);
  link.machine.startJob("Job", jobLines(100));
  ASSERT_TRUE(link.fake->WaitUntil([&] { return link.fake->LineCount() > 3; }));
  link.fake->HangUp();
  ASSERT_TRUE(spinUntil([&] { return link.jobState().kind == JobStateKind::interrupted; }));
  // No line was answered, so the job broke off at its first one. A link lost from the other side
  // ends as failed with a reason, and both status and transport are dropped.
  EXPECT_EQ(link.jobState(), JobState::interrupted(1, "The laser closed the connection"));
  EXPECT_EQ(link.machine.connection(), LaserConnection::failed("The laser closed the connection"));
  EXPECT_TRUE(link.consoleHas("Job interrupted at line 1 \u2014 the laser has stopped"));
  EXPECT_TRUE(link.consoleHas("The laser closed the connection"));
  EXPECT_FALSE(link.machine.status());
  EXPECT_EQ(link.machine.transport(), nullptr);
}

TEST(LaserMachine, DisconnectingInterruptsTheJob) {
  Link link;
  link.fake->SetAnswering(false);
  link.machine.startJob("Job", jobLines(100));
  link.machine.disconnect();
  // These checks follow with no event loop between: disconnecting settles the job, connection and
  // console before it returns. Ended from this side, the connection is plainly disconnected, not
  // failed.
  EXPECT_EQ(link.jobState(), JobState::interrupted(1, "Disconnected"));
  EXPECT_EQ(link.machine.connection().kind, LaserConnectionKind::disconnected);
  EXPECT_EQ(link.machine.console().back().text, "Disconnected");
  EXPECT_THROW(link.machine.send("$$"), CommandError);
  // Nothing of the dropped link arrives afterwards.
  const std::size_t consoleSize = link.machine.console().size();
  QCoreApplication::processEvents();
  EXPECT_EQ(link.machine.console().size(), consoleSize);
}

TEST(LaserMachine, SendRefusesAndIgnoresBlankLines) {
  LaserMachine idle;
  try {
    idle.send("$$");
    FAIL() << "sent while not connected";
  } catch (const CommandError& refusal) {
    EXPECT_EQ(refusal.kind(), CommandError::notConnected);
  }
  EXPECT_THROW(idle.startJob("Job", {"G0X1"}), CommandError);

  Link link;
  const int notified = link.notified;
  const std::size_t consoleSize = link.machine.console().size();
  // A blank line is dropped without an error, a console entry or a change signal. It isn't written
  // either: the count of 4 below is the two start-up lines and the two jogs.
  link.machine.send("   ");
  EXPECT_EQ(link.notified, notified);
  EXPECT_EQ(link.machine.console().size(), consoleSize);

  // The arguments are feed, X and Y. An axis that doesn't move is left out, so 10 and 0 give "X10"
  // with no Y, and fractions are written without padding, as in "X-2.5Y0.25".
  link.machine.jog(3000, 10, 0);
  link.machine.jog(500, -2.5, 0.25);
  ASSERT_TRUE(link.fake->WaitUntil([&] { return link.fake->LineCount() == 4; }));
  EXPECT_EQ(link.fake->Lines(),
            (std::vector<std::string>{"$I", "$$", "$J=G91G21X10F3000", "$J=G91G21X-2.5Y0.25F500"}));
  EXPECT_EQ(link.machine.console()[consoleSize].kind, ConsoleKind::sent);
  EXPECT_EQ(link.machine.console()[consoleSize].text, "$J=G91G21X10F3000");

  link.fake->SetAnswering(false);
  link.machine.startJob("Job", jobLines(3));
  link.machine.pause();
  try {
    link.machine.send("$X");
    FAIL() << "sent beside a paused job";
  } catch (const CommandError& refusal) {
    EXPECT_EQ(refusal.kind(), CommandError::jobRunning);
  }
}

TEST(LaserMachine, ReadsTheSettings) {
  Link link;
  std::optional<std::optional<std::string>> result;
  link.machine.readSettings([&](std::optional<std::string> sentence) { result = sentence; });
  ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
  // An answer without a sentence means success; a sentence says why the reading failed.
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(link.machine.bedSize(), (BedSize{400, 300}));
  EXPECT_EQ(link.machine.maxSpindle(), 1000);
  EXPECT_EQ(link.machine.maxRate(), 6000);
  EXPECT_EQ(link.machine.acceleration(), 1000);
  EXPECT_EQ(link.machine.settings().at(130), "400.000");

  link.fake->SetAnswering(false);
  const std::size_t before = link.fake->LineCount();
  link.machine.startJob("Job", jobLines(3));
  // The job's lines reach the fake over the socket; count once they all have.
  ASSERT_TRUE(spinUntil([&] { return link.fake->LineCount() == before + 3; }));
  const std::size_t written = link.fake->LineCount();
  result.reset();
  link.machine.readSettings([&](std::optional<std::string> sentence) { result = sentence; });
  // The refusal is delivered before readSettings returns, and nothing is written: a "$$" amid a
  // job would mix its answers with the job's.
  EXPECT_EQ(result, std::optional<std::optional<std::string>>("The laser is busy."));
  EXPECT_EQ(link.fake->LineCount(), written);
}

TEST(LaserMachine, WorkPositionUsesTheKeptOffset) {
  Link link;
  // GRBL includes the offset only in some reports, so the last one is kept. The next report lacks
  // it, and the work position is machine minus offset: 10 - 5 = 5 and 20 - 5 = 15. A report that
  // gives WPos is taken as it is.
  link.fake->SetStatusFields("MPos:0,0,0|WCO:5,5,0");
  ASSERT_TRUE(spinUntil([&] { return link.machine.status()->workOffset.has_value(); }));
  link.fake->SetStatusFields("MPos:10,20,0|FS:0,0");
  ASSERT_TRUE(spinUntil([&] { return link.machine.workPosition() == grbl::Position{5, 15, 0}; }));
  link.fake->SetStatusFields("WPos:1,2,3");
  EXPECT_TRUE(spinUntil([&] { return link.machine.workPosition() == grbl::Position{1, 2, 3}; }));
}

TEST(LaserMachine, StatusGoesStaleAfterThreeSeconds) {
  LaserMachine idle;
  EXPECT_FALSE(idle.isStatusStale(QDateTime::currentDateTime()));
  Link link;
  // The time to judge by is passed in, so nothing waits three seconds. No event runs between these
  // checks, so no newer report can move the last time.
  const QDateTime last = *link.machine.lastStatusAt();
  EXPECT_FALSE(link.machine.isStatusStale(last.addMSecs(2900)));
  EXPECT_TRUE(link.machine.isStatusStale(last.addMSecs(3100)));
  link.machine.disconnect();
  // Without a link there is no status to be stale, just as for the machine that never connected.
  EXPECT_FALSE(link.machine.isStatusStale(last.addMSecs(3100)));
}

TEST(LaserMachine, TheConsoleKeeps500Lines) {
  Link link;
  const std::uint64_t base = link.machine.console().back().seq;
  // Each command adds two entries, itself and its "ok", so 300 make 600. The newest 500 are kept,
  // and the oldest of those is base + 101: the numbers go on counting when old lines are dropped.
  for (int i = 0; i < 300; ++i) link.machine.send("G4P0");
  ASSERT_TRUE(spinUntil([&] { return link.machine.console().back().text == "ok" &&
                                     link.machine.console().back().seq == base + 600; }));
  EXPECT_EQ(link.machine.console().size(), 500u);
  EXPECT_EQ(link.machine.console().front().seq, base + 101);
}

TEST(LaserMachine, ASettingLineTravelsAlone) {
  Link link;
  std::vector<std::string> lines = jobLines(40);
  // GRBL stores a setting in EEPROM and can lose serial bytes while it writes. The sender
  // therefore empties the line before a setting and holds back the next line until its "ok".
  lines[20] = "$131=300.000";
  link.machine.startJob("Job", lines);
  ASSERT_TRUE(spinUntil([&] { return link.jobState() == JobState::completed(); }));
  const auto events = link.fake->Events();
  const auto setting = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.text == "$131=300.000"; });
  ASSERT_NE(setting, events.end());
  EXPECT_EQ(setting->olderPending, 0u) << "nothing in flight when it goes";
  // Searched from behind the setting, passing over realtime bytes, since polling goes on
  // meanwhile.
  const auto next = std::find_if(setting + 1, events.end(), [](const auto& e) { return e.kind == testkit::Event::Kind::Line; });
  ASSERT_NE(next, events.end());
  EXPECT_EQ(next->olderPending, 0u) << "nothing follows before its answer";
}

// ---- the transport ----

struct Recorded {
  // closed() looks at the last event alone. Any event that came after the closing would make it
  // false again, so a second check also proves that silence followed.
  std::vector<TransportEvent> events;
  bool closed() const { return !events.empty() && std::holds_alternative<TransportClosed>(events.back()); }
};

// Binds to port 0, which lets the system choose a free port, reads the number back and closes the
// socket. Nothing listens there afterwards, so a connection is refused.
int closedPort() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(listener);
  return ntohs(address.sin_port);
}

TEST(TcpTransport, ARefusedPortGivesOneClosedWithTheRefusedSentence) {
  TcpTransport transport("127.0.0.1", closedPort());
  Recorded seen;
  transport.start([&](const TransportEvent& event) { seen.events.push_back(event); });
  ASSERT_TRUE(spinUntil([&] { return seen.closed(); }));
  // Gives a second closing event the chance to show up before the list is compared.
  QCoreApplication::processEvents();
  EXPECT_EQ(seen.events, (std::vector<TransportEvent>{TransportClosed{
                             "The laser refused the connection. Check the port, and that ser2net or the bridge "
                             "is running."}}));
}

TEST(TcpTransport, SetsNoDelayAndKeepAlive) {
  auto fake = FakeGrbl::OnTcp(quietBoard());
  TcpTransport transport("localhost", fake->TcpPort());  // ::1 may refuse first
  Recorded seen;
  transport.start([&](const TransportEvent& event) { seen.events.push_back(event); });
  ASSERT_TRUE(spinUntil([&] { return !seen.events.empty(); }));
  ASSERT_EQ(seen.events.front(), TransportEvent(TransportConnected{}));
  // The descriptor is read after the connected event, and the options are taken from that very
  // socket.
  const int socket = transport.descriptor();
  const auto option = [&](int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(socket, level, name, &value, &length), 0);
    return value;
  };
  EXPECT_NE(option(IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_NE(option(SOL_SOCKET, SO_KEEPALIVE), 0);
  // After 5 s of silence come probes every 2 s, and three without an answer end the connection: a
  // peer that vanished is noticed after about 5 + 3 × 2 = 11 s, without any write.
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 5);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 2);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);

  // Closing by the application: no reason, and nothing after it.
  transport.send("?");
  // Sending after the close must be harmless. The closing event itself comes later, through the
  // event loop, and carries no reason because this side asked for it.
  transport.close();
  transport.send("?");
  ASSERT_TRUE(spinUntil([&] { return seen.closed(); }));
  EXPECT_EQ(seen.events.back(), TransportEvent(TransportClosed{}));
  EXPECT_EQ(transport.descriptor(), -1);
  QCoreApplication::processEvents();
  EXPECT_TRUE(seen.closed());
}

TEST(TcpTransport, AnUnknownHostCantBeFound) {
  // The .invalid domain is reserved and doesn't resolve, so the lookup fails on any network.
  TcpTransport transport("no-such-host.invalid", 23);
  Recorded seen;
  transport.start([&](const TransportEvent& event) { seen.events.push_back(event); });
  ASSERT_TRUE(spinUntil([&] { return seen.closed(); }));
  EXPECT_EQ(seen.events, (std::vector<TransportEvent>{TransportClosed{"Can't find that address."}}));
}

TEST(TcpTransport, DescribesFailuresInTheUsersWords) {
  using Kind = SocketFailure::Kind;
  const std::string refused =
      "The laser refused the connection. Check the port, and that ser2net or the bridge is running.";
  const std::string unreachable =
      "Can't reach the laser. Check the address, and that this computer is on the same network.";
  const std::string lost = "The connection to the laser was lost.";
  struct Case {
    SocketFailure failure;
    std::string sentence;
  };
  // A failure is recognised by its error number or, where that is 0, by the system's text in any
  // letter case. Refused has two numbers, 111 on Linux and 61 on macOS. What isn't recognised is
  // shown in the system's words, and if there are none, in the general message.
  const Case cases[] = {
      {{Kind::timeLimit, 0, "", ""}, unreachable},
      {{Kind::other, 0, "Something odd", ""}, "Something odd"},
      {{Kind::socket, 111, "Connection failed", "Connection refused"}, refused},
      {{Kind::socket, 61, "Connection failed", ""}, refused},
      {{Kind::socket, 0, "Connection failed", "Connection REFUSED by peer"}, refused},
      {{Kind::socket, 0, "Failed host lookup", "Name or service not known"}, "Can't find that address."},
      {{Kind::socket, 0, "Connection failed", "nodename nor servname provided"}, "Can't find that address."},
      {{Kind::socket, 110, "Connection failed", "Connection timed out"}, unreachable},
      {{Kind::socket, 113, "Connection failed", "No route to host"}, unreachable},
      {{Kind::socket, 101, "Connection failed", "Network is unreachable"}, unreachable},
      {{Kind::socket, 0, "Connection failed", "Host is unreachable"}, unreachable},
      {{Kind::socket, 104, "Reading failed", "Connection reset by peer"}, lost},
      {{Kind::socket, 32, "Writing failed", "Broken pipe"}, lost},
      {{Kind::socket, 0, "Writing failed", "broken pipe"}, lost},
      {{Kind::socket, 5, "Reading failed", "Input/output error"}, "Input/output error"},
      {{Kind::socket, 0, "Reading failed", ""}, "Reading failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TcpTransport::describe(c.failure), c.sentence) << c.failure.code << " " << c.failure.osMessage;
  }
}

}  // namespace

namespace {

TEST(LaserMachineValues, TextForms) {
  EXPECT_EQ(LaserConnection{}.text(), "disconnected");
  EXPECT_EQ(LaserConnection::failed("Can't find that address.").text(), "failed(Can't find that address.)");
  EXPECT_FALSE(LaserConnection::failed("x").isConnected());
  EXPECT_EQ(JobState::running().text(), "running");
  EXPECT_EQ(JobState::pausedOnError(2, 22).text(), "pausedOnError(line 2, error 22)");
  EXPECT_EQ(JobState::alarmed(1).text(), "alarmed(1)");
  EXPECT_EQ(JobState::interrupted(3, "Disconnected").text(), "interrupted(line 3, Disconnected)");
  // A job held by an error is still active, so it goes on blocking other commands until it is
  // stopped, but it isn't plainly running. A stopped job is neither.
  EXPECT_TRUE(JobState::pausedOnError(2, 22).isActive());
  EXPECT_FALSE(JobState::pausedOnError(2, 22).isPlainRunning());
  EXPECT_FALSE(JobState::stopped().isActive());
}

}  // namespace
