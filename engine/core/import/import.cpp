#include "core/import/import.hpp"

namespace import {

std::vector<std::string> ImportResult::colors() const {
  std::vector<std::string> found;
  // Neighbouring lines mostly share a colour: the last one seen is tried
  // first, so a drawing of many lines in few colours is not compared through.
  const std::string* last = nullptr;
  for (const design::Polyline& line : polylines) {
    if (!line.color) continue;
    if (last && *last == *line.color) continue;
    bool known = false;
    for (const std::string& color : found) {
      if (color == *line.color) {
        known = true;
        last = &color;
        break;
      }
    }
    if (!known) {
      found.push_back(*line.color);
      last = &found.back();  // the push may have moved the others
    }
  }
  return found;
}

std::string hex3(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  constexpr char digits[] = "0123456789abcdef";
  std::string text = "#";
  for (const std::uint8_t channel : {red, green, blue}) {
    text += digits[channel >> 4];
    text += digits[channel & 0xF];
  }
  return text;
}

std::vector<std::string_view> split_swift(std::string_view text, char separator,
                                          std::size_t limit) {
  std::vector<std::string_view> pieces;
  std::size_t at = text.find_first_not_of(separator);
  while (at != std::string_view::npos) {
    const std::size_t next = text.find(separator, at);
    if (next == std::string_view::npos) {
      pieces.push_back(text.substr(at));
      break;
    }
    pieces.push_back(text.substr(at, next - at));
    if (pieces.size() == limit) {
      if (next + 1 < text.size()) pieces.push_back(text.substr(next + 1));
      break;
    }
    at = text.find_first_not_of(separator, next);
  }
  return pieces;
}

}  // namespace import
