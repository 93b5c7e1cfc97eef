#pragma once

#include <array>
#include <string>
#include <string_view>

// GRBL's status reports and its welcome banner.
namespace grbl {

// X, Y and Z in millimetres.
using Axes = std::array<double, 3>;

// One parsed status report.
struct Status {
  std::string state;  // as sent: "Idle", "Run", "Hold:0", "Alarm", …
  Axes mpos{};
  Axes wpos{};
  double feed = 0;
  double power = 0;
  friend bool operator==(const Status&, const Status&) = default;
};

struct ParsedStatus {
  Status status;
  Axes wco{};          // the work offset to remember from now on
  bool parsed = false;  // false: not a report; status and offset unchanged
};

// Reads "<State|MPos:…|WCO:…|FS:…>"; `wco` is the offset remembered so far.
// GRBL sends either the machine or the work position, the offset only now
// and then, so the other position comes from the remembered offset.
ParsedStatus ParseStatus(std::string_view line, const Axes& wco);

// A trimmed line that is GRBL's welcome banner ("Grbl 1.1h ['$' for help]").
bool IsBanner(std::string_view line);

}  // namespace grbl
