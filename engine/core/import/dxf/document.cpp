/*
 * Turns DXF text into a Document: lines are cut from the text and joined two by two into pairs of
 * a group code and a value. Walk then gathers the pairs into entities, blocks, layer colours and
 * units. Values stay views into the text, so the text must outlive the entities read from it.
 * Entities either collect in the document or, when streaming, go one by one to a callback, which
 * works only if header, tables and blocks come before them. Number parsing is strict throughout:
 * text that doesn't read whole gives nothing, and the caller decides what that means.
 */
#include "core/import/dxf/document.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/base/unicode.hpp"
#include "core/import/import.hpp"

namespace dxf {

std::vector<std::string_view> Entity::values(std::int64_t code) const {
  std::vector<std::string_view> out;
  for (const Pair& pair : pairs) {
    if (pair.code == code) out.push_back(pair.value);
  }
  return out;
}

// The first pair with the code decides: if its value doesn't read, the result is empty and later
// pairs with the same code aren't tried.
std::optional<double> Entity::number(std::int64_t code) const {
  for (const Pair& pair : pairs) {
    if (pair.code == code) return parse_double(trim(pair.value));
  }
  return std::nullopt;
}

std::optional<std::int64_t> Entity::integer(std::int64_t code) const {
  for (const Pair& pair : pairs) {
    if (pair.code == code) return parse_int(trim(pair.value));
  }
  return std::nullopt;
}

// Unlike number(), this skips values that don't read, so the list can be shorter than the number
// of pairs with the code.
std::vector<double> Entity::numbers(std::int64_t code) const {
  std::vector<double> out;
  for (const Pair& pair : pairs) {
    if (pair.code != code) continue;
    if (std::optional<double> value = parse_double(trim(pair.value))) out.push_back(*value);
  }
  return out;
}

std::string_view trim(std::string_view text) {
  // Tab, space, and U+00A0 as its UTF-8 bytes C2 A0.
  for (;;) {
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
      text.remove_prefix(1);
    } else if (text.size() >= 2 && text[0] == '\xC2' && text[1] == '\xA0') {
      text.remove_prefix(2);
    } else {
      break;
    }
  }
  for (;;) {
    if (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
      text.remove_suffix(1);
    } else if (text.size() >= 2 && text[text.size() - 2] == '\xC2' && text.back() == '\xA0') {
      text.remove_suffix(2);
    } else {
      break;
    }
  }
  return text;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `lower` must already be in lower case; only ASCII letters of `text` are folded.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

// Takes an optional sign and then digits to the end. A lone sign, an inner space or a decimal
// point gives nothing, so callers trim first.
std::optional<std::int64_t> parse_int(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Group codes are short: up to 18 digits can't leave the range.
  if (text.size() <= 18) {
    std::int64_t value = 0;
    for (char c : text) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
  }
  // Long texts may still be small numbers: twenty zeros and a 5 read as 5, so length alone rejects
  // nothing.
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
  }
  // Read the magnitude unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t largest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > largest + 1) return std::nullopt;
    // This magnitude, 9223372036854775808, has no positive int64 form, so it can't go through the
    // negation below.
    if (magnitude == largest + 1) return std::numeric_limits<std::int64_t>::min();
    return -std::int64_t(magnitude);
  }
  if (magnitude > largest) return std::nullopt;
  return std::int64_t(magnitude);
}

