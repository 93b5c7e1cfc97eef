/*
 * Turns a page's content-stream bytes into coloured polylines in page units. The lexer hands out
 * one token at a time; run stacks operands until an operator comes, executes it and empties the
 * stack. Path operators map their points through the current matrix as they arrive, so the waiting
 * path is already in page units when a painting operator flattens it. Drawing a form calls run
 * again on the form's content, and the operand stack, the waiting path, the saved states and the
 * token and point counts are shared across all those levels. Once a budget is passed, over_budget_
 * stays set and every level's loop stops.
 */
#include "core/import/pdf/scan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/import/import.hpp"

namespace pdf {

namespace {

bool is_separator(unsigned char byte) {
  return byte == 0 || byte == 9 || byte == 10 || byte == 12 || byte == 13 || byte == 32;
}

// Bytes that end a name, a number or an operator. Separators count too, so "10/F" splits before
// the slash and "10 F" at the space.
bool is_delimiter(unsigned char byte) {
  switch (byte) {
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
      return true;
    default:
      return is_separator(byte);
  }
}

// Gives -1 for a byte that is no hex digit, which lets decoded_name keep a malformed escape as
// written.
int hex_digit(unsigned char byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

// A decimal number as the whole of `text`: an optional sign, digits with at
// most one point. Too large gives an infinity, too small 0.
std::optional<double> whole_number(std::string_view text) {
  // from_chars takes a leading minus but no plus, so a plus is dropped first. "+-5" keeps its plus
  // and therefore fails, instead of passing as -5.
  if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  // This test comes before the range test because an out-of-range number is still consumed to its
  // end, while "5-3" stops at the minus and isn't a whole number.
  if (ptr != end) return std::nullopt;
  // from_chars leaves the value untouched here and reports overflow and underflow alike. A nonzero
  // digit before the point tells them apart: a 1 with 400 zeros is large, "0." with 400 zeros and
  // a 1 is tiny.
  if (ec == std::errc::result_out_of_range) {
    const bool negative = text[0] == '-';
    const std::string_view digits = text.substr(0, text.find('.'));
    const bool large = digits.find_first_of("123456789") != std::string_view::npos;
    if (!large) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// "other" stands for strings, booleans, null and the openings of arrays and dictionaries: it holds
// a place on the operand stack, so numbers on either side of it aren't taken for one run.
enum class Kind : std::uint8_t { end, number, name, other, op };

struct Token {
  Kind kind = Kind::end;
  double number = 0;
  std::string_view text;  // an operator's or a name's raw bytes
};

// Cuts content into tokens one at a time; what a token is never depends on
// what the operators did, so cutting as we go reads like cutting up front.
class Lexer {
 public:
  explicit Lexer(std::string_view data) : data_(data) {}

  Token next() {
    while (pos_ < data_.size()) {
      const auto byte = static_cast<unsigned char>(data_[pos_]);
      if (is_separator(byte)) {
        ++pos_;
      } else if (byte == '%') {
        while (pos_ < data_.size() && data_[pos_] != '\r' && data_[pos_] != '\n') ++pos_;
      } else if (byte == '(') {
        skip_string();
        return {Kind::other, 0, {}};
      } else if (byte == '<') {
        if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '<') {
          // Only the opening is consumed. The dictionary's keys and values follow as ordinary
          // tokens, and its closing brackets are skipped one by one further down.
          pos_ += 2;
        } else {
          const std::size_t close = data_.find('>', pos_ + 1);
          pos_ = close == std::string_view::npos ? data_.size() : close + 1;
        }
        return {Kind::other, 0, {}};
      } else if (byte == '[') {
        ++pos_;
        return {Kind::other, 0, {}};
      } else if (byte == '>' || byte == ']' || byte == '{' || byte == '}' || byte == ')') {
        ++pos_;
      } else if (byte == '/') {
        const std::size_t start = ++pos_;
        while (pos_ < data_.size() && !is_delimiter(static_cast<unsigned char>(data_[pos_]))) ++pos_;
        return {Kind::name, 0, data_.substr(start, pos_ - start)};
      } else {
        // Every delimiter has its own branch above, so this byte belongs to the token and each
        // pass moves forward.
        const std::size_t start = pos_;
        while (pos_ < data_.size() && !is_delimiter(static_cast<unsigned char>(data_[pos_]))) ++pos_;
        const std::string_view text = data_.substr(start, pos_ - start);
        if (const auto number = number_of(text)) return {Kind::number, *number, {}};
        if (text == "BI") {
          // The picture's own keys go with its data. The next token is normally EI, an operator
          // that does nothing but still clears the operand stack.
          skip_inline_image();
          continue;
        }
        // These are operands; passed on as operators they would clear the stack.
        if (text == "null" || text == "true" || text == "false") return {Kind::other, 0, {}};
        return {Kind::op, 0, text};
      }
    }
    return {};
  }

 private:
  static std::optional<double> number_of(std::string_view text) {
    bool digit = false;
    for (const char c : text) {
      if (c >= '0' && c <= '9') {
        digit = true;
      } else if (c != '+' && c != '-' && c != '.') {
        return std::nullopt;
      }
    }
    if (!digit) return std::nullopt;
    if (const auto whole = whole_number(text)) return whole;
    // A sign inside a number ends it and the rest is dropped: "12-34" reads as 12 and "-5-3" as
    // -5. "1.2.3" has no such sign, so it ends up as an unknown operator.
    const std::size_t sign = text.find_first_of("+-", 1);
    if (sign == std::string_view::npos) return std::nullopt;
    return whole_number(text.substr(0, sign));
  }

  void skip_string() {
    // The position is still on the opening bracket, so nesting rises to 1 before anything can
    // close. "(a(b)c)" ends at the last bracket, an escaped bracket isn't counted, and an unclosed
    // string runs to the end of the content.
    int nesting = 0;
    while (pos_ < data_.size()) {
      const char c = data_[pos_++];
      if (c == '\\') {
        if (pos_ < data_.size()) ++pos_;
      } else if (c == '(') {
        ++nesting;
      } else if (c == ')' && --nesting == 0) {
        return;
      }
    }
  }

  // Past the picture's data to the operator EI, left for the scanner to see.
  void skip_inline_image() {
    std::size_t from = pos_;
    while (true) {
      const std::size_t found = data_.find("EI", from);
      if (found == std::string_view::npos) {
        pos_ = data_.empty() ? 0 : data_.size() - 1;
        return;
      }
      // Picture data can hold the bytes "EI" by chance, so they count only with a separator before
      // them and a separator or the end of the content after.
      const bool before = found > 0 && is_separator(static_cast<unsigned char>(data_[found - 1]));
      const bool after = found + 2 == data_.size() ||
                         is_separator(static_cast<unsigned char>(data_[found + 2]));
      if (before && after) {
        pos_ = found;
        return;
      }
      from = found + 1;
    }
  }

  std::string_view data_;
  std::size_t pos_ = 0;
};

// Turns "#" and two hex digits into one byte: "A#42" becomes "AB". A "#" without two hex digits
// after it stays as it is.
std::string decoded_name(std::string_view raw) {
  std::string name;
  name.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '#' && i + 2 < raw.size()) {
      const int high = hex_digit(static_cast<unsigned char>(raw[i + 1]));
      const int low = hex_digit(static_cast<unsigned char>(raw[i + 2]));
      if (high >= 0 && low >= 0) {
        name += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    name += raw[i];
  }
  return name;
}

std::uint8_t channel(double value) {
  // Infinite operands can make a NaN in the CMYK products (infinity times 0); clamp would let it
  // through, and converting it to an integer is undefined.
  if (std::isnan(value)) return 0;
  return static_cast<std::uint8_t>(std::round(255 * std::clamp(value, 0.0, 1.0)));
}

std::optional<std::uint32_t> packed(std::span<const double> v) {
  std::uint8_t r = 0, g = 0, b = 0;
  if (v.size() == 1) {
    r = g = b = channel(v[0]);
  } else if (v.size() == 3) {
    r = channel(v[0]);
    g = channel(v[1]);
    b = channel(v[2]);
  } else if (v.size() == 4) {
    r = channel((1 - v[0]) * (1 - v[3]));
    g = channel((1 - v[1]) * (1 - v[3]));
    b = channel((1 - v[2]) * (1 - v[3]));
  } else {
    return std::nullopt;
  }
  return std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | b;
}

std::string colour_text(std::uint32_t rgb) {
  return import::hex3(std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb));
}

// Operators needing at most this many operands see the stack's top intact.
constexpr std::size_t operand_window = 32;

}  // namespace

std::optional<std::string> colour(std::span<const double> numbers) {
  if (const auto rgb = packed(numbers)) return colour_text(*rgb);
  return std::nullopt;
}

// Points are in page units before they are flattened, so the tolerance is converted once and holds
// under any matrix: 0.1 mm becomes about 0.283 points.
Scan::Scan(Forms& forms, double tolerance, std::size_t tokens)
    : forms_(forms), tolerance_(tolerance / mm_per_point), tokens_left_(tokens) {}

void Scan::run(std::string_view content, std::span<const ResourceId> resources) {
  // A form's run replaces the resource list, so the caller's is kept here and put back at the end,
  // which the early breaks reach too.
  const std::span<const ResourceId> outer = resources_;
  resources_ = resources;
  Lexer lexer(content);
  while (!over_budget_) {
    const Token token = lexer.next();
    if (token.kind == Kind::end) break;
    // A budget of n lets n tokens through. The counter wraps on the one after, but the flag set
    // here ends every loop before it is read again.
    if (tokens_left_-- == 0) {
      over_budget_ = true;
      break;
    }
    if (token.kind == Kind::op) {
      execute(token.text);
      // This also drops operands a form left at the end of its content, once the Do that drew it
      // returns.
      operands_.clear();
      // Each segment of a path still to be painted makes a point at least.
      if (points_ + path_.segments().size() > point_budget) over_budget_ = true;
      continue;
    }
    // A long run of operands keeps only its top; no operator reads deeper.
    if (operands_.size() >= 2 * operand_window) {
      operands_.erase(operands_.begin(), operands_.begin() + operand_window);
    }
    operands_.push_back({token.kind == Kind::number, token.kind == Kind::name, token.number, token.text});
  }
  resources_ = outer;
}

// Reads the top `count` operands in written order and ignores deeper ones: 9 1 2 with a count of 2
// gives 1, 2. On failure `out` may be partly written.
bool Scan::numbers(std::size_t count, double* out) const {
  if (operands_.size() < count) return false;
  const std::size_t first = operands_.size() - count;
  for (std::size_t i = 0; i < count; ++i) {
    if (!operands_[first + i].number) return false;
    out[i] = operands_[first + i].value;
  }
  return true;
}

std::optional<std::uint32_t> Scan::colour_operands() const {
  // Counts the numbers on top of the stack, going to five so that too many can be told from four.
  // A name on top gives a run of 0 and no colour.
  std::size_t run = 0;
  while (run < operands_.size() && run <= 4 && operands_[operands_.size() - 1 - run].number) ++run;
  double values[5] = {};
  if (run > 4 || !numbers(run, values)) return std::nullopt;
  return packed({values, run});
}

void Scan::execute(std::string_view op) {
  if (op.empty() || op.size() > 3) return;
  double v[6];
  switch (op[0]) {
    case 'm':
      if (op.size() == 1 && numbers(2, v)) path_.move_to(at(v[0], v[1]));
      return;
    case 'l':
      if (op.size() != 1 || !numbers(2, v)) return;
      if (path_.segments().empty()) {
        path_.move_to(at(v[0], v[1]));
      } else {
        path_.line_to(at(v[0], v[1]));
      }
      return;
    case 'c':
      if (op == "c" && numbers(6, v)) path_.cubic_to(at(v[0], v[1]), at(v[2], v[3]), at(v[4], v[5]));
      if (op == "cm" && numbers(6, v)) {
        // The new matrix acts first, then the old one. Under a doubling matrix, "1 0 0 1 10 0 cm"
        // sends x = 1 to 11 and then 22. Points already in the path keep their place.
        state_.ctm = geom::Affine{v[0], v[1], v[2], v[3], v[4], v[5]}.then(state_.ctm);
      }
      return;
    case 'v':
      // The current point serves as first control point and is already in page units, so it must
      // not go through the matrix again.
      if (op.size() == 1 && numbers(4, v) && path_.current()) {
        path_.cubic_to(*path_.current(), at(v[0], v[1]), at(v[2], v[3]));
      }
      return;
    case 'y':
      if (op.size() == 1 && numbers(4, v)) {
        const geom::Point end = at(v[2], v[3]);
        path_.cubic_to(at(v[0], v[1]), end, end);
      }
      return;
    case 'h':
      if (op.size() == 1) path_.close();
      return;
    case 'r':
      if (op == "re" && numbers(4, v)) {
        // Each corner is mapped separately, so a rotating or skewing matrix gives a true
        // parallelogram.
        path_.move_to(at(v[0], v[1]));
        path_.line_to(at(v[0] + v[2], v[1]));
        path_.line_to(at(v[0] + v[2], v[1] + v[3]));
        path_.line_to(at(v[0], v[1] + v[3]));
        path_.close();
      } else if (op == "rg") {
        set_fill();
      }
      return;
    case 'S':
      if (op == "S") paint(true, false);
      if (op == "SC" || op == "SCN") set_stroke();
      return;
    case 's':
      if (op == "s") {
        path_.close();
        paint(true, false);
      }
      if (op == "sc" || op == "scn") set_fill();
      return;
    case 'f':
    case 'F':
      if (op == "f" || op == "F" || op == "f*") paint(false, true);
      return;
    case 'B':
      if (op == "B" || op == "B*") paint(true, true);
      return;
    case 'b':
      if (op == "b" || op == "b*") {
        path_.close();
        paint(true, true);
      }
      return;
    case 'n':
      if (op.size() == 1) path_ = path::Path();
      return;
    case 'q':
      if (op.size() != 1) return;
      if (saved_.size() < saved_state_cap) {
        saved_.push_back(state_);
      } else {
        // Counted so that its Q can be matched: these are the innermost saves, so Q uses them up
        // before it touches the stack.
        ++unsaved_;
      }
      return;
    case 'Q':
      if (op.size() != 1) return;
      if (unsaved_ > 0) {
        --unsaved_;
      } else if (!saved_.empty()) {
        state_ = saved_.back();
        saved_.pop_back();
      }
      return;
    case 'g':
    case 'k':
      if (op.size() == 1) set_fill();
      return;
    case 'G':
    case 'K':
      if (op.size() == 1) set_stroke();
      return;
    case 'R':
      if (op == "RG") set_stroke();
      return;
    case 'D':
      if (op == "Do") draw_form(resources_);
      return;
    default:
      return;
  }
}

void Scan::set_fill() {
  if (const auto rgb = colour_operands()) state_.fill = *rgb;
}

void Scan::set_stroke() {
  if (const auto rgb = colour_operands()) state_.stroke = *rgb;
}

// Flattens the waiting path and empties it. When both stroke and fill are asked for, each piece
// comes out once, in the stroke colour; a fill closes its pieces.
void Scan::paint(bool stroke, bool fill) {
  if (path_.segments().empty()) return;
  // Estimated before flattening, so an oversized path stops the scan without its points being
  // allocated.
  if (double(points_) + import::flattened_points(path_, tolerance_) > double(point_budget)) {
    over_budget_ = true;
    return;
  }
  std::vector<design::Polyline> pieces = path::flatten(path_, tolerance_);
  path_ = path::Path();
  const std::string color = colour_text(stroke ? state_.stroke : state_.fill);
  for (design::Polyline& piece : pieces) {
    points_ += piece.points.size();
    if (points_ > point_budget) {
      over_budget_ = true;
      return;
    }
    piece.color = color;
    if (fill) piece.closed = true;
    polylines_.push_back(std::move(piece));
  }
}

void Scan::draw_form(std::span<const ResourceId> resources) {
  // The page runs at depth 0 and forms at 1 to 8, so a form that draws itself ends here too.
  if (operands_.empty() || !operands_.back().name || depth_ >= form_depth_cap) return;
  const std::string name = decoded_name(operands_.back().text);
  // The form must start with an empty operand stack; the name was copied out first.
  operands_.clear();
  const std::optional<Form> form = forms_.find(resources, name);
  if (forms_.exhausted()) {
    over_budget_ = true;
    return;
  }
  if (!form) return;
  // Colours and matrix set inside the form end with it.
  const State outer = state_;
  if (form->matrix) state_.ctm = form->matrix->then(state_.ctm);
  std::vector<ResourceId> inner;
  inner.reserve(resources.size() + 1);
  // The form's own dictionary is searched first, then its callers'. The list has to outlive the
  // nested run, which holds only a view of it.
  inner.push_back(form->resources);
  inner.insert(inner.end(), resources.begin(), resources.end());
  ++depth_;
  run(form->content, inner);
  --depth_;
  state_ = outer;
}

}  // namespace pdf
