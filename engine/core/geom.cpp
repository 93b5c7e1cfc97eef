/*
 * Builds and chains affine maps, and writes numbers as short text with at most three decimals.
 */
#include "core/geom.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string_view>

namespace geom {

Affine Affine::rotation(double degrees) {
  const double radians = degrees * std::numbers::pi / 180.0;
  const double cos = std::cos(radians);
  const double sin = std::sin(radians);
  return {cos, sin, -sin, cos, 0, 0};
}

// This map first, then `o`: the shift (e, f) is itself carried through `o` before o's own shift is
// added.
Affine Affine::then(const Affine& o) const {
  return {a * o.a + b * o.c, a * o.b + b * o.d,
          c * o.a + d * o.c, c * o.b + d * o.d,
          e * o.a + f * o.c + o.e, e * o.b + f * o.d + o.f};
}

char* format_into(char* out, double value) {
  const auto copy = [out](std::string_view text) { return std::copy(text.begin(), text.end(), out); };
  if (std::isnan(value)) return copy("NaN");
  if (std::isinf(value)) return copy(value < 0 ? "-inf" : "inf");

  // Largest double is about 1.8e308: 309 integer digits, sign, point, three decimals.
  char* end = std::to_chars(out, out + format_capacity, value, std::chars_format::fixed, 3).ptr;
  while (end[-1] == '0') --end;
  // Three decimals are written, so trimming stops at the point at the latest: 100.000 becomes 100,
  // not 1.
  if (end[-1] == '.') --end;
  // -0.0004 prints as "-0.000" and trims to "-0"; dropping the sign lets equal positions compare
  // equal as text.
  if (end - out == 2 && out[0] == '-' && out[1] == '0') {
    out[0] = '0';
    end = out + 1;
  }
  return end;
}

std::string format(double value) {
  char buffer[format_capacity];
  return std::string(buffer, format_into(buffer, value));
}

}  // namespace geom
