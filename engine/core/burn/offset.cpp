#include "core/burn/offset.hpp"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "core/burn/cut.hpp"

namespace offset {

namespace {

using ClipperLib::cInt;
using design::Polyline;

// Grid steps per mm: 10 nm, far below what G-code writes, while every real
// bed stays inside Clipper's fast coordinate range.
constexpr double grid = 1e5;
constexpr double negligible_distance = 1e-9;
constexpr double sliver_area = 1e-6;  // mm²

bool has_area(const Polyline& outline) { return outline.closed && outline.points.size() > 2; }

std::optional<ClipperLib::Path> to_grid(const Polyline& outline) {
  ClipperLib::Path path;
  path.reserve(outline.points.size());
  for (const design::Point& p : outline.points) {
    // Checked before scaling, so no conversion can leave the integer range.
    if (!(std::abs(p.x) <= max_coordinate && std::abs(p.y) <= max_coordinate)) return std::nullopt;
    path.emplace_back(static_cast<cInt>(std::llround(p.x * grid)),
                      static_cast<cInt>(std::llround(p.y * grid)));
  }
  return path;
}

// The closed outlines as grid paths; together they make an even-odd area.
ClipperLib::Paths area_paths(const std::vector<Polyline>& outlines) {
  ClipperLib::Paths paths;
  for (const Polyline& outline : outlines) {
    if (!has_area(outline)) continue;
    if (auto path = to_grid(outline)) paths.push_back(std::move(*path));
  }
  return paths;
}

// The even-odd area of the outlines, which is the exclusive-or of them all,
// resolved into simple outer rings and holes.
ClipperLib::Paths area(const std::vector<Polyline>& outlines) {
  ClipperLib::Clipper clipper;
  clipper.AddPaths(area_paths(outlines), ClipperLib::ptSubject, true);
  ClipperLib::Paths solution;
  clipper.Execute(ClipperLib::ctUnion, solution, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
  return solution;
}

double shoelace(const std::vector<design::Point>& ring) {
  double twice = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const design::Point& a = ring[i];
    const design::Point& b = ring[(i + 1) % ring.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return twice / 2;
}

void add_ring(const ClipperLib::Path& path, const std::optional<std::string>& color,
              std::vector<Polyline>& outlines) {
  if (path.size() < 2) return;
  std::size_t count = path.size();
  if (path.back() == path.front()) --count;
  if (count < 3) return;
  Polyline ring;
  ring.points.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ring.points.push_back({static_cast<double>(path[i].X) / grid, static_cast<double>(path[i].Y) / grid});
  }
  if (!(std::abs(shoelace(ring.points)) > sliver_area)) return;
  ring.closed = true;
  ring.color = color;
  outlines.push_back(std::move(ring));
}

// Each polygon of the tree as its outer ring, then its holes; the islands
// inside those holes follow as polygons of their own.
std::vector<Polyline> loops(const ClipperLib::PolyTree& tree, const std::optional<std::string>& color) {
  std::vector<Polyline> outlines;
  std::vector<const ClipperLib::PolyNode*> outers(tree.Childs.rbegin(), tree.Childs.rend());
  while (!outers.empty()) {
    const ClipperLib::PolyNode* outer = outers.back();
    outers.pop_back();
    add_ring(outer->Contour, color, outlines);
    std::vector<const ClipperLib::PolyNode*> islands;
    for (const ClipperLib::PolyNode* hole : outer->Childs) {
      add_ring(hole->Contour, color, outlines);
      islands.insert(islands.end(), hole->Childs.begin(), hole->Childs.end());
    }
    outers.insert(outers.end(), islands.rbegin(), islands.rend());
  }
  return outlines;
}

// Angle of each round-join segment: at most 0.01 mm off the true arc, and
// never coarser than 0.2 radians.
double join_step(double distance) {
  const double d = std::abs(distance);
  if (d <= 0.01) return 0.2;
  return std::min(2 * std::acos(1 - 0.01 / d), 0.2);
}

}  // namespace

std::vector<Polyline> offset(const std::vector<Polyline>& outlines, double distance) {
  if (!std::isfinite(distance) || std::abs(distance) <= negligible_distance) return outlines;
  distance = std::clamp(distance, -max_distance, max_distance);
  std::vector<Polyline> open;
  const Polyline* first_closed = nullptr;
  for (const Polyline& outline : outlines) {
    if (!outline.closed) {
      open.push_back(outline);
    } else if (!first_closed) {
      first_closed = &outline;
    }
  }
  if (!first_closed) return outlines;

  // Clipper's arc step is 2·acos(1 − tolerance / delta); pick the tolerance
  // that gives ours.
  const double delta = distance * grid;
  ClipperLib::ClipperOffset offsetter;
  offsetter.ArcTolerance = std::abs(delta) * (1 - std::cos(join_step(distance) / 2));
  offsetter.AddPaths(area(outlines), ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ClipperLib::PolyTree tree;
  offsetter.Execute(tree, delta);

  std::vector<Polyline> result = loops(tree, first_closed->color);
  result.insert(result.end(), std::make_move_iterator(open.begin()), std::make_move_iterator(open.end()));
  return result;
}

std::vector<Polyline> morv_compensated(const std::vector<Polyline>& outlines, double distance) {
  if (!std::isfinite(distance) || std::abs(distance) <= negligible_distance) return outlines;
  const std::vector<std::size_t> depth = cut::nesting_depth(outlines);
  std::vector<Polyline> result;
  result.reserve(outlines.size());
  for (std::size_t i = 0; i < outlines.size(); ++i) {
    const Polyline& outline = outlines[i];
    if (!has_area(outline)) {
      result.push_back(outline);
      continue;
    }
    const double signed_distance = depth[i] % 2 == 0 ? distance : -distance;
    std::vector<Polyline> moved = offset({outline}, signed_distance);
    if (moved.empty()) {
      // Shrunk away: cutting the outline as drawn beats losing it.
      result.push_back(outline);
      continue;
    }
    result.insert(result.end(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
  }
  return result;
}

std::vector<Polyline> boolean(Op op, const std::vector<Polyline>& first, const std::vector<Polyline>& second) {
  ClipperLib::ClipType type = ClipperLib::ctUnion;
  switch (op) {
    case Op::unite: type = ClipperLib::ctUnion; break;
    case Op::subtract: type = ClipperLib::ctDifference; break;
    case Op::intersect: type = ClipperLib::ctIntersection; break;
    case Op::exclude: type = ClipperLib::ctXor; break;
  }
  ClipperLib::Clipper clipper;
  clipper.AddPaths(area_paths(first), ClipperLib::ptSubject, true);
  clipper.AddPaths(area_paths(second), ClipperLib::ptClip, true);
  ClipperLib::PolyTree tree;
  clipper.Execute(type, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
  return loops(tree, std::nullopt);
}

}  // namespace offset
