#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/burn/materials.hpp"
#include "core/burn/origin.hpp"
#include "core/design/design.hpp"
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

// How a new shape joins the selection.
enum class Selecting : std::uint8_t { keep, only_new };

// As one change, the shape at the end of the shape list; with only_new it is
// then the only selected shape.
void add(session::Session& session, design::DesignShape shape, Selecting selecting);

// As one change, the bed's size and, when given, the S value of full power.
// Shapes stay where they are. The caller checks the sizes (bed_size_allowed).
void set_bed(session::Session& session, double width, double height, std::optional<double> full_power_s);
// As one change, the job origin.
void set_origin(session::Session& session, const origin::JobOrigin& origin);

// As one change, a new layer modelled on the current one (when it names a
// layer); the new layer becomes current.
void add_layer(session::Session& session);
// As one change, the layer removed (never the only one) with its shapes
// moved to the first remaining layer; then the selection is fixed.
void remove_layer(session::Session& session, std::string_view layer_id);

// Whether an edit is an undo step of its own and saved, or one step of a
// live run that beginChange and endChange bracket.
enum class Edit : std::uint8_t { change, live };

// The first layer with the id replaced whole by `layer`, in its place;
// nothing when no layer has the id.
void update_layer(session::Session& session, std::string_view layer_id, const design::DesignLayer& layer,
                  Edit edit);

// A text's bounds, far above any label's needs: a longer text costs seconds
// to outline and rides along in every later view, a smaller one draws
// nothing a laser can burn. Its em size and its placed box stay within
// limits::bed_coordinate. Design files holding texts beyond these still open.
inline constexpr std::size_t max_text_characters = 10'000;  // Unicode characters
inline constexpr double min_text_size = 0.01;              // mm, em size
inline constexpr std::string_view text_too_long = "A text can hold at most 10,000 characters.";
inline constexpr std::string_view text_too_small = "A text's size must be at least 0.01 mm.";
inline constexpr std::string_view text_too_large =
    "That text is too large: it would reach beyond 1,000,000,000 mm.";
inline constexpr std::string_view text_draws_nothing = "That text has nothing to draw.";
// The same bound on a text once its fields are filled in, from any merge row.
inline constexpr std::string_view filled_text_too_long =
    "Filled in, that text would hold more than 10,000 characters, the most a text can hold.";

// A new text shape on the drawing layer, its fields filled from the design's
// variables, centred on the bed and the only one selected, as one change.
// The sentence, and nothing changed, when the text is too long, its size is
// 0 or less (draws nothing), too small or too large, it draws nothing, or
// its box would leave the design's reach.
std::optional<std::string_view> add_text(session::Session& session, design::TextSettings text_spec);
// With exactly one shape selected, as one change: a text shape takes the new
// settings and their outline; anything else, and a text that draws nothing,
// stays as it was. The sentence, and nothing changed, for a text too long, of
// a size above 0 but too small, too large, or whose box would leave the
// design's reach.
std::optional<std::string_view> set_text(session::Session& session, design::TextSettings text_spec);
// The selected text laid along the selected guide (text_and_guide), as one
// change; the text is then the only one selected. Nothing without such a pair.
void put_text_on_path(session::Session& session);

}  // namespace actions
