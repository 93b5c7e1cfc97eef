// Text shapes: a new text, new settings for the selected one, and a text
// laid along the selected guide.
#include "core/design/design_json.hpp"
#include "core/session/actions.hpp"
#include "interface/args.hpp"
#include "interface/commands.hpp"

namespace morv_ffi {

std::optional<json::Value> add_text_command(SessionCall& call) {
  auto settings = from<design::TextSettings>(member(call.request, text_settings_member));
  if (const auto refused = actions::add_text(call.session, std::move(settings))) refuse(std::string(*refused));
  return std::nullopt;
}

std::optional<json::Value> set_text_command(SessionCall& call) {
  auto settings = from<design::TextSettings>(member(call.request, text_settings_member));
  if (const auto refused = actions::set_text(call.session, std::move(settings))) refuse(std::string(*refused));
  return std::nullopt;
}

std::optional<json::Value> put_text_on_path_command(SessionCall& call) {
  actions::put_text_on_path(call.session);
  return std::nullopt;
}

}  // namespace morv_ffi
