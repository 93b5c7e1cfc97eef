#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The text helpers GRBL's rules need: UTF-8, ASCII case, whole numbers.
namespace grbl {

// One character decoded from `text` at `at`: its code point and byte length.
// A byte that does not start valid UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included) is one byte long and not valid.
struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 1;
  bool valid = false;
};
Utf8Char DecodeUtf8(std::string_view text, std::size_t at);
void AppendUtf8(std::string& out, char32_t code);

// ASCII letters lowered; every other byte as it is.
std::string ToLower(std::string_view text);
// An ASCII letter raised; every other byte as it is.
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A whole number in decimal.
std::string FormatInt(std::int64_t value);

}  // namespace grbl
