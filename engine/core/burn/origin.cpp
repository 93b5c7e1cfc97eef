/*
 * Turns an anchor into a point of a box and into its texts, and an origin mode into its text, as
 * plain lookups with no shared state.
 */
#include "core/burn/origin.hpp"

#include <array>

namespace origin {

namespace {

struct AnchorNames {
  std::string_view text;
  std::string_view label;
};

// Looked up by the enum's number, so the entries must stay in the order of Anchor; at() throws
// past 8.
constexpr std::array<AnchorNames, 9> anchor_names{{
    {"topLeft", "Top left"}, {"top", "Top"}, {"topRight", "Top right"},
    {"left", "Left"}, {"center", "Centre"}, {"right", "Right"},
    {"bottomLeft", "Bottom left"}, {"bottom", "Bottom"}, {"bottomRight", "Bottom right"},
}};

}  // namespace

geom::Point point(Anchor anchor, const geom::Rect& box) {
  const int index = static_cast<int>(anchor);
  // Anchor::bottom is 7: column 1, row 2, so the middle of the box's lowest edge.
  const int column = index % 3;
  const int row = index / 3;
  const double x = column == 0 ? box.x : column == 1 ? box.x + box.width * 0.5 : box.x + box.width;
  const double y = row == 0 ? box.y + box.height : row == 1 ? box.y + box.height * 0.5 : box.y;
  return {x, y};
}

std::string_view label(Anchor anchor) { return anchor_names.at(static_cast<std::size_t>(anchor)).label; }

std::string_view text(Anchor anchor) { return anchor_names.at(static_cast<std::size_t>(anchor)).text; }

std::string_view text(OriginMode mode) { return mode == OriginMode::bed ? "bed" : "laserPosition"; }

}  // namespace origin
