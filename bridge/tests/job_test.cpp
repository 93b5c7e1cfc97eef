// Job streaming against a fake GRBL on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bridge/tests/link_rig.hpp"

namespace {

using linkrig::JobLinesSeen;
using linkrig::Rig;
using linkrig::WaitFor;
using bridge::JobState;
using namespace std::chrono_literals;

// Lines "G1X<i>Y<i>" for i from 1, of varied length.
std::vector<std::string> moves(int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) {
    lines.push_back("G1X" + std::to_string(i) + "Y" + std::to_string(i) + (i % 3 == 0 ? "S" + std::to_string(i % 1000) : ""));
  }
  return lines;
}

TEST(Job, TenThousandLinesNeverOverfillTheReceiveBuffer) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  const std::vector<std::string> lines = moves(10000);
  const bridge::StartedJob started = rig.machine.StartJob("ten thousand", lines);
  ASSERT_EQ(started.error, "");
  EXPECT_EQ(started.job->total, 10000);
  EXPECT_EQ(started.job->state, JobState::Running);
  ASSERT_TRUE(rig.JobIs(JobState::Completed));

  const bridge::Job job = rig.JobNow();
  EXPECT_EQ(job.sent, 10000);
  EXPECT_EQ(job.done, 10000);
  EXPECT_EQ(job.message, "");
  EXPECT_TRUE(job.endedAt.has_value());
  EXPECT_EQ(rig.machine.Snapshot().controller, bridge::Controller::None);
  // Comparing the whole list catches a lost, repeated or reordered line, which the counts above
  // would not all reveal.
  EXPECT_EQ(JobLinesSeen(*rig.fake), lines);
  EXPECT_TRUE(rig.fake->Failures().empty());
  // The fake records the highest fill it saw, so a single overrun anywhere in the ten thousand
  // lines fails here.
  EXPECT_LE(rig.fake->MaxPending(), 127u);
  // Character counting keeps the buffer nearly full rather than sending line by line.
  EXPECT_GT(rig.fake->MaxPending(), 100u);
  EXPECT_TRUE(rig.Logged("job \"ten thousand\" started: 10000 lines"));
  EXPECT_TRUE(rig.Logged("job \"ten thousand\" completed"));
}

TEST(Job, ThreeFortyByteLinesFillTheBudget) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  // With no answers coming back, no sent bytes are freed, so the count stays at what the first
  // fill could hold.
  rig.fake->SetAnswering(false);
  const std::vector<std::string> lines(5, "G1X" + std::string(36, '1'));  // 40 bytes with the line feed
  const bridge::StartedJob started = rig.machine.StartJob("Job", lines);
  ASSERT_EQ(started.error, "");
  // Three lines take 120 bytes and a fourth would make 160, past the limit of 127. The count is
  // read without waiting, so the first fill has to be counted by the time StartJob returns.
  EXPECT_EQ(started.job->sent, 3);
  ASSERT_TRUE(WaitFor([&] { return JobLinesSeen(*rig.fake).size() == 3; }));
  rig.fake->SetAnswering(true);
  ASSERT_TRUE(rig.JobIs(JobState::Completed));
  EXPECT_EQ(JobLinesSeen(*rig.fake), lines);
}

TEST(Job, LinesThatWriteTheEEPROMTravelAlone) {
  testkit::FakeGrblOptions options = linkrig::Laser();
  options.lineTime = 3ms;
  Rig rig(options);
  ASSERT_TRUE(rig.Ready());
  const std::vector<std::string> lines = {"G0X1", "G0X2", "G0X3", "$130=410", "G0X4", "G0X5", "G10L20P1X0", "G0X6"};
  ASSERT_EQ(rig.machine.StartJob("Job", lines).error, "");
  ASSERT_TRUE(rig.JobIs(JobState::Completed));

  // Maps each line to how many earlier lines were still unanswered when it arrived. The job's
  // texts must be distinct, because a repeat would overwrite the earlier count.
  std::map<std::string, std::size_t> older;
  for (const testkit::Event& event : rig.fake->Events()) {
    if (event.kind == testkit::Event::Kind::Line) older[event.text] = event.olderPending;
  }
  EXPECT_GT(older["G0X3"], 0u);  // ordinary lines share the buffer
  EXPECT_EQ(older["$130=410"], 0u);
  // The rule works in both directions: a line that writes the EEPROM waits for those before it,
  // and the line after it waits for its answer. G0X4 therefore arrives with nothing pending, just
  // as $130=410 did.
  EXPECT_EQ(older["G0X4"], 0u);
  EXPECT_EQ(older["G10L20P1X0"], 0u);
  EXPECT_EQ(older["G0X6"], 0u);
}

