/*
 * Reads the small value languages of SVG attributes: numbers, lengths, colours, style declarations
 * and transforms. Numbers rest on one syntax, number_end, which finds where a number stops, and on
 * to_double, which converts it. Scanner uses both to step through lists, while parse_double
 * demands that the whole text be one number. A value that can't be read gives nothing, except that
 * a colour falls back to black and a transform leaves out the item.
 */
#include "core/import/svg/values.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>

#include "core/base/unicode.hpp"
#include "core/import/import.hpp"
#include "core/import/svg.hpp"

namespace svg {

namespace {

// Both texts are in lower case: parse_color looks up a lowered name, and color_name compares the
// hex text exactly.
struct NamedColor {
  std::string_view name;
  std::string_view hex;
};

// Aliases sit after the name they share a colour with, so they are never the
// first match and need no special case: aqua is cyan, fuchsia magenta, grey gray.
constexpr std::array<NamedColor, 22> named_colors{{
    {"black", "#000000"}, {"white", "#ffffff"}, {"red", "#ff0000"}, {"lime", "#00ff00"},
    {"green", "#008000"}, {"blue", "#0000ff"}, {"yellow", "#ffff00"}, {"cyan", "#00ffff"},
    {"aqua", "#00ffff"}, {"magenta", "#ff00ff"}, {"fuchsia", "#ff00ff"}, {"orange", "#ffa500"},
    {"purple", "#800080"}, {"gray", "#808080"}, {"grey", "#808080"}, {"silver", "#c0c0c0"},
    {"maroon", "#800000"}, {"navy", "#000080"}, {"olive", "#808000"}, {"teal", "#008080"},
    {"brown", "#a52a2a"}, {"pink", "#ffc0cb"},
}};

// Stands in for a colour that is given but not understood, as opposed to no colour at all.
constexpr std::string_view black = "#000000";

// ASCII only, whatever the C locale says.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Lower case is enough, as parse_color lowers the text first.
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Only `text` is lowered, so `word` has to be in lower case already.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != word[i]) return false;
  }
  return true;
}

// A double from text that the number syntax (or from_chars) has already
// accepted. from_chars reports values past the double range without a
// value: they read as infinity, or zero when they are too small.
double to_double(std::string_view text) {
  bool negative = false;
  // from_chars doesn't accept a leading '+', so the sign is taken off here and put back at the
  // end.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // Tells too large from too small by the text. With an exponent its sign decides: "1e999" is
    // infinite, "1e-999" is zero. Without one, a digit other than 0 before the point means too
    // large.
    const std::size_t e = text.find_first_of("eE");
    bool huge;
    if (e == std::string_view::npos) {
      const std::size_t point = text.find('.');
      const std::string_view whole = text.substr(0, point);
      huge = whole.find_first_not_of('0') != std::string_view::npos;
    } else {
      huge = e + 1 < text.size() && text[e + 1] != '-';
    }
    value = huge ? HUGE_VAL : 0.0;
  }
  return negative ? -value : value;
}

// The end of the number that starts at `at` by the number syntax, or `at`
// when no digit is there.
std::size_t number_end(std::string_view text, std::size_t at) {
  std::size_t i = at;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Counts digits on both sides of the point, so "5." and ".5" are numbers and "." is not.
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return at;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // The exponent belongs to the number only if a digit follows; in "2em" the number ends after
    // the 2.
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && is_digit(text[j])) {
      while (j < text.size() && is_digit(text[j])) ++j;
      i = j;
    }
  }
  return i;
}

// Takes 3 or 6 digits, which the caller checks. Three are doubled one by one: "f80" becomes
// "#ff8800".
std::optional<std::string> hex_color(std::string_view digits) {
  if (!std::all_of(digits.begin(), digits.end(), is_hex)) return std::string(black);
  std::string color = "#";
  if (digits.size() == 6) {
    color += digits;
    return color;
  }
  for (const char c : digits) color.append(2, c);
  return color;
}

