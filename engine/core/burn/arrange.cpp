#include "core/burn/arrange.hpp"

#include <cmath>

namespace arrange {

namespace {

// Sides below this (or not numbers) count as this, so the ratios stay finite.
constexpr double min_side = 1e-6;

double usable_side(double side) { return side >= min_side ? side : min_side; }

// The larger of the two, passing over a value that is not a number.
double larger(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}

}  // namespace

CornerScale corner_scale(const geom::Rect& box, std::int64_t corner, geom::Point pointer) {
  if (corner < 0 || corner > 3) corner = 0;
  const double left = box.x, bottom = box.y;
  const double right = box.x + box.width, top = box.y + box.height;
  const bool dragging_right = corner == 1 || corner == 2;
  const bool dragging_top = corner == 2 || corner == 3;

  const geom::Point anchor{dragging_right ? left : right, dragging_top ? bottom : top};
  const double w = usable_side(box.width), h = usable_side(box.height);
  const double dx = dragging_right ? pointer.x - left : right - pointer.x;
  const double dy = dragging_top ? pointer.y - bottom : top - pointer.y;
  const double factor = larger(larger(dx / w, dy / h), 1 / (w > h ? w : h));
  return {factor, anchor};
}

}  // namespace arrange
