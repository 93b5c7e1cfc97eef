/*
 * Turns the members of a JSON request into typed values and builds the JSON of answers. The
 * readers that take a key look it up through member, which gives null for an absent one, so each
 * has only the value's kind to test. From there a reader either leaves by refuse, which throws, or
 * reports the absence to its caller as an empty optional or a default. Paths from "file:" text
 * pass through path_of before anything is opened. The only state shared here is constant.
 */
#include "interface/args.hpp"

#include <cstdint>
#include <filesystem>
#include <limits>

#include "core/burn/limits.hpp"
#include "core/design/design_json.hpp"
#include "core/session/store.hpp"

namespace morv_ffi {

namespace {

// Lives as long as the program, so member can return a reference to it when there is nothing to
// point at in the request.
const json::Value null_value;

std::string missing(std::string_view key) { return "missing " + std::string(key); }

constexpr std::string_view file_prefix = "file:";

}  // namespace

void refuse(std::string message) { throw Refusal{std::move(message)}; }

void check_range(std::string_view key, double value, double low, double high, std::string_view unit) {
  // Written as a negated "inside" test because every comparison with NaN is false: "value < low ||
  // value > high" would let NaN through.
  if (!(value >= low && value <= high)) {
    refuse(std::string(key) + " must be from " + geom::format(low) + " to " + geom::format(high) + std::string(unit));
  }
}

void check_burn_settings(const design::DesignLayer& layer) {
  check_range("power", layer.power, 0, limits::layer_power, " %");
  check_range("minPower", layer.min_power, 0, limits::layer_power, " %");
  check_range("speed", layer.speed, 1, limits::layer_speed, " mm/min");
}

// Nothing is copied: the reference points into the request and must not outlive it. An absent key
// and an explicit null look the same to callers.
const json::Value& member(const json::Value& request, std::string_view key) {
  if (!request.is_object()) return null_value;
  const auto& members = request.get_ref<const json::Value::object_t&>();
  const auto found = members.find(key);
  return found == members.end() ? null_value : found->second;
}

std::string_view str_of(const json::Value& request, std::string_view key) {
  const json::Value& value = member(request, key);
  if (!value.is_string()) refuse(missing(key));
  return value.get_ref<const std::string&>();
}

double f64_of(const json::Value& request, std::string_view key) {
  const json::Value& value = member(request, key);
  // Each kind is read as its own stored type before the conversion. Integers beyond 2^53 may be
  // rounded, and refuse never returns, so the default case needs no value.
  switch (value.type()) {
    case json::Value::value_t::number_float: return value.get<double>();
    case json::Value::value_t::number_integer: return static_cast<double>(value.get<std::int64_t>());
    case json::Value::value_t::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
    default: refuse(missing(key));
  }
}

std::filesystem::path path_of(std::string_view text) {
  // The view carries its own length, so the search also sees what follows a NUL.
  if (text.find('\0') != std::string_view::npos) {
    // Shown as \0, so that the whole path can be read in the sentence.
    std::string shown;
    for (const char c : text) {
      if (c == '\0') {
        shown += "\\0";
      } else {
        shown += c;
      }
    }
    refuse("The path " + shown + " holds a NUL character.");
  }
  return std::filesystem::path(text);
}

// Only works out the path and opens nothing. A path holding a NUL still refuses instead of giving
// none.
std::optional<std::filesystem::path> file_path_of(const json::Value& request, std::string_view key) {
  const json::Value& value = member(request, key);
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (!text.starts_with(file_prefix)) return std::nullopt;
  return path_of(std::string_view(text).substr(file_prefix.size()));
}

std::vector<std::uint8_t> bytes_of(const json::Value& request, std::string_view key) {
  const json::Value& value = member(request, key);
  if (!value.is_string()) refuse(missing(key));
  const std::string& text = value.get_ref<const std::string&>();
  // Base64 has no colon in its alphabet, so no valid encoded text can be mistaken for a path.
  if (text.starts_with(file_prefix)) {
    // The rest is the path exactly as given; relative paths start at the
    // working folder, and the empty path fails like any missing file.
    auto read = store::read_file(path_of(std::string_view(text).substr(file_prefix.size())));
    if (!read.bytes) refuse(std::move(read.error.message));
    return std::move(*read.bytes);
  }
  auto decoded = json::base64_decode(text);
  if (!decoded) refuse(decoded.error());
  return std::move(*decoded);
}

std::vector<std::uint8_t> bytes_of(const json::Value& request, std::string_view key, std::uint64_t cap,
                                   std::string_view too_large) {
  const json::Value& value = member(request, key);
  if (!value.is_string()) refuse(missing(key));
  const std::string& text = value.get_ref<const std::string&>();
  if (text.starts_with(file_prefix)) {
    auto read = store::read_file(path_of(std::string_view(text).substr(file_prefix.size())), cap);
    // Tested before the missing bytes, so that an oversized file gets the caller's sentence and
    // not a read error.
    if (read.too_large) refuse(std::string(too_large));
    if (!read.bytes) refuse(std::move(read.error.message));
    return std::move(*read.bytes);
  }
  // Four symbols carry three bytes, less at most two of padding.
  if (text.size() / 4 * 3 > cap + 2) refuse(std::string(too_large));
  // The estimate above lets up to two bytes too many through, hence the exact test after decoding.
  // With a cap of 10, 20 symbols (15 > 12) are refused undecoded, while 16 symbols (12) are
  // decoded and refused only if they really hold 11 or 12 bytes.
  auto bytes = bytes_of(request, key);
  if (bytes.size() > cap) refuse(std::string(too_large));
  return bytes;
}

std::optional<geom::Point> point_of(const json::Value& value) {
  // The size is tested before the indexing, which has no bounds check of its own on a constant
  // array.
  if (!value.is_array() || value.size() < 2 || !value[0].is_number() || !value[1].is_number()) {
    return std::nullopt;
  }
  return geom::Point{value[0].get<double>(), value[1].get<double>()};
}

std::optional<std::int64_t> whole_of(const json::Value& request, std::string_view key) {
  const json::Value& value = member(request, key);
  // Must come before the signed test, which also accepts unsigned values: 9223372036854775808
  // would turn negative there, but here becomes 9223372036854775807.
  if (value.is_number_unsigned()) {
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    const auto whole = value.get<std::uint64_t>();
    return whole > static_cast<std::uint64_t>(largest) ? largest : static_cast<std::int64_t>(whole);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

bool truth_of(const json::Value& request, std::string_view key, bool otherwise) {
  const json::Value& value = member(request, key);
  return value.is_boolean() ? value.get<bool>() : otherwise;
}

json::Value to(std::string_view text) { return json::Value(std::string(text)); }

json::Value to(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value to(const design::DesignLayer& layer) { return design::write(layer); }

json::Value to(const design::Design& design) { return design::write(design); }

json::Value rect(const geom::Rect& box) { return json::write(box); }

void write_picture(json::BufferWriter& out, std::uint64_t width, std::uint64_t height,
                   std::span<const std::uint8_t> rgba) {
  out.begin_object().key("height").value(height);
  // The length is given first and the callback then fills that room, so both calls must be about
  // the same bytes. Base64 needs no JSON escaping.
  out.key("rgba").plain_text(json::base64_length(rgba.size()),
                             [&](char* text) { json::base64_encode_into(rgba, text); });
  out.key("width").value(width).end_object();
}

}  // namespace morv_ffi
