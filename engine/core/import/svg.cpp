#include "core/import/svg.hpp"

#include <array>

namespace svg {

namespace {

struct NamedColor {
  std::string_view name;
  std::string_view hex;
};

// Aliases sit after the name they share a colour with, so they are never the
// first match and need no special case: aqua is cyan, fuchsia magenta, grey gray.
constexpr std::array<NamedColor, 22> named_colors{{
    {"black", "#000000"}, {"white", "#ffffff"}, {"red", "#ff0000"}, {"lime", "#00ff00"},
    {"green", "#008000"}, {"blue", "#0000ff"}, {"yellow", "#ffff00"}, {"cyan", "#00ffff"},
    {"aqua", "#00ffff"}, {"magenta", "#ff00ff"}, {"fuchsia", "#ff00ff"}, {"orange", "#ffa500"},
    {"purple", "#800080"}, {"gray", "#808080"}, {"grey", "#808080"}, {"silver", "#c0c0c0"},
    {"maroon", "#800000"}, {"navy", "#000080"}, {"olive", "#808000"}, {"teal", "#008080"},
    {"brown", "#a52a2a"}, {"pink", "#ffc0cb"},
}};

// ASCII only, whatever the C locale says.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string color_name(std::string_view color) {
  for (const NamedColor& entry : named_colors) {
    if (entry.hex != color) continue;
    std::string name(entry.name);
    name.front() = upper(name.front());
    return name;
  }
  std::string text(color);
  for (char& c : text) c = upper(c);
  return text;
}

}  // namespace svg
