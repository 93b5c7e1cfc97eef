// Interactive commands and job control against a fake GRBL.
#include <gtest/gtest.h>

#include "bridge/tests/link_rig.hpp"

namespace {

using linkrig::JobLinesSeen;
using linkrig::Rig;
using linkrig::WaitFor;
using bridge::JobState;
using namespace std::chrono_literals;

// Counts whole-line, exact matches among the lines the fake received, so callers pass a line as it
// looks after cleaning: "G0X1", not "g0 x1".
std::size_t seen(const testkit::FakeGrbl& fake, const std::string& line) {
  const auto lines = fake.Lines();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(Command, DollarDollarListsEverySetting) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  const bridge::CommandReply reply = rig.machine.Command("$$");
  ASSERT_EQ(reply.error, "");
  const auto settings = testkit::DefaultSettings();
  // One line per setting plus the closing "ok", which puts the last setting at index size() - 1.
  ASSERT_EQ(reply.replies.size(), settings.size() + 1);
  EXPECT_EQ(reply.replies.front(), "$0=10");
  EXPECT_EQ(reply.replies[settings.size() - 1], "$132=50.000");
  EXPECT_EQ(reply.replies.back(), "ok");
}

TEST(Command, LinesAreCleanedBeforeTheyAreSent) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  // Cleaning drops the note after the semicolon, takes out the spaces and turns letters into
  // capitals, so this goes out as "G0X1".
  EXPECT_EQ(rig.machine.Command("g0 x1 ; to the side").replies, (std::vector<std::string>{"ok"}));
  EXPECT_EQ(seen(*rig.fake, "G0X1"), 1u);
  EXPECT_EQ(rig.machine.Command("$h").replies, (std::vector<std::string>{"ok"}));
  EXPECT_EQ(seen(*rig.fake, "$H"), 1u);
}

TEST(Command, AnErrorAnswerIsAReplyInWords) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  struct Case {
    const char* line;
    int code;
    const char* answer;
  };
  // The last row has a code without words of its own, so the answer repeats the number instead.
  const Case cases[] = {
      {"G5", 20, "error:20 (unsupported G-code command)"},
      {"$20=1", 10, "error:10 (soft limits need homing enabled)"},
      {"$J=X1", 16, "error:16 (invalid jog command)"},
      {"G0X1P2", 36, "error:36 (unused value words in the line)"},
      {"G0X2", 99, "error:99 (code 99)"},
  };
  for (const Case& c : cases) {
    rig.fake->When(c.line, testkit::Action::Reject, c.code);
    const bridge::CommandReply reply = rig.machine.Command(c.line);
    // `error` stays empty because the laser did answer; it is filled when a line is refused or
    // gets no answer.
    EXPECT_EQ(reply.error, "") << c.line;
    EXPECT_EQ(reply.replies, (std::vector<std::string>{c.answer})) << c.line;
  }
}

TEST(Command, RefusedLines) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  struct Case {
    const char* name;
    std::string line;
    const char* error;
  };
  // In the last row "G1X" and 77 digits make 80 characters, one over the limit. The line accepted
  // after the loop has 76 digits, exactly 79, so both sides of the limit are pinned.
  const Case cases[] = {
      {"nothing left after cleaning", "  ; just a note", "empty command"},
      {"an embedded line feed would be a second line", "G0X1\nG0X2",
       "a command can't hold control characters"},
      {"a soft reset byte", std::string("G0X1") + '\x18', "a command can't hold control characters"},
      {"longer than GRBL's buffer", "G1X" + std::string(77, '1'),
       "that command is longer than GRBL accepts (79 characters)"},
  };
  for (const Case& c : cases) EXPECT_EQ(rig.machine.Command(c.line).error, c.error) << c.name;
  // GRBL acts on this byte as soon as it arrives, even in the middle of a line, so a refused line
  // must not let it through.
  EXPECT_EQ(rig.fake->RealtimeCount('\x18'), 0u);
  EXPECT_EQ(rig.machine.Command("G1X" + std::string(76, '1')).error, "");
}

TEST(Command, WithoutALaserNothingHappens) {
  bridge::Machine machine(nullptr, linkrig::FastLink());
  EXPECT_EQ(machine.Command("$I").error, "no laser is connected to the bridge");
  EXPECT_EQ(machine.Resume(), "nothing is paused");
  machine.Pause();
  machine.Stop();
  EXPECT_EQ(machine.Disconnect(), "");
  EXPECT_FALSE(machine.Snapshot().job.has_value());
}