std::uint8_t channel(double value) {
  // std::clamp would let NaN through, and converting that to an integer is undefined.
  if (std::isnan(value)) return 0;
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

std::optional<std::string> rgb_color(std::string_view lowered_text) {
  const std::size_t open = lowered_text.find('(');
  std::string inside(open == std::string_view::npos ? std::string_view{}
                                                    : lowered_text.substr(open + 1));
  // These would stop the scanner between two numbers. Without a bracket `inside` is empty and the
  // result is black.
  for (char& c : inside) {
    if (c == '%' || c == ')') c = ' ';
  }
  Scanner scanner{inside};
  std::array<double, 3> channels{};
  std::size_t count = 0;
  // Stops after three, so the alpha of an "rgba(...)" is left unread.
  while (count < 3) {
    const std::optional<double> value = scanner.number();
    if (!value) break;
    channels[count++] = *value;
  }
  if (count < 3) return std::string(black);
  // One percent sign anywhere makes all three values percentages: 100 becomes 255 and 20 becomes
  // 51.
  const bool percent = lowered_text.find('%') != std::string_view::npos;
  if (percent) {
    for (double& value : channels) value *= 2.55;
  }
  return import::hex3(channel(channels[0]), channel(channels[1]), channel(channels[2]));
}

// Every "!important" out, in one pass from the front.
std::string without_important(std::string_view text) {
  constexpr std::string_view word = "!important";
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  // `at` moves past each match, so what is kept is the text between matches and, after the loop,
  // the rest.
  for (std::size_t found; (found = text.find(word, at)) != std::string_view::npos; at = found + word.size()) {
    out.append(text.substr(at, found - at));
  }
  out.append(text.substr(at));
  return out;
}

double radians(double degrees) { return degrees * std::numbers::pi / 180; }

// One transform function as a matrix, or nothing for an unknown name or too few numbers. `count`
// is how many numbers were written and can exceed the six that `n` holds.
std::optional<geom::Affine> transform_item(std::string_view name, const double* n,
                                           std::size_t count) {
  if (name == "matrix") {
    if (count != 6) return std::nullopt;
    return geom::Affine{n[0], n[1], n[2], n[3], n[4], n[5]};
  }
  if (count < 1) return std::nullopt;
  // A missing second number means 0 for a translation, but a repeat of the first for a scale.
  if (name == "translate") return geom::Affine{1, 0, 0, 1, n[0], count > 1 ? n[1] : 0};
  if (name == "scale") return geom::Affine{n[0], 0, 0, count > 1 ? n[1] : n[0], 0, 0};
  if (name == "rotate") {
    const double r = radians(n[0]);
    const geom::Affine rotation{std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0};
    // A centre needs both its coordinates; with fewer than three numbers the turn is about the
    // origin.
    if (count < 3) return rotation;
    // translate(cx, cy) rotate translate(-cx, -cy): the last applies first.
    return geom::Affine::translation(-n[1], -n[2])
        .then(rotation)
        .then(geom::Affine::translation(n[1], n[2]));
  }
  if (name == "skewX") return geom::Affine{1, 0, std::tan(radians(n[0])), 1, 0, 0};
  if (name == "skewY") return geom::Affine{1, std::tan(radians(n[0])), 0, 1, 0, 0};
  return std::nullopt;
}

}  // namespace

std::string color_name(std::string_view color) {
  for (const NamedColor& entry : named_colors) {
    // The first match wins, so "#808080" is "Gray".
    if (entry.hex != color) continue;
    std::string name(entry.name);
    name.front() = upper(name.front());
    return name;
  }
  std::string text(color);
  for (char& c : text) c = upper(c);
  return text;
}

std::string_view trim_ws(std::string_view text) { return unicode::trim_white_space(text); }

