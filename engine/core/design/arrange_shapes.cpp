/*
 * Aligns, spreads, scales, turns and fits shapes by rewriting their placement boxes. Each
 * operation resolves the ids first, takes its measurements, and then writes through the shape
 * list's edit calls. align and distribute work from the turned bed boxes, whereas scale_shapes and
 * rotate_shapes move the centre of each placement about a given point. fit chains these steps in a
 * fixed order: turn, measure along the piece's axes, scale, measure again, and shift onto the
 * piece's centre.
 */
#include "core/design/arrange_shapes.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <numbers>
#include <set>
#include <unordered_set>

#include "core/design/combine.hpp"
#include "core/design/framing.hpp"
#include "core/design/shapes.hpp"

namespace design {

namespace {

constexpr double degrees_to_radians = std::numbers::pi / 180;

// The set holds views into `ids`, so that vector must outlive it and stay unchanged. This is why
// rotate_shapes keeps the widened list in a local variable.
std::unordered_set<std::string_view> id_set(const std::vector<std::string>& ids) {
  return {ids.begin(), ids.end()};
}

double edge_line(const geom::Rect& box, Edge edge) {
  switch (edge) {
    case Edge::left: return box.x;
    case Edge::centreX: return box.x + box.width / 2;
    case Edge::right: return box.x + box.width;
    case Edge::top: return box.y + box.height;
    case Edge::centreY: return box.y + box.height / 2;
    case Edge::bottom: return box.y;
  }
  return box.x;
}

bool is_horizontal(Edge edge) { return edge == Edge::left || edge == Edge::centreX || edge == Edge::right; }

std::optional<geom::Rect> bounds_of(const Design& design, const std::vector<std::size_t>& positions) {
  std::vector<geom::Rect> boxes;
  boxes.reserve(positions.size());
  for (const std::size_t k : positions) boxes.push_back(bed_bounds(design.shapes[k]));
  return united(boxes);
}

geom::Point centre_of(const Placement& placement) {
  return {placement.x + placement.width / 2, placement.y + placement.height / 2};
}

// Uses the current width and height, so a caller that resizes the box must do so before calling
// this.
void centre_at(Placement& placement, geom::Point centre) {
  placement.x = centre.x - placement.width / 2;
  placement.y = centre.y - placement.height / 2;
}

// `point` turned counter-clockwise by `radians` about `about`.
geom::Point turned(geom::Point point, double radians, geom::Point about) {
  const double dx = point.x - about.x;
  const double dy = point.y - about.y;
  const double cos_a = std::cos(radians);
  const double sin_a = std::sin(radians);
  return {about.x + cos_a * dx - sin_a * dy, about.y + sin_a * dx + cos_a * dy};
}

// The piece's frame: the selection's points measured along the piece's axes.
struct PieceFrame {
  geom::Point local_centre;  // centre of the box around the measured points
  geom::Size size;           // that box's size
  geom::Point bed_centre;    // local_centre back on the bed
  double farthest = 0;       // greatest distance from local_centre to a point
};

// Turns the points by -theta about `center` to get piece coordinates, then turns the box centre
// back by +theta. At theta 90 degrees a point 2 mm above `center` measures as (2, 0). `points`
// must not be empty, or the limits stay infinite; fit checks this first.
PieceFrame measure(const std::vector<geom::Point>& points, geom::Point center, double theta) {
  const double cos_t = std::cos(theta);
  const double sin_t = std::sin(theta);
  std::vector<geom::Point> local;
  local.reserve(points.size());
  constexpr double inf = std::numeric_limits<double>::infinity();
  double low_x = inf, low_y = inf, high_x = -inf, high_y = -inf;
  for (const geom::Point& point : points) {
    const double dx = point.x - center.x;
    const double dy = point.y - center.y;
    const geom::Point q{cos_t * dx + sin_t * dy, cos_t * dy - sin_t * dx};
    local.push_back(q);
    low_x = std::min(low_x, q.x);
    low_y = std::min(low_y, q.y);
    high_x = std::max(high_x, q.x);
    high_y = std::max(high_y, q.y);
  }
  PieceFrame frame;
  frame.local_centre = {(low_x + high_x) / 2, (low_y + high_y) / 2};
  frame.size = {high_x - low_x, high_y - low_y};
  const geom::Point lc = frame.local_centre;
  frame.bed_centre = {center.x + cos_t * lc.x - sin_t * lc.y, center.y + sin_t * lc.x + cos_t * lc.y};
  for (const geom::Point& q : local) {
    // Measured from the box centre because that is the point fit places on the piece's centre, so
    // it is the radius the selection needs there.
    frame.farthest = std::max(frame.farthest, std::hypot(q.x - lc.x, q.y - lc.y));
  }
  return frame;
}

// The piece's angle folded into [-90, 90], a quarter turn less for a
// selection taller than wide, so its long side follows the piece's.
double fit_turn(double angle, const geom::Rect& box) {
  // Half turns can be dropped because they leave a side's direction unchanged. With an angle of
  // -30 and a tall box, t starts at -120, fmod leaves it there, and adding 180 gives 60.
  double t = box.height > box.width ? angle - 90 : angle;
  if (t > 90 || t < -90) {
    // fmod in place of stepping by half turns, which a huge angle would never finish.
    t = std::fmod(t, 180);
    if (t > 90) t -= 180;
    if (t < -90) t += 180;
  }
  return t;
}

double fit_factor(const finder::DetectedMaterial& piece, const PieceFrame& frame, double margin) {
  if (piece.shape == finder::MaterialShape::round) {
    // For a round piece the width is the diameter: width 100, margin 5 and a farthest point at 30
    // give 45 / 30 = 1.5. A selection with no extent keeps its size.
    return frame.farthest > 0 ? (piece.size.width * 0.5 - margin) / frame.farthest : 1;
  }
  // The tighter side decides: a 200 by 100 piece with margin 10 and a 90 by 20 selection gives
  // min(2, 4) = 2. The small floor avoids dividing by zero for a selection that is a straight line
  // along one axis. A margin that uses up the piece gives a factor of 0 or less, which fit
  // ignores.
  return std::min((piece.size.width - 2 * margin) / std::max(frame.size.width, 0.000001),
                  (piece.size.height - 2 * margin) / std::max(frame.size.height, 0.000001));
}

}  // namespace

void align(Design& design, const std::vector<std::string>& ids, Edge edge, AlignTo target) {
  const std::vector<std::size_t> positions = indices(design, ids);
  if (positions.empty()) return;
  const geom::Rect bed{0, 0, design.bed_width, design.bed_height};
  const geom::Rect box = target == AlignTo::bed || positions.size() == 1
                             ? bed
                             : bounds_of(design, positions).value_or(bed);
  // Fixed before the loop, because moving the shapes would change the box around them.
  const double line = edge_line(box, edge);
  for (const std::size_t k : positions) {
    DesignShape& shape = design.shapes.edit(k);
    // The distance is taken between turned bed boxes but added to the placement, since shifting
    // the placement shifts the turned box equally. A line at 100 and a right edge at 80 move the
    // shape by 20.
    const double move = line - edge_line(bed_bounds(shape), edge);
    (is_horizontal(edge) ? shape.placement.x : shape.placement.y) += move;
  }
}

void distribute(Design& design, const std::vector<std::string>& ids, Axis axis) {
  std::vector<std::size_t> positions = indices(design, ids);
  // With fewer than three shapes there is none between the outermost two to move.
  if (positions.size() < 3) return;
  const bool horizontal = axis == Axis::horizontal;
  const auto start = [&](const geom::Rect& box) { return horizontal ? box.x : box.y; };
  const auto extent = [&](const geom::Rect& box) { return horizontal ? box.width : box.height; };

  std::vector<geom::Rect> boxes;
  for (const std::size_t k : positions) boxes.push_back(bed_bounds(design.shapes[k]));
  std::vector<std::size_t> order(positions.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  // strong_order ranks NaN too, so the sort keeps a consistent order where a plain < would not.
  // `order` holds indices shared by `boxes` and `positions`; equal starts keep their given order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::strong_order(start(boxes[a]), start(boxes[b])) < 0;
  });

