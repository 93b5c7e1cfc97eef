// The placement and arrangement commands: moving, scaling, aligning, copying,
// combining and fitting the selected shapes. A live edit ("live": true, and
// "move" and "scaleLive" always) changes the design in place with no undo step
// and no save; the caller brackets a run of them with beginChange and
// endChange.
#include <string>
#include <vector>

#include "core/burn/arrange.hpp"
#include "core/design/copies.hpp"
#include "core/design/layers.hpp"
#include "core/picture/finder.hpp"
#include "core/session/arrange_actions.hpp"
#include "interface/args.hpp"
#include "interface/commands.hpp"

namespace morv_ffi {

namespace {

// Margin kept free at the material's edge when the request names none, mm.
constexpr double default_fit_margin = 3.0;

// Refuses an empty selection as well as one of two or more. The reference points into the
// session's own selection, so callers that go on to edit copy the id into a string first; it then
// stays good whatever the edit does to the selection.
const std::string& the_one_selected(const session::Session& session) {
  if (session.selection.size() != 1) refuse("select one shape");
  return session.selection.front();
}

// Runs one and the same step either straight on the session's design or through session::change. A
// step must therefore work only on the design it is handed and look shapes up there, not hold on
// to something found in the session beforehand.
void live_or_change(session::Session& session, bool live, const session::Step& step) {
  if (live) {
    step(session.design);
  } else {
    session::change(session, step);
  }
}

// Bottom has no test of its own: "bottom" and any name not listed above it both end there, with no
// refusal. A new edge needs its line before the last return.
design::Edge edge_named(std::string_view name) {
  if (name == "left") return design::Edge::left;
  if (name == "centreX") return design::Edge::centreX;
  if (name == "right") return design::Edge::right;
  if (name == "top") return design::Edge::top;
  if (name == "centreY") return design::Edge::centreY;
  return design::Edge::bottom;
}

// "union" maps to unite because union is a reserved word in C++. Exclude is the fallback, so an
// unknown name is not refused but combines as exclude.
offset::Op operation_named(std::string_view name) {
  if (name == "union") return offset::Op::unite;
  if (name == "subtract") return offset::Op::subtract;
  if (name == "intersect") return offset::Op::intersect;
  return offset::Op::exclude;
}

// The copies made with the source, or none when none was made, which keeps
// the selection as it was.
std::optional<std::vector<std::string>> source_and(const std::string& source, std::vector<std::string> copies) {
  if (copies.empty()) return std::nullopt;
  // The source goes in front: source "a" with copies "b" and "c" gives "a", "b", "c" as the new
  // selection.
  copies.insert(copies.begin(), source);
  return copies;
}

}  // namespace

// Both distances are read before the design is touched, so a refused argument can't leave a shape
// moved along one axis only.
std::optional<json::Value> move_command(SessionCall& call) {
  const double dx = f64_of(call.request, "dx");
  const double dy = f64_of(call.request, "dy");
  actions::move_selected(call.session.design, call.session.selection, dx, dy);
  return std::nullopt;
}

// Scales the selected shapes about the anchor, which has no default: without a readable point the
// command refuses before any shape changes. Each call works on the design as the previous live
// call left it.
std::optional<json::Value> scale_live_command(SessionCall& call) {
  const std::vector<std::string> ids = call.session.selection;
  const double factor = f64_of(call.request, "factor");
  const auto anchor = point_of(member(call.request, "anchor"));
  if (!anchor) refuse("missing anchor");
  design::scale_shapes(call.session.design, ids, factor, *anchor);
  return std::nullopt;
}

// Sets the placement of the single selected shape, replacing the old one whole.
std::optional<json::Value> placement_command(SessionCall& call) {
  const auto placement = from<design::Placement>(member(call.request, "placement"));
  const bool live = truth_of(call.request, "live", false);
  const std::string id = the_one_selected(call.session);
  live_or_change(call.session, live, [&](design::Design& design) {
    // The index is looked up inside the step, in the design the step is given. An id that is no
    // longer there changes nothing and raises no refusal.
    if (const auto index = design::shape_index(design, id)) design.shapes.edit(*index).placement = placement;
  });
  return std::nullopt;
}

// Works from the placements in the request alone; the selection plays no part.
std::optional<json::Value> set_placements_command(SessionCall& call) {
  const auto placements = from<design::Placements>(member(call.request, "placements"));
  const bool live = truth_of(call.request, "live", false);
  live_or_change(call.session, live,
                 [&](design::Design& design) { actions::set_placements(design, placements); });
  return std::nullopt;
}

// Only computes: the session is neither read nor changed, and the answer is this object without
// the View. Its "anchor" and "factor" carry the names scale_live_command reads. A missing corner
// counts as corner 0, while a missing "to" refuses.
std::optional<json::Value> corner_scale_command(SessionCall& call) {
  const auto box = from<geom::Rect>(member(call.request, "box"));
  const std::int64_t corner = whole_of(call.request, "corner").value_or(0);
  const auto to = point_of(member(call.request, "to"));
  if (!to) refuse("missing to");
  const arrange::CornerScale scale = arrange::corner_scale(box, corner, *to);
  json::Value answer = json::Value::object();
  answer["anchor"] = json::write(scale.anchor);
  answer["factor"] = scale.factor;
  return answer;
}

// Lines shapes up with each other unless "toBed" is true, in which case the bed is the reference.
std::optional<json::Value> align_command(SessionCall& call) {
  const design::Edge edge = edge_named(str_of(call.request, "edge"));
  const bool to_bed = truth_of(call.request, "toBed", false);
  actions::align(call.session, edge, to_bed ? design::AlignTo::bed : design::AlignTo::selection);
  return std::nullopt;
}

std::optional<json::Value> distribute_command(SessionCall& call) {
  const bool horizontally = truth_of(call.request, "horizontally", true);
  actions::distribute(call.session, horizontally ? design::Axis::horizontal : design::Axis::vertical);
  return std::nullopt;
}

// A missing column or row count stands for 1.
std::optional<json::Value> array_command(SessionCall& call) {
  const std::string id = the_one_selected(call.session);
  const std::int64_t columns = whole_of(call.request, "columns").value_or(1);
  const std::int64_t rows = whole_of(call.request, "rows").value_or(1);
  const double gap_x = f64_of(call.request, "gapX");
  const double gap_y = f64_of(call.request, "gapY");
  // Columns and rows are each held to the limit before they are multiplied, so the product can't
  // overflow 64 bits. The source fills one cell and is not a copy: 100 by 100 makes 9,999 and
  // passes, 101 by 100 makes 10,099 and refuses. Zero or negative counts skip this check and go on
  // to design::array.
  if (columns > 0 && rows > 0 &&
      (columns > design::max_copies || rows > design::max_copies || columns * rows - 1 > design::max_copies)) {
    refuse("An array makes at most 10,000 copies. Use fewer columns or rows.");
  }
  session::arrange(call.session, [&](design::Design& design) {
    return source_and(id, design::array(design, id, columns, rows, gap_x, gap_y));
  });
  return std::nullopt;
}

std::optional<json::Value> circular_array_command(SessionCall& call) {
  const std::string id = the_one_selected(call.session);
  const auto centre = point_of(member(call.request, "centre"));
  if (!centre) refuse("missing centre");
  const std::int64_t count = whole_of(call.request, "count").value_or(2);
  const bool rotate = truth_of(call.request, "rotate", true);
  // The count includes the source, hence the one extra: 10,001 places are 10,000 copies.
  if (count > design::max_copies + 1) refuse("A circular array makes at most 10,000 copies. Use a smaller count.");
  const design::CopyTurn turn = rotate ? design::CopyTurn::with_ring : design::CopyTurn::kept;
  session::arrange(call.session, [&](design::Design& design) {
    return source_and(id, design::circular_array(design, id, count, turn, *centre));
  });
  return std::nullopt;
}

std::optional<json::Value> offset_copy_command(SessionCall& call) {
  const std::string id = the_one_selected(call.session);
  const double distance = f64_of(call.request, "distance");
  // Selects the new copy alone, where the arrays select the source along with theirs. When no
  // offset shape comes out, returning none keeps the selection.
  session::arrange(call.session, [&](design::Design& design) -> std::optional<std::vector<std::string>> {
    if (auto made = design::offset_copy(design, id, distance)) return std::vector<std::string>{std::move(*made)};
    return std::nullopt;
  });
  return std::nullopt;
}

std::optional<json::Value> combine_command(SessionCall& call) {
  const offset::Op op = operation_named(str_of(call.request, "op"));
  // Asked first, so that a selection that can't be combined is refused with its own sentence.
  // Shapes that pass can still leave nothing, as when two that don't overlap are intersected,
  // which the outcome below catches.
  if (auto problem = design::combine_problem(call.session.design, call.session.selection)) refuse(std::move(*problem));
  if (actions::combine(call.session, op) == design::CombineOutcome::nothing_left) {
    refuse(std::string(actions::combine_leaves_nothing_text));
  }
  return std::nullopt;
}

// The same check combine_command starts with, answered as a value instead of a refusal.
std::optional<json::Value> combine_problem_command(SessionCall& call) {
  return to(design::combine_problem(call.session.design, call.session.selection));
}

std::optional<json::Value> fit_to_material_command(SessionCall& call) {
  const auto material = from<finder::DetectedMaterial>(member(call.request, "material"));
  const json::Value& given_margin = member(call.request, "margin");
  // Only a missing or non-numeric margin takes the default; a given 0 stays 0.
  const double margin = given_margin.is_number() ? f64_of(call.request, "margin") : default_fit_margin;
  const bool centre_only = truth_of(call.request, "centreOnly", false);
  actions::fit_to_material(call.session, material,
                           centre_only ? actions::FitMode::centre_only : actions::FitMode::turn_and_scale, margin);
  return std::nullopt;
}

}  // namespace morv_ffi
