#include "core/geom.hpp"

#include <charconv>
#include <cmath>
#include <numbers>

namespace geom {

Affine Affine::rotation(double degrees) {
  const double radians = degrees * std::numbers::pi / 180.0;
  const double cos = std::cos(radians);
  const double sin = std::sin(radians);
  return {cos, sin, -sin, cos, 0, 0};
}

Affine Affine::then(const Affine& o) const {
  return {a * o.a + b * o.c, a * o.b + b * o.d,
          c * o.a + d * o.c, c * o.b + d * o.d,
          e * o.a + f * o.c + o.e, e * o.b + f * o.d + o.f};
}

std::string format(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Largest double is about 1.8e308: 309 integer digits, sign, point, three decimals.
  char buffer[330];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::fixed, 3);
  std::string text(buffer, result.ptr);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  if (text == "-0") return "0";
  return text;
}

}  // namespace geom
