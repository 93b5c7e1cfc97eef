#pragma once

#include <span>

#include "core/burn/toolpath.hpp"

// How long a burn takes.
namespace estimate {

// Seconds to run the moves from (0, 0): distance over speed for every move,
// rapid moves at `rapid_rate` (mm/min), plus a speed-up at `acceleration`
// (mm/s²) for every sharp turn. Speeds and rates below 1 count as 1.
double seconds(std::span<const toolpath::Move> moves, double rapid_rate, double acceleration);

}  // namespace estimate
