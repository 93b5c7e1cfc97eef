#pragma once

#include <optional>
#include <span>

#include "core/burn/toolpath.hpp"

// How long a burn takes.
namespace estimate {

struct Rates {
  double rapid = 6000;         // mm/min of rapid moves
  double acceleration = 1000;  // mm/s², for every sharp turn
  // mm/min, the fastest the laser moves, when known: no move of the estimate
  // runs faster, whatever speed it asks for.
  std::optional<double> most;
};

// Seconds to run the moves from (0, 0): distance over speed for every move,
// plus a speed-up for every sharp turn. Speeds and rates below 1 count as 1.
double seconds(std::span<const toolpath::Move> moves, const Rates& rates);

}  // namespace estimate
