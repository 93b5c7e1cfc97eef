/*
 * Finds the box that the powered moves of a toolpath cover, tracking where each move starts
 * because a move stores only its end point.
 */
#include "core/burn/toolpath.hpp"

#include <algorithm>

namespace toolpath {

std::optional<geom::Rect> burn_bounds(const std::vector<Move>& moves) {
  bool any = false;
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  auto add = [&](double x, double y) {
    if (!any) {
      min_x = max_x = x;
      min_y = max_y = y;
      any = true;
      return;
    }
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  };
  geom::Point previous{0, 0};
  for (const Move& move : moves) {
    if (move.power > 0) {
      // The start counts too: the first burn after a travel begins where that travel ended.
      add(previous.x, previous.y);
      add(move.x, move.y);
    }
    previous = {move.x, move.y};
  }
  if (!any) return std::nullopt;
  return geom::Rect{min_x, min_y, max_x - min_x, max_y - min_y};
}

}  // namespace toolpath