TEST(Command, AnUnansweredCommandKeepsTheLinkBusyUntilABannerOrAStop) {
  bridge::LinkTiming timing = linkrig::FastLink();
  // Kept short because the test sits through this wait twice.
  timing.commandWait = 100ms;
  Rig rig(linkrig::Laser(), timing);
  ASSERT_TRUE(rig.Ready());
  rig.fake->When("G4P1", testkit::Action::Silence);

  EXPECT_EQ(rig.machine.Command("G4P1").error, "the laser didn't answer");
  // GRBL's "ok" doesn't say which line it answers. With one answer outstanding, the answer to a
  // later line couldn't be told from it, so commands and jobs are both refused.
  const std::string busy = "the laser is busy: the laser hasn't answered a command yet";
  EXPECT_EQ(rig.machine.Command("$I").error, busy);
  EXPECT_EQ(rig.machine.StartJob("Job", {"G0X0"}).error, busy);

  rig.fake->Reset();  // the banner empties the lines in flight
  // Until the banner has been read, Command still answers busy, so the test asks again until one
  // gets through.
  ASSERT_TRUE(WaitFor([&] { return rig.machine.Command("$I").error.empty(); }));

  EXPECT_EQ(rig.machine.Command("G4P1").error, "the laser didn't answer");
  rig.machine.Stop();
  ASSERT_TRUE(rig.Rebooted());
  EXPECT_TRUE(WaitFor([&] { return rig.machine.Command("$I").error.empty(); }));
}

TEST(Control, PauseAndResumeAJob) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  rig.machine.Pause();  // no job: nothing is written
  // Holding back the answers keeps the job from completing before it can be paused.
  rig.fake->SetAnswering(false);
  ASSERT_EQ(rig.machine.StartJob("Job", {"G0X1", "G0X2", "G0X3"}).error, "");
  rig.machine.Pause();
  // The new state is there as soon as Pause returns; the '!', GRBL's feed hold, is polled for at
  // the fake.
  EXPECT_EQ(rig.JobNow().state, JobState::Paused);
  ASSERT_TRUE(WaitFor([&] { return rig.fake->RealtimeCount('!') == 1; }));
  // A paused job still owns the link, so commands and Disconnect are refused just as while it
  // runs.
  EXPECT_EQ(rig.machine.Command("$I").error, "the laser is busy: a job is running");
  EXPECT_EQ(rig.machine.Disconnect(), "a job or another program is using it now");

  EXPECT_EQ(rig.machine.Resume(), "");
  EXPECT_EQ(rig.JobNow().state, JobState::Running);
  ASSERT_TRUE(WaitFor([&] { return rig.fake->RealtimeCount('~') == 1; }));
  EXPECT_EQ(rig.machine.Resume(), "nothing is paused");

  // Paused after its last line was written, it completes when that is answered.
  rig.machine.Pause();
  rig.fake->SetAnswering(true);
  ASSERT_TRUE(rig.JobIs(JobState::Completed));
  rig.machine.Pause();  // a finished job: nothing is written
  // This round trip comes before the count so that a '!' wrongly written by the last Pause would
  // have arrived by then. The two expected come from the two pauses made during the job.
  ASSERT_EQ(rig.machine.Command("$I").error, "");
  EXPECT_EQ(rig.fake->RealtimeCount('!'), 2u);
}

TEST(Control, PausedLinesKeepStreaming) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  rig.fake->SetAnswering(false);
  std::vector<std::string> lines;
  // With their line feeds these lines take 10 * 5 + 40 * 6 = 290 bytes, more than GRBL's 128-byte
  // receive buffer, so the job can't all be sent before the pause.
  for (int i = 0; i < 50; ++i) lines.push_back("G1X" + std::to_string(i));
  ASSERT_EQ(rig.machine.StartJob("Job", lines).error, "");
  rig.machine.Pause();
  rig.fake->SetAnswering(true);
  ASSERT_TRUE(rig.JobIs(JobState::Completed));
  EXPECT_EQ(JobLinesSeen(*rig.fake), lines);
}

TEST(Control, DisconnectLetsGoAndTheLinkComesBack) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  const std::string attached = "laser on " + rig.fake->PortName() + " at 115200 baud: Grbl 1.1h ['$' for help]";
  EXPECT_EQ(rig.machine.Disconnect(), "");
  EXPECT_TRUE(rig.Logged("letting go of the laser on " + rig.fake->PortName() + " for new settings"));
  ASSERT_TRUE(WaitFor([&] {
    const auto log = rig.Log();
    // The same line is logged at each attach: once when the rig came up, once after Disconnect.
    return std::count(log.begin(), log.end(), attached) == 2;
  }));
  EXPECT_TRUE(WaitFor([&] { return rig.machine.Snapshot().connected; }));
}

TEST(Control, DisconnectWhileACommandWaits) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  rig.fake->When("G4P9", testkit::Action::Silence);
  bridge::CommandReply reply;
  // Command blocks its caller until an answer or a failure, so it needs a thread of its own.
  // Disconnect is called once the fake has the line, which places it inside that wait.
  std::thread asking([&] { reply = rig.machine.Command("G4P9"); });
  ASSERT_TRUE(WaitFor([&] { return seen(*rig.fake, "G4P9") == 1; }));
  EXPECT_EQ(rig.machine.Disconnect(), "");
  // `reply` belongs to the other thread until this join; reading it earlier would be a data race.
  asking.join();
  EXPECT_EQ(reply.error, "the laser didn't answer");
  EXPECT_TRUE(rig.Logged("laser on " + rig.fake->PortName() + " lost: read " + rig.fake->PortName() +
                         ": port closed"));
}

}  // namespace
