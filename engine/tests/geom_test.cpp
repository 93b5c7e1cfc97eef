/*
 * Checks the text form of doubles and the algebra of affine transforms in geom. A table of value
 * and text pairs drives one parameterized test, and a separate test takes the largest double. The
 * transform tests compare exactly where the arithmetic is exact, and through a tolerance where
 * sines and cosines bring rounding.
 */
#include "core/design/geom.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct FormatCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  double value;
  const char* text;
};

class FormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, WritesShortDecimalText) {
  EXPECT_EQ(geom::format(GetParam().value), GetParam().text);
}

constexpr double inf = std::numeric_limits<double>::infinity();

// Zeros are dropped only after the point: 12.500 becomes 12.5, but 1000 stays whole. A negative
// value that rounds to zero loses its sign.
INSTANTIATE_TEST_SUITE_P(
    Examples, FormatTest,
    testing::Values(
        FormatCase{"Half", 12.5, "12.5"},
        FormatCase{"Whole", 100, "100"},
        FormatCase{"RoundsToThreeDecimals", 1.23456, "1.235"},
        FormatCase{"Negative", -1.5, "-1.5"},
        FormatCase{"SumOfTenths", 0.1 + 0.2, "0.3"},
        // The stored 0.0625 is an exact tie: the even digit wins.
        FormatCase{"TieToEven", 0.0625, "0.062"},
        // The stored 0.0005 lies just above the tie.
        FormatCase{"StoredValueAboveTie", 0.0005, "0.001"},
        FormatCase{"TinyNegativeIsZero", -0.0004, "0"},
        FormatCase{"NegativeZero", -0.0, "0"},
        FormatCase{"Zero", 0.0, "0"},
        FormatCase{"BelowResolution", 0.0000001, "0"},
        FormatCase{"TwoDecimals", 2.25, "2.25"},
        FormatCase{"KeepsZerosBeforePoint", 1000.0, "1000"},
        FormatCase{"Ten", 10.0, "10"},
        FormatCase{"LargeWithFraction", 123456789.5, "123456789.5"},
        FormatCase{"NoExponent", 1e21, "1000000000000000000000"},
        FormatCase{"NotANumber", std::nan(""), "NaN"},
        FormatCase{"Infinity", inf, "inf"},
        FormatCase{"NegativeInfinity", -inf, "-inf"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FormatTest, LargestDoubleFits) {
  const std::string text = geom::format(std::numeric_limits<double>::max());
  // The largest double is about 1.797e308, which takes 309 digits with no exponent.
  EXPECT_EQ(text.size(), 309u);
  EXPECT_EQ(text.substr(0, 6), "179769");
}

// The tolerance is absolute, so it suits coefficients near 1. A NaN in either transform makes the
// result false.
bool near(const geom::Affine& m, const geom::Affine& n) {
  const double tolerance = 1e-12;
  return std::abs(m.a - n.a) < tolerance && std::abs(m.b - n.b) < tolerance &&
         std::abs(m.c - n.c) < tolerance && std::abs(m.d - n.d) < tolerance &&
         std::abs(m.e - n.e) < tolerance && std::abs(m.f - n.f) < tolerance;
}

TEST(AffineTest, ThenAppliesSelfFirst) {
  const geom::Affine scale = geom::Affine::scale(2, 3);
  const geom::Affine move = geom::Affine::translation(10, 20);
  const geom::Point p{1, 1};
  // Scaling first gives (2, 3), then the move gives (12, 23).
  EXPECT_EQ(scale.then(move).apply(p), (geom::Point{12, 23}));
  // Moving first gives (11, 21), which scales to (22, 63).
  EXPECT_EQ(move.then(scale).apply(p), (geom::Point{22, 63}));
}

TEST(AffineTest, IdentityAndTranslationsCompose) {
  const geom::Affine m{1.5, 2, -3, 4, 5, 6};
  EXPECT_EQ(geom::Affine::identity().then(m), m);
  EXPECT_EQ(m.then(geom::Affine::identity()), m);
  EXPECT_EQ(geom::Affine::translation(1, 2).then(geom::Affine::translation(3, 4)),
            geom::Affine::translation(4, 6));
}

TEST(AffineTest, RotationIsCounterClockwiseAndInvertible) {
  // The angle is in degrees; the cosine of a quarter turn in radians is not exactly 0.
  const geom::Point turned = geom::Affine::rotation(90).apply({1, 0});
  EXPECT_NEAR(turned.x, 0, 1e-12);
  EXPECT_NEAR(turned.y, 1, 1e-12);
  EXPECT_TRUE(near(geom::Affine::rotation(37).then(geom::Affine::rotation(-37)),
                   geom::Affine::identity()));
}

}  // namespace
