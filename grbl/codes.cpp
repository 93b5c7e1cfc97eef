#include "grbl/codes.hpp"

#include "grbl/text.hpp"

namespace grbl {

std::string Describe(std::span<const CodeText> table, int code) {
  for (const CodeText& entry : table) {
    if (entry.code == code) return std::string(entry.text);
  }
  return "code " + FormatInt(code);
}

}  // namespace grbl