// Checks the form by hand before converting, because from_chars refuses a leading plus and accepts
// a valid start with rubbish after it. "1." and ".5" read; ".", "1e" and "1x" don't. The sign is
// taken off first and put back at the end. The result can be infinite or NaN, so callers can't
// assume a finite number.
std::optional<double> parse_double(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] [e [sign] digits], one digit at least before the exponent
  std::size_t at = 0;
  std::size_t mantissa_digits = 0;
  std::int64_t leading_integer_digits = 0;  // significant ones, for range decisions
  bool seen_nonzero = false;
  std::int64_t leading_zero_fraction = 0;
  while (at < body.size() && is_digit(body[at])) {
    if (body[at] != '0') seen_nonzero = true;
    if (seen_nonzero) ++leading_integer_digits;
    ++at;
    ++mantissa_digits;
  }
  if (at < body.size() && body[at] == '.') {
    ++at;
    while (at < body.size() && is_digit(body[at])) {
      if (body[at] != '0') seen_nonzero = true;
      if (!seen_nonzero) ++leading_zero_fraction;
      ++at;
      ++mantissa_digits;
    }
  }
  if (mantissa_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
    ++at;
    bool exponent_negative = false;
    if (at < body.size() && (body[at] == '+' || body[at] == '-')) {
      exponent_negative = body[at] == '-';
      ++at;
    }
    std::size_t first = at;
    while (at < body.size() && is_digit(body[at])) {
      // The exponent stops growing at six digits, so a long run can't overflow it, while the loop
      // still consumes the remaining digits.
      if (exponent < 100000) exponent = exponent * 10 + (body[at] - '0');
      ++at;
    }
    if (at == first) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (at != body.size()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value,
                                      std::chars_format::general);
  // from_chars leaves `value` untouched here and doesn't say which end was passed, so the digit
  // counts decide. 1e400 gives 1 + 400 = 401, above zero, hence infinity; 0.001e-400 gives -400 -
  // 2 = -402, hence zero.
  if (error == std::errc::result_out_of_range) {
    // Beyond the double range: huge magnitudes are infinite, tiny ones zero.
    std::int64_t magnitude = leading_integer_digits > 0 ? leading_integer_digits + exponent
                                                        : exponent - leading_zero_fraction;
    value = (seen_nonzero && magnitude > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Numbers 1 to 9 are fixed colours, 10 to 249 a colour wheel, and 250 to 255 greys from black to
// white. 0 and anything above 255 are black.
std::string aci_color(std::uint64_t number) {
  switch (number) {
    case 1: return "#ff0000";
    case 2: return "#ffff00";
    case 3: return "#00ff00";
    case 4: return "#00ffff";
    case 5: return "#0000ff";
    case 6: return "#ff00ff";
    case 7: return "#000000";
    case 8: return "#808080";
    case 9: return "#c0c0c0";
    default: break;
  }
  if (number >= 250 && number <= 255) {
    // Even steps of a fifth: 252 gives 2 / 5 * 255 = 102 for each channel.
    auto grey = std::uint8_t(std::trunc(double(number - 250) / 5.0 * 255.0));
    return import::hex3(grey, grey, grey);
  }
  if (number < 10 || number > 255) return "#000000";
  // The tens choose one of 24 hues, 15 degrees apart; the last digit chooses brightness in pairs,
  // and even numbers are fully saturated, odd ones half. For 35: h = 2, v = 0.6, s = 0.5, x = 0.5,
  // so sector 0 with p = 0.3 and t = 0.45. The channels are cut to 153, 114 and 76, which is
  // #99724c.
  const std::uint64_t h = (number - 10) / 10;
  const std::uint64_t last = number % 10;
  const double v = last <= 1 ? 1.0 : last <= 3 ? 0.8 : last <= 5 ? 0.6 : last <= 7 ? 0.5 : 0.3;
  const double s = number % 2 == 0 ? 1.0 : 0.5;
  const double x = double(h) * 15.0 / 360.0 * 6.0;
  // x is at most 23 * 15 / 60 = 5.75, so the default case below is sector 5.
  const int sector = int(std::trunc(x)) % 6;
  const double f = x - std::trunc(x);
  const double p = (1 - s) * v;
  const double q = (1 - s * f) * v;
  const double t = (1 - s * (1 - f)) * v;
  double r = 0, g = 0, b = 0;
  switch (sector) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
  }
  auto channel = [](double c) { return std::uint8_t(std::trunc(c * 255.0)); };
  return import::hex3(channel(r), channel(g), channel(b));
}

// Millimetres per drawing unit: code 1, inches, gives 25.4. No code at all, or one not listed,
// leaves the numbers as they are.
double unit_factor(std::optional<std::int64_t> units) {
  if (!units) return 1.0;
  switch (*units) {
    case 1: return 25.4;
    case 2: return 304.8;
    case 5: return 10.0;
    case 6: return 1000.0;
    case 8: return 0.0000254;
    case 9: return 0.0254;
    case 10: return 914.4;
    case 13: return 0.001;
    case 14: return 100.0;
    default: return 1.0;  // miles, kilometres, angstroms and nanometres too
  }
}

// What follows the last line end is a line too, even when empty: "a\n" gives "a" and then "", and
// empty text gives one empty line.
bool LineReader::next(std::string_view& line) {
  if (ended_) return false;
  const std::size_t size = text_.size();
  for (std::size_t at = at_; at < size; ++at) {
    const char c = text_[at];
    // Most bytes end no line: past CR, and neither lead byte of NEL, LS or PS.
    if (static_cast<unsigned char>(c) > '\r' && c != '\xC2' && c != '\xE2') continue;
    std::size_t end_length = 0;
    if (c == '\r') {
      // CR LF is one end; counted as two, it would put an empty line between every two and throw
      // the pairs out of step.
      end_length = (at + 1 < size && text_[at + 1] == '\n') ? 2 : 1;
    } else if (c == '\n' || c == '\v' || c == '\f') {
      end_length = 1;
    } else if (c == '\xC2' && at + 1 < size && text_[at + 1] == '\x85') {
      end_length = 2;
    } else if (c == '\xE2' && at + 2 < size && text_[at + 1] == '\x80' &&
               (text_[at + 2] == '\xA8' || text_[at + 2] == '\xA9')) {
      end_length = 3;
    }
    // A tab or other control character, or a lead byte that began some other character such as
    // U+00A0, stays part of the line.
    if (end_length == 0) continue;
    line = text_.substr(at_, at - at_);
    at_ = at + end_length;
    return true;
  }
  line = text_.substr(at_);
  ended_ = true;
  return true;
}

// When a code line isn't an integer, only that line is dropped: the value line is held and tried
// as the next code. With the lines "junk", "0", "LINE", the first try fails and the second gives
// the pair 0, LINE. A last line without a partner is dropped.
bool PairReader::next(Pair& pair) {
  for (;;) {
    std::string_view code_line;
    if (holding_) {
      code_line = held_;
      holding_ = false;
    } else if (!lines_.next(code_line)) {
      return false;
    }
    std::string_view value;
    if (!lines_.next(value)) return false;
    if (std::optional<std::int64_t> code = parse_int(trim(code_line))) {
      pair = {*code, trim(value)};
      return true;
    }
    held_ = value;
    holding_ = true;
  }
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  LineReader reader(text);
  for (std::string_view line; reader.next(line);) lines.push_back(line);
  return lines;
}

std::vector<Pair> read_pairs(std::string_view text) {
  std::vector<Pair> pairs;
  PairReader reader(text);
  for (Pair pair; reader.next(pair);) pairs.push_back(pair);
  return pairs;
}

namespace {

// A block between its BLOCK and ENDBLK. Name and base point are filled in by take_header() once
// the header record is complete.
struct OpenBlock {
  std::string name;
  std::vector<Entity> entities;
  double base_x = 0;
  double base_y = 0;
};

// Pairs out of a list already read.
class ListedPairs {
 public:
  // Keeps a reference, so the list must outlive the walk.
  explicit ListedPairs(const std::vector<Pair>& pairs) : pairs_(pairs) {}
  bool next(Pair& pair) {
    if (at_ == pairs_.size()) return false;
    pair = pairs_[at_++];
    return true;
  }

 private:
  const std::vector<Pair>& pairs_;
  std::size_t at_ = 0;
};

// A state machine over pairs: code 0 ends the record being gathered and starts another or changes
// section, and other codes add to what is open. `Source` needs only a next(Pair&) that returns
// false at the end.
template <class Source>
class Walk {
 public:
  // With `draw`, the records of ENTITIES go to it instead of into the document.
  Walk(Source source, Document& document, const std::function<void(const Entity&)>* draw)
      : source_(std::move(source)), document_(document), draw_(draw) {}

  // False when a section that the entities depend on came after they began.
  bool run() {
    Pair pair;
    while (next(pair)) {
      if (pair.code != 0) {
        other_pair(pair);
        continue;
      }
      const std::string_view value = pair.value;
      // Nothing after EOF is read. A block still open here is dropped, since only ENDBLK stores
      // one.
      if (value == "EOF") {
        flush();
        return true;
      }
      if (value == "ENDSEC") {
        // flush() looks at section_ to decide where the record goes, so it has to run before the
        // section is cleared.
        flush();
        section_.clear();
      } else if (value == "SECTION") {
        flush();
        Pair name;
        if (next(name)) {
          if (name.code == 2) {
            section_ = name.value;
            if (in("ENTITIES")) {
              entities_began_ = true;
            } else if (draw_ && entities_began_ &&
                       (in("HEADER") || in("TABLES") || in("BLOCKS"))) {
              return false;
            }
          } else {
            // The pair isn't a section name, so it is put back and handled in the next round.
            ahead_ = name;
          }
        }
      } else if (in("TABLES")) {
        record_type_ = value;
        // Forgets the last layer's name, so a colour that comes before its own record's name isn't
        // given to the wrong layer.
        layer_.reset();
      } else if (value == "ENDBLK" && in("BLOCKS")) {
        // Still holding the header means the block has no entities; the header is read and dropped
        // rather than stored as an entity.
        if (holds_block_record()) {
          take_header();
          current_.reset();
        } else {
          flush();
        }
        if (block_) {
          // A later block with the same name replaces the earlier one.
          Block& stored = document_.blocks[block_->name];
          stored = Block{std::move(block_->entities), block_->base_x, block_->base_y};
          block_.reset();
        }
      } else if (value == "BLOCK" && in("BLOCKS")) {
        current_.reset();
        // A block still open without its ENDBLK is replaced here and never stored.
        block_ = OpenBlock{};
        current_ = Entity("BLOCK");
      } else if (value == "VERTEX" && polyline_) {
        // Vertices live inside their POLYLINE instead of becoming entities. A VERTEX with no
        // polyline open falls through to the last branch and is a record of its own.
        if (current_ && std::string_view(current_->kind) == "POLYLINE") current_->vertices.emplace_back("VERTEX");
      } else if (value == "SEQEND") {
        // The polyline is complete only now. With no record open afterwards, SEQEND's own pairs
        // are dropped by other_pair().
        flush();
        polyline_ = false;
      } else {
        // The first entity in a block shows that the header is complete. Clearing current_ keeps
        // flush() from adding the BLOCK record to the block's entities.
        if (holds_block_record()) {
          take_header();
          current_.reset();
        }
        // flush() comes before fresh(), because when drawing it leaves the finished record's lists
        // in spare_ for fresh() to reuse.
        flush();
        current_ = fresh(value);
        polyline_ = value == "POLYLINE";
      }
    }
    // Input that ends without EOF still delivers its last record.
    flush();
    return true;
  }

  std::size_t drawn() const { return drawn_; }

 private:
  bool next(Pair& pair) {
    if (ahead_) {
      pair = *ahead_;
      ahead_.reset();
      return true;
    }
    return source_.next(pair);
  }

  // Compared as views, which look at the sizes first.
  bool in(std::string_view section) const { return std::string_view(section_) == section; }

  // True from BLOCK until the block's first entity or its ENDBLK.
  bool holds_block_record() const { return block_ && current_ && std::string_view(current_->kind) == "BLOCK"; }

  // A record for `kind`, in the lists of the last one drawn when there is one.
  Entity fresh(std::string_view kind) {
    Entity entity = std::move(spare_);
    // A moved-from entity has no definite content, so spare_ is reset, and the lists are cleared
    // below while keeping what memory they have.
    spare_ = Entity();
    entity.kind.assign(kind);
    entity.pairs.clear();
    entity.vertices.clear();
    return entity;
  }

  void other_pair(const Pair& pair) {
    if (in("HEADER")) {
      if (pair.code == 9 && pair.value == "$INSUNITS") {
        Pair units;
        // The pair after the variable's name holds its value, whatever its code, and is consumed
        // here.
        if (next(units)) document_.units = parse_int(trim(units.value));
      }
      return;
    }
    if (in("TABLES")) {
      if (std::string_view(record_type_) != "LAYER") return;
      if (pair.code == 2) {
        layer_ = pair.value;
      } else if (pair.code == 62 && layer_) {
        if (std::optional<std::int64_t> n = parse_int(trim(pair.value))) {
          // The sign is dropped, so -7 gives the colour of 7. Negating as unsigned also holds for
          // the most negative int64, where a signed negation would overflow.
          const std::uint64_t magnitude =
              *n < 0 ? std::uint64_t(0) - std::uint64_t(*n) : std::uint64_t(*n);
          document_.layer_colors[*layer_] = aci_color(magnitude);
        }
      } else if (pair.code == 420 && layer_) {
        if (std::optional<std::int64_t> n = parse_int(trim(pair.value))) {
          // The number packs red, green and blue in its low 24 bits: 16744448 gives 255, 128 and
          // 0. It writes the same entry as code 62, so the later pair of the two decides.
          document_.layer_colors[*layer_] =
              import::hex3(std::uint8_t((*n >> 16) & 255), std::uint8_t((*n >> 8) & 255),
                           std::uint8_t(*n & 255));
        }
      }
      return;
    }
    if (!current_) return;
    // Once a vertex has begun, pairs belong to the newest vertex; before that they describe the
    // polyline itself.
    if (std::string_view(current_->kind) == "POLYLINE" && !current_->vertices.empty()) {
      current_->vertices.back().pairs.push_back(pair);
    } else {
      current_->pairs.push_back(pair);
    }
  }

  // Call only while holds_block_record() is true, as both optionals are used unchecked. The first
  // name pair decides, and a base coordinate that is missing or doesn't read counts as 0.
  void take_header() {
    const Entity& record = *current_;
    for (const Pair& pair : record.pairs) {
      if (pair.code == 2) {
        block_->name = pair.value;
        break;
      }
    }
    block_->base_x = record.number(10).value_or(0.0);
    block_->base_y = record.number(20).value_or(0.0);
  }

  // Ends the record being gathered. An open block takes it whatever the section; otherwise it is
  // kept only in ENTITIES, and records of other sections are dropped.
  void flush() {
    if (!current_) return;
    if (block_) {
      block_->entities.push_back(std::move(*current_));
    } else if (in("ENTITIES")) {
      // The callback gets a reference that holds only during the call: afterwards the record's
      // lists go to spare_ and are cleared for the next one.
      if (draw_) {
        (*draw_)(*current_);
        ++drawn_;
        spare_ = std::move(*current_);
      } else {
        document_.entities.push_back(std::move(*current_));
      }
    }
    current_.reset();
  }

  Source source_;
  // A pair read too early, returned by next() before the source is asked again.
  std::optional<Pair> ahead_;
  Document& document_;
  const std::function<void(const Entity&)>* draw_;
  std::string section_;
  std::string record_type_;
  // Name of the LAYER record being read; empty until its code 2 arrives, and colours are ignored
  // until then.
  std::optional<std::string> layer_;
  std::optional<Entity> current_;
  Entity spare_;
  bool polyline_ = false;
  // Stays true after ENTITIES ends, so that a late section is still noticed.
  bool entities_began_ = false;
  std::optional<OpenBlock> block_;
  std::size_t drawn_ = 0;
};

}  // namespace

Document read_document(const std::vector<Pair>& pairs) {
  Document document;
  // run() can return false only when drawing, so its result needs no check here.
  Walk(ListedPairs(pairs), document, nullptr).run();
  return document;
}

Document read_document(std::string_view text) {
  Document document;
  Walk(PairReader(text), document, nullptr).run();
  return document;
}

// `document` receives blocks, layer colours and units but no entities. Each drawn entity can rely
// on the sections before it being in place. If the walk stops early, `draw` may already have had
// records, and the document lacks the late section and all after it.
Streamed stream_document(std::string_view text, Document& document,
                         const std::function<void(const Entity&)>& draw) {
  Walk walk(PairReader(text), document, &draw);
  const bool whole = walk.run();
  return {whole, walk.drawn()};
}

}  // namespace dxf
