#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

// What the JSON layer's writer, its two readers and base64 share; not for
// other modules.
namespace json::internal {

// The readers' names of the number types, as their messages print them.
inline constexpr std::string_view f64_name = "f64";
inline constexpr std::string_view i64_name = "i64";
inline constexpr std::string_view u64_name = "u64";

// Records, lists and objects read as values may nest this deep, not deeper;
// a skipped value has no such limit.
inline constexpr std::size_t max_depth = 128;

// A failed read; caught by read_text and read_value, never let out.
struct ReadFailure {
  std::string message;
};

std::string concat(std::initializer_list<std::string_view> parts);

template <class Integer>
std::string decimal(Integer value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// How messages show a float: every digit in plain notation, 2 as 2.0.
std::string float_text(double value);

// The parts of the readers' messages.
std::string found_float(double value);  // floating point `2.0`
template <class Integer>
std::string found_integer(Integer value) {
  return concat({"integer `", decimal(value), "`"});
}
std::string found_string(std::string_view text);  // string "…"
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
template <class Integer>
std::string out_of_range(Integer value, std::string_view type) {
  return concat({"invalid value: ", found_integer(value), ", expected ", type});
}
std::string unknown_variant(std::string_view name, std::span<const std::string_view> texts);

// The first byte at or after p that a JSON text cannot hold as it is: a
// quote, a backslash, a control character, or one beyond ASCII; else end.
const char* find_special(const char* p, const char* end);

}  // namespace json::internal
