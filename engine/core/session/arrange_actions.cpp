/*
 * Moves, aligns, distributes, fits and combines selected shapes. The two functions that take a
 * design edit it directly and leave any undo step to their caller, while those that take a session
 * go through session::change and then, except for fitting, fix the selection.
 */
#include "core/session/arrange_actions.hpp"

#include <unordered_set>
#include <utility>


namespace actions {

void set_placements(design::Design& design, const design::Placements& placements) {
  if (placements.empty()) return;
  // A shape whose placement stays as it is stays shared with the undo step.
  const auto moved = [&](const design::DesignShape& shape) {
    const auto found = placements.find(shape.id);
    return found != placements.end() && found->second != shape.placement;
  };
  // `at` finds its entry because the predicate accepts only shapes whose id is in the map.
  design.shapes.edit_if(moved, [&](design::DesignShape& shape) { shape.placement = placements.at(shape.id); });
}

void move_selected(design::Design& design, const std::vector<std::string>& selection, double dx, double dy) {
  const std::unordered_set<std::string> ids(selection.begin(), selection.end());
  design.shapes.edit_if([&](const design::DesignShape& shape) { return ids.contains(shape.id); },
                        [&](design::DesignShape& shape) {
                          // The offset is relative, so calling this repeatedly adds up.
                          shape.placement.x += dx;
                          shape.placement.y += dy;
                        });
}

void align(session::Session& session, design::Edge edge, design::AlignTo target) {
  session::change(session, [&](design::Design& design) { design::align(design, session.selection, edge, target); });
  session::fix_selection(session);
}

void distribute(session::Session& session, design::Axis axis) {
  session::change(session, [&](design::Design& design) { design::distribute(design, session.selection, axis); });
  session::fix_selection(session);
}

void fit_to_material(session::Session& session, const finder::DetectedMaterial& piece, FitMode mode,
                     double margin) {
  const bool turn_and_scale = mode == FitMode::turn_and_scale;
  // One mode switches scaling and turning together; in any other mode both are off and only the
  // margin is passed on.
  const design::FitOptions options{.scale = turn_and_scale, .rotate = turn_and_scale, .margin = margin};
  session::change(session,
                  [&](design::Design& design) { design::fit(design, session.selection, piece, options); });
}

design::CombineOutcome combine(session::Session& session, offset::Op op) {
  // Tried on a copy first, so that a combine that comes to nothing is no
  // change at all: the redo history and the file stay too.
  design::Design combined = session.design;
  // The combination runs once, on the copy, and the change below merely moves that result in. Any
  // outcome but `combined` returns before the session is touched.
  const design::Combination result = design::combine(combined, session.selection, op);
  if (result.outcome != design::CombineOutcome::combined) return result.outcome;
  session::change(session, [&](design::Design& design) { design = std::move(combined); });
  // The selection is replaced by the id of the combined shape.
  session.selection = {result.id};
  session::fix_selection(session);
  return result.outcome;
}

}  // namespace actions
