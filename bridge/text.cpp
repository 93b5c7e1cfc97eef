#include "bridge/text.hpp"

#include <algorithm>
#include <cstring>

namespace bridge {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

bool equalNoCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), lower);
  return out;
}

std::string systemError(int code) {
  std::string text = std::strerror(code);
  if (!text.empty()) text[0] = lower(text[0]);
  return text;
}

}  // namespace bridge
