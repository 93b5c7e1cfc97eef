/*
 * Tests the time estimate of JobPace on a clock moved by hand, and BridgeController against a
 * FakeBridge in real time. The controller tests start polling or an action, spin the event loop
 * until a callback or a request count shows progress, then check the busy state, the sentence
 * handed back and the fake's request log. Several rest on the polling gap of half a second, so
 * their waits are chosen to lie clearly below or above it.
 */
#include "app/laser/bridge/bridge_controller.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "app/laser/bridge/camera_feed.hpp"
#include "fixtures.hpp"
#include "testkit/fake_bridge.hpp"

using namespace std::chrono_literals;
using app_testing::spinUntil;
using testkit::FakeBridge;

namespace {

// Lets the event loop run for a while, to see that nothing more happens.
void spinFor(std::chrono::milliseconds span) { spinUntil([] { return false; }, span); }

// The defaults describe one running job of 10,000 lines. A different startedSecond moves
// startedAt, which is how JobPace tells a new job from the same one under the same name.
BridgeJob job(std::int64_t done, BridgeJobState state = BridgeJobState::running, int startedSecond = 0) {
  BridgeJob value;
  value.name = "Sign";
  value.total = 10000;
  value.done = done;
  value.state = state;
  value.startedAt = BridgeTime(std::chrono::seconds(1700000000 + startedSecond));
  return value;
}

// The function returned by clock() holds a pointer to this object, so a JobPace sees each change
// of now, and the FakeClock must outlive it.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  JobPace::Clock clock() {
    return [this] { return now; };
  }
};

// An action must call finished exactly once it has its answer, since that is what ends the busy
// state. The error is empty after a success.
BridgeController::Action delayedStop() {
  return [](BridgeClient& client, auto finished) {
    client.stop([finished](BridgeResult<BridgeDone> result) { finished(result.error); });
  };
}

}  // namespace

TEST(JobPaceTest, EstimatesFromTheLastMinute) {
  FakeClock time;
  JobPace pace(time.clock());
  pace.record(job(1000));
  time.now += 10s;
  pace.record(job(1500));
  ASSERT_TRUE(pace.remaining(job(1500)));
  // 500 lines in 10 s is 50 a second, and 10,000 - 1,500 = 8,500 lines are left: 8,500 / 50 = 170
  // s.
  EXPECT_DOUBLE_EQ(*pace.remaining(job(1500)), 170.0);  // 8,500 lines at 50 a second

  // 500 lines were sent here as well, but 4.9 s is too short a span to trust, so there is no
  // estimate yet.
  JobPace shortSpan(time.clock());
  shortSpan.record(job(1000));
  time.now += 4900ms;
  shortSpan.record(job(1500));
  EXPECT_EQ(shortSpan.remaining(job(1500)), std::nullopt);

  JobPace stalled(time.clock());
  stalled.record(job(1000));
  time.now += 10s;
  stalled.record(job(1000));
  // No progress means a rate of 0, which would divide by zero; the answer is no estimate.
  EXPECT_EQ(stalled.remaining(job(1000)), std::nullopt);
}

TEST(JobPaceTest, ResumesAndNewJobsRestartSampling) {
  FakeClock time;
  JobPace pace(time.clock());
  pace.record(job(1000));
  time.now += 10s;
  pace.record(job(1500));
  // A pause empties the samples. Otherwise the standing time would count as slow burning and
  // stretch the estimate.
  pace.record(job(1500, BridgeJobState::paused));
  EXPECT_EQ(pace.sampleCount(), 0u);
  time.now += 1s;
  pace.record(job(1500));
  time.now += 4s;
  pace.record(job(1700));
  // Had the samples from before the pause been kept, the span would be 15 s and an estimate would
  // appear.
  EXPECT_EQ(pace.remaining(job(1700)), std::nullopt);  // 4 s since the resume

  time.now += 10s;
  // The new job's 100 lines lie below the old job's 1,700, so a rate across both would be
  // negative. The new start time clears the samples and leaves just this one.
  pace.record(job(100, BridgeJobState::running, 60));  // another "startedAt"
  EXPECT_EQ(pace.sampleCount(), 1u);
  EXPECT_EQ(pace.remaining(job(100)), std::nullopt);  // the old job's start no longer holds
}

