#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/design/geom.hpp"

namespace toolpath {

// One straight head move in bed mm; it starts where the previous one ended,
// the first at (0, 0).
struct Move {
  double x = 0;
  double y = 0;
  double power = 0;  // fraction 0..1 of the design's max_power
  double speed = 0;  // mm/min; 0 is a rapid travel move
  // 1 on the burning pieces of line-layer outlines, 0 on every other move.
  std::uint8_t burn = 0;
  friend bool operator==(const Move&, const Move&) = default;
};

// The moves of one pass of one layer.
using Toolpath = std::vector<Move>;

// The box around the start and end of every move with power above 0;
// nothing when no move has power.
std::optional<geom::Rect> burn_bounds(const std::vector<Move>& moves);

}  // namespace toolpath
