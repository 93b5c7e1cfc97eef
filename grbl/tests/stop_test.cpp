/*
 * Checks the parts that decide when a stop may go on from a feed hold to a reset. RestWait derives
 * from the settings how long braking may take, and StaleSettings records which of those settings
 * can no longer be relied on. ReportCounter tells whether a status report answers a request made
 * after the hold or is an older one still arriving. StopWait combines these with the elapsed time
 * and the state of the head. Times are passed in, so no test sleeps.
 */
#include "grbl/stop.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace std::chrono_literals;

TEST(RestWait, FromTheFastestRateAndTheWeakestAcceleration) {
  struct Case {
    const char* name;
    std::map<int, std::string> settings;
    std::chrono::milliseconds wait;
  };
  // The rates are per minute and the accelerations per second squared. With laser mode on, the
  // wait is the fastest rate over the weakest acceleration plus one second: 6000 / 60 = 100 mm/s,
  // 100 / 40 = 2.5 s, so 3500 ms. The result is capped at 5 s, which is also the answer when the
  // acceleration is missing or zero and no division is possible. With laser mode off or unknown it
  // is one second, whatever the other settings say.
  const Case cases[] = {
      {"100 mm/s at 40 mm/s²", {{32, "1"}, {110, "6000"}, {111, "6000"}, {120, "40"}, {121, "40"}}, 3500ms},
      {"the faster axis and the weaker one",
       {{32, "1"}, {110, "3000"}, {111, "6000"}, {120, "1000"}, {121, "50"}}, 3000ms},
      {"quick to stop", {{32, "1"}, {110, "6000"}, {111, "6000"}, {120, "1000"}, {121, "1000"}}, 1100ms},
      {"never past 5 s", {{32, "1"}, {110, "60000"}, {111, "6000"}, {120, "10"}, {121, "10"}}, 5000ms},
      {"acceleration unknown", {{32, "1"}, {110, "6000"}, {111, "6000"}}, 5000ms},
      {"a zero acceleration", {{32, "1"}, {110, "6000"}, {120, "0"}, {121, "0"}}, 5000ms},
      {"one axis given", {{32, "1"}, {110, "6000"}, {120, "50"}}, 3000ms},
      {"laser mode off", {{32, "0"}, {110, "6000"}, {111, "6000"}, {120, "40"}, {121, "40"}}, 1000ms},
      {"laser mode unknown", {{110, "6000"}, {111, "6000"}, {120, "40"}, {121, "40"}}, 1000ms},
  };
  for (const Case& c : cases) EXPECT_EQ(grbl::RestWait(c.settings), c.wait) << c.name;
}

TEST(ReportCounter, OnlyAnswersToALaterRequestCount) {
  grbl::ReportCounter counter;
  EXPECT_FALSE(counter.Answered(counter.Ticket())) << "nothing asked yet";
  counter.Wrote("?");  // a poll on its way
  counter.Wrote("!");
  counter.Wrote("?");
  // Must be taken after the "?" it stands for. Two requests are out by now, so the first report
  // can only be credited to the poll and the second one answers the ticket.
  const grbl::ReportTicket ticket = counter.Ticket();
  counter.Reported("Run");  // the poll's answer, from before the hold
  EXPECT_FALSE(counter.Answered(ticket));
  counter.Reported("Run");
  EXPECT_TRUE(counter.Answered(ticket));

  // A report nobody asked for is not taken for an answer.
  counter.Wrote("G0X1?\n");
  // At least one of the two reports below has no request behind it. If it were saved up, it would
  // pass for the answer to the "?" written after it.
  const grbl::ReportTicket next = counter.Ticket();
  counter.Reported("Run");
  counter.Reported("Run");
  counter.Wrote("?");
  EXPECT_FALSE(counter.Answered(counter.Ticket()));
  // An answered ticket stays answered when later requests go out.
  EXPECT_TRUE(counter.Answered(next));

  // Requests lost in a restart are forgotten.
  counter.Wrote("??");
  // Without this, the one report below would be credited to the first of the two lost requests,
  // and the new ticket would stay open.
  counter.Restarted();
  counter.Wrote("?");
  const grbl::ReportTicket afterRestart = counter.Ticket();
  counter.Reported("Idle");
  EXPECT_TRUE(counter.Answered(afterRestart));
}

