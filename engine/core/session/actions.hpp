#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/burn/materials.hpp"
#include "core/session/session.hpp"

// The session's edit operations on the selection and the whole design. None
// fails: with nothing to act on they leave the design as it was. Each change
// is one undo step and one save.
namespace actions {

// Removes every shape; layers, bed, origin and variables stay. Empties the selection.
void clear_all(session::Session& session);
// Removes the selected shapes; nothing at all with an empty selection.
void delete_selected(session::Session& session);
// Copies of the selected shapes 5 mm right of and 5 mm below them, each group
// copied into one new group, appended in selection order and selected.
void duplicate_selected(session::Session& session);
// With more than one id selected: one new group for all of them.
void group_selected(session::Session& session);
// Clears the group of every selected shape (a change even with nothing selected).
void ungroup_selected(session::Session& session);

// With exactly two shapes selected, one a text and the other a shape with an
// outline on the bed: (text id, guide id), the first selected text first.
std::optional<std::pair<std::string, std::string>> text_and_guide(const session::Session& session);

// As one change, the preset's burn settings onto the first layer with the
// id, which keeps its own id, name, colour and visible and output flags;
// nothing changes when no layer has the id.
void apply_preset(session::Session& session, const materials::MaterialPreset& preset,
                  std::string_view layer_id);

}  // namespace actions
