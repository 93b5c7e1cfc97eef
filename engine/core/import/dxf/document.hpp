#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
  std::string_view value;  // trimmed; it views the text that was read
  friend bool operator==(const Pair&, const Pair&) = default;
};

// Texts as keys, looked up by view without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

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
  TextMap<std::string> layer_colors;
  TextMap<Block> blocks;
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

// The text's lines, one at a time, viewing the text: CR LF, LF, CR, VT, FF,
// NEL, LS and PS each end one, and what follows the last end is a line too.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  bool next(std::string_view& line);

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

// Group pairs, one at a time, viewing the text: a line that doesn't read as a
// code is dropped and the next line tried as one.
class PairReader {
 public:
  explicit PairReader(std::string_view text) : lines_(text) {}
  bool next(Pair& pair);

 private:
  LineReader lines_;
  std::string_view held_;  // the line after a dropped one, the next code line
  bool holding_ = false;
};

std::vector<std::string_view> split_lines(std::string_view text);
std::vector<Pair> read_pairs(std::string_view text);
// The section walk over the pairs; the document views the pairs' text.
Document read_document(const std::vector<Pair>& pairs);
Document read_document(std::string_view text);

// The walk that draws as it reads: each record of ENTITIES goes to `draw` as
// soon as it ends, with `document` as read so far, and is not kept. The walk
// gives up, answering false, when a HEADER, TABLES or BLOCKS section begins
// after ENTITIES did: what was drawn may have missed what it holds, and the
// text has to be read again with read_document.
struct Streamed {
  bool whole = true;
  std::size_t entities = 0;  // the records drawn
};
Streamed stream_document(std::string_view text, Document& document,
                         const std::function<void(const Entity&)>& draw);

}  // namespace dxf
