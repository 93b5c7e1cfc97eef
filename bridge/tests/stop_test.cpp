// STOP against a fake GRBL: the head at rest before the reset, nothing lost
// after it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <thread>

#include "bridge/tests/bridge_rig.hpp"
#include "bridge/tests/link_rig.hpp"

namespace {

using bridge::JobState;
using linkrig::Rig;
using linkrig::WaitFor;
using testkit::Event;
using namespace std::chrono_literals;

// Compared in full, both from the machine and through the HTTP route, so a change of wording in
// the bridge has to be made here too.
constexpr const char* restarting = "the laser is busy: it is restarting after a stop, try again in a moment";

// A laser whose head needs `holdTime` to come to rest from a move: 100 mm/s
// at 40 mm/s² takes 2.5 s to slow down, so the stop may wait 3.5 s.
testkit::FakeGrblOptions SlowLaser(std::chrono::milliseconds holdTime, const char* laserMode = "1") {
  testkit::FakeGrblOptions options = linkrig::Laser();
  options.holdTime = holdTime;
  // Bound by reference, so the fake's settings change in place. Numbers 120 and 121 are the X and
  // Y accelerations, and 32 is laser mode.
  for (auto& [number, value] : options.settings) {
    if (number == 120 || number == 121) value = "40.000";
    if (number == 32) value = laserMode;
  }
  return options;
}

// Steps of 3 mm at 6000 mm/min, which is 100 mm/s: Moves(2) gives G1X3F6000S500 and G1X6F6000S500.
// At that speed the settings of SlowLaser need the full 2.5 s to slow down.
std::vector<std::string> Moves(int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back("G1X" + std::to_string(i * 3) + "F6000S500");
  return lines;
}

// What one pass over the controller's events found. Hold and reset stay empty until the controller
// has seen them.
struct StopSeen {
  std::optional<Event> hold, reset;
  bool positionLost = false;  // the controller raised ALARM:3
};

// The first feed hold and the soft reset after it, as the controller saw them.
StopSeen Seen(const testkit::FakeGrbl& fake) {
  // A reset counts only once a hold has been seen, so one from connecting isn't taken for the
  // stop's. Later holds and resets don't replace the first. An ALARM:3 is noted wherever it stands
  // in the events.
  StopSeen seen;
  for (const Event& event : fake.Events()) {
    if (event.kind == Event::Kind::Realtime && event.text == "!" && !seen.hold) seen.hold = event;
    if (event.kind == Event::Kind::Realtime && event.text == "\x18" && seen.hold && !seen.reset) seen.reset = event;
    if (event.kind == Event::Kind::Alarm && event.text == "3") seen.positionLost = true;
  }
  return seen;
}

// Returns false when the wait runs out. Tests assert on it before they read the reset's time,
// since the optional is empty until then.
bool ResetCame(const testkit::FakeGrbl& fake) {
  return fake.WaitUntil([&] { return Seen(fake).reset.has_value(); });
}

// Banners since the stop's feed hold.
std::size_t Banners(const testkit::FakeGrbl& fake) {
  // Without a hold the count is 0, as the lambda tests the optional before using its time. The
  // banner from connecting is older than the hold and doesn't count.
  const std::optional<Event> hold = Seen(fake).hold;
  const std::vector<Event> events = fake.Events();
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const Event& event) {
    return hold && event.kind == Event::Kind::Banner && event.at > hold->at;
  }));
}

// A move of 300 mm at 6000 mm/min: the laser slows from it for as long as
// its acceleration says.
constexpr const char* longMove = "G1X300F6000S0";

std::vector<std::string> WithLongMove(std::vector<std::string> first) {
  // The caller's lines come first, so a setting among them is ahead of the move. Then follow
  // millimetres, absolute positions, the move, a short dwell and a way back.
  for (const char* line : {"G21", "G90", longMove, "G4P0.1", "G0X0"}) first.emplace_back(line);
  return first;
}