// GRBL merges the requests that reach it before its next report: a burst
// leaves the count far behind, and only a report showing the stop's hold
// proves itself new.
TEST(ReportCounter, AHeldReportAfterACleanHoldIsNewHoweverManyRequestsMerged) {
  struct Case {
    const char* name;
    const char* before;  // reports and writes before the stop, one letter each
    const char* reply;   // the state of the report after the stop's "?"
    bool answered;
  };
  // i: an Idle report, h: a Hold:0 report, b: a burst of 20 "?", ~: a cycle start.
  const Case cases[] = {
      {"idle, a burst, then the stop", "ib", "Hold:0", true},
      {"a stale report from before the hold", "ib", "Idle", false},
      {"already held: a hold report proves nothing", "hb", "Hold:0", false},
      {"a resume written after the newest report", "ib~", "Hold:0", false},
      {"nothing reported yet", "b", "Hold:0", false},
  };
  for (const Case& c : cases) {
    grbl::ReportCounter counter;
    // Replays the letters in order on a counter of its own. A letter outside the list above does
    // nothing, so a mistyped one would quietly weaken its case.
    for (const char* step = c.before; *step != '\0'; ++step) {
      if (*step == 'i') counter.Reported("Idle");
      if (*step == 'h') counter.Reported("Hold:0");
      if (*step == 'b') counter.Wrote(std::string(20, '?'));
      if (*step == '~') counter.Wrote("~");
    }
    // The hold goes out before the request, so that the report answering the "?" was made after
    // GRBL received the "!".
    counter.Wrote("!");
    counter.Wrote("?");
    const grbl::ReportTicket ticket = counter.Ticket();
    counter.Reported(c.reply);
    EXPECT_EQ(counter.Answered(ticket), c.answered) << c.name;
  }
  // A report showing the hold before the ticket was taken still proves the
  // ones after it.
  grbl::ReportCounter counter;
  counter.Reported("Run");
  counter.Wrote(std::string(9, '?'));
  counter.Wrote("!");
  counter.Reported("Hold:1");
  counter.Wrote("?");
  // Ten requests have gone out and only one report has come since, so the count cannot settle
  // this. The ticket is answered because Hold:1 arrived after the "!" and the report before it was
  // Run.
  EXPECT_TRUE(counter.Answered(counter.Ticket()));
}

TEST(ChangesSettings, SettingLinesAndRestores) {
  for (const char* line : {"$120=40", "$32=1", "$RST=$", "$RST=*"}) EXPECT_TRUE(grbl::ChangesSettings(line)) << line;
  // `$RST=#` and G10 touch coordinate data, not numbered settings. `$=1` has no number and `$12`
  // has no value, so neither changes one.
  for (const char* line : {"$RST=#", "$$", "$H", "$X", "$N0=G20", "$J=X1F100", "$=1", "$12", "G10L2P1X0"})
    EXPECT_FALSE(grbl::ChangesSettings(line)) << line;
}

TEST(StaleSettings, EachSettingLineMarksItsOwnNumberAndARestoreMarksThemAll) {
  grbl::StaleSettings stale;
  // None of these changes a numbered setting, so nothing may be marked.
  for (const char* line : {"$$", "$RST=#", "$N0=G20", "G1X5"}) stale.Answered(line);
  EXPECT_FALSE(stale.Any());
  stale.Answered("$120=40");
  EXPECT_TRUE(stale.Has(120));
  EXPECT_FALSE(stale.Has(121));
  EXPECT_FALSE(stale.Has(32));
  // Marks numbers that no earlier line named, because a restore may change any of them.
  stale.Answered("$RST=$");
  EXPECT_TRUE(stale.Has(32));
  EXPECT_TRUE(stale.Has(130));
  stale.Clear();
  EXPECT_FALSE(stale.Any());
}

