#pragma once

#include <cstdint>
#include <string_view>

#include "core/design/geom.hpp"

namespace origin {

enum class OriginMode : std::uint8_t { bed, laserPosition };

// Numbered row by row over a 3 × 3 grid; row 0 is the top (greatest y).
enum class Anchor : std::uint8_t {
  topLeft, top, topRight, left, center, right, bottomLeft, bottom, bottomRight
};

// Where a burn starts: in bed coordinates, or with the anchor of the job's
// box at the laser head's position.
struct JobOrigin {
  OriginMode mode = OriginMode::bed;
  Anchor anchor = Anchor::bottomLeft;
  friend bool operator==(const JobOrigin&, const JobOrigin&) = default;
};

// The anchor's point of `box`.
geom::Point point(Anchor anchor, const geom::Rect& box);
// "Top left", "Centre", …
std::string_view label(Anchor anchor);
// The JSON texts: "topLeft", "center", …, and "bed", "laserPosition".
std::string_view text(Anchor anchor);
std::string_view text(OriginMode mode);

}  // namespace origin
