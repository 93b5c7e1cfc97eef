/*
 * Works out how long a stop waits and which reports may end it. StopWait leaves out stale
 * settings, takes its deadline from RestWait and from then on only compares times. ReportCounter
 * numbers the status requests and clean feed holds as they are written, and a ticket is answered
 * once the reports have caught up with either number. Writes and reports must therefore reach the
 * counter in the order they happened. No clock is read here: the caller passes the time in.
 */
#include "grbl/stop.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "grbl/words.hpp"

namespace grbl {

namespace {

constexpr std::chrono::milliseconds longestRestWait{5000};

std::optional<double> positive(const std::map<int, std::string>& settings, int key) {
  const auto found = settings.find(key);
  if (found == settings.end()) return std::nullopt;
  const std::optional<double> value = ParseNumber(found->second);
  // A zero rate or acceleration counts as unknown, which also keeps the division in RestWait away
  // from zero.
  if (!value || !(*value > 0)) return std::nullopt;
  return value;
}

}  // namespace

std::chrono::milliseconds RestWait(const std::map<int, std::string>& settings, std::chrono::milliseconds laserOff) {
  const auto laser = settings.find(32);
  if (laser == settings.end() || laser->second != "1") return std::min(laserOff, longestRestWait);
  const auto rateX = positive(settings, 110), rateY = positive(settings, 111);
  const auto accelX = positive(settings, 120), accelY = positive(settings, 121);
  if ((!rateX && !rateY) || (!accelX && !accelY)) return longestRestWait;
  // The settings are per minute, the acceleration per second squared: 6000 mm/min is 100 mm/s, and
  // at 500 mm/s² that takes 0.2 s, so with the extra second the wait is 1200 ms.
  const double rate = std::max(rateX.value_or(0), rateY.value_or(0)) / 60;  // mm/s
  const double acceleration = std::min(accelX.value_or(*accelY), accelY.value_or(*accelX));
  const double seconds = rate / acceleration + 1;
  // Tested before the cast, so a tiny acceleration can't give a number too large for the integer.
  if (!(seconds < 5)) return longestRestWait;
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000 + 0.5));
}

bool ChangesSettings(std::string_view cleaned) {
  if (cleaned == "$RST=$" || cleaned == "$RST=*") return true;
  if (!cleaned.starts_with('$')) return false;
  // Starts behind the "$": "$120=40" stops at index 4 on the "=", while "$N0=G20" finds no digit
  // and is turned down.
  std::size_t digits = 1;
  while (digits < cleaned.size() && cleaned[digits] >= '0' && cleaned[digits] <= '9') ++digits;
  return digits > 1 && digits < cleaned.size() && cleaned[digits] == '=';
}

void StaleSettings::Answered(std::string_view cleaned) {
  if (!ChangesSettings(cleaned)) return;
  if (cleaned.starts_with("$RST=")) {
    all_ = true;
    return;
  }
  int number = 0;
  std::from_chars(cleaned.data() + 1, cleaned.data() + cleaned.size(), number);
  numbers_.insert(number);
}

void StaleSettings::Clear() {
  all_ = false;
  numbers_.clear();
}

void ReportCounter::Wrote(std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '?') {
      ++asked_;
    } else if (c == '!') {
      // Only the first "!" after a report without a hold opens a new number; repeats while it is
      // armed belong to the same hold.
      if (!newestHeld_ && !resumedSinceNewest_ && armed_ == 0) armed_ = ++holds_;
    } else if (c == '~') {
      resumedSinceNewest_ = true;
      armed_ = 0;
    }
  }
}

void ReportCounter::Reported(std::string_view state) { reported(state.starts_with("Hold")); }

void ReportCounter::reported(bool held) {
  // A report nobody asked for must not run ahead of the requests, or it would answer a later one
  // in advance.
  if (reported_ < asked_) ++reported_;
  newestHeld_ = held;
  if (newestHeld_ && armed_ != 0) {
    proven_ = armed_;
    armed_ = 0;
  }
  resumedSinceNewest_ = false;
}

ReportTicket ReportCounter::Ticket() const {
  // A clean hold already shown, with no resume since, still proves the
  // reports after it.
  const bool shown = newestHeld_ && proven_ == holds_ && holds_ != 0 && !resumedSinceNewest_;
  return {asked_, armed_ != 0 ? armed_ : shown ? proven_ : 0};
}

bool ReportCounter::Answered(const ReportTicket& ticket) const {
  if (ticket.asked != 0 && reported_ >= ticket.asked) return true;
  return ticket.hold != 0 && proven_ >= ticket.hold;
}

void ReportCounter::Restarted() {
  reported_ = asked_;
  // Assumes a hold again, so no "!" counts as clean until a report shows none.
  newestHeld_ = true;
  resumedSinceNewest_ = false;
  armed_ = 0;
  proven_ = holds_;
}

Head HeadOf(std::string_view state) {
  if (state == "Hold:0" || state == "Idle" || state == "Alarm") return Head::AtRest;
  if (state == "Hold:1") return Head::Braking;
  return Head::Moving;
}

Head HeadOf(const MachineState& state) {
  switch (state.kind) {
    case MachineStateKind::idle:
    case MachineStateKind::alarm: return Head::AtRest;
    case MachineStateKind::hold: return state.code == 0 ? Head::AtRest : Head::Braking;
    default: return Head::Moving;
  }
}

StopWait::StopWait(const std::map<int, std::string>& settings, const StaleSettings& stale,
                   std::chrono::milliseconds laserOff, Time start) {
  std::map<int, std::string> known;
  for (const auto& [number, value] : settings) {
    if (!stale.Has(number)) known.emplace(number, value);
  }
  const auto laser = known.find(32);
  laserOn_ = laser != known.end() && laser->second == "1";
  // One axis's old number would time the other's new one.
  const bool motionStale = stale.Has(110) || stale.Has(111) || stale.Has(120) || stale.Has(121);
  deadline_ = start + (laserOn_ && motionStale ? longestRestWait : RestWait(known, laserOff));
  // With laser mode off both times are equal, so a report of braking can't lengthen the wait.
  bound_ = laserOn_ ? start + longestRestWait : deadline_;
}

StopWait::Next StopWait::Decide(bool fresh, Head head, bool limitAlarm, Time now) const {
  if (limitAlarm) return Next::Reset;
  if (fresh && head == Head::AtRest) return Next::Reset;
  if (now < deadline_) return Next::Wait;
  if (fresh && head == Head::Braking && laserOn_ && now < bound_) return Next::Wait;
  return fresh ? Next::Reset : Next::ResetUnanswered;
}

}  // namespace grbl
