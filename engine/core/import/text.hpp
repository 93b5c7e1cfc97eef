#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/design/design.hpp"

namespace text {

// The text of `text_spec` as outlines in mm: in the text's own coordinates,
// or in the guide's coordinates when it has a guide. `shown`, when given, is
// drawn in place of its own string. Empty when there is nothing to
// draw; never fails.
std::vector<design::Polyline> outline(const design::TextSpec& text_spec,
                                      std::optional<std::string_view> shown);

// Anything that outlines text as `outline` does; tests pass their own.
using Outliner = std::function<std::vector<design::Polyline>(
    const design::TextSpec&, std::optional<std::string_view>)>;

// Distances along a line of points; a closed line runs back to its first point.
class PathWalker {
 public:
  PathWalker(std::vector<design::Point> points, bool closed);

  // Sum of the straight segment lengths, the closing one included; 0 for a
  // line of one point or none.
  double total_length() const { return lengths_.empty() ? 0 : lengths_.back(); }

 private:
  std::vector<design::Point> points_;  // a closed line ends with its first point again
  std::vector<double> lengths_;        // cumulative, lengths_[0] == 0
};

}  // namespace text
