#include "core/design/geom.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <numbers>
#include <string_view>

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

namespace {

// Writes whole thousandths as "digits[.ddd]" without trailing zeros.
char* write_thousandths(char* out, std::uint64_t thousandths) {
  out = std::to_chars(out, out + 20, thousandths / 1000).ptr;
  unsigned fraction = static_cast<unsigned>(thousandths % 1000);
  if (fraction == 0) return out;
  char digits[3] = {static_cast<char>('0' + fraction / 100), static_cast<char>('0' + fraction / 10 % 10),
                    static_cast<char>('0' + fraction % 10)};
  int count = 3;
  while (digits[count - 1] == '0') --count;
  *out++ = '.';
  return std::copy(digits, digits + count, out);
}

// The exact value of |value| in thousandths, rounded half to even, when it is
// small enough for that to be done exactly in doubles; nothing otherwise.
// p + error is exactly |value| · 1000 (error from a fused multiply-add), and
// the fraction of p is exact below 2^52.
std::optional<std::uint64_t> exact_thousandths(double magnitude) {
  if (!(magnitude < 4e12)) return std::nullopt;
  const double p = magnitude * 1000;
  const double error = std::fma(magnitude, 1000, -p);
  const double whole = std::floor(p);
  const double fraction = p - whole;
  auto n = static_cast<std::uint64_t>(whole);
  if (fraction > 0.5 || (fraction == 0.5 && (error > 0 || (error == 0 && n % 2 == 1)))) ++n;
  // A value just below a whole thousandth (fraction 0, error < 0) is still that thousandth.
  return n;
}

}  // namespace

char* format_into(char* out, double value) {
  const auto copy = [out](std::string_view text) { return std::copy(text.begin(), text.end(), out); };
  if (std::isnan(value)) return copy("NaN");
  if (std::isinf(value)) return copy(value < 0 ? "-inf" : "inf");

  // The common case of coordinates and feeds, without the general formatter.
  if (const auto thousandths = exact_thousandths(std::abs(value))) {
    if (*thousandths == 0) return copy("0");
    if (std::signbit(value)) *out++ = '-';
    return write_thousandths(out, *thousandths);
  }

  // Largest double is about 1.8e308: 309 integer digits, sign, point, three decimals.
  char* end = std::to_chars(out, out + format_capacity, value, std::chars_format::fixed, 3).ptr;
  while (end[-1] == '0') --end;
  if (end[-1] == '.') --end;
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
