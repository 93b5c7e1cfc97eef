#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/design/path.hpp"
#include "core/import/svg/xml.hpp"

// The seven SVG shape elements as paths in their own user units.
namespace svg {

// The path of a path, rect, circle, ellipse, line, polyline or polygon
// element; nothing for any other name and for a shape its attributes leave
// undrawn (no size, too few points).
std::optional<path::Path> shape_path(std::string_view name, const Attributes& attributes);

// Path data ("d"): everything up to the first thing that can't be read.
path::Path parse_path_data(std::string_view data);

struct CubicPiece {
  path::Point control1;
  path::Point control2;
  path::Point to;
  friend bool operator==(const CubicPiece&, const CubicPiece&) = default;
};

// An elliptical arc from `from` to `to` as cubic pieces, one per quarter turn
// or part of one; out-of-range radii grow to fit, a zero radius gives one
// straight piece, equal end points give none.
std::vector<CubicPiece> arc(path::Point from, double rx, double ry, double angle_degrees,
                            bool large_arc, bool sweep, path::Point to);

}  // namespace svg
