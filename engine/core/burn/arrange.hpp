#pragma once

#include <cstdint>

#include "core/design/geom.hpp"

namespace arrange {

struct CornerScale {
  double factor = 1;
  geom::Point anchor;  // the fixed corner, opposite the dragged one
  friend bool operator==(const CornerScale&, const CornerScale&) = default;
};

// Dragging corner `corner` of `box` to `pointer` scales the box evenly about
// the opposite corner until it reaches the pointer on both axes, never below
// a longer side of 1 mm. Corners: 0 = (x, y), 1 = (x + width, y),
// 2 = (x + width, y + height), 3 = (x, y + height); any other number acts as 0.
CornerScale corner_scale(const geom::Rect& box, std::int64_t corner, geom::Point pointer);

}  // namespace arrange
