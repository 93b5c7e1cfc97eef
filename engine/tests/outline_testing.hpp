/*
 * Makes closed four-corner outlines and works out, from plain coordinates, which points a set of
 * outlines covers and how much area it holds. A single ring is measured from the cross products of
 * its edges, with winding ignored. One crossing test decides membership for both the set-wide
 * coverage and the nested-ring area.
 */
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/design/design.hpp"

// Outlines and their areas for tests of the area operations.
namespace outline_testing {

inline design::Polyline square(double x, double y, double side,
                               std::optional<std::string> color = std::nullopt) {
  return {{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}, true, std::move(color)};
}

inline design::Polyline rectangle(double x, double y, double width, double height) {
  return {{{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}}, true, std::nullopt};
}

inline double ring_area(const design::Polyline& ring) {
  double twice = 0;
  for (std::size_t i = 0; i < ring.points.size(); ++i) {
    const design::Point a = ring.points[i];
    const design::Point b = ring.points[(i + 1) % ring.points.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return std::abs(twice / 2);
}

inline bool inside(design::Point p, const design::Polyline& ring) {
  bool in = false;
  const auto& r = ring.points;
  // An empty ring wraps j to a huge index, but the loop body then never runs and the answer is
  // false.
  for (std::size_t k = 0, j = r.size() - 1; k < r.size(); j = k++) {
    // The first test passes only for an edge whose ends differ in y, so the division after it
    // never has a zero divisor.
    if ((p.y < r[k].y) != (p.y < r[j].y) &&
        p.x < (p.y - r[k].y) * (r[j].x - r[k].x) / (r[j].y - r[k].y) + r[k].x) {
      in = !in;
    }
  }
  return in;
}

// Even-odd membership of a point in a set of outlines.
inline bool covered(design::Point p, const std::vector<design::Polyline>& outlines) {
  bool in = false;
  for (const design::Polyline& outline : outlines) {
    if (outline.closed && inside(p, outline)) in = !in;
  }
  return in;
}

// The area of an even-odd set whose rings are nested, not crossing.
inline double net_area(const std::vector<design::Polyline>& outlines) {
  double total = 0;
  for (const design::Polyline& ring : outlines) {
    std::size_t depth = 0;
    for (const design::Polyline& other : outlines) {
      // One vertex speaks for the whole ring because rings don't cross; each needs at least one
      // point. A 4 by 4 hole in a 10 by 10 square has depth 1, giving 100 - 16 = 84.
      if (&other != &ring && inside(ring.points[0], other)) ++depth;
    }
    total += depth % 2 == 0 ? ring_area(ring) : -ring_area(ring);
  }
  return total;
}

}  // namespace outline_testing
