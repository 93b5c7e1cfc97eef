/*
 * Collects the names in braces in one left-to-right pass, trimming views of the text and copying
 * only the names kept.
 */
#include "core/variables.hpp"

namespace variables {

namespace {

// ASCII blanks only: a UTF-8 no-break space stays part of a name.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<std::string> fields(std::string_view text) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view name = trimmed(text.substr(open + 1, close - open - 1));
    // "{a{b} {c}" gives only "c": "a{b" is dropped whole, and the scan resumes after its "}".
    if (!name.empty() && name.find('{') == std::string_view::npos) names.emplace_back(name);
    at = close + 1;
  }
  return names;
}

}  // namespace variables
