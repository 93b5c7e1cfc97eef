#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/design/geom.hpp"

// The small parsers of SVG attribute and style values. Pure functions; an
// unreadable value is absent, never an error.
namespace svg {

// Without Unicode white space at either end; a view into `text`.
std::string_view trim_ws(std::string_view text);
// Without blanks and tabs at either end.
std::string_view trim_blanks(std::string_view text);

// "svg:rect" gives "rect"; a name of colons only comes back whole.
std::string local_name(std::string_view qualified);

// The whole text as one number: sign, digits, fraction, exponent, or the
// words inf, infinity, nan in any case. Nothing for any other text, and for a
// text that starts or ends with white space.
std::optional<double> parse_double(std::string_view text);

// A cursor reading numbers out of lists (path data, points, viewBox, rgb()).
struct Scanner {
  std::string_view text;
  std::size_t at = 0;

  // Skips separators (white space and commas), then reads one number and
  // moves past it. On failure the cursor stays at the first character after
  // the separators.
  std::optional<double> number();
  // Skips separators; true when the end is reached.
  bool at_end();
};

// Separator between numbers: tab, line feed, vertical tab, form feed,
// carriage return, blank, comma.
constexpr bool is_separator(char c) {
  return c == ' ' || c == ',' || (c >= '\t' && c <= '\r');
}

// A number with its unit letters dropped ("12px", "12em" give 12; "50%" nothing).
std::optional<double> user_units(std::string_view text);
// A length in mm: mm, cm, in, pt, pc, px; a bare number counts as px.
std::optional<double> length_mm(std::string_view text);
// A colour "#rrggbb", nothing for none/transparent/empty; black for a colour
// that can't be read.
std::optional<std::string> parse_color(std::string_view text);

using Declarations = std::map<std::string, std::string>;
// The properties of a style attribute or rule body; names lower-cased, the
// later declaration of a name wins, "!important" dropped.
Declarations declarations(std::string_view text);

// The map of a transform attribute; unreadable items are left out.
geom::Affine parse_transform(std::string_view text);

}  // namespace svg
