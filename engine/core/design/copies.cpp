/*
 * Makes new shapes from one existing shape: a grid, a ring, or a drawing of its outlines offset by
 * a distance. The two arrays measure the source's box on the bed, work out a displacement for each
 * place, and let append_copy do the copying. Limits are checked before the design is touched.
 * Copies go to the end of the list, so the source's index stays valid through the loops, and each
 * displacement is counted from the source, which keeps rounding errors from adding up.
 */
#include "core/design/copies.hpp"

#include <cmath>
#include <numbers>

#include "core/design/layers.hpp"
#include "core/burn/offset.hpp"
#include "core/design/shapes.hpp"

namespace design {

namespace {

// Appends a copy of the shape at `source` moved by (dx, dy) and returns its id.
std::string append_copy(Design& design, std::size_t source, double dx, double dy) {
  DesignShape copy = design.shapes[source];
  copy.id = new_id();
  copy.placement.x += dx;
  copy.placement.y += dy;
  std::string id = copy.id;
  design.shapes.push_back(std::move(copy));
  return id;
}

}  // namespace

std::vector<std::string> array(Design& design, const std::string& source_id,
                               std::int64_t columns, std::int64_t rows, double gap_x,
                               double gap_y) {
  const auto source = shape_index(design, source_id);
  if (!source || columns <= 0 || rows <= 0) return {};
  // Each side is checked first, so the product cannot overflow.
  if (columns > max_copies + 1 || rows > max_copies + 1 || columns * rows - 1 > max_copies) {
    return {};
  }
  const geom::Rect box = bed_bounds(design.shapes[*source]);
  // A step is the box plus the gap: a box 20 mm wide with a gap of 5 puts the third column 2 × 25
  // = 50 mm to the right. A negative gap makes neighbours overlap.
  const double step_x = gap_x + box.width;
  const double step_y = gap_y + box.height;
  std::vector<std::string> ids;
  ids.reserve(static_cast<std::size_t>(columns * rows - 1));
  design.shapes.reserve(design.shapes.size() + ids.capacity());
  for (std::int64_t row = 0; row < rows; ++row) {
    for (std::int64_t column = 0; column < columns; ++column) {
      // This place is the source itself, which stays where it is.
      if (row == 0 && column == 0) continue;
      ids.push_back(append_copy(design, *source, static_cast<double>(column) * step_x,
                                static_cast<double>(row) * step_y));
    }
  }
  return ids;
}

std::vector<std::string> circular_array(Design& design, const std::string& source_id,
                                        std::int64_t count, CopyTurn turn, geom::Point centre) {
  const auto source = shape_index(design, source_id);
  if (!source || count < 2 || count - 1 > max_copies) return {};
  const geom::Rect box = bed_bounds(design.shapes[*source]);
  // (vx, vy) runs from the ring's centre to the middle of the source's box. Turning it by a copy's
  // angle and taking the original vector away gives that copy's displacement.
  const double vx = box.x + box.width / 2 - centre.x;
  const double vy = box.y + box.height / 2 - centre.y;
  const double rotation = design.shapes[*source].placement.rotation;
  const double copies = static_cast<double>(count);
  std::vector<std::string> ids;
  ids.reserve(static_cast<std::size_t>(count - 1));
  for (std::int64_t i = 1; i < count; ++i) {
    const double step = static_cast<double>(i);
    const double angle = step * 2 * std::numbers::pi / copies;
    const double cos_a = std::cos(angle);
    const double sin_a = std::sin(angle);
    // For a ring of four with the vector (10, 0), the first copy turns by 90 degrees: the
    // displacement is (-10, 10), which puts its box centre at (0, 10) from the ring's centre.
    ids.push_back(append_copy(design, *source, cos_a * vx - sin_a * vy - vx,
                              sin_a * vx + cos_a * vy - vy));
    // edit_back is the copy just appended, so this must follow append_copy. A source turned by 100
    // degrees gives the third copy of a ring of four 270 + 100 = 370, stored as 10.
    if (turn == CopyTurn::with_ring) {
      // Whole degrees stay exact: 90, 180 and 270 for a ring of four.
      design.shapes.edit_back().placement.rotation = std::fmod(step * 360 / copies + rotation, 360);
    }
  }
  return ids;
}

std::optional<std::string> offset_copy(Design& design, const std::string& source_id,
                                       double distance) {
  const auto source = shape_index(design, source_id);
  if (!source) return std::nullopt;
  const DesignShape& original = design.shapes[*source];
  std::vector<Polyline> outlines = bed_polylines(original);
  // An open line has no inside to grow or shrink, so only closed outlines go on to the offset.
  std::erase_if(outlines, [](const Polyline& polyline) { return !polyline.closed; });
  for (Polyline& outline : outlines) outline.color.reset();

  auto shape = vector_shape("Offset", original.layer_id, offset::offset(outlines, distance));
  if (!shape) return std::nullopt;
  // Takes the place of the name passed to vector_shape, once it is known that a shape came out.
  shape->name = original.name + " offset " + geom::format(distance) + " mm";
  std::string id = shape->id;
  design.shapes.insert(design.shapes.begin() + static_cast<std::ptrdiff_t>(*source + 1),
                       std::move(*shape));
  return id;
}

}  // namespace design
