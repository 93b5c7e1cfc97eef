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
  double power = 0;  // fraction 0..1 of full power (see power_fraction)
  double speed = 0;  // mm/min; 0 is a rapid travel move
  // 1 on the burning pieces of line-layer outlines, 0 on every other move.
  std::uint8_t burn = 0;
  friend bool operator==(const Move&, const Move&) = default;
};

// The fraction of full power a power setting in percent gives, as moves
// carry it; the S word is this fraction of the laser's full_power_s.
inline double power_fraction(double percent) { return percent / 100; }

// The moves of one pass of one layer.
using Toolpath = std::vector<Move>;

// The box around the start and end of every move with power above 0;
// nothing when no move has power.
std::optional<geom::Rect> burn_bounds(const std::vector<Move>& moves);

}  // namespace toolpath
