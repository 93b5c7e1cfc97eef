// The font picker's look-ups, read from the process-wide font database.
#include "core/import/text.hpp"
#include "interface/args.hpp"
#include "interface/commands.hpp"

namespace morv_ffi {

json::Value families_command(const json::Value&) { return json::Value(text::families()); }

json::Value font_name_command(const json::Value& request) {
  const auto name = text::font_name(str_of(request, "family"));
  return name ? json::Value(*name) : json::Value(nullptr);
}

json::Value font_family_command(const json::Value& request) {
  return json::Value(text::family(str_of(request, "font")));
}

}  // namespace morv_ffi
