/*
 * Turns lists of shape ids into positions in the design and uses them to widen a selection, form a
 * group, or replace several shapes by one drawing made with a boolean operation. combine runs
 * combine_problem first, so the helpers after it can count on two or more positions, no pictures,
 * and a closed outline in each shape. The design is edited only once the new shape exists, which
 * keeps a refused or empty combination free of side effects. Sets and maps here hold string views
 * into the ids or the design, so neither may change while they are in use.
 */
#include "core/design/combine.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/design/shapes.hpp"

namespace design {

namespace {

std::string_view operation_name(offset::Op op) {
  switch (op) {
    case offset::Op::unite: return "Union";
    case offset::Op::subtract: return "Subtract";
    case offset::Op::intersect: return "Intersect";
    case offset::Op::exclude: return "Exclude";
  }
  return "Union";
}

// Open polylines enclose no area, so they are dropped before the operation. A shape that mixes
// open and closed lines therefore adds only its closed ones, and the open ones are gone from the
// result.
std::vector<Polyline> closed_bed_polylines(const DesignShape& shape) {
  std::vector<Polyline> closed = bed_polylines(shape);
  std::erase_if(closed, [](const Polyline& polyline) { return !polyline.closed; });
  return closed;
}

bool is_picture(const DesignShape& shape) {
  return std::holds_alternative<ImageContent>(shape.content);
}

// The set borrows the texts of `ids`, which must outlive it. Repeated ids collapse into one entry.
std::unordered_set<std::string_view> id_set(const std::vector<std::string>& ids) {
  return {ids.begin(), ids.end()};
}

// Needs at least one position, because the first is read without a check. The order matters for
// subtract, where the first position is the shape that is cut.
std::vector<Polyline> combined_outlines(const Design& design,
                                        const std::vector<std::size_t>& positions,
                                        offset::Op op) {
  std::vector<Polyline> result = closed_bed_polylines(design.shapes[positions.front()]);
  // Subtract takes everything from the first shape in one call: for A, B and C the outlines of B
  // and C are pooled and removed from A together.
  if (op == offset::Op::subtract) {
    std::vector<Polyline> others;
    for (std::size_t k = 1; k < positions.size(); ++k) {
      std::vector<Polyline> clip = closed_bed_polylines(design.shapes[positions[k]]);
      others.insert(others.end(), std::make_move_iterator(clip.begin()),
                    std::make_move_iterator(clip.end()));
    }
    return offset::boolean(op, result, others);
  }
  // The other operations fold shape by shape, (A op B) op C. With exclude, a point inside all
  // three shapes is out after A and B and in again after C.
  for (std::size_t k = 1; k < positions.size(); ++k) {
    result = offset::boolean(op, result, closed_bed_polylines(design.shapes[positions[k]]));
  }
  return result;
}

}  // namespace

std::vector<std::size_t> indices(const Design& design, const std::vector<std::string>& ids) {
  std::unordered_map<std::string_view, std::size_t> first;
  first.reserve(design.shapes.size());
  // try_emplace keeps the entry already there, so the lowest position wins when two shapes have
  // the same id.
  for (std::size_t k = 0; k < design.shapes.size(); ++k) first.try_emplace(design.shapes[k].id, k);
  std::vector<std::size_t> positions;
  positions.reserve(ids.size());
  for (const std::string& id : ids) {
    const auto found = first.find(id);
    if (found != first.end()) positions.push_back(found->second);
  }
  return positions;
}

std::vector<std::string> with_groups(const Design& design, const std::vector<std::string>& ids) {
  std::unordered_set<std::string_view> groups;
  for (const std::size_t k : indices(design, ids)) {
    if (design.shapes[k].group_id) groups.insert(*design.shapes[k].group_id);
  }
  std::vector<std::string> widened = ids;
  if (groups.empty()) return widened;
  std::unordered_set<std::string_view> seen = id_set(ids);
  for (const DesignShape& shape : design.shapes) {
    // The insertion into `seen` comes last, so it happens only for members of a wanted group, and
    // its result bars ids already listed. With a, b and c in one group, the ids {b} become {b, a,
    // c}.
    if (shape.group_id && groups.contains(*shape.group_id) && seen.insert(shape.id).second) {
      widened.push_back(shape.id);
    }
  }
  return widened;
}

void group(Design& design, const std::vector<std::string>& ids) {
  // Made once, outside the edit, so that all the named shapes get the same group id.
  const std::string group_id = new_id();
  const auto named = id_set(ids);
  design.shapes.edit_if([&](const DesignShape& shape) { return named.contains(shape.id); },
                        [&](DesignShape& shape) { shape.group_id = group_id; });
}

std::optional<std::string> combine_problem(const Design& design,
                                           const std::vector<std::string>& ids) {
  const std::vector<std::size_t> positions = indices(design, ids);
  if (positions.size() < 2) return "Select two or more shapes.";
  // Pictures are looked for in the whole selection before outlines are, so a picture anywhere
  // gives its own sentence even when an earlier shape has only open lines.
  for (const std::size_t k : positions) {
    if (is_picture(design.shapes[k])) return "Photos can't be combined.";
  }
  for (const std::size_t k : positions) {
    const std::vector<Polyline> polylines = bed_polylines(design.shapes[k]);
    if (std::none_of(polylines.begin(), polylines.end(),
                     [](const Polyline& polyline) { return polyline.closed; })) {
      return "Only closed outlines can be combined.";
    }
  }
  return std::nullopt;
}

Combination combine(Design& design, const std::vector<std::string>& ids, offset::Op op) {
  if (combine_problem(design, ids)) return {};
  const std::vector<std::size_t> positions = indices(design, ids);
  std::vector<Polyline> outlines = combined_outlines(design, positions, op);
  for (Polyline& outline : outlines) {
    outline.color.reset();
    outline.closed = true;
  }
  // The layer comes from the first named shape, not the lowest one, and is read while that shape
  // is still in the design.
  auto shape = vector_shape(std::string(operation_name(op)),
                            design.shapes[positions.front()].layer_id, std::move(outlines));
  // Removing the shapes when nothing would replace them loses the user's work.
  if (!shape) return {CombineOutcome::nothing_left, {}};

  shape->name = std::string(operation_name(op)) + " of " +
                geom::format(static_cast<double>(positions.size()));
  // With named shapes at 4, 1 and 3, the lowest is 1. No named shape lies below it, so index 1
  // still marks the right place after the erasure.
  const std::size_t lowest = *std::min_element(positions.begin(), positions.end());
  const auto named = id_set(ids);
  erase_if(design.shapes, [&](const DesignShape& old) { return named.contains(old.id); });
  const std::size_t at = std::min(lowest, design.shapes.size());
  // Copied out before the shape is moved into the list, as the caller needs it afterwards.
  std::string id = shape->id;
  design.shapes.insert(design.shapes.begin() + static_cast<std::ptrdiff_t>(at), std::move(*shape));
  return {CombineOutcome::combined, std::move(id)};
}

}  // namespace design