TEST(Stop, ACommandRightAfterItIsRefusedUntilTheBannerThenAnswered) {
  testkit::FakeGrblOptions options = linkrig::Laser();
  options.bootTime = 300ms;  // bytes that come while it boots are lost
  Rig rig(options);
  ASSERT_TRUE(rig.Ready());
  // Three stops on one connection show that the state a stop leaves behind is cleared again by the
  // banner.
  for (int round = 0; round < 3; ++round) {
    rig.machine.Stop();
    EXPECT_TRUE(rig.machine.Snapshot().stopping) << round;
    int refused = 0;
    bridge::CommandReply reply;
    // Asks again until the answer is something other than the restart refusal. The last reply is
    // kept for the checks below, while the refusals on the way are counted.
    ASSERT_TRUE(WaitFor([&] {
      reply = rig.machine.Command("$G");
      if (reply.error == restarting) ++refused;
      return reply.error != restarting;
    })) << round;
    // At least one refusal proves that the command really met the 300 ms boot. Without it the
    // round would pass even if commands were sent into a booting controller.
    EXPECT_GE(refused, 1) << round;
    EXPECT_EQ(reply.error, "") << round;
    EXPECT_EQ(reply.replies, (std::vector<std::string>{"[GC:G0 G54 G17 G21 G90 G94 M5 M9 T0 F0 S0]", "ok"})) << round;
    EXPECT_FALSE(rig.machine.Snapshot().stopping) << round;
  }
}

TEST(Stop, WithoutABannerTheLinkIsFreeAgainAfterTheRestartWait) {
  bridge::LinkTiming timing = linkrig::FastLink();
  timing.restartWait = 300ms;
  testkit::FakeGrblOptions options = linkrig::Laser();
  // With the banner an hour away, only the 300 ms restart wait can free the link within this test.
  options.bootTime = 1h;  // a controller that never prints its banner again
  Rig rig(options, timing);
  ASSERT_TRUE(rig.Ready());
  rig.machine.Stop();
  ASSERT_TRUE(ResetCame(*rig.fake));
  EXPECT_EQ(rig.machine.Command("$G").error, restarting);
  // Checks only that the restart refusal ends. What the command then gets from a controller still
  // booting isn't part of this test.
  EXPECT_TRUE(WaitFor([&] { return rig.machine.Command("$G").error != restarting; }, 2s));
}

// A move that needs 2.5 s to slow down: the reset waits for a report, asked
// for after the hold, that shows the head at rest.
TEST(Stop, ResetsOnlyOnceTheHeadIsAtRest) {
  struct Case {
    const char* name;
    std::chrono::milliseconds holdTime;
    std::chrono::milliseconds pollEvery;  // the link's own status requests
    bool staleIdle;  // the link's last report, from before the job, says Idle
  };
  // In the second row the link polls once an hour, so the Idle sent by hand is its latest report
  // when the stop comes. A stop that believed it would reset at once, well short of the 600 ms the
  // head needs.
  const Case cases[] = {
      {"slowing down for 2.5 s", 2500ms, 20ms, false},
      {"an Idle from before the move", 600ms, 1h, true},
  };
  for (const Case& c : cases) {
    bridge::LinkTiming timing = linkrig::FastLink();
    timing.statusInterval = c.pollEvery;
    Rig rig(SlowLaser(c.holdTime), timing);
    ASSERT_TRUE(rig.Ready()) << c.name;
    if (c.staleIdle) {
      // Sent before the job and waited for, so that the old report is known to be in the snapshot.
      rig.fake->Send("<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\n");
      ASSERT_TRUE(WaitFor([&] {
        const auto status = rig.machine.Snapshot().status;
        return status && status->state == "Idle";
      })) << c.name;
    }
    rig.fake->SetAnswering(false);  // the lines stay in the planner: it runs
    ASSERT_EQ(rig.machine.StartJob("Sign", Moves(20)).error, "") << c.name;
    ASSERT_TRUE(rig.fake->WaitUntil([&] { return rig.fake->LineCount() > 5; })) << c.name;

    rig.machine.Stop();
    // The job counts as stopped as soon as Stop returns, although the reset is still to come.
    EXPECT_EQ(rig.JobNow().state, JobState::Stopped) << c.name;
    ASSERT_TRUE(ResetCame(*rig.fake)) << c.name;
    const StopSeen seen = Seen(*rig.fake);
    // The lower bound shows that the reset waited for the head. The upper bound shows that it
    // followed a report of rest: in the second row it must come before 1.6 s, well ahead of the
    // 3.5 s the settings would allow.
    EXPECT_GE(seen.reset->at - seen.hold->at, c.holdTime) << c.name;
    EXPECT_LT(seen.reset->at - seen.hold->at, c.holdTime + 1s) << c.name;
    ASSERT_TRUE(rig.Rebooted()) << c.name;
    EXPECT_FALSE(seen.positionLost) << c.name;
  }
}

