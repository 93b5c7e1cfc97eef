/*
 * Lays out a grid of calibration dots over the bed and turns it, or two check marks, into designs
 * to burn. `make` picks the dot counts from the bed size, the spacing methods divide what lies
 * between the margins, and `points` and `check_points` place centres by those spacings. Both
 * design methods pair centres with diameters and pass them to the free function `dots`, which
 * draws the marks on one fill layer.
 */
#include "core/camera/grid.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/design/shapes.hpp"

namespace camera {
namespace {

std::uint64_t count_along(double length) {
  // 30 is the default margin on both sides. A 400 mm bed gives 370 / 28 = 13.2, so 13 gaps and 14
  // dots, 28.5 mm apart.
  const double n = std::round((length - 30) / 28);
  std::int64_t whole = 0;
  // NaN and values near the 64-bit limits are handled apart, as casting them would be undefined.
  if (std::isnan(n)) {
    whole = 0;
  } else if (n >= 9.2e18) {
    whole = std::numeric_limits<std::int64_t>::max();
  } else if (n <= -9.2e18) {
    whole = std::numeric_limits<std::int64_t>::min();
  } else {
    whole = static_cast<std::int64_t>(n);
  }
  if (whole < 3) return 3;  // n + 1 below 4
  return static_cast<std::uint64_t>(whole) + 1;
}

}  // namespace

CalibrationGrid CalibrationGrid::make(double width, double height) {
  CalibrationGrid grid;
  grid.width = width;
  grid.height = height;
  grid.columns = count_along(width);
  grid.rows = count_along(height);
  return grid;
}

double CalibrationGrid::column_spacing() const {
  // Divides by the gaps, one fewer than the dots, so at least two columns are needed.
  return (width - 2 * margin) / static_cast<double>(columns - 1);
}

double CalibrationGrid::row_spacing() const {
  return (height - 2 * margin) / static_cast<double>(rows - 1);
}

std::vector<geom::Point> CalibrationGrid::points() const {
  std::vector<geom::Point> list;
  list.reserve(columns * rows);
  const double dx = column_spacing();
  const double dy = row_spacing();
  for (std::uint64_t j = 0; j < rows; ++j) {
    for (std::uint64_t i = 0; i < columns; ++i) {
      list.push_back({margin + static_cast<double>(i) * dx, margin + static_cast<double>(j) * dy});
    }
  }
  return list;
}

std::vector<geom::Point> CalibrationGrid::check_points() const {
  const double c = static_cast<double>(columns - 1);
  const double r = static_cast<double>(rows - 1);
  // With 14 columns the marks sit 1.5 gaps in from either side, midway between dots; with 3 or 4
  // both fall on the middle.
  const double ex = std::min(0.5 * c, 1.5);
  const double ey = std::min(0.5 * r, 1.5);
  const double dx = column_spacing();
  const double dy = row_spacing();
  return {{margin + ex * dx, margin + ey * dy}, {margin + (c - ex) * dx, margin + (r - ey) * dy}};
}

design::Design CalibrationGrid::design(double power, double speed, double max_power) const {
  std::vector<Mark> marks;
  const auto list = points();
  marks.reserve(list.size());
  for (std::size_t k = 0; k < list.size(); ++k) {
    double diameter = dot_diameter;
    if (k == 0) {
      diameter = big_dot_diameter;
    } else if (k == columns - 1) {
      // The last dot of the first row; its size differs from the first dot's, so the row's two
      // ends can be told apart.
      diameter = medium_dot_diameter;
    }
    marks.push_back({list[k], diameter});
  }
  return dots(marks, "Calibration dots", width, height, power, speed, max_power);
}

design::Design CalibrationGrid::check_design(double power, double speed, double max_power) const {
  std::vector<Mark> marks;
  for (const auto& point : check_points()) marks.push_back({point, medium_dot_diameter});
  return dots(marks, "Check marks", width, height, power, speed, max_power);
}

design::Design dots(const std::vector<Mark>& marks, const std::string& layer_name, double width,
                    double height, double power, double speed, double max_power) {
  auto layer = design::DesignLayer::make(layer_name, "#E5383B", design::LayerMode::fill, speed, power);
  layer.interval = 0.1;
  layer.overscan = 1.0;
  design::Design result;
  result.bed_width = width;
  result.bed_height = height;
  result.full_power_s = max_power;
  result.layers.push_back(layer);
  std::uint64_t count = 0;
  for (const auto& mark : marks) {
    ++count;
    const double radius = mark.diameter / 2;
    design::Polyline circle;
    circle.closed = true;
    circle.points.reserve(36);
    for (int m = 0; m < 36; ++m) {
      // Stops one step short of the full turn, as the closed outline joins the last point to the
      // first.
      const double angle = m / 36.0 * 2 * std::numbers::pi;
      circle.points.push_back(
          {mark.center.x + radius * std::cos(angle), mark.center.y + radius * std::sin(angle)});
    }
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, count);
    auto shape = design::vector_shape("Dot " + std::string(digits, end.ptr), layer.id, {circle});
    // A mark that yields no shape is left out, but its number stays used.
    if (shape) result.shapes.push_back(std::move(*shape));
  }
  return result;
}

}  // namespace camera