  const geom::Rect& first = boxes[order.front()];
  const geom::Rect& last = boxes[order.back()];
  const double span = start(last) + extent(last) - start(first);
  double total = 0;
  for (const geom::Rect& box : boxes) total += extent(box);
  // Widths 10, 20 and 10 with the first at 0 and the last at 90 span 100, so the gap is (100 - 40)
  // / 2 = 30 and the middle shape starts at 40. The gap is negative when the shapes need more room
  // than the span, and they then overlap evenly.
  const double gap = (span - total) / static_cast<double>(order.size() - 1);

  double at = start(first) + extent(first) + gap;
  for (std::size_t k = 1; k + 1 < order.size(); ++k) {
    const geom::Rect& box = boxes[order[k]];
    Placement& placement = design.shapes.edit(positions[order[k]]).placement;
    (horizontal ? placement.x : placement.y) += at - start(box);
    at += extent(box) + gap;
  }
}

void scale_shapes(Design& design, const std::vector<std::string>& ids, double factor,
                  geom::Point anchor) {
  if (!(std::isfinite(factor) && factor > 0)) return;
  const auto named = id_set(ids);
  // Only the ids given are scaled; groups are not widened here as they are in rotate_shapes, so a
  // caller wanting whole groups passes the widened list, as fit does.
  design.shapes.edit_if([&](const DesignShape& shape) { return named.contains(shape.id); },
                        [&](DesignShape& shape) {
                          Placement& placement = shape.placement;
                          // The centre must be read before the size changes. With factor 1.5 and
                          // anchor x 10, a box from 20 to 40 has its centre moved from 30 to 40
                          // and its width grown to 30, so it starts at 25.
                          const geom::Point centre = centre_of(placement);
                          placement.width *= factor;
                          placement.height *= factor;
                          centre_at(placement, {anchor.x + (centre.x - anchor.x) * factor,
                                                anchor.y + (centre.y - anchor.y) * factor});
                        });
}