TEST(Job, ARejectedLineHoldsTheHead) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  rig.fake->When("G1X50Y50", testkit::Action::Reject, 20);
  ASSERT_EQ(rig.machine.StartJob("Job", moves(200)).error, "");
  ASSERT_TRUE(rig.JobIs(JobState::PausedOnError));
  // The hold byte reaches the fake separately from the job's state change, so it has to be waited
  // for.
  ASSERT_TRUE(WaitFor([&] { return rig.fake->RealtimeCount('!') == 1; }));

  bridge::Job job = rig.JobNow();
  EXPECT_EQ(job.message,
            "line 50 rejected: unsupported G-code command. The head is held — stop the job.");
  EXPECT_LT(job.sent, 200);
  // Nothing more goes out after the rejection, so the sent count matches what the fake received.
  EXPECT_EQ(static_cast<std::size_t>(job.sent), JobLinesSeen(*rig.fake).size());
  // A job paused on an error still owns the machine. That is why Resume and Command are both
  // refused below, and only Stop gives the link back.
  EXPECT_EQ(rig.machine.Snapshot().controller, bridge::Controller::Job);
  EXPECT_EQ(rig.machine.Resume(), "nothing is paused");
  EXPECT_EQ(rig.machine.Command("$I").error, "the laser is busy: a job is running");

  // The lines in flight behind it are answered too; the job still names
  // the refused line.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The refused line counts as done, giving 50 rather than 49, and later answers must not move the
  // count.
  EXPECT_EQ(rig.JobNow().done, 50);
  rig.machine.Stop();
  job = rig.JobNow();
  EXPECT_EQ(job.state, JobState::Stopped);
  EXPECT_EQ(job.message, "stop pressed at line 50");
  EXPECT_EQ(rig.machine.Snapshot().controller, bridge::Controller::None);
}

TEST(Job, AnErrorWhilePausedAlsoHolds) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  rig.fake->SetAnswering(false);
  rig.fake->When("G1X2Y2", testkit::Action::Reject, 2);
  ASSERT_EQ(rig.machine.StartJob("Job", moves(10)).error, "");
  rig.machine.Pause();
  EXPECT_EQ(rig.JobNow().state, JobState::Paused);
  rig.fake->SetAnswering(true);
  ASSERT_TRUE(rig.JobIs(JobState::PausedOnError));
  EXPECT_EQ(rig.JobNow().message,
            "line 2 rejected: number missing or badly formatted. The head is held — stop the job.");
}

struct AlarmCase {
  const char* name;
  int code;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// AlarmCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const AlarmCase& c, std::ostream* out) { *out << c.name; }

class Alarm : public ::testing::TestWithParam<AlarmCase> {};

TEST_P(Alarm, EndsTheJob) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  rig.fake->When("G1X31Y31", testkit::Action::Alarm, GetParam().code);
  ASSERT_EQ(rig.machine.StartJob("Job", moves(200)).error, "");
  ASSERT_TRUE(rig.JobIs(JobState::Alarmed));
  EXPECT_EQ(rig.JobNow().message, GetParam().message);
  EXPECT_EQ(rig.machine.Snapshot().controller, bridge::Controller::None);

  // The lines the controller dropped are never answered: the link says so
  // until a stop clears them.
  EXPECT_EQ(rig.machine.StartJob("Next", {"G0X0"}).error,
            "the laser is busy: the laser stopped on an alarm: press STOP to reset it, then Unlock");
  // Stop clears the link here but must not rewrite a finished job, so the state stays Alarmed
  // rather than becoming Stopped.
  rig.machine.Stop();
  EXPECT_EQ(rig.JobNow().state, JobState::Alarmed);
  ASSERT_TRUE(rig.Rebooted());
  ASSERT_TRUE(WaitFor([&] { return rig.machine.Command("$X").error.empty(); }));
}

// The row names become test name suffixes, as in Codes/Alarm.EndsTheJob/Known, so they must be
// unique and use only letters, digits and underscores. Code 11 covers the fallback that shows the
// bare number.
INSTANTIATE_TEST_SUITE_P(
    Codes, Alarm,
    ::testing::Values(AlarmCase{"Known", 9, "alarm: homing failed: limit switch not found"},
                      AlarmCase{"Unknown", 11, "alarm: code 11"}),
    [](const ::testing::TestParamInfo<AlarmCase>& row) { return std::string(row.param.name); });

