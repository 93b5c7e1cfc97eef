#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The DXF file as group pairs and the parsed drawing model.
namespace dxf {

struct Pair {
  std::int64_t code = 0;
  std::string value;  // trimmed
  friend bool operator==(const Pair&, const Pair&) = default;
};

// One record of the file, opened by a 0 group.
struct Entity {
  std::string kind;
  std::vector<Pair> pairs;
  std::vector<Entity> vertices;  // a POLYLINE's VERTEX records

  explicit Entity(std::string kind_text = {}) : kind(std::move(kind_text)) {}

  std::vector<std::string_view> values(std::int64_t code) const;
  // The first pair with `code`, read as a number; absent when that pair
  // does not read (later pairs are not consulted).
  std::optional<double> number(std::int64_t code) const;
  // The first pair with `code`, read as an integer.
  std::optional<std::int64_t> integer(std::int64_t code) const;
  // Every pair with `code` that reads as a number, in file order.
  std::vector<double> numbers(std::int64_t code) const;
};

struct Block {
  std::vector<Entity> entities;
  double base_x = 0;
  double base_y = 0;
};

struct Document {
  std::optional<std::int64_t> units;
  std::unordered_map<std::string, std::string> layer_colors;
  std::unordered_map<std::string, Block> blocks;
  std::vector<Entity> entities;
};

// Tab, space and no-break space off both ends; nothing else.
std::string_view trim(std::string_view text);
// Sign and ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_int(std::string_view text);
// Decimal with optional exponent, or inf/infinity/nan in any case.
std::optional<double> parse_double(std::string_view text);
// The colour of a DXF colour number, "#rrggbb"; 7 is black.
std::string aci_color(std::uint64_t number);
// Millimetres per drawing unit for a $INSUNITS code.
double unit_factor(std::optional<std::int64_t> units);

// The text's lines: CR LF, LF, CR, VT, FF, NEL, LS and PS each end one.
std::vector<std::string_view> split_lines(std::string_view text);
// Group pairs, dropping lines that don't read as a code until a pair reads.
std::vector<Pair> read_pairs(std::string_view text);
// The section walk over the pairs.
Document read_document(const std::vector<Pair>& pairs);

}  // namespace dxf