TEST(StopWait, RestOrTheClockAndTheHoldStillInProgress) {
  using grbl::Head;
  using Next = grbl::StopWait::Next;
  // Gives a rest wait of 1100 ms: 100 mm/s at 1000 mm/s² takes 0.1 s, plus one second. The cases
  // below are placed around that figure.
  const std::map<int, std::string> quick = {{32, "1"}, {110, "6000"}, {111, "6000"}, {120, "1000"}, {121, "1000"}};
  std::map<int, std::string> laserOff = quick;
  laserOff[32] = "0";
  // A fixed point instead of the current time, so the elapsed time is exactly each case's `at`.
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  const auto staleAfter = [](const char* line) {
    grbl::StaleSettings stale;
    stale.Answered(line);
    return stale;
  };
  const grbl::StaleSettings current;
  const grbl::StaleSettings acceleration = staleAfter("$120=40");
  const grbl::StaleSettings laserMode = staleAfter("$32=1");
  const grbl::StaleSettings restored = staleAfter("$RST=$");
  struct Case {
    const char* name;
    // Points to the locals above, which outlive the table.
    const std::map<int, std::string>* settings;
    const grbl::StaleSettings* stale;
    bool fresh;
    Head head;
    bool limitAlarm;
    std::chrono::milliseconds at;
    Next next;
  };
  // A fresh report of rest allows the reset at once, and a limit alarm does so even without a
  // fresh report. A head still moving is given the rest wait, 1100 ms here, with the limit itself
  // included. A braking head with laser mode on is waited for up to 5 s. If no fresh report has
  // come when the wait is over, the result is ResetUnanswered. A stale acceleration makes the 1100
  // ms unusable, while a stale laser mode shortens the wait to one second, as if it were unknown.
  const Case cases[] = {
      {"fresh and at rest", &quick, &current, true, Head::AtRest, false, 10ms, Next::Reset},
      {"stale rest proves nothing", &quick, &current, false, Head::AtRest, false, 10ms, Next::Wait},
      {"still braking before the wait is up", &quick, &current, true, Head::Braking, false, 1000ms, Next::Wait},
      {"braking past the wait, laser mode on", &quick, &current, true, Head::Braking, false, 3000ms, Next::Wait},
      {"braking at 5 s", &quick, &current, true, Head::Braking, false, 5000ms, Next::Reset},
      {"moving past the wait", &quick, &current, true, Head::Moving, false, 1100ms, Next::Reset},
      {"braking past a second, laser mode off", &laserOff, &current, true, Head::Braking, false, 1000ms, Next::Reset},
      // Laser mode stays known: the hold is waited out, as for a setting
      // changed behind the link's back.
      {"acceleration changed: braking past 2 s", &quick, &acceleration, true, Head::Braking, false, 2500ms,
       Next::Wait},
      {"acceleration changed: braking at 5 s", &quick, &acceleration, true, Head::Braking, false, 5000ms,
       Next::Reset},
      {"acceleration changed: the rest wait is not known", &quick, &acceleration, true, Head::Moving, false, 1100ms,
       Next::Wait},
      {"acceleration changed: at rest", &quick, &acceleration, true, Head::AtRest, false, 2600ms, Next::Reset},
      {"laser mode set: the second of an unknown laser", &quick, &laserMode, true, Head::Braking, false, 1000ms,
       Next::Reset},
      {"laser mode set: still within that second", &quick, &laserMode, true, Head::Braking, false, 900ms, Next::Wait},
      {"settings restored: the second of an unknown laser", &quick, &restored, true, Head::Braking, false, 1000ms,
       Next::Reset},
      {"no report since the hold", &quick, &current, false, Head::AtRest, false, 1100ms, Next::ResetUnanswered},
      {"a limit alarm answers no request", &quick, &current, false, Head::Moving, true, 0ms, Next::Reset},
  };
  for (const Case& c : cases) {
    const grbl::StopWait wait(*c.settings, *c.stale, 1000ms, start);
    EXPECT_EQ(wait.Decide(c.fresh, c.head, c.limitAlarm, start + c.at), c.next) << c.name;
  }
}

}  // namespace