TEST(JobPaceTest, PruningKeepsTwoSamples) {
  FakeClock time;
  JobPace pace(time.clock());
  pace.record(job(0));
  time.now += 100s;
  pace.record(job(100));
  EXPECT_EQ(pace.sampleCount(), 2u);  // both kept, however old
  time.now += 100s;
  // The samples lie at 0, 100 and 200 s. The one at 0 is dropped now, but the one at 100 stays
  // although it is over a minute old, because a rate needs two points.
  pace.record(job(200));
  EXPECT_EQ(pace.sampleCount(), 2u);
  ASSERT_TRUE(pace.remaining(job(200)));
  EXPECT_DOUBLE_EQ(*pace.remaining(job(200)), 9800.0);  // 1 line a second over the last 100 s
}

// The fake comes first because the controller takes its port while being built.
class BridgeControllerTest : public ::testing::Test {
 protected:
  FakeBridge fake;
  BridgeController controller{"127.0.0.1", false, fake.Port()};
};

TEST_F(BridgeControllerTest, ConnectsAndNamesTheBridge) {
  EXPECT_EQ(controller.bridgeName(), "127.0.0.1");
  fake.SetName("Shop laser");
  // The outer optional tells whether the callback ran, the inner one whether it brought an error.
  // The tests below use the same form.
  std::optional<std::optional<BridgeError>> outcome;
  controller.connectToBridge([&](std::optional<BridgeError> error) { outcome = error; });
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, std::nullopt);
  EXPECT_EQ(controller.bridgeName(), "Shop laser");
  EXPECT_TRUE(controller.online());
}

TEST_F(BridgeControllerTest, PollsHalfASecondApartNeverTwoAtOnce) {
  controller.startPolling();
  ASSERT_TRUE(spinUntil([&] { return fake.Requests("/api/status").size() >= 4; }));
  controller.stopPolling();
  auto log = fake.Requests("/api/status");
  // The gap is measured from one answer to the next request, not between two requests, so a slow
  // bridge is not asked faster than it can answer.
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_GE(log[i].arrived - log[i - 1].answered, 500ms) << i;
  EXPECT_EQ(fake.MostInFlight(), 1);
}

TEST_F(BridgeControllerTest, PollingIsCountedPerScreen) {
  controller.startPolling();
  controller.startPolling();
  controller.stopPolling();
  ASSERT_TRUE(spinUntil([&] { return fake.Requests("/api/status").size() >= 2; }));  // still polling
  controller.stopPolling();
  // If the count fell to -1 here, the next start would only bring it back to 0 and polling would
  // stay off.
  controller.stopPolling();  // stays at 0
  std::size_t seen = fake.Requests("/api/status").size();
  spinFor(1200ms);
  EXPECT_LE(fake.Requests("/api/status").size(), seen + 1);  // at most the read in flight
  seen = fake.Requests("/api/status").size();
  controller.startPolling();  // one start after the extra stop polls again at once
  // The limit of 400 ms is shorter than the polling gap, so only a read made at once can pass.
  ASSERT_TRUE(spinUntil([&] { return fake.Requests("/api/status").size() > seen; }, 400ms));
  controller.stopPolling();
}

TEST_F(BridgeControllerTest, ARefusedJobClearsBusyAndSendingAndReturnsTheSentence) {
  fake.Once("POST", "/api/job", {409, R"({"error":"the laser is busy: a job is running"})"});
  std::vector<std::optional<std::string>> sending;
  // Keeps the job name shown at each notification. The first must already be "Sign", so the screen
  // can say what is being sent before the bridge answers.
  QObject::connect(&controller, &BridgeController::changed, [&] { sending.push_back(controller.sendingJob()); });
  std::optional<std::optional<std::string>> outcome;
  controller.run("Sign", {"G0 X1"}, [&](std::optional<std::string> sentence) { outcome = sentence; });
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, "the laser is busy: a job is running");
  EXPECT_FALSE(controller.busy());
  EXPECT_EQ(controller.sendingJob(), std::nullopt);
  ASSERT_FALSE(sending.empty());
  EXPECT_EQ(sending.front(), "Sign");
  auto log = fake.Requests();
  ASSERT_GE(log.size(), 2u);
  // A failed action is followed by a status read before its callback runs, so the caller finds
  // fresh state behind the sentence.
  EXPECT_EQ(log.back().path, "/api/status");  // the state shown is the one read after the failure
  EXPECT_TRUE(controller.status());
}

