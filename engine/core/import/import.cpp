/*
 * Helpers shared by the drawing readers: a count of the points that flattening a path would give,
 * worked out segment by segment with a moving pen, along with colour listing, colour text and
 * splitting.
 */
#include "core/import/import.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "core/design/shapes.hpp"

namespace import {

namespace {

// Length of a - 2b + c, which is zero when b lies midway between a and c and grows as the curve
// bends or its control points space out unevenly.
double distance(geom::Point a, geom::Point b, geom::Point c) {
  return std::hypot(a.x - 2 * b.x + c.x, a.y - 2 * b.y + c.y);
}

// The segments path::flatten cuts one curve into.
double curve_segments(double spread, double tolerance) {
  // The count grows with the square root of the spread: 4.5 at a tolerance of 0.5 gives 3. A
  // straight curve gives 0 and is raised to 1, and a zero tolerance gives infinity or NaN, which
  // also counts as 1.
  const double root = std::ceil(std::sqrt(spread / tolerance));
  return std::isfinite(root) ? std::clamp(root, 1.0, 500.0) : 1.0;
}

}  // namespace

double flattened_points(const path::Path& path, double tolerance) {
  return flattened_points(std::span<const path::PathSegment>(path.segments()), tolerance);
}

double flattened_points(std::span<const path::PathSegment> segments, double tolerance) {
  double points = 0;
  geom::Point pen, start;
  for (const path::PathSegment& segment : segments) {
    if (const auto* move = std::get_if<path::MoveTo>(&segment)) {
      pen = start = move->to;
      points += 1;
    } else if (const auto* line = std::get_if<path::LineTo>(&segment)) {
      pen = line->to;
      points += 1;
    } else if (const auto* quad = std::get_if<path::QuadTo>(&segment)) {
      points += curve_segments(distance(pen, quad->control, quad->to) * 0.25, tolerance);
      pen = quad->to;
    } else if (const auto* cubic = std::get_if<path::CubicTo>(&segment)) {
      // The more strongly bent half of the control polygon sets the count for the whole cubic.
      const double spread = std::max(distance(pen, cubic->control1, cubic->control2),
                                     distance(cubic->control1, cubic->control2, cubic->to));
      points += curve_segments(spread * 0.75, tolerance);
      pen = cubic->to;
    } else {
      // The segment after a close starts again at the subpath's start.
      pen = start;
      points += 1;
    }
  }
  return points;
}

std::vector<std::string> ImportResult::colors() const { return design::colors(polylines); }

std::string hex3(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  constexpr char digits[] = "0123456789abcdef";
  std::string text = "#";
  for (const std::uint8_t channel : {red, green, blue}) {
    // High digit first, so a channel of 10 gives "0a" and keeps its two places.
    text += digits[channel >> 4];
    text += digits[channel & 0xF];
  }
  return text;
}

std::vector<std::string_view> split_swift(std::string_view text, char separator,
                                          std::size_t limit) {
  std::vector<std::string_view> pieces;
  std::size_t at = text.find_first_not_of(separator);
  while (at != std::string_view::npos) {
    const std::size_t next = text.find(separator, at);
    if (next == std::string_view::npos) {
      pieces.push_back(text.substr(at));
      break;
    }
    pieces.push_back(text.substr(at, next - at));
    // The rest is taken from just past one separator, so further ones stay in it: "a,b,,c" with a
    // limit of 1 gives "a" and "b,,c". A separator at the very end adds no empty piece.
    if (pieces.size() == limit) {
      if (next + 1 < text.size()) pieces.push_back(text.substr(next + 1));
      break;
    }
    at = text.find_first_not_of(separator, next);
  }
  return pieces;
}

}  // namespace import
