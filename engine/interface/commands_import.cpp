// Bringing drawings and whole designs into the session.
#include "core/design/design.hpp"
#include "core/design/design_json.hpp"
#include "core/session/import_actions.hpp"
#include "core/session/session.hpp"
#include "interface/args.hpp"
#include "interface/commands.hpp"

namespace morv_ffi {

std::optional<json::Value> import_drawing_command(SessionCall& call) {
  const actions::DrawingKind kind = actions::drawing_kind(str_of(call.request, "kind"));
  const std::vector<std::uint8_t> bytes = bytes_of(call.request, "data");
  const std::string name(str_of(call.request, "name"));
  const actions::Outcome outcome = actions::import_drawing(call.session, kind, bytes, name);
  call.result = json::Value::object();
  call.result["notice"] = to(outcome.notice);
  call.result["problem"] = to(outcome.problem);
  return std::nullopt;
}

std::optional<json::Value> replace_design_command(SessionCall& call) {
  // A design saved under its own name (Save As) and killed part way left its
  // temporaries there; they go when it is opened, as the design file's do.
  if (const auto file = file_path_of(call.request, "data")) session::remove_leftovers(*file);
  const std::vector<std::uint8_t> bytes = bytes_of(call.request, "data");
  auto design = design::from_json({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (!design) refuse("That file isn't a Morv design.");
  if (!design::bed_allowed(*design)) refuse(std::string(design::bed_size_text));
  actions::replace_design(call.session, std::move(*design));
  return std::nullopt;
}

}  // namespace morv_ffi