// Takes off spaces and tabs only; a line break at either end stays.
std::string_view trim_blanks(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// "svg:rect" gives "rect". If the split leaves no piece, the name comes back whole.
std::string local_name(std::string_view qualified) {
  const std::vector<std::string_view> pieces = import::split_swift(qualified, ':');
  return std::string(pieces.empty() ? qualified : pieces.back());
}

std::optional<double> parse_double(std::string_view text) {
  // White space at either end is refused here; callers that allow it trim first.
  if (text.empty() || trim_ws(text).size() != text.size()) return std::nullopt;
  std::string_view body = text;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // These words aren't part of the number syntax, so they are tested before it.
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (equals_ignoring_case(body, "nan")) return std::nan("");
  // One sign is already off, but number_end would accept another; the last two tests refuse "+-5".
  if (body.empty() || number_end(body, 0) != body.size() || body.front() == '+' ||
      body.front() == '-') {
    return std::nullopt;
  }
  // Passes the text with its sign, which to_double handles itself.
  return to_double(text);
}

// Not a plain query: it moves `at` past separators. After false, text[at] is the next character
// that matters, which the path parser relies on.
bool Scanner::at_end() {
  while (at < text.size() && is_separator(text[at])) ++at;
  return at >= text.size();
}

// Numbers need no separator where the syntax already ends one: "10-5.5.5" gives 10, -5.5 and 0.5.
// On failure `at` stays at the unreadable character, so the caller can look at it.
std::optional<double> Scanner::number() {
  if (at_end()) return std::nullopt;
  const std::size_t end = number_end(text, at);
  if (end == at) return std::nullopt;
  const double value = to_double(text.substr(at, end - at));
  at = end;
  return value;
}

// Drops a trailing unit without converting it: "10mm" is 10. A percentage gives nothing, as '%' is
// not a letter and stays in the way.
std::optional<double> user_units(std::string_view text) {
  std::string_view body = trim_blanks(text);
  while (!body.empty()) {
    std::size_t start = 0;
    // decode_last steps back by a whole UTF-8 character and sets `start` to where it begins.
    if (!unicode::is_alphabetic(unicode::decode_last(body, body.size(), start))) break;
    body = body.substr(0, start);
  }
  return parse_double(body);
}

std::optional<double> length_mm(std::string_view text) {
  const std::string_view body = trim_blanks(text);
  // A percentage has no size of its own in mm.
  if (body.empty() || body.back() == '%') return std::nullopt;
  struct Unit {
    std::string_view suffix;
    double factor;
  };
  // Millimetres per unit, with 72 points, 6 picas or 96 pixels to the inch.
  constexpr std::array<Unit, 6> units{{{"mm", 1.0},
                                       {"cm", 10.0},
                                       {"in", 25.4},
                                       {"pt", 0.35277777777777775},
                                       {"pc", 4.233333333333333},
                                       {"px", 0.26458333333333334}}};
  if (body.size() >= 2) {
    const std::string_view suffix = body.substr(body.size() - 2);
    for (const Unit& unit : units) {
      if (suffix != unit.suffix) continue;
      // Trimmed again, so a blank before the unit is allowed, as in "10 mm".
      const std::optional<double> value = parse_double(trim_blanks(body.substr(0, body.size() - 2)));
      if (!value) return std::nullopt;
      return *value * unit.factor;
    }
  }
  // A bare number counts as pixels: 96 gives 25.4. Any other unit is still in the text and makes
  // parse_double refuse it.
  const std::optional<double> value = parse_double(body);
  if (!value) return std::nullopt;
  return *value * 25.4 / 96;
}

// Nothing means that no colour is to be painted. Everything else gives a lower-case "#rrggbb",
// black if it isn't understood.
std::optional<std::string> parse_color(std::string_view text) {
  const std::string value = lowered(trim_blanks(text));
  // The empty case has to go first, because front() below needs a character.
  if (value.empty() || value == "none" || value == "transparent") return std::nullopt;
  if (value.front() == '#') {
    const std::string_view digits = std::string_view(value).substr(1);
    if (digits.size() == 6 || digits.size() == 3) return hex_color(digits);
    return std::string(black);
  }
  if (value.starts_with("rgb")) return rgb_color(value);
  for (const NamedColor& entry : named_colors) {
    if (entry.name == value) return std::string(entry.hex);
  }
  return std::string(black);
}

Declarations declarations(std::string_view text) {
  Declarations properties;
  for (const std::string_view piece : import::split_swift(text, ';')) {
    // Split at the first colon only, so a value may contain colons itself. A piece without a name
    // and a value is skipped.
    const std::vector<std::string_view> parts = import::split_swift(piece, ':', 1);
    if (parts.size() != 2) continue;
    std::string name = lowered(trim_ws(parts[0]));
    const std::string value = without_important(trim_ws(parts[1]));
    // A property given twice keeps its last value. The second trim removes the blank that "red
    // !important" leaves after "red".
    properties.insert_or_assign(std::move(name), std::string(trim_blanks(value)));
  }
  return properties;
}

// Items are read left to right, and unknown ones are skipped. A bracket that isn't closed ends the
// reading, with the items before it kept.
geom::Affine parse_transform(std::string_view text) {
  geom::Affine m = geom::Affine::identity();
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find('(', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find(')', open);
    if (close == std::string_view::npos) break;
    std::string_view name = text.substr(at, open - at);
    // The slice starts right after the previous ')', so it still holds the separators between the
    // items.
    const std::size_t first = name.find_first_not_of(" ,\t\r\n");
    name = first == std::string_view::npos
               ? std::string_view{}
               : name.substr(first, name.find_last_not_of(" ,\t\r\n") - first + 1);
    Scanner scanner{text.substr(open + 1, close - open - 1)};
    std::array<double, 6> numbers{};
    std::size_t count = 0;
    while (const std::optional<double> value = scanner.number()) {
      // Extra numbers are counted but not stored, so a matrix with seven is refused instead of
      // being cut to six.
      if (count < numbers.size()) numbers[count] = *value;
      ++count;
    }
    if (const std::optional<geom::Affine> item = transform_item(name, numbers.data(), count)) {
      // The item written last applies first: "translate(10,0) scale(2)" takes (1, 0) to (2, 0) and
      // then to (12, 0).
      m = item->then(m);
    }
    at = close + 1;
  }
  return m;
}

}  // namespace svg