TEST_F(BridgeControllerTest, ARejectedLineReturnsTheLasersReply) {
  fake.Once("POST", "/api/command", {200, R"({"replies":["error:20"]})"});
  std::optional<std::optional<std::string>> outcome;
  controller.command("G1 X5", [&](std::optional<std::string> sentence) { outcome = sentence; });
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, "The laser rejected it: error:20");
}

TEST_F(BridgeControllerTest, OverlappingActionsStayBusyUntilBothEnd) {
  // The command ends after 100 ms and the stop after 900 ms, although the stop was started first.
  // A plain busy flag would be cleared by the command and fail the check between the two.
  fake.Once("POST", "/api/command", {200, R"({"replies":["ok"]})", "application/json", {}, 100ms});
  fake.Once("POST", "/api/stop", {200, fake.Snapshot(), "application/json", {}, 900ms});
  int finished = 0;
  controller.perform(delayedStop(), [&](auto) { ++finished; });
  controller.command("G0 X1", [&](auto) { ++finished; });
  ASSERT_TRUE(spinUntil([&] { return finished == 1; }));
  EXPECT_TRUE(controller.busy());
  ASSERT_TRUE(spinUntil([&] { return finished == 2; }));
  EXPECT_FALSE(controller.busy());
}

TEST_F(BridgeControllerTest, NothingNotifiesAfterDispose) {
  fake.Script("POST", "/api/stop", {200, fake.Snapshot(), "application/json", {}, 3s});
  controller.startPolling();
  std::optional<std::optional<std::string>> outcome;
  controller.perform(delayedStop(), [&](std::optional<std::string> sentence) { outcome = sentence; });
  ASSERT_TRUE(spinUntil([&] { return fake.Requests("/api/status").size() >= 1; }));
  // The spy is set up just before dispose with no event loop in between, so it counts only
  // notifications that come after it.
  QSignalSpy spy(&controller, &BridgeController::changed);
  controller.dispose();
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
  EXPECT_TRUE(outcome->has_value());  // the action's failure still reaches its caller
  EXPECT_FALSE(controller.busy());
  // Longer than the polling gap, so a poll that survived dispose would show itself.
  spinFor(700ms);
  EXPECT_EQ(spy.count(), 0);
}

// A bridge that answers the status check and then holds the upload past the
// client's limit: the words say the job may still start, and no second
// upload follows the first.
TEST_F(BridgeControllerTest, AnUploadThatTimesOutSaysItMayStillStartAndIsNotSentAgain) {
  controller.client().limits.job = 400ms;
  fake.Script("POST", "/api/job", {201, "{}", "application/json", {}, 2s});
  std::optional<std::optional<std::string>> outcome;
  controller.refresh([&] {
    // A failed ASSERT only leaves this lambda. The upload then never starts, and the wait below
    // fails the test.
    ASSERT_TRUE(controller.online());
    controller.run("Sign", {"G0 X1", "G1 X2 S100"}, [&](std::optional<std::string> sentence) { outcome = sentence; });
  });
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, std::string(bridge_sentence::uploadTimedOut));
  EXPECT_FALSE(controller.busy());
  EXPECT_EQ(controller.sendingJob(), std::nullopt);
  // The fake holds its answer for 2 s, so a late answer or a second upload would have shown up by
  // the end of this wait.
  spinFor(2500ms);  // past the held upload's own answer
  EXPECT_EQ(fake.Requests("/api/job").size(), 1u);
}