// GRBL may keep the beam on through a hold with laser mode off: no wait
// beyond a second there, whatever the head does.
TEST(Stop, WithLaserModeOffTheResetComesWithinASecond) {
  // The head still needs 2.5 s, so a reset between 0.9 and 1.5 s must come from the shorter limit
  // and not from a report of rest.
  Rig rig(SlowLaser(2500ms, "0"));
  ASSERT_TRUE(rig.Ready());
  rig.fake->SetAnswering(false);
  ASSERT_EQ(rig.machine.StartJob("Sign", Moves(20)).error, "");
  ASSERT_TRUE(rig.fake->WaitUntil([&] { return rig.fake->LineCount() > 5; }));
  rig.machine.Stop();
  ASSERT_TRUE(ResetCame(*rig.fake));
  const StopSeen seen = Seen(*rig.fake);
  EXPECT_GE(seen.reset->at - seen.hold->at, 900ms);
  EXPECT_LT(seen.reset->at - seen.hold->at, 1500ms);
}

TEST(Stop, AnAlarmWithALineUnansweredSaysToStop) {
  Rig rig;
  ASSERT_TRUE(rig.Ready());
  rig.fake->SetAnswering(false);
  // Command blocks until its line is answered, and this line gets no answer, so it runs on a
  // thread of its own while the test raises the alarm.
  std::thread asking([&] { rig.machine.Command("G0X10"); });
  // The alarm must find the line already at the controller, or it wouldn't be the unanswered one.
  ASSERT_TRUE(rig.fake->WaitUntil([&] { return rig.fake->Lines().back() == "G0X10"; }));
  rig.fake->SendAlarm(2);
  rig.fake->ResetToContinue();
  const std::string alarmed = "the laser is busy: the laser stopped on an alarm: press STOP to reset it, then Unlock";
  // The alarm ends the wait in Command. The thread uses the rig and must be joined before the rig
  // goes.
  asking.join();
  // Even the unlock is refused here, because the controller wants a reset before it takes lines
  // again.
  EXPECT_TRUE(WaitFor([&] { return rig.machine.Command("$X").error == alarmed; }));
  EXPECT_EQ(rig.machine.StartJob("Sign", {"G0X0"}).error, alarmed);
  rig.fake->SetAnswering(true);
  rig.machine.Stop();
  ASSERT_TRUE(rig.Rebooted());
  // After the restart the unlock goes through, which is the second half of the advice in the
  // message.
  EXPECT_TRUE(WaitFor([&] { return rig.machine.Command("$X").error.empty(); }));
}

