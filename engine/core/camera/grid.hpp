#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/design/design.hpp"
#include "core/design/geom.hpp"

namespace camera {

// The card of dots burned for the camera line-up, and the two check marks.
// Positions are bed millimetres.
struct CalibrationGrid {
  double width = 0;   // bed, mm
  double height = 0;
  std::uint64_t columns = 3;  // at least 3
  std::uint64_t rows = 3;
  double margin = 15.0;             // outer dot centres in from the bed edges
  double dot_diameter = 2.5;
  double big_dot_diameter = 6.0;     // first dot of the first row
  double medium_dot_diameter = 4.5;  // last dot of the first row, and each check mark

  // About 28 mm between dots, never fewer than three a row or column.
  static CalibrationGrid make(double width, double height);

  double column_spacing() const;
  double row_spacing() const;
  // Row by row from the bottom, each left to right: place = row · columns + column.
  std::vector<geom::Point> points() const;
  // One and a half spacings in from the lower-left and upper-right corner
  // dots (the middle on a small grid).
  std::vector<geom::Point> check_points() const;
  design::Design design(double power, double speed, double max_power) const;
  design::Design check_design(double power, double speed, double max_power) const;

  friend bool operator==(const CalibrationGrid&, const CalibrationGrid&) = default;
};

struct Mark {
  geom::Point center;
  double diameter = 0;  // mm
};

// A design of filled round marks, "Dot 1", "Dot 2", … on one layer.
design::Design dots(const std::vector<Mark>& marks, const std::string& layer_name, double width,
                    double height, double power, double speed, double max_power);

}  // namespace camera
