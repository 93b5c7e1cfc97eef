#include "core/burn/estimate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace estimate {

namespace {

// Moves shorter than this take no time, mm.
constexpr double still = 1e-9;
// A turn whose directions' dot product falls below this costs an acceleration.
constexpr double sharp_turn = 0.7;

// Speeds below 1 (and NaN) count as 1: nothing may stall the head.
double at_least_one(double value) { return value >= 1 ? value : 1; }

}  // namespace

double seconds(std::span<const toolpath::Move> moves, const Rates& rates) {
  const double acceleration = at_least_one(rates.acceleration);
  // A layer asking for more than the laser can do runs at the laser's rate,
  // and turns no slower for it.
  const double most = rates.most ? at_least_one(*rates.most) : std::numeric_limits<double>::infinity();
  geom::Point previous{0, 0};
  double direction_x = 0, direction_y = 0;
  double total = 0;
  for (const toolpath::Move& move : moves) {
    const double dx = move.x - previous.x;
    const double dy = move.y - previous.y;
    const double d = std::hypot(dx, dy);
    if (!(d > still)) continue;
    const double v = std::min(at_least_one(move.speed == 0 ? rates.rapid : move.speed), most) / 60;
    const double ux = dx / d;
    const double uy = dy / d;
    total += d / v;
    if (direction_x * ux + direction_y * uy < sharp_turn) total += v / acceleration;
    direction_x = ux;
    direction_y = uy;
    previous = {move.x, move.y};
  }
  // A design's own speeds may be vast; the sum of their turns stays a number.
  return std::min(total, std::numeric_limits<double>::max());
}

}  // namespace estimate
