#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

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

// Tells the reports that answer a status request sent at a given moment
// from older ones still on their way: GRBL answers each "?" with one report,
// in order.
class ReportCounter {
 public:
  // Counts the status requests among bytes written to GRBL.
  void Wrote(std::string_view bytes);
  // One status report came.
  void Reported() {
    if (reported_ < asked_) ++reported_;
  }
  // After writing a "?": the ticket its answer carries.
  std::uint64_t Ticket() const { return asked_; }
  // A report that came since `ticket` answers that request or a later one.
  bool Answered(std::uint64_t ticket) const { return ticket != 0 && reported_ >= ticket; }
  // GRBL restarted: requests it lost meanwhile are never answered.
  void Restarted() { reported_ = asked_; }

 private:
  std::uint64_t asked_ = 0;
  std::uint64_t reported_ = 0;
};

}  // namespace grbl
