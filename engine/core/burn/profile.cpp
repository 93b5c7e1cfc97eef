/*
 * Turns laser calibration into the numbers a burn needs: the scan offset at a given speed, and a
 * rotary's drive units per millimetre of surface. The functions share no state and depend only on
 * their arguments. The scale and the list of lengths in use make the same choice by axis and kind,
 * so a change to one mapping belongs in both.
 */
#include "core/burn/profile.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace profile {

double offset_at(const ScanOffsetTable& table, double speed) {
  std::vector<ScanOffsetRow> rows = table.rows;
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ScanOffsetRow& a, const ScanOffsetRow& b) { return a.speed < b.speed; });
  if (rows.empty()) return 0;
  if (speed <= rows.front().speed) return rows.front().offset;
  if (speed >= rows.back().speed) return rows.back().offset;
  // The end checks leave speed strictly between the first and last row, so the search stops in
  // range. Rows 1000 → 0.1 and 3000 → 0.3 give 0.2 at 2000.
  std::size_t k = 1;
  while (rows[k].speed < speed) ++k;
  const ScanOffsetRow& low = rows[k - 1];
  const ScanOffsetRow& high = rows[k];
  return low.offset +
         (high.offset - low.offset) * ((speed - low.speed) / std::max(high.speed - low.speed, 1e-9));
}

double rotary_scale(const RotarySettings& rotary) {
  double circumference = 360;
  double diameter = rotary.object_diameter;
  if (rotary.axis == RotaryAxis::y) {
    circumference = rotary.mm_per_rotation;
    if (rotary.kind == RotaryKind::roller) diameter = rotary.roller_diameter;
  }
  // A diameter that is not a number counts as the smallest one too.
  const double smallest = 0.1;
  // std::max would pass a NaN first argument through, hence the separate test.
  const double counted = std::isnan(diameter) ? smallest : std::max(diameter, smallest);
  return circumference / (counted * std::numbers::pi);
}

std::vector<RotaryLength> lengths_in_use(const RotarySettings& rotary) {
  if (rotary.axis == RotaryAxis::a) return {{"objectDiameter", rotary.object_diameter}};
  if (rotary.kind == RotaryKind::roller) {
    return {{"mmPerRotation", rotary.mm_per_rotation}, {"rollerDiameter", rotary.roller_diameter}};
  }
  return {{"mmPerRotation", rotary.mm_per_rotation}, {"objectDiameter", rotary.object_diameter}};
}

std::string_view text(RotaryKind kind) { return kind == RotaryKind::roller ? "roller" : "chuck"; }

std::string_view text(RotaryAxis axis) { return axis == RotaryAxis::y ? "y" : "a"; }

}  // namespace profile
