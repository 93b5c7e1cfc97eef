#include "core/burn/job.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <random>
#include <numbers>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using geom::Point;
using geom::Rect;
using Lines = std::vector<std::string>;
using testing::ElementsAre;

constexpr double tolerance = 1e-9;

void expect_near(const Rect& got, const Rect& want) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.width, want.width, tolerance);
  EXPECT_NEAR(got.height, want.height, tolerance);
}

// ---- Words ----

struct WordsCase {
  const char* name;
  const char* line;
  std::vector<job::Word> words;
};

class WordsTest : public testing::TestWithParam<WordsCase> {};

TEST_P(WordsTest, ReadsLettersWithNumbers) { EXPECT_EQ(job::words(GetParam().line), GetParam().words); }

INSTANTIATE_TEST_SUITE_P(
    Lines, WordsTest,
    testing::Values(
        WordsCase{"Move", "G1X10.5Y-2S300", {{'G', "1"}, {'X', "10.5"}, {'Y', "-2"}, {'S', "300"}}},
        // A letter without a number gives nothing and does not swallow the next.
        WordsCase{"LetterWithoutNumber", "G1XY10", {{'G', "1"}, {'Y', "10"}}},
        WordsCase{"SystemCommand", "$H", {}},
        WordsCase{"Checksum", "G1X10*57", {{'G', "1"}, {'X', "10"}}},
        WordsCase{"LetterLast", "G1X", {{'G', "1"}}},
        WordsCase{"LowerCaseIsNoLetter", "g1", {}},
        // Number characters are taken as they come; reading them is later.
        WordsCase{"OddNumberText", "X1.2.3Y+-1", {{'X', "1.2.3"}, {'Y', "+-1"}}},
        WordsCase{"Empty", "", {}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Burned area ----

TEST(BurnShapeTest, BoxAndHullOfBurningMoves) {
  const auto shape = job::burn_shape(Lines{"G0X10Y10", "M3S500", "G1X20", "G1Y20"});
  ASSERT_TRUE(shape.bounds);
  EXPECT_EQ(*shape.bounds, (Rect{10, 10, 10, 10}));
  // The rapid move adds nothing, so only three distinct points remain.
  ASSERT_TRUE(shape.outline);
  EXPECT_THAT(*shape.outline, ElementsAre(Point{10, 10}, Point{20, 10}, Point{20, 20}));
}

struct NothingBurnsCase {
  const char* name;
  Lines lines;
};

class NothingBurnsTest : public testing::TestWithParam<NothingBurnsCase> {};

TEST_P(NothingBurnsTest, HasNoBoundsAndNoOutline) {
  EXPECT_EQ(job::burn_shape(GetParam().lines), job::BurnShape{});
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, NothingBurnsTest,
    testing::Values(NothingBurnsCase{"PowerZero", {"M3S0", "G1X10Y10"}},
                    NothingBurnsCase{"LaserOff", {"M3S100", "M5", "G1X10Y10"}},
                    NothingBurnsCase{"LaserNeverOn", {"S100", "G1X10Y10"}},
                    NothingBurnsCase{"RapidOnly", {"M3S100", "G0X10Y10"}},
                    // F and S alone do not move the head.
                    NothingBurnsCase{"NoAxisWords", {"M3S100", "G1F1000S200"}},
                    NothingBurnsCase{"UnreadableNumber", {"M3S100", "G1X1.2.3"}},
                    NothingBurnsCase{"NoLines", {}}),
    [](const auto& row) { return std::string(row.param.name); });

struct BoundsCase {
  const char* name;
  Lines lines;
  Rect bounds;
};

class BurnBoundsTest : public testing::TestWithParam<BoundsCase> {};

TEST_P(BurnBoundsTest, FollowsTheModes) {
  const auto shape = job::burn_shape(GetParam().lines);
  ASSERT_TRUE(shape.bounds);
  expect_near(*shape.bounds, GetParam().bounds);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, BurnBoundsTest,
    testing::Values(
        BoundsCase{"Relative", {"G91", "M3S100", "G1X5", "G1X5Y2"}, {0, 0, 10, 2}},
        BoundsCase{"BackToAbsolute", {"G91", "G0X5", "G90", "M3S100", "G1X1"}, {1, 0, 4, 0}},
        BoundsCase{"Inches", {"G20", "M4S100", "G1X1Y2"}, {0, 0, 25.4, 50.8}},
        BoundsCase{"InchesThenMillimetres", {"G20", "G0X1", "G21", "M4S100", "G1X30"}, {25.4, 0, 4.6, 0}},
        // The motion mode carries over to lines with only coordinates.
        BoundsCase{"ModalMotion", {"M3S100", "G1X5", "Y5"}, {0, 0, 5, 5}},
        // System lines never move the head, and a jog's G91 belongs to the jog.
        BoundsCase{"SystemLinesIgnored", {"M3S100", "$J=G91X10F1000", "$H", "G1X5", "G1X7"}, {0, 0, 7, 0}},
        // A quarter arc still widens the bounds by its whole circle.
        BoundsCase{"ArcWidensByCircle", {"G0X10Y0", "M3S100", "G3X0Y10I-10J0"}, {-10, -10, 20, 20}},
        BoundsCase{"ArcInInches", {"G20", "G0X1", "M3S100", "G2X-1I-1"}, {-25.4, -25.4, 50.8, 50.8}}),
    [](const auto& row) { return std::string(row.param.name); });

struct FullCircleCase {
  const char* name;
  const char* arc;
};

class FullCircleTest : public testing::TestWithParam<FullCircleCase> {};

// Equal start and end points trace a whole circle in 72 steps.
TEST_P(FullCircleTest, TracesSeventyTwoSteps) {
  const auto shape = job::burn_shape(Lines{"G0X10Y0", "M3S100", GetParam().arc});
  ASSERT_TRUE(shape.bounds);
  expect_near(*shape.bounds, Rect{-10, -10, 20, 20});
  ASSERT_TRUE(shape.outline);
  // 72 corners 0.87 mm apart: none thinned away.
  ASSERT_EQ(shape.outline->size(), 72u);
  for (const auto& p : *shape.outline) EXPECT_NEAR(std::hypot(p.x, p.y), 10, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Arcs, FullCircleTest,
                         testing::Values(FullCircleCase{"Clockwise", "G2X10Y0I-10J0"},
                                         FullCircleCase{"CounterClockwise", "G3X10Y0I-10"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(BurnShapeTest, ArcPointsFollowTheSweep) {
  // A clockwise half circle over the top from (10, 0) to (-10, 0).
  const auto shape = job::burn_shape(Lines{"G0X10Y0", "M3S100", "G2X-10Y0I-10"});
  ASSERT_TRUE(shape.outline);
  // Clockwise from angle 0 to pi runs through the lower half.
  for (const auto& p : *shape.outline) EXPECT_LE(p.y, tolerance);
}

TEST(BurnShapeTest, StraightBurnOutlineIsTheBoundsCorners) {
  const auto shape = job::burn_shape(Lines{"M3S100", "G1X10Y5"});
  ASSERT_TRUE(shape.outline);
  EXPECT_THAT(*shape.outline, ElementsAre(Point{0, 0}, Point{10, 0}, Point{10, 5}, Point{0, 5}));
  EXPECT_EQ(job::burn_outline(Lines{"M3S100", "G1X10Y5"}), shape.outline);
}

// Over 8192 points the list is compacted to its hull; the result must not change.
TEST(BurnShapeTest, LongJobKeepsTheHull) {
  Lines lines{"M3S100", "G1X0Y0"};
  for (int k = 0; k < 20000; ++k) {
    const double x = 1 + (k * 37) % 98;
    const double y = 1 + (k * 53) % 98;
    lines.push_back("G1X" + geom::format(x) + "Y" + geom::format(y));
  }
  lines.insert(lines.end(), {"G1X100Y0", "G1X100Y100", "G1X0Y100", "G1X50Y50"});
  const auto shape = job::burn_shape(lines);
  ASSERT_TRUE(shape.bounds);
  EXPECT_EQ(*shape.bounds, (Rect{0, 0, 100, 100}));
  ASSERT_TRUE(shape.outline);
  EXPECT_THAT(*shape.outline, ElementsAre(Point{0, 0}, Point{100, 0}, Point{100, 100}, Point{0, 100}));
}

// Every point of a convex curve is a hull corner: compaction keeps them all
// and must not then run again at each new point.
TEST(BurnShapeTest, FineCurveKeepsEveryCorner) {
  Lines lines{"M3S100"};
  const int last = 12000;
  for (int k = 0; k <= last; ++k) lines.push_back("G1X" + std::to_string(k) + "Y" + std::to_string(k * k));
  const auto outline = job::burn_outline(lines);
  ASSERT_TRUE(outline);
  ASSERT_EQ(outline->size(), static_cast<std::size_t>(last + 1));
  EXPECT_EQ(outline->front(), (Point{0, 0}));
  EXPECT_EQ((*outline)[1], (Point{1, 1}));
  EXPECT_EQ(outline->back(), (Point{last, double(last) * last}));
}

struct OutlinedCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> words;  // X and Y of each move, laser on throughout
};

// A job read with its outline is the job `make` reads, and its outline is the
// hull of every point it burns through, however often it was compacted.
TEST(OutlinedJobTest, MatchesTheJobAndTheHullOfItsPoints) {
  std::vector<OutlinedCase> cases;
  std::mt19937 random(5);
  OutlinedCase& ring = cases.emplace_back(OutlinedCase{"ring: every point a corner, many compactions", {}});
  std::uniform_real_distribution<double> turn(0, 2 * std::numbers::pi);
  for (int k = 0; k < 40000; ++k) {
    const double angle = turn(random);
    ring.words.emplace_back(geom::format(50 + 50 * std::cos(angle)), geom::format(50 + 50 * std::sin(angle)));
  }
  // Runs that go on straight from the last hull's corners after a compaction.
  OutlinedCase& runs = cases.emplace_back(OutlinedCase{"straight runs around a square", {}});
  for (int side = 0; side < 12; ++side) {
    for (int k = 1; k <= 2500; ++k) {
      const std::string t = geom::format(k / 250.0), back = geom::format(10 - k / 250.0);
      const std::pair<std::string, std::string> on_side[] = {{t, "0"}, {"10", t}, {back, "10"}, {"0", back}};
      runs.words.push_back(on_side[side % 4]);
    }
  }
  OutlinedCase& zeros = cases.emplace_back(OutlinedCase{"negative zeros among random points", {}});
  std::uniform_int_distribution<int> coordinate(-300, 300);
  for (int k = 0; k < 30000; ++k) {
    zeros.words.emplace_back(k % 7 == 0 ? "-0" : geom::format(coordinate(random) / 10.0),
                             k % 5 == 0 ? "-0" : geom::format(coordinate(random) / 10.0));
  }

  const auto value = [](const std::string& text) {
    double read = 0;
    std::from_chars(text.data(), text.data() + text.size(), read);
    return read;
  };
  for (const OutlinedCase& c : cases) {
    std::string text = "G21\nG90\nM3S500\n";
    std::vector<Point> burned{{0, 0}};
    for (const auto& [x, y] : c.words) {
      text += "G1X" + x + "Y" + y + "\n";
      burned.push_back({value(x), value(y)});
    }
    auto outlined = job::outlined_job("Job", text);
    ASSERT_TRUE(std::holds_alternative<job::OutlinedJob>(outlined)) << c.name;
    const job::OutlinedJob& read = std::get<job::OutlinedJob>(outlined);
    EXPECT_EQ(read.job, std::get<job::GCodeJob>(job::GCodeJob::make("Job", text))) << c.name;
    // Point equality takes -0 for 0: which of the two a hull keeps is the sort's choice.
    EXPECT_EQ(read.outline, job::convex_hull(burned, 0.5)) << c.name;
  }
}

// ---- Numbers ----

// The x a rapid move to X<text> leaves the head at, seen through a burn from there.
std::optional<double> x_read_from(const std::string& text) {
  const auto shape = job::burn_shape(Lines{"G0X" + text, "M3S1", "G1Y1"});
  if (!shape.bounds) return std::nullopt;
  return shape.bounds->x;
}

double from_chars_value(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

TEST(NumberTest, ReadsAsFromCharsDoes) {
  for (const char* text : {"0.1", "2.537", "-0.0004", ".5", "5.", "+1.5", "-.25", "007", "123456789.012345",
                           "0.000000000000001", "1234567890.1234567", "9007199254740993",
                           "0000000000000001.5", "179769313486231570000000000000000000000"}) {
    SCOPED_TRACE(text);
    const auto value = x_read_from(text);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, from_chars_value(text));
  }
}

TEST(NumberTest, ShortDecimalsMatchFromCharsExactly) {
  std::mt19937_64 random(20240611);
  for (int k = 0; k < 3000; ++k) {
    const int digits = 1 + static_cast<int>(random() % 15);
    std::string text = random() % 2 ? "-" : "";
    const int point = static_cast<int>(random() % (digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    SCOPED_TRACE(text);
    const auto value = x_read_from(text);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, from_chars_value(text));
  }
}

TEST(NumberTest, TextsThatAreNoNumberAreIgnored) {
  for (const char* text : {"1.2.3", "+-1", "-+1", "--1", "-", "+", ".", "1-2", "1+"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(x_read_from(text), 0.0);
  }
}

// ---- Convex hull ----

struct HullCase {
  const char* name;
  std::vector<Point> points;
  double spacing;
  std::vector<Point> hull;
};

class ConvexHullTest : public testing::TestWithParam<HullCase> {};

TEST_P(ConvexHullTest, RunsCounterClockwise) {
  EXPECT_EQ(job::convex_hull(GetParam().points, GetParam().spacing), GetParam().hull);
}

INSTANTIATE_TEST_SUITE_P(
    Points, ConvexHullTest,
    testing::Values(
        HullCase{"SquareWithCentre",
                 {{10, 10}, {5, 5}, {0, 10}, {10, 0}, {0, 0}},
                 0,
                 {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        HullCase{"Collinear", {{2, 2}, {0, 0}, {1, 1}}, 0, {{0, 0}, {2, 2}}},
        HullCase{"RepeatedPoints",
                 {{0, 0}, {4, 0}, {4, 0}, {0, 3}, {0, 0}, {0, 3}},
                 0,
                 {{0, 0}, {4, 0}, {0, 3}}},
        // Equal x is decided by y.
        HullCase{"EqualX", {{0, 5}, {0, 0}, {3, 1}}, 0, {{0, 0}, {3, 1}, {0, 5}}},
        HullCase{"None", {}, 0.5, {}},
        HullCase{"OnePoint", {{3, 4}}, 0.5, {{3, 4}}},
        HullCase{"TwoPointsSorted", {{2, 2}, {1, 1}}, 0.5, {{1, 1}, {2, 2}}},
        HullCase{"TwoEqualPointsKept", {{1, 1}, {1, 1}}, 0.5, {{1, 1}, {1, 1}}},
        // Thinning keeps the first of two points closer than the spacing.
        HullCase{"ThinsClosePoints", {{0, 0}, {0.3, 0}, {5, 5}}, 0.5, {{0, 0}, {5, 5}}},
        // The last point, 0.41 mm before the first, goes when more than three remain.
        HullCase{"DropsLastNearFirst",
                 {{0, 0}, {5, -3}, {10, 0}, {5, 8}, {0.1, 0.4}},
                 0.5,
                 {{0, 0}, {5, -3}, {10, 0}, {5, 8}}},
        HullCase{"KeepsLastNearFirstOfThree",
                 {{0, 0}, {5, -3}, {0.1, 0.4}},
                 0.5,
                 {{0, 0}, {5, -3}, {0.1, 0.4}}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