TEST(Job, ABannerMidJobStopsIt) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  rig.fake->When("G1X31Y31", testkit::Action::Reset);
  ASSERT_EQ(rig.machine.StartJob("Job", moves(200)).error, "");
  ASSERT_TRUE(rig.JobIs(JobState::Stopped));
  EXPECT_EQ(rig.JobNow().message, "the laser reset");
  // The banner emptied the lines in flight, so the link is free again.
  const bridge::CommandReply reply = rig.machine.Command("$I");
  EXPECT_EQ(reply.error, "");
  EXPECT_EQ(reply.replies.back(), "ok");
}

TEST(Job, ALostPortInterruptsIt) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  bridge::Config settings = rig.Settings();
  settings.serialPort = Rig::gonePort;
  // The settings must change before the port hangs up, so that the port they name is already gone
  // when the link drops and the machine stays disconnected.
  rig.SetSettings(settings);
  rig.fake->When("G1X31Y31", testkit::Action::HangUp);
  ASSERT_EQ(rig.machine.StartJob("Job", moves(200)).error, "");
  ASSERT_TRUE(rig.JobIs(JobState::Interrupted));

  const bridge::Job job = rig.JobNow();
  EXPECT_LE(job.done, 30);
  EXPECT_EQ(job.message, "the laser's serial port went away at line " + std::to_string(job.done + 1));
  const bridge::Snapshot snapshot = rig.machine.Snapshot();
  EXPECT_FALSE(snapshot.connected);
  EXPECT_EQ(snapshot.controller, bridge::Controller::None);
  EXPECT_EQ(rig.machine.StartJob("Next", {"G0X0"}).error, "no laser is connected to the bridge");
}

TEST(Job, StopHoldsThenResets) {
  testkit::FakeGrblOptions options = linkrig::Laser();
  options.lineTime = 2ms;
  Rig rig(options);
  ASSERT_TRUE(rig.Ready());
  ASSERT_EQ(rig.machine.StartJob("Job", moves(2000)).error, "");
  // Waiting for some progress makes the stop land in the middle of the stream.
  ASSERT_TRUE(WaitFor([&] { return rig.JobNow().done >= 20; }));
  rig.machine.Stop();

  const bridge::Job job = rig.JobNow();
  EXPECT_EQ(job.state, JobState::Stopped);
  EXPECT_EQ(job.message, "stop pressed at line " + std::to_string(job.done));
  ASSERT_TRUE(WaitFor([&] { return rig.fake->RealtimeCount('\x18') == 1; }));

  const std::vector<testkit::Event> events = rig.fake->Events();
  // Builds a predicate for one realtime byte. The inner lambda copies the byte because it outlives
  // the outer call, and the kind is tested first so that text is indexed only for realtime events.
  const auto isByte = [](char byte) {
    return [byte](const testkit::Event& event) {
      return event.kind == testkit::Event::Kind::Realtime && event.text[0] == byte;
    };
  };
  const auto hold = std::find_if(events.begin(), events.end(), isByte('!'));
  const auto reset = std::find_if(events.begin(), events.end(), isByte('\x18'));
  ASSERT_NE(hold, events.end());
  // Both iterators point into the same vector, so the comparison gives arrival order. The earlier
  // wait for the reset byte ensures that reset is not the end iterator, which would make this
  // check pass without proof.
  EXPECT_LT(hold, reset);
  EXPECT_TRUE(std::none_of(reset, events.end(), [](const testkit::Event& event) {
    return event.kind == testkit::Event::Kind::Line;
  }));

  // Once the reset's banner is in, the link is free again.
  ASSERT_TRUE(rig.Rebooted());
  EXPECT_TRUE(WaitFor([&] { return rig.machine.Command("$I").error.empty(); }));
}

TEST(Job, RefusedWhenBusyOrWithoutLaser) {
  bridge::Machine lonely(nullptr);
  EXPECT_EQ(lonely.StartJob("Job", {"G0X0"}).error, "no laser is connected to the bridge");

  Rig rig;
  ASSERT_TRUE(rig.Ready());
  // Keeping the fake silent holds the first job in Running, so the second start is sure to find it
  // busy. Its later completion shows that the refused start did not disturb it.
  rig.fake->SetAnswering(false);
  ASSERT_EQ(rig.machine.StartJob("Job", moves(10)).error, "");
  EXPECT_EQ(rig.machine.StartJob("Second", moves(10)).error, "the laser is busy: a job is running");
  rig.fake->SetAnswering(true);
  ASSERT_TRUE(rig.JobIs(JobState::Completed));
}

}  // namespace