void rotate_shapes(Design& design, const std::vector<std::string>& ids, double degrees,
                   geom::Point centre) {
  if (!std::isfinite(degrees)) return;
  const std::vector<std::string> widened = with_groups(design, ids);
  const auto named = id_set(widened);
  const double radians = degrees * degrees_to_radians;
  design.shapes.edit_if([&](const DesignShape& shape) { return named.contains(shape.id); },
                        [&](DesignShape& shape) {
                          Placement& placement = shape.placement;
                          // Turning a shape about an outside point takes two parts: its centre
                          // travels around that point, and its own rotation grows by the same
                          // angle.
                          centre_at(placement, turned(centre_of(placement), radians, centre));
                          // Keeps the angle within one full turn, with the sign of the sum: 350 +
                          // 20 becomes 10, and -350 - 20 becomes -10.
                          placement.rotation = std::fmod(placement.rotation + degrees, 360);
                        });
}

void fit(Design& design, const std::vector<std::string>& ids,
         const finder::DetectedMaterial& piece, const FitOptions& options) {
  if (!(std::isfinite(piece.angle) && std::isfinite(piece.center.x) &&
        std::isfinite(piece.center.y))) {
    return;
  }
  // Widened once here so that the turn, the scaling, the measuring and the final shift all act on
  // the same shapes.
  const std::vector<std::string> selection = with_groups(design, ids);
  if (selection.empty()) return;
  const std::set<std::string> named(selection.begin(), selection.end());
  const bool round = piece.shape == finder::MaterialShape::round;

  if (options.rotate && !round) {
    if (const auto box = bounds_of(design, indices(design, selection))) {
      const double turn = fit_turn(piece.angle, *box);
      if (std::abs(turn) > 0.05) {
        rotate_shapes(design, selection, turn,
                      {box->x + box->width / 2, box->y + box->height / 2});
      }
    }
  }

  // A round piece has no direction to follow, so its selection is measured along the bed's axes.
  const double theta = round ? 0 : piece.angle * degrees_to_radians;
  // Taken after the turn, since the turn changes the outlines being measured.
  std::vector<geom::Point> points = outline_points(design, named);
  if (points.empty()) return;
  PieceFrame frame = measure(points, piece.center, theta);

  if (options.scale) {
    const double factor = fit_factor(piece, frame, options.margin);
    // Factors within a millionth of 1 are skipped as no real change. When the factor is not
    // positive the selection keeps its size and is still centred.
    if (factor > 0 && std::abs(factor - 1) > 0.000001) {
      scale_shapes(design, selection, factor, frame.bed_centre);
      // The old frame describes the outlines before scaling, so the shift below needs a fresh one.
      frame = measure(outline_points(design, named), piece.center, theta);
    }
  }

  // One shift for the whole selection keeps the shapes' positions relative to each other.
  const double shift_x = piece.center.x - frame.bed_centre.x;
  const double shift_y = piece.center.y - frame.bed_centre.y;
  design.shapes.edit_if([&](const DesignShape& shape) { return named.contains(shape.id); },
                        [&](DesignShape& shape) {
                          shape.placement.x += shift_x;
                          shape.placement.y += shift_y;
                        });
}

}  // namespace design
