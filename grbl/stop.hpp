#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "grbl/protocol.hpp"

// What a stop needs to know of GRBL: how long the head may take to come to
// rest after a feed hold, and which status reports are news.
namespace grbl {

// From the "$" settings: the time to slow down from the fastest rate
// (max of $110, $111) at the weakest acceleration (min of $120, $121), and a
// second more, at most 5 s; 5 s while those are unknown. With laser mode off
// or unknown ($32 not "1") GRBL may keep the beam on through a hold, so the
// wait there is never longer than `laserOff`.
std::chrono::milliseconds RestWait(const std::map<int, std::string>& settings,
                                   std::chrono::milliseconds laserOff = std::chrono::seconds(1));

// A cleaned line that changes the "$" settings once GRBL answers it "ok":
// "$120=40", "$RST=$", "$RST=*" (not "$RST=#", which clears offsets only).
bool ChangesSettings(std::string_view cleaned);

// After ALARM:1 or ALARM:2 GRBL prints this and throws away every soft reset
// that reached it before: a stop's reset written just before it brings no
// banner. With no banner this long after the message, the stop resets once
// more.
inline constexpr std::string_view resetToContinue = "[MSG:Reset to continue]";
inline constexpr std::chrono::milliseconds resetAgainAfter{1000};

// Which of the "$" settings as last read may no longer be GRBL's: a setting
// line answered "ok" marks its own number, "$RST=$" and "$RST=*" every one.
// Nothing else is lost by it: laser mode stays known unless $32 itself was
// set or the settings restored.
class StaleSettings {
 public:
  // GRBL answered the cleaned line "ok".
  void Answered(std::string_view cleaned);
  bool Any() const { return all_ || !numbers_.empty(); }
  bool Has(int number) const { return all_ || numbers_.contains(number); }
  // The settings were read again.
  void Clear();
  // Every one: nothing is known yet.
  void MarkAll() { all_ = true; }

 private:
  bool all_ = false;
  std::set<int> numbers_;
};

// The status request a stop waits on, as ReportCounter hands it out.
struct ReportTicket {
  std::uint64_t asked = 0;  // requests written up to and with the stop's own
  std::uint64_t hold = 0;   // the feed hold a held report would prove, or 0
};

// Tells the reports that came after GRBL read a stop's feed hold and status
// request from older ones still on their way. GRBL answers all the "?" that
// reach it before its next report with that one report, so counting alone
// trails after a burst of requests (a raw client's) and proves a report new
// only late. A hold proves it sooner: after a "!" written while the newest
// report showed no hold (and no "~" since), a report showing one was written
// after GRBL read that "!".
class ReportCounter {
 public:
  // Counts the status requests and notes the feed holds and cycle starts
  // among bytes written to GRBL.
  void Wrote(std::string_view bytes);
  // A status report came, with its state ("Idle", "Hold:1").
  void Reported(std::string_view state);
  void Reported(const MachineState& state) { reported(state.kind == MachineStateKind::hold); }
  // After writing a "?": what a report must answer to be news.
  ReportTicket Ticket() const;
  // What a report must answer to come from a "?" written after this call:
  // one that tells the state from now on, not from before.
  ReportTicket Next() const { return {asked_ + 1, 0}; }
  // A report that came since `ticket` was handed out answers it or a later
  // request.
  bool Answered(const ReportTicket& ticket) const;
  // GRBL restarted: requests it lost meanwhile are never answered.
  void Restarted();

 private:
  void reported(bool held);

  std::uint64_t asked_ = 0;
  std::uint64_t reported_ = 0;
  // Unknown counts as held: a hold proves nothing until a report shows none.
  bool newestHeld_ = true;
  bool resumedSinceNewest_ = false;  // a "~" was written after the newest report
  std::uint64_t holds_ = 0;          // clean holds so far
  std::uint64_t armed_ = 0;          // the clean hold no report has shown yet, or 0
  std::uint64_t proven_ = 0;         // the newest clean hold a report has shown
};

// Where the head is by the newest report: "Hold:0", "Idle" and "Alarm" at
// rest, "Hold:1" slowing down under a hold, anything else moving.
enum class Head { Moving, Braking, AtRest };
Head HeadOf(std::string_view state);
Head HeadOf(const MachineState& state);

// A stop's wait between its feed hold and its soft reset. A fresh report of
// the head at rest ends it. At the settings' rest wait the reset comes
// anyway, unless laser mode is on and fresh reports still say the hold is in
// progress (a reset then throws ALARM:3): that waits on to 5 s. After a
// limit alarm GRBL answers no "?" but nothing moves: the reset comes at once.
class StopWait {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // Settings in `stale` count as unknown: a rate or acceleration among them
  // makes the rest wait 5 s, and $32 among them makes laser mode unknown.
  StopWait(const std::map<int, std::string>& settings, const StaleSettings& stale,
           std::chrono::milliseconds laserOff, Time start);

  enum class Next { Wait, Reset, ResetUnanswered };
  // ResetUnanswered: the time is up and no report came after the hold, so
  // nothing says the laser stopped.
  Next Decide(bool fresh, Head head, bool limitAlarm, Time now) const;
  // The latest moment to look again without a report.
  Time Due(Time now) const { return now < deadline_ ? deadline_ : bound_; }

 private:
  bool laserOn_;
  Time deadline_;
  Time bound_;
};

}  // namespace grbl