// STOP and alarms on a laser that behaves as GRBL does: settings changed
// from the console, requests merged into one report, a hold still in
// progress at the deadline, limit alarms that answer no "?", a controller
// that stops answering. Each row is one run against the fake.
TEST(StopAndAlarms, OnALaserThatBehavesAsGrblDoes) {
  const std::string alarmAdvice = "press STOP to reset it, then Unlock";
  const std::string alarmBusy = "the laser is busy: the laser stopped on an alarm: " + alarmAdvice;
  // Reads both optionals without a check, so a row must have seen ResetCame succeed first.
  const auto sinceHold = [](const testkit::FakeGrbl& fake) {
    const StopSeen seen = Seen(fake);
    return seen.reset->at - seen.hold->at;
  };
  // A failed ASSERT in a lambda leaves just that lambda, and the row that called it carries on.
  const auto startMoving = [](Rig& rig) {
    rig.fake->SetAnswering(false);  // the lines stay in the planner: it runs
    ASSERT_EQ(rig.machine.StartJob("Sign", Moves(20)).error, "");
    ASSERT_TRUE(rig.fake->WaitUntil([&] { return rig.fake->LineCount() > 5; }));
  };
  // Gives an empty text while there is no status report, so it can be polled and compared without
  // a check.
  const auto state = [](Rig& rig) {
    const auto status = rig.machine.Snapshot().status;
    return status ? status->state : std::string();
  };
  // The settings in force say 2.5 s to slow down: the reset waits for rest.
  const auto stopInAMoveNeeding2500ms = [&](Rig& rig) {
    startMoving(rig);
    rig.machine.Stop();
    ASSERT_TRUE(ResetCame(*rig.fake));
    EXPECT_GE(sinceHold(*rig.fake), 2500ms);
    ASSERT_TRUE(rig.Rebooted());
    EXPECT_FALSE(Seen(*rig.fake).positionLost);
  };
  // After a limit alarm: one banner, back in alarm as GRBL comes back from
  // one, `resets` soft resets in all once the second a thrown-away reset
  // waits is past, and Unlock goes.
  const auto restartedOnceAfter = [&](Rig& rig, std::size_t resets) {
    ASSERT_TRUE(rig.Rebooted());
    EXPECT_EQ(Banners(*rig.fake), 1u);
    EXPECT_TRUE(WaitFor([&] { return state(rig) == "Alarm"; }));
    // Longer than the second after which a lost reset is sent again, so a needless extra one would
    // have arrived and would spoil the count.
    std::this_thread::sleep_for(1300ms);
    EXPECT_EQ(rig.fake->RealtimeCount('\x18'), resets);
    EXPECT_TRUE(WaitFor([&] { return rig.machine.Command("$X").error.empty(); }));
  };
  // A job whose first lines set something, then a long move: STOP in it.
  const auto stopInTheJobsLongMove = [&](Rig& rig, std::vector<std::string> setting) {
    rig.fake->When(longMove, testkit::Action::Runs);
    ASSERT_EQ(rig.machine.StartJob("Setup", WithLongMove(std::move(setting))).error, "");
    // Waits for the move itself, so that the stop comes after the setting lines ahead of it have
    // gone out.
    ASSERT_TRUE(rig.fake->WaitUntil([&] {
      const auto lines = rig.fake->Lines();
      return std::find(lines.begin(), lines.end(), longMove) != lines.end();
    }));
    rig.machine.Stop();
    ASSERT_TRUE(ResetCame(*rig.fake));
  };
  // One row: set adjusts the fake and the link's timing before the rig is built from them, and run
  // then drives the finished rig.
  struct Case {
    const char* name;
    std::function<void(testkit::FakeGrblOptions&, bridge::LinkTiming&)> set;
    std::function<void(Rig&)> run;
  };
  const Case cases[] = {
      {"settings changed from the console, then STOP in a move needing 2.5 s",
       [](testkit::FakeGrblOptions& options, bridge::LinkTiming&) { options.brakesFromSettings = true; },
       [&](Rig& rig) {
         EXPECT_EQ(rig.machine.Command("$120=40").replies, (std::vector<std::string>{"ok"}));
         EXPECT_EQ(rig.machine.Command("$121=40").replies, (std::vector<std::string>{"ok"}));
         // The snapshot follows when the link has read the settings again, some time after the
         // "ok". Number 121 was set last, so once it shows, 120 must show as well.
         ASSERT_TRUE(WaitFor([&] { return rig.machine.Snapshot().settings.at(121) == "40"; }));
         EXPECT_EQ(rig.machine.Snapshot().settings.at(120), "40");
         stopInAMoveNeeding2500ms(rig);
       }},
      {"settings changed by a job's lines, then STOP in a move needing 2.5 s",
       [](testkit::FakeGrblOptions& options, bridge::LinkTiming&) { options.brakesFromSettings = true; },
       [&](Rig& rig) {
         ASSERT_EQ(rig.machine.StartJob("Setup", {"$120=40", "$121=40", "G0X1"}).error, "");
         ASSERT_TRUE(rig.JobIs(JobState::Completed));
         // The same for settings that came from a job: they are waited for after the job's end, as
         // the stop works out its limit from them.
         ASSERT_TRUE(WaitFor([&] { return rig.machine.Snapshot().settings.at(121) == "40"; }));
         stopInAMoveNeeding2500ms(rig);
       }},
      {"a job's own setting lines answered, then STOP in its move needing 2.5 s",
       [](testkit::FakeGrblOptions& options, bridge::LinkTiming&) { options.brakesFromSettings = true; },
       [&](Rig& rig) {
         stopInTheJobsLongMove(rig, {"$120=40", "$121=40"});
         // Here the settings change and the stop happen within one job, so the new accelerations
         // must count before the job is over. 100 mm/s at 40 mm/s² gives 2.5 s, and the extra
         // second gives the upper bound of 3.5 s.
         EXPECT_GE(sinceHold(*rig.fake), 2500ms);
         EXPECT_LT(sinceHold(*rig.fake), 3500ms);
         ASSERT_TRUE(rig.Rebooted());
         EXPECT_FALSE(Seen(*rig.fake).positionLost);
       }},
      {"a job's own $32=0 answered, then STOP: a second at most",
       [](testkit::FakeGrblOptions& options, bridge::LinkTiming&) { options.holdTime = 2500ms; },
       [&](Rig& rig) {
         // The rig connects with laser mode on, and the job's own line turns it off. The stop must
         // go by the newer value: the fake's hold lasts 2.5 s, so a reset within 1.5 s shows that
         // it didn't wait for rest.
         stopInTheJobsLongMove(rig, {"$32=0"});
         EXPECT_GE(sinceHold(*rig.fake), 900ms);
         EXPECT_LT(sinceHold(*rig.fake), 1500ms);
       }},
      {"a job's own $RST=$ answered, then STOP: a second at most",
       [](testkit::FakeGrblOptions& options, bridge::LinkTiming&) { options.holdTime = 2500ms; },
       [&](Rig& rig) {
         // $RST=$ puts GRBL's settings back to their defaults, so the values read earlier no
         // longer hold. The stop then keeps to the short limit, just as with laser mode off.
         stopInTheJobsLongMove(rig, {"$RST=$"});
         EXPECT_GE(sinceHold(*rig.fake), 900ms);
         EXPECT_LT(sinceHold(*rig.fake), 1500ms);
       }},
      {"a burst of status requests, then STOP at rest",
       [](testkit::FakeGrblOptions& options, bridge::LinkTiming&) { options.reportTime = 5ms; },
       [&](Rig& rig) {
         ASSERT_TRUE(WaitFor([&] { return state(rig) == "Idle"; }));
         // GRBL sets a flag for "?", so forty requests in a burst can bring a single report. A
         // stop that expected one report for each request would wait for reports that aren't
         // coming.
         rig.machine.FromRawClient(bridge::RawRole::Watch, std::string(40, '?'));
         const std::size_t before = rig.fake->RealtimeCount('?');
         ASSERT_TRUE(rig.fake->WaitUntil([&] { return rig.fake->RealtimeCount('?') >= before + 40; }));
         std::this_thread::sleep_for(50ms);  // the merged report is read
         rig.machine.Stop();
         ASSERT_TRUE(ResetCame(*rig.fake));
         // The head is at rest, so the first report after the hold is enough and the reset follows
         // quickly.
         EXPECT_LT(sinceHold(*rig.fake), 200ms);
       }},
      {"Hold:1 still reported at the settings' deadline, laser mode on",
       [](testkit::FakeGrblOptions& options, bridge::LinkTiming&) { options.holdTime = 2500ms; },
       [&](Rig& rig) {
         startMoving(rig);
         rig.machine.Stop();
         ASSERT_TRUE(ResetCame(*rig.fake));
         // The fake's hold outlasts the limit that the settings give. As the reports still say
         // that the hold is in progress, the reset waits on until the head rests instead of
         // cutting the move off.
         EXPECT_GE(sinceHold(*rig.fake), 2500ms);
         EXPECT_LT(sinceHold(*rig.fake), 3500ms);
         ASSERT_TRUE(rig.Rebooted());
         EXPECT_FALSE(Seen(*rig.fake).positionLost);
       }},
      {"a reset answered by ALARM:3 is told",
       [](testkit::FakeGrblOptions& options, bridge::LinkTiming&) { options = SlowLaser(2500ms, "0"); },
       [&](Rig& rig) {
         startMoving(rig);
         rig.machine.Stop();
         const std::string lost = "; the laser lost its position: home it, or Unlock";
         // With laser mode off the reset comes after about a second, while the head still needs
         // 2.5 s, so the controller loses its position. The alarm arrives after the stop message
         // was set, so the note is added at its end.
         EXPECT_TRUE(WaitFor([&] { return rig.JobNow().message.ends_with(lost); })) << rig.JobNow().message;
         EXPECT_TRUE(rig.JobNow().message.starts_with("stop pressed at line ")) << rig.JobNow().message;
         EXPECT_EQ(rig.JobNow().state, JobState::Stopped);
         // The log carries the completed message. It is compared after the wait above, when the
         // note is in place.
         EXPECT_TRUE(rig.Logged("job \"Sign\" stopped: " + rig.JobNow().message));
       }},
      {"STOP after a limit alarm and its message: one reset, one banner",
       [](testkit::FakeGrblOptions&, bridge::LinkTiming&) {},
       [&](Rig& rig) {
         ASSERT_TRUE(WaitFor([&] { return state(rig) == "Idle"; }));
         rig.fake->SendAlarm(1);
         // The state has to come from the alarm line itself, as a controller in a limit alarm
         // doesn't answer status requests.
         EXPECT_TRUE(WaitFor([&] { return state(rig) == "Alarm"; })) << "no report will say so";
         EXPECT_EQ(rig.machine.Command("$X").error, alarmBusy);
         rig.fake->ResetToContinue();
         // The pause matters: once the message has been read, the controller is known to take a
         // reset, and a single one will do.
         std::this_thread::sleep_for(50ms);  // the message is read
         rig.machine.Stop();
         ASSERT_TRUE(ResetCame(*rig.fake));
         // There is no report to wait for in a limit alarm, so the reset must not sit out the
         // usual limit.
         EXPECT_LT(sinceHold(*rig.fake), 500ms);
         restartedOnceAfter(rig, 1);
       }},
      {"STOP after a limit alarm, then its message: GRBL threw the reset away, so a second",
       [](testkit::FakeGrblOptions&, bridge::LinkTiming&) {},
       [&](Rig& rig) {
         ASSERT_TRUE(WaitFor([&] { return state(rig) == "Idle"; }));
         rig.fake->SendAlarm(2);
         EXPECT_TRUE(WaitFor([&] { return state(rig) == "Alarm"; }));
         rig.machine.Stop();
         ASSERT_TRUE(ResetCame(*rig.fake));
         std::this_thread::sleep_for(100ms);
         // The first reset went out but had no effect, so no banner may have appeared yet.
         EXPECT_EQ(Banners(*rig.fake), 0u) << "the reset came before the message";
         rig.fake->ResetToContinue();
         const auto told = std::chrono::steady_clock::now();
         // The message shows that the controller listens again. The second reset is due about a
         // second after it, in case the first took effect after all.
         ASSERT_TRUE(rig.fake->WaitUntil([&] { return rig.fake->RealtimeCount('\x18') == 2; }, 3s));
         EXPECT_GE(std::chrono::steady_clock::now() - told, 900ms);
         restartedOnceAfter(rig, 2);
       }},
      {"a command answered by an alarm, and the snapshot after it",
       [](testkit::FakeGrblOptions&, bridge::LinkTiming& timing) { timing.commandWait = 5s; },
       [&](Rig& rig) {
         ASSERT_TRUE(WaitFor([&] { return state(rig) == "Idle"; }));
         // The fake knows the line without its blank although the command is sent with one, so the
         // link takes blanks out before sending.
         rig.fake->When("G0X500", testkit::Action::Alarm, 2);
         const auto asked = std::chrono::steady_clock::now();
         const bridge::CommandReply reply = rig.machine.Command("G0 X500");
         // The command could wait 5 s for its reply. Coming back within one second shows that the
         // alarm itself ended the wait.
         EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
         EXPECT_EQ(reply.error, "the laser stopped on an alarm: move would go past the machine's travel: " + alarmAdvice);
         EXPECT_EQ(reply.replies, (std::vector<std::string>{"ALARM:2"}));
         EXPECT_EQ(state(rig), "Alarm");
         std::this_thread::sleep_for(100ms);  // polls go on, unanswered
         // Unanswered polls must not wipe out or replace the state that the alarm set.
         EXPECT_EQ(state(rig), "Alarm");
         EXPECT_EQ(rig.machine.Command("$G").error, alarmBusy);
       }},
      {"a job started in alarm, and one that unlocks first",
       [](testkit::FakeGrblOptions&, bridge::LinkTiming&) {},
       [&](Rig& rig) {
         rig.fake->SendAlarm(9);  // homing failed: GRBL still answers "?"
         ASSERT_TRUE(WaitFor([&] { return state(rig) == "Alarm"; }));
         // The job is refused before it starts, with the cure in the message.
         EXPECT_EQ(rig.machine.StartJob("Sign", Moves(3)).error, "the laser is in alarm: Unlock or home it first");
         std::vector<std::string> unlocking = Moves(3);
         // The same moves are accepted when the first line is the unlock, since the alarm is
         // lifted before a move is reached.
         unlocking.insert(unlocking.begin(), "$X");
         ASSERT_EQ(rig.machine.StartJob("Sign", unlocking).error, "");
         EXPECT_TRUE(rig.JobIs(JobState::Completed));
       }},
      {"a job refused line by line names its first refused line",
       [](testkit::FakeGrblOptions&, bridge::LinkTiming& timing) { timing.statusInterval = 1h; },
       [&](Rig& rig) {
         // The link sends lines ahead of the answers, so several refusals are on their way when
         // the first one pauses the job.
         for (const std::string& line : Moves(5)) rig.fake->When(line, testkit::Action::Reject, 9);
         ASSERT_EQ(rig.machine.StartJob("Sign", Moves(5)).error, "");
         ASSERT_TRUE(rig.JobIs(JobState::PausedOnError));
         ASSERT_TRUE(rig.fake->WaitUntil([&] { return rig.fake->LineCount() >= 6; }));
         std::this_thread::sleep_for(100ms);  // every refusal is read
         // The later refusals have been read by now and must not replace the first, which is the
         // line the user has to look at.
         EXPECT_EQ(rig.JobNow().message,
                   "line 1 rejected: G-code is locked out during alarm or jog. The head is held — stop the job.");
         rig.machine.Stop();
         // The stop goes by the same refused line, not by how far the lines had been sent.
         EXPECT_EQ(rig.JobNow().message, "stop pressed at line 1");
       }},
      {"a controller frozen mid-job",
       [](testkit::FakeGrblOptions&, bridge::LinkTiming&) {},
       [&](Rig& rig) {
         startMoving(rig);
         rig.fake->SetFrozen(true);
         rig.machine.Stop();
         const std::string unanswered =
             "the laser didn't answer, so it may still be running: use the laser's own stop or switch it off";
         ASSERT_TRUE(WaitFor([&] { return rig.JobNow().message.ends_with("; " + unanswered); }))
             << rig.JobNow().message;
         const std::string refusal = "the laser is busy: it didn't answer the stop, so it may still be running: use "
                                     "the laser's own stop or switch it off";
         // Without any answer to the stop the laser may still be moving, so new work is refused
         // with a stronger warning than the usual restart text.
         EXPECT_EQ(rig.machine.StartJob("Again", Moves(2)).error, refusal);
         // The restart wait is 200 ms here. In the ordinary case it would free the link, but after
         // an unanswered stop only a sign of life may do so.
         std::this_thread::sleep_for(300ms);  // past a restart wait: still refused
         EXPECT_EQ(rig.machine.Command("$G").error, refusal);
         EXPECT_TRUE(rig.machine.Snapshot().stopping);
         rig.fake->SetFrozen(false);  // it takes the hold and the reset now
         ASSERT_TRUE(rig.Rebooted());
         rig.fake->SetAnswering(true);
         // The late restart clears the refusal, and the job's completion shows that the link
         // counts its answers correctly again.
         EXPECT_TRUE(WaitFor([&] { return rig.machine.StartJob("Again", Moves(2)).error.empty(); }));
         EXPECT_TRUE(rig.JobIs(JobState::Completed)) << JobStateText(rig.JobNow().state) << " " << rig.JobNow().message;
       }},
  };
  for (const Case& c : cases) {
    // Adds the row's name to failures, including those raised inside the shared lambdas.
    SCOPED_TRACE(c.name);
    testkit::FakeGrblOptions options = linkrig::Laser();
    bridge::LinkTiming timing = linkrig::FastLink();
    // Set before the row's own changes, so that a row can still choose another value.
    timing.restartWait = 200ms;
    c.set(options, timing);
    // Each row gets a new controller and link, so alarms, settings and counted resets don't carry
    // over.
    Rig rig(options, timing);
    ASSERT_TRUE(rig.Ready());
    c.run(rig);
  }
}

