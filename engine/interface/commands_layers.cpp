// The bed, the job origin and layer commands, and the commands that choose
// which layer the one selected shape burns on.
#include "core/design/design_json.hpp"
#include "core/design/layers.hpp"
#include "core/session/actions.hpp"
#include "interface/args.hpp"
#include "interface/commands.hpp"

namespace morv_ffi {

namespace {

// A truth value counts only when it is JSON's true.
bool is_true(const json::Value& value) { return value.is_boolean() && value.get<bool>(); }

}  // namespace

std::optional<json::Value> set_bed_command(SessionCall& call) {
  const double width = f64_of(call.request, "width");
  const double height = f64_of(call.request, "height");
  std::optional<double> full_power_s;
  if (member(call.request, "maxPower").is_number()) full_power_s = f64_of(call.request, "maxPower");
  if (!design::bed_size_allowed(width) || !design::bed_size_allowed(height)) {
    refuse(std::string(design::bed_size_text));
  }
  actions::set_bed(call.session, width, height, full_power_s);
  return std::nullopt;
}

std::optional<json::Value> set_origin_command(SessionCall& call) {
  actions::set_origin(call.session, from<origin::JobOrigin>(member(call.request, "origin")));
  return std::nullopt;
}

std::optional<json::Value> add_layer_command(SessionCall& call) {
  actions::add_layer(call.session);
  return std::nullopt;
}

std::optional<json::Value> remove_layer_command(SessionCall& call) {
  actions::remove_layer(call.session, str_of(call.request, "id"));
  return std::nullopt;
}

// Only the session's choice: no layer need have the id, nothing is saved.
std::optional<json::Value> current_layer_command(SessionCall& call) {
  call.session.current_layer_id = std::string(str_of(call.request, "id"));
  return std::nullopt;
}

std::optional<json::Value> update_layer_command(SessionCall& call) {
  const std::string_view id = str_of(call.request, "id");
  const design::DesignLayer* layer = design::layer(call.session.design, id);
  if (!layer) refuse("no such layer");
  auto patched = design::patch_layer(*layer, member(call.request, "patch"));
  if (!patched) refuse(patched.error());
  check_burn_settings(*patched);
  const bool live = is_true(member(call.request, "live"));
  actions::update_layer(call.session, id, *patched, live ? actions::Edit::live : actions::Edit::change);
  return std::nullopt;
}

// All of the shape's colours then burn on that layer, which need not exist.
std::optional<json::Value> shape_layer_command(SessionCall& call) {
  std::string layer(str_of(call.request, "layer"));
  session::update_selected(call.session, [&](design::DesignShape& shape) {
    shape.layer_id = layer;
    shape.color_layers.clear();
  });
  return std::nullopt;
}

std::optional<json::Value> colour_layer_command(SessionCall& call) {
  std::string colour(str_of(call.request, "colour"));
  std::string layer(str_of(call.request, "layer"));
  session::update_selected(call.session,
                           [&](design::DesignShape& shape) { shape.color_layers[colour] = layer; });
  return std::nullopt;
}

std::optional<json::Value> rename_command(SessionCall& call) {
  std::string name(str_of(call.request, "name"));
  session::update_selected(call.session, [&](design::DesignShape& shape) { shape.name = name; });
  return std::nullopt;
}

}  // namespace morv_ffi
