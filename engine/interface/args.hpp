#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/design/design.hpp"
#include "core/design/geom.hpp"
#include "core/base/json.hpp"

// Reading a command's arguments from its request and writing values into
// answers. Every command reads through these, so each kind of argument fails
// with the same text everywhere.
namespace morv_ffi {

// A request refused with a text for the user or the caller: answered as
// {"error": message}. Thrown by the readers and the command handlers; never a
// fault, so it leaves the session lock whole.
struct Refusal {
  std::string message;
};

[[noreturn]] void refuse(std::string message);

// The member `key` of the request, or null when the request is not an object
// or has no such member.
const json::Value& member(const json::Value& request, std::string_view key);

// A JSON string; anything else refuses with "missing KEY". The text is the
// request's own, valid while the request is.
std::string_view str_of(const json::Value& request, std::string_view key);

// A JSON number (an integer is converted to the nearest real); anything else,
// a number written as text included, refuses with "missing KEY".
double f64_of(const json::Value& request, std::string_view key);

// A path as a request gives it. One holding a NUL character refuses with
// "The path … holds a NUL character.": the system would act on the part
// before it, a file the request never named.
std::filesystem::path path_of(std::string_view text);

// The path of a "file:" member; none for any other value.
std::optional<std::filesystem::path> file_path_of(const json::Value& request, std::string_view key);

// "file:" followed by a path reads that file (regular files of at most 1 GiB;
// the operating system's error otherwise); any other string is strict
// standard base64 (the decoder's message when it is not). A member that is
// not a string refuses with "missing KEY".
std::vector<std::uint8_t> bytes_of(const json::Value& request, std::string_view key);
// As bytes_of, but more than `cap` bytes refuse with `too_large`: a file is
// read no further, base64 text is measured before it is decoded.
std::vector<std::uint8_t> bytes_of(const json::Value& request, std::string_view key, std::uint64_t cap,
                                   std::string_view too_large);

// An array whose first two elements are numbers, as (x, y); further elements
// are ignored. Anything else gives nothing.
std::optional<geom::Point> point_of(const json::Value& value);

// A JSON integer (one beyond the 64-bit range is held at its end); any other
// value, a whole-valued real such as 2.0 included, gives nothing.
std::optional<std::int64_t> whole_of(const json::Value& request, std::string_view key);

// A JSON true or false as it is; absent or any other kind gives `otherwise`
// (so with `otherwise` false only true counts, and the reverse).
bool truth_of(const json::Value& request, std::string_view key, bool otherwise);

// Refuses with "KEY must be from LOW to HIGH UNIT" unless low ≤ value ≤ high
// (not a number lies outside). `unit` starts with its space.
void check_range(std::string_view key, double value, double low, double high, std::string_view unit);

// A layer's power, minPower (0–100 %) and speed (1–limits::layer_speed
// mm/min), checked in that order with check_range and the layer keys.
void check_burn_settings(const design::DesignLayer& layer);

// The value decoded as T by T's JSON rules; refuses with the decoder's message.
template <class T>
T from(const json::Value& value) {
  auto read = json::read_value<T>(value);
  if (!read) refuse(read.error());
  return std::move(*read);
}

// Writers for answers.
json::Value to(std::string_view text);
json::Value to(const std::optional<std::string>& text);  // null when absent
// The records' JSON objects with the keys of the design file.
json::Value to(const design::DesignLayer& layer);
json::Value to(const design::Design& design);
// [x, y, width, height] as four reals.
json::Value rect(const geom::Rect& box);
// A picture answer {"height", "rgba", "width"}: the pixels rows from the top,
// R G B A each, as base64 encoded straight into the answer.
void write_picture(json::BufferWriter& out, std::uint64_t width, std::uint64_t height,
                   std::span<const std::uint8_t> rgba);

}  // namespace morv_ffi
