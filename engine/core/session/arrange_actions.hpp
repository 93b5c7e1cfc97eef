#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/burn/offset.hpp"
#include "core/design/arrange_shapes.hpp"
#include "core/design/combine.hpp"
#include "core/design/design_json.hpp"
#include "core/session/session.hpp"

// The session's side of moving, aligning, fitting and combining the selected
// shapes: which shapes an operation gets and what becomes one undo step.
namespace actions {

// Why a combine was refused although the shapes could be combined: its
// result has no outline, and removing them all would lose the user's work.
inline constexpr std::string_view combine_leaves_nothing_text =
    "Combining those shapes would leave nothing, so they were left as they are.";

// Every shape whose id is a key takes that placement whole; other keys are
// passed over. A step, run live or inside a change.
void set_placements(design::Design& design, const design::Placements& placements);

// Shifts the selected shapes by (dx, dy) mm. A step, run live.
void move_selected(design::Design& design, const std::vector<std::string>& selection, double dx, double dy);

// As one change, the selected shapes aligned by their bed boxes; then the
// selection is fixed.
void align(session::Session& session, design::Edge edge, design::AlignTo target);
// As one change, the selected shapes spread evenly along the axis; then the
// selection is fixed.
void distribute(session::Session& session, design::Axis axis);

// As one change, the selected shapes placed on the material piece: turned
// and scaled to fit inside the margin (mm), or only centred on it.
enum class FitMode : std::uint8_t { turn_and_scale, centre_only };
void fit_to_material(session::Session& session, const finder::DetectedMaterial& piece, FitMode mode,
                     double margin);

// As one change, the selected outlines replaced by one drawing of their
// combination, which becomes the selection. The design, its history and the
// file stay as they were unless the outcome is `combined`: a selection that
// can't be combined (design::combine_problem tells why) or a result with no
// outline (combine_leaves_nothing_text) changes nothing.
design::CombineOutcome combine(session::Session& session, offset::Op op);

}  // namespace actions
