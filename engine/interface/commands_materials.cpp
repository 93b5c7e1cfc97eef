// Material commands: the built-in library, applying a saved preset to a
// layer, and burning the material test grid.
#include "core/burn/limits.hpp"
#include "core/burn/materials.hpp"
#include "core/session/actions.hpp"
#include "interface/args.hpp"
#include "interface/burn.hpp"
#include "interface/commands.hpp"

namespace morv_ffi {

namespace {

// The grid's rows and columns lie between these ends; the labels, when
// there are any, burn as a layer of their own.
void check_test_settings(const materials::MaterialTest& test) {
  check_range("powerMin", test.power_min, 0, limits::layer_power, " %");
  check_range("powerMax", test.power_max, 0, limits::layer_power, " %");
  check_range("speedMin", test.speed_min, 1, limits::layer_speed, " mm/min");
  check_range("speedMax", test.speed_max, 1, limits::layer_speed, " mm/min");
  if (!test.labels) return;
  check_range("labelPower", test.label_power, 0, limits::layer_power, " %");
  check_range("labelSpeed", test.label_speed, 1, limits::layer_speed, " mm/min");
}

}  // namespace

json::Value maker_library_command(const json::Value&) { return materials::write(materials::built_in()); }

std::optional<json::Value> apply_preset_command(SessionCall& call) {
  const auto preset = from<materials::MaterialPreset>(member(call.request, "preset"));
  const std::string_view layer_id = str_of(call.request, "layer");
  check_burn_settings(preset.settings);
  actions::apply_preset(call.session, preset, layer_id);
  return std::nullopt;
}

// The grid is a design of its own: the open design lends only its bed and
// full power, and neither it nor its undo history changes.
std::optional<json::Value> material_test_command(SessionCall& call) {
  const auto test = from<materials::MaterialTest>(member(call.request, "test"));
  check_test_settings(test);
  const design::Design& open = call.session.design;
  const design::Design grid =
      materials::test_design(test, std::nullopt, std::nullopt, open.full_power_s, open.bed_width, open.bed_height);
  burn(grid, call.request, "Material test", call.last_burn, call.out);
  call.written = true;
  return std::nullopt;
}

}  // namespace morv_ffi
