#pragma once

#include <optional>
#include <string_view>

#include "core/base/json.hpp"
#include "core/session/session.hpp"

// The command handlers behind the dispatcher. A handler reads its arguments
// through the readers of args.hpp and refuses by throwing Refusal, always
// before it changes anything.
namespace morv_ffi {

struct LastBurn;

// A command that needs no session and runs without the session lock.
using FreeHandler = json::Value (*)(const json::Value& request);
// The same for a command whose answer is large: it writes its answer value
// straight into `out` once it has read and checked everything it needs.
using FreeWriter = void (*)(const json::Value& request, json::BufferWriter& out);

// A session command's run, under the session lock.
struct SessionCall {
  session::Session& session;
  const json::Value& request;
  LastBurn& last_burn;  // taken only while the session lock is held
  json::Value result;  // stays null unless the View is to carry a "result"
  // Where the answer value goes. A handler that writes its own answer there
  // sets `written`; whatever it returns is then passed over.
  json::BufferWriter& out;
  bool written = false;
};
// No value: the answer is the View after the command (with "result" when
// set). A value: the answer is that value alone.
using SessionHandler = std::optional<json::Value> (*)(SessionCall& call);

// Commands without a session.
void job_command(const json::Value& request, json::BufferWriter& out);
void frame_command(const json::Value& request, json::BufferWriter& out);
json::Value families_command(const json::Value& request);
json::Value font_name_command(const json::Value& request);
json::Value font_family_command(const json::Value& request);

// Session, selection and undo.
std::optional<json::Value> view_command(SessionCall& call);
// Tries a failed save of the design file again at once and waits for it,
// then answers the view (its "saveProblem" is that try's).
std::optional<json::Value> retry_save_command(SessionCall& call);
// The save's state alone, {"saveProblem", "saving"} as the view has them,
// without the view: cheap to ask for every second while a save fails.
std::optional<json::Value> save_state_command(SessionCall& call);
std::optional<json::Value> design_command(SessionCall& call);
std::optional<json::Value> undo_command(SessionCall& call);
std::optional<json::Value> redo_command(SessionCall& call);
std::optional<json::Value> begin_change_command(SessionCall& call);
std::optional<json::Value> end_change_command(SessionCall& call);
std::optional<json::Value> select_command(SessionCall& call);
std::optional<json::Value> toggle_command(SessionCall& call);
std::optional<json::Value> select_ids_command(SessionCall& call);
std::optional<json::Value> select_all_command(SessionCall& call);
std::optional<json::Value> select_many_command(SessionCall& call);
std::optional<json::Value> delete_command(SessionCall& call);
std::optional<json::Value> duplicate_command(SessionCall& call);
std::optional<json::Value> group_command(SessionCall& call);
std::optional<json::Value> ungroup_command(SessionCall& call);
std::optional<json::Value> clear_command(SessionCall& call);

// Placement and arrangement.
std::optional<json::Value> move_command(SessionCall& call);
std::optional<json::Value> scale_live_command(SessionCall& call);
std::optional<json::Value> placement_command(SessionCall& call);
std::optional<json::Value> set_placements_command(SessionCall& call);
std::optional<json::Value> corner_scale_command(SessionCall& call);
std::optional<json::Value> align_command(SessionCall& call);
std::optional<json::Value> distribute_command(SessionCall& call);
std::optional<json::Value> array_command(SessionCall& call);
std::optional<json::Value> circular_array_command(SessionCall& call);
std::optional<json::Value> offset_copy_command(SessionCall& call);
std::optional<json::Value> combine_command(SessionCall& call);
std::optional<json::Value> combine_problem_command(SessionCall& call);
std::optional<json::Value> fit_to_material_command(SessionCall& call);

// Text variables and burns.
std::optional<json::Value> variables_command(SessionCall& call);
std::optional<json::Value> merge_command(SessionCall& call);
std::optional<json::Value> sent_to_laser_command(SessionCall& call);
std::optional<json::Value> frame_outline_command(SessionCall& call);
std::optional<json::Value> prepare_burn_command(SessionCall& call);

// Material presets, the material test and the built-in material library.
json::Value maker_library_command(const json::Value& request);
std::optional<json::Value> apply_preset_command(SessionCall& call);
std::optional<json::Value> material_test_command(SessionCall& call);

// Pictures, drawings, strokes and whole designs brought in.
std::optional<json::Value> add_image_command(SessionCall& call);
std::optional<json::Value> import_drawing_command(SessionCall& call);
std::optional<json::Value> replace_design_command(SessionCall& call);
std::optional<json::Value> stroke_command(SessionCall& call);
std::optional<json::Value> tone_command(SessionCall& call);
std::optional<json::Value> image_data_command(SessionCall& call);
std::optional<json::Value> burn_preview_image_command(SessionCall& call);
std::optional<json::Value> photo_prep_command(SessionCall& call);
std::optional<json::Value> trace_command(SessionCall& call);

// The bed, the job origin, layers and which layer a shape burns on.
std::optional<json::Value> set_bed_command(SessionCall& call);
std::optional<json::Value> set_origin_command(SessionCall& call);
std::optional<json::Value> add_layer_command(SessionCall& call);
std::optional<json::Value> remove_layer_command(SessionCall& call);
std::optional<json::Value> current_layer_command(SessionCall& call);
std::optional<json::Value> update_layer_command(SessionCall& call);
std::optional<json::Value> shape_layer_command(SessionCall& call);
std::optional<json::Value> colour_layer_command(SessionCall& call);
std::optional<json::Value> rename_command(SessionCall& call);

// Text shapes.
// The member of "addText" and "setText" that holds the text settings; the
// application sends it under this name.
inline constexpr const char* text_settings_member = "spec";
std::optional<json::Value> add_text_command(SessionCall& call);
std::optional<json::Value> set_text_command(SessionCall& call);
std::optional<json::Value> put_text_on_path_command(SessionCall& call);

// The path "open" keeps for saving: "path" when it is a text, else none.
std::optional<std::string_view> open_path(const json::Value& request);

}  // namespace morv_ffi
