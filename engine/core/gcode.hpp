#pragma once

#include <string_view>

namespace gcode {

// First bytes of the comment that marks a job written relative to the laser
// head's position; job readers look for it in the first three lines.
inline constexpr std::string_view laser_position_marker = "; Morv origin: laser position";

}  // namespace gcode
