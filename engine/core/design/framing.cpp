/*
 * Works out which part of the bed a burn covers, and the box or hull that a framing run traces.
 * Shapes count only through layers with output on; burn_bounds unites their bed boxes, and
 * placed_frame moves the result to the laser unless the origin mode is bed. frame_outline turns
 * that move into an offset for its hull points, so box and hull stay aligned. Clamping to the bed
 * comes last in both.
 */
#include "core/design/framing.hpp"

#include <cmath>
#include <limits>
#include <variant>

#include "core/burn/job.hpp"
#include "core/design/layers.hpp"
#include "core/burn/origin.hpp"
#include "core/design/shapes.hpp"

namespace design {

namespace {

// Spacing of the framing outline's corners, mm.
constexpr double outline_spacing = 0.5;

// An id that names no layer counts as not burning.
bool burns_on(const Design& design, const std::string& layer_id) {
  const DesignLayer* found = layer(design, layer_id);
  return found && found->output;
}

bool counts_for_burn(const Design& design, const DesignShape& shape) {
  for (const std::string& id : layer_ids(shape)) {
    if (burns_on(design, id)) return true;
  }
  return false;
}

// Each corner is mapped by itself, so a turned picture gives its turned corners. They come row by
// row, not around the edge: enough for a hull, but not a path to trace in this order.
void add_picture_corners(const DesignShape& shape, std::vector<geom::Point>& points) {
  const geom::Affine map = transform(shape);
  const double lw = shape.local_size.width;
  const double lh = shape.local_size.height;
  for (const Point corner : {Point{0, 0}, Point{lw, 0}, Point{0, lh}, Point{lw, lh}}) {
    points.push_back(bed_point(map, corner));
  }
}

void add_points(const std::vector<Polyline>& polylines, std::vector<geom::Point>& points) {
  for (const Polyline& polyline : polylines) {
    points.insert(points.end(), polyline.points.begin(), polyline.points.end());
  }
}

// Every point that burns on an output layer, shape by shape.
std::vector<geom::Point> burning_points(const Design& design) {
  std::vector<geom::Point> points;
  for (const DesignShape& shape : design.shapes) {
    if (std::holds_alternative<ImageContent>(shape.content)) {
      // A picture burns its whole box on its own layer.
      if (burns_on(design, shape.layer_id)) add_picture_corners(shape, points);
      continue;
    }
    for (const std::string& id : layer_ids(shape)) {
      if (burns_on(design, id)) add_points(bed_polylines_on(shape, id), points);
    }
  }
  return points;
}

// Goes around the box, so the points can be traced in turn: x 10, y 20, width 30, height 40 gives
// (10,20), (40,20), (40,60), (10,60).
std::vector<geom::Point> corners(const geom::Rect& box) {
  return {{box.x, box.y},
          {box.x + box.width, box.y},
          {box.x + box.width, box.y + box.height},
          {box.x, box.y + box.height}};
}

std::optional<geom::Rect> bed_of(const Design& design) {
  // Written as a negated test so that a size that is not a number also means no bed; callers then
  // skip the clamping.
  if (!(design.bed_width > 0 && design.bed_height > 0)) return std::nullopt;
  return geom::Rect{0, 0, design.bed_width, design.bed_height};
}

// The frame box before it is kept on the bed.
std::optional<geom::Rect> placed_frame(const Design& design, const geom::Rect& bounds,
                                       std::optional<geom::Point> laser) {
  if (design.origin.mode == origin::OriginMode::bed) return bounds;
  if (!laser) return std::nullopt;
  const geom::Point anchor = origin::point(design.origin.anchor, bounds);
  // With bounds starting at x 10, the anchor at x 30 and the laser at x 100, the frame starts at x
  // 80. The size stays the same.
  return geom::Rect{bounds.x + (laser->x - anchor.x), bounds.y + (laser->y - anchor.y),
                    bounds.width, bounds.height};
}

}  // namespace

std::optional<geom::Rect> united(std::span<const geom::Rect> boxes) {
  if (boxes.empty()) return std::nullopt;
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Starting from reversed infinities lets the first real edge replace them. Far edges are
  // compared, not widths: x 0 width 10 and x 5 width 20 give 0 to 25.
  double low_x = inf, low_y = inf, high_x = -inf, high_y = -inf;
  // fmin and fmax pass over a value that is not a number.
  for (const geom::Rect& box : boxes) {
    low_x = std::fmin(low_x, box.x);
    low_y = std::fmin(low_y, box.y);
    high_x = std::fmax(high_x, box.x + box.width);
    high_y = std::fmax(high_y, box.y + box.height);
  }
  return geom::Rect{low_x, low_y, high_x - low_x, high_y - low_y};
}

std::optional<geom::Rect> burn_bounds(const Design& design) {
  std::vector<geom::Rect> boxes;
  for (const DesignShape& shape : design.shapes) {
    if (counts_for_burn(design, shape)) boxes.push_back(bed_bounds(shape));
  }
  return united(boxes);
}

std::optional<geom::Rect> frame_rect(const Design& design, std::optional<geom::Point> laser) {
  const auto bounds = burn_bounds(design);
  if (!bounds) return std::nullopt;
  const auto frame = placed_frame(design, *bounds, laser);
  if (!frame) return std::nullopt;
  const auto bed = bed_of(design);
  // The move must come before the clamp, since it can carry the frame over the edge.
  return bed ? job::clamp_box(*frame, *bed) : *frame;
}

std::optional<std::vector<geom::Point>> frame_outline(const Design& design,
                                                      std::optional<geom::Point> laser) {
  const auto bounds = burn_bounds(design);
  if (!bounds) return std::nullopt;
  const auto frame = placed_frame(design, *bounds, laser);
  if (!frame) return std::nullopt;

  std::vector<geom::Point> outline = job::convex_hull(burning_points(design), outline_spacing);
  // A single straight line has no hull with an area. The corners are those of the unmoved bounds,
  // because the loop below adds the move.
  if (outline.size() < 3) outline = corners(*bounds);
  // Zero in bed mode, where the frame is the bounds themselves.
  const double dx = frame->x - bounds->x;
  const double dy = frame->y - bounds->y;
  const auto bed = bed_of(design);
  for (geom::Point& point : outline) {
    point = {point.x + dx, point.y + dy};
    if (bed) point = job::clamp_point(point, *bed);
  }
  return outline;
}

std::vector<geom::Point> outline_points(const Design& design, const std::set<std::string>& ids) {
  std::vector<geom::Point> points;
  if (ids.empty()) return points;
  // Points follow the design's shape order, not the order of the ids; an id without a shape adds
  // nothing.
  for (const DesignShape& shape : design.shapes) {
    if (!ids.contains(shape.id)) continue;
    if (std::holds_alternative<ImageContent>(shape.content)) {
      add_picture_corners(shape, points);
    } else {
      add_points(bed_polylines(shape), points);
    }
  }
  return points;
}

}  // namespace design
