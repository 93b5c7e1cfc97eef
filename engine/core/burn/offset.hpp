#pragma once

#include <cstdint>
#include <vector>

#include "core/design/design.hpp"

// Outline geometry over areas: cut-width compensation, offsetting and
// booleans. An area is the even-odd fill of the closed outlines of three or
// more points; open outlines never take part. Results hold the area covered,
// each outer ring before its holes; ring direction and start point are free.
namespace offset {

// Largest offset distance, mm; larger ones are clamped to it, since the round
// joins of a far larger offset would need an unbounded number of points.
inline constexpr double max_distance = 10'000;
// Outlines with a coordinate beyond this many mm (or not finite) have no area.
inline constexpr double max_coordinate = 1e9;

// Cut-width compensation: each closed outline moved on its own by `distance`
// mm, outward when it is nested at an even depth and inward at an odd one.
// An outline that vanishes is kept as drawn; open outlines are kept as given.
std::vector<design::Polyline> morv_compensated(const std::vector<design::Polyline>& outlines,
                                               double distance);

// The area of the closed outlines grown (distance above 0) or shrunk by
// `distance` mm with round joins, coloured like the first closed outline,
// followed by the open outlines as given.
std::vector<design::Polyline> offset(const std::vector<design::Polyline>& outlines, double distance);

enum class Op : std::uint8_t { unite = 0, subtract = 1, intersect = 2, exclude = 3 };

// `first` op `second` as areas (subtract takes the second from the first);
// the outlines carry no colour.
std::vector<design::Polyline> boolean(Op op, const std::vector<design::Polyline>& first,
                                      const std::vector<design::Polyline>& second);

}  // namespace offset