// The same slow laser behind the HTTP API, so that a stop has 2.5 s in which requests can meet it.
class StopApi : public bridgerig::BridgeRig {
 protected:
  testkit::FakeGrblOptions FakeOptions() override { return SlowLaser(2500ms); }

  void StartMoving() {
    ASSERT_TRUE(Ready());
    fake->SetAnswering(false);
    std::string job;
    // The route takes the job as plain text with one G-code line per text line.
    for (const std::string& line : Moves(20)) job += line + "\n";
    const auto started = client->Post("/api/job?name=Sign", job, "text/plain");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 201);
    ASSERT_TRUE(fake->WaitUntil([&] { return fake->LineCount() > 5; }));
  }
};

TEST_F(StopApi, AnswersWithinTwoSecondsAndResetsOnceAtRest) {
  StartMoving();
  const auto asked = std::chrono::steady_clock::now();
  const auto result = client->Post("/api/stop");
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  // The head needs 2.5 s, so an answer within 2 s can't have waited for the reset.
  EXPECT_LT(answered - asked, 2s);
  const nlohmann::json snapshot = nlohmann::json::parse(result->body);
  EXPECT_EQ(snapshot["job"]["state"], "stopped");
  EXPECT_EQ(snapshot["stopping"], true);
  // Holds because the answer arrives while the head is still slowing down.
  EXPECT_EQ(fake->RealtimeCount('\x18'), 0u) << "the reset comes later";

  const auto command = client->Post("/api/command", R"({"line":"$G"})", "application/json");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->status, 409);
  // The machine's refusal reaches the client word for word, as a conflict.
  EXPECT_EQ(command->body, bridgerig::errorBody(restarting));

  ASSERT_TRUE(ResetCame(*fake));
  const StopSeen seen = Seen(*fake);
  EXPECT_GE(seen.reset->at - seen.hold->at, 2500ms);
  EXPECT_TRUE(WaitFor([&] { return !Snapshot().stopping; }));
  EXPECT_FALSE(seen.positionLost);
  const auto status = client->Get("/api/status");
  ASSERT_TRUE(status);
  // The key is left out when no stop is under way, rather than written as false.
  EXPECT_FALSE(nlohmann::json::parse(status->body)["machine"].contains("stopping"));
}

