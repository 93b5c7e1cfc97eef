/*
 * Turns a status line into state, positions, feed and power in one pass over its "|" fields, then
 * derives the position left out. That waits until the loop ends because the offset may follow the
 * position it applies to. The returned offset is meant to go in with the next line.
 */
#include "grbl/status.hpp"

#include <cstddef>
#include <vector>

#include "grbl/text.hpp"
#include "grbl/words.hpp"

namespace grbl {

namespace {

// Missing numbers stay 0 and extra ones are ignored: {1, 3} gives {1, 3, 0}.
Axes firstThree(const std::vector<double>& numbers) {
  Axes axes{};
  for (std::size_t i = 0; i < axes.size() && i < numbers.size(); ++i) axes[i] = numbers[i];
  return axes;
}

}  // namespace

ParsedStatus ParseStatus(std::string_view line, const Axes& wco) {
  ParsedStatus out;
  out.wco = wco;
  if (line.size() < 2 || line.front() != '<' || line.back() != '>') return out;
  std::string_view body = line.substr(1, line.size() - 2);
  out.parsed = true;

  bool haveMachine = false;
  bool haveWork = false;
  bool first = true;
  while (true) {
    const auto bar = body.find('|');
    const std::string_view field = body.substr(0, bar);
    if (first) {
      out.status.state = std::string(field);
      first = false;
    } else if (const auto colon = field.find(':'); colon != std::string_view::npos) {
      const std::string_view name = field.substr(0, colon);
      const std::vector<double> numbers = ParseNumbers(field.substr(colon + 1));
      // Keeps numbers[0] valid, and lets an empty "WCO:" leave the remembered offset alone instead
      // of zeroing it.
      if (!numbers.empty()) {
        if (name == "MPos") {
          out.status.mpos = firstThree(numbers);
          haveMachine = true;
        } else if (name == "WPos") {
          out.status.wpos = firstThree(numbers);
          haveWork = true;
        } else if (name == "WCO") {
          out.wco = firstThree(numbers);
        } else if (name == "F") {
          out.status.feed = numbers[0];
        } else if (name == "FS") {
          out.status.feed = numbers[0];
          if (numbers.size() > 1) out.status.power = numbers[1];
        }
      }
    }
    if (bar == std::string_view::npos) break;
    body.remove_prefix(bar + 1);
  }

  for (std::size_t axis = 0; axis < 3; ++axis) {
    // MPos 15 with WCO 10 gives work position 5. When both were sent, the machine position wins
    // and the work position is recomputed.
    if (haveMachine) {
      out.status.wpos[axis] = out.status.mpos[axis] - out.wco[axis];
    } else if (haveWork) {
      out.status.mpos[axis] = out.status.wpos[axis] + out.wco[axis];
    }
  }
  return out;
}

bool IsBanner(std::string_view line) { return ToLower(line).starts_with("grbl "); }

}  // namespace grbl
