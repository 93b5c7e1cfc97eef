/*
 * Checks geom::format_into against a plain reference built on std::to_chars: three decimals, with
 * trailing zeros, a bare point and the sign of zero removed. Fixed edge values and seeded random
 * ones go through the same comparison.
 */
#include "core/design/geom.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>

namespace {

// The general rule, written with the library formatter alone.
std::string reference(double value) {
  char buffer[geom::format_capacity];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3).ptr;
  std::string text(buffer, end);
  while (text.back() == '0') text.pop_back();
  // Three fixed decimals always bring a point, so stripping zeros stops there: 100.000 becomes
  // "100." and then "100".
  if (text.back() == '.') text.pop_back();
  return text == "-0" ? "0" : text;
}

TEST(FormatIntoTest, FastPathAgreesWithTheGeneralRule) {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> coordinate(-2000, 2000);
  std::uniform_int_distribution<std::int64_t> thousandths(-4'000'000'000'000'000, 4'000'000'000'000'000);
  std::vector<double> values = {0.0625, 0.0005, -0.0005, 0.0015, 2.5e-4, 1e-320, -0.0, 0.1 + 0.2,
                                999.9995, 4e12, 3.9999999999e12, 4.5e15, 1e21, 123456789.5};
  for (int i = 0; i < 50'000; ++i) {
    values.push_back(coordinate(random));
    // Exact halves of a thousandth and their neighbours are the hard cases.
    const double tie = (static_cast<double>(thousandths(random) / 1000) + 0.5) / 1000;
    values.insert(values.end(), {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300)});
    // Eighths of a thousandth, such as 500 / 8000 = 0.0625, which is an exact tie in binary.
    values.push_back(static_cast<double>(thousandths(random) % 100'000'000) / 8000);
  }
  for (const double value : values) {
    char buffer[geom::format_capacity];
    ASSERT_EQ(std::string(buffer, geom::format_into(buffer, value)), reference(value)) << value;
  }
}

}  // namespace