// A laser that slows down as its own settings say.
class StopAfterSettingsApi : public bridgerig::BridgeRig {
 protected:
  testkit::FakeGrblOptions FakeOptions() override {
    testkit::FakeGrblOptions options = linkrig::Laser();
    options.brakesFromSettings = true;
    return options;
  }
};

// Unlike the earlier rows, the job follows the settings without a wait. Starting it must hold back
// until the settings have been read again, or the stop would work with the old accelerations.
TEST_F(StopAfterSettingsApi, AJobPostedRightAfterASettingStartsOnTheSettingsReadAgain) {
  ASSERT_TRUE(Ready());
  fake->When(longMove, testkit::Action::Runs);
  for (const std::string line : {"$120=40", "$121=40"}) {
    const auto set = client->Post("/api/command", R"({"line":")" + line + "\"}", "application/json");
    ASSERT_TRUE(set) << line;
    ASSERT_EQ(set->status, 200) << line;
  }
  std::string job;
  for (const std::string& line : WithLongMove({})) job += line + "\n";
  const auto started = client->Post("/api/job?name=Sign", job, "text/plain");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 201);
  // Read straight after the 201 without polling, so the new values must be there by the time the
  // job is accepted.
  EXPECT_EQ(Snapshot().settings.at(120), "40");
  EXPECT_EQ(Snapshot().settings.at(121), "40");
  ASSERT_TRUE(fake->WaitUntil([&] {
    const auto lines = fake->Lines();
    return std::find(lines.begin(), lines.end(), longMove) != lines.end();
  }));
  const auto stopped = client->Post("/api/stop");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, 200);
  ASSERT_TRUE(ResetCame(*fake));
  const StopSeen seen = Seen(*fake);
  // The fake brakes by its settings, so these bounds show that both sides used 40 mm/s²: 2.5 s to
  // slow down and less than the 3.5 s limit.
  EXPECT_GE(seen.reset->at - seen.hold->at, 2500ms);
  EXPECT_LT(seen.reset->at - seen.hold->at, 3500ms);
  EXPECT_TRUE(WaitFor([&] { return !Snapshot().stopping; }));
  EXPECT_FALSE(Seen(*fake).positionLost);
}

