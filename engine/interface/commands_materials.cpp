// Material commands: the built-in library, applying a saved preset to a
// layer, and burning the material test grid.
#include "core/burn/materials.hpp"
#include "core/session/actions.hpp"
#include "interface/args.hpp"
#include "interface/burn.hpp"
#include "interface/commands.hpp"

namespace morv_ffi {

json::Value maker_library_command(const json::Value&) { return materials::write(materials::built_in()); }

std::optional<json::Value> apply_preset_command(SessionCall& call) {
  const auto preset = from<materials::MaterialPreset>(member(call.request, "preset"));
  const std::string_view layer_id = str_of(call.request, "layer");
  actions::apply_preset(call.session, preset, layer_id);
  return std::nullopt;
}

// The grid is a design of its own: the open design lends only its bed and
// full power, and neither it nor its undo history changes.
std::optional<json::Value> material_test_command(SessionCall& call) {
  const auto test = from<materials::MaterialTest>(member(call.request, "test"));
  const design::Design& open = call.session.design;
  const design::Design grid =
      materials::test_design(test, std::nullopt, std::nullopt, open.full_power_s, open.bed_width, open.bed_height);
  burn(grid, call.request, "Material test", call.last_burn, call.out);
  call.written = true;
  return std::nullopt;
}

}  // namespace morv_ffi
