/*
 * Scans a code table from the start for a number; where Find comes back empty, as for error 18,
 * Describe gives "code 18".
 */
#include "grbl/codes.hpp"

#include "grbl/text.hpp"

namespace grbl {

std::string_view Find(std::span<const CodeText> table, int code) {
  for (const CodeText& entry : table) {
    if (entry.code == code) return entry.text;
  }
  return {};
}

std::string Describe(std::span<const CodeText> table, int code) {
  const std::string_view text = Find(table, code);
  if (!text.empty()) return std::string(text);
  return "code " + FormatInt(code);
}

}  // namespace grbl