TEST_F(StopApi, ACommandAnsweredByAnAlarmIsAConflictInWordsAtOnce) {
  ASSERT_TRUE(Ready());
  // A first report makes sure that the Alarm seen at the end replaces an earlier state.
  ASSERT_TRUE(WaitFor([&] { return Snapshot().status.has_value(); }));
  fake->When("G0X500", testkit::Action::Alarm, 2);
  const auto asked = std::chrono::steady_clock::now();
  const auto result = client->Post("/api/command", R"({"line":"G0 X500"})", "application/json");
  ASSERT_TRUE(result);
  // The alarm ends the request at once, without waiting out the command's time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_EQ(result->status, 409);
  EXPECT_EQ(result->body, bridgerig::errorBody("the laser stopped on an alarm: move would go past the machine's "
                                               "travel: press STOP to reset it, then Unlock"));
  const auto status = client->Get("/api/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(nlohmann::json::parse(status->body)["machine"]["status"]["state"], "Alarm");
}

TEST_F(StopApi, ShutdownDuringAStopResetsBeforeItEnds) {
  StartMoving();
  const auto result = client->Post("/api/stop");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  // Shutdown has to see the stop through. Ending the link at the hold would leave the controller
  // without its reset.
  service->Shutdown();
  // Written before Shutdown returned; the controller reads it a moment later.
  ASSERT_TRUE(fake->WaitUntil([&] { return Seen(*fake).reset.has_value(); }, 1s));
  const StopSeen seen = Seen(*fake);
  EXPECT_GE(seen.reset->at - seen.hold->at, 2500ms);
  // The stop's own reset is the only one: shutting down doesn't send a second.
  EXPECT_EQ(fake->RealtimeCount('\x18'), 1u);
}

}  // namespace
