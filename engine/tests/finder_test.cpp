/*
 * Paints pictures of a bed, hands them to finder::find in pairs and checks the piece it reports
 * against the one that was painted. A predicate in bed millimetres says where the piece lies;
 * bed_picture turns it into pixels, and find_on_bed compares the result with one cached picture of
 * the empty bed. The later tests leave the pictures out and drive the mask helpers, the label text
 * and the JSON form on small hand-made values.
 */
#include "core/picture/finder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>

namespace {

constexpr double scale = 3;
constexpr double bed_side = 400;  // mm
// Must stay bed_side times scale, 400 × 3 = 1200, or the pixels would no longer cover the bed
// exactly.
constexpr std::uint64_t side = 1200;  // pixels

using Inside = std::function<bool(double x, double y)>;

// A top-down picture of a wood-grained bed (bed mm, y up), with the piece
// where `inside` holds, light shifted by `light`, camera noise seeded.
finder::RGBAImage bed_picture(const Inside& inside, int light, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 2.5);
  finder::RGBAImage image;
  image.width = side;
  image.height = side;
  image.pixels.resize(side * side * 4);
  for (std::uint64_t row = 0; row < side; ++row) {
    for (std::uint64_t column = 0; column < side; ++column) {
      // Samples at the pixel's centre and flips y, because rows run down while bed y runs up: row
      // 0 lies at 400 - 0.5 / 3 = 399.83 mm, row 1199 at 0.17 mm.
      const double x = (column + 0.5) / scale, y = bed_side - (row + 0.5) / scale;
      // An empty function stands for a bare bed. It is tested first, since calling it would throw.
      const bool piece = inside && inside(x, y);
      const double grain = 12 * std::sin(x * 0.7 + 2 * std::sin(y * 0.05));
      // The piece has no grain and is much lighter than the wood: red is 228 against at most 132,
      // blue 210 against at most 72.
      const double base[3] = {piece ? 228.0 : 120 + grain, piece ? 222.0 : 90 + grain, piece ? 210.0 : 60 + grain};
      std::uint8_t* pixel = image.pixels.data() + (row * side + column) * 4;
      for (int c = 0; c < 3; ++c) {
        // Clamping comes before the narrowing cast, which would wrap 256 to 0. The bounds are long
        // because lround returns long and std::clamp takes a single type.
        pixel[c] = static_cast<std::uint8_t>(std::clamp(std::lround(base[c] + light + noise(random)), 0L, 255L));
      }
      pixel[3] = 255;
    }
  }
  return image;
}

// A w × h mm rectangle centred at (cx, cy), turned by `degrees`.
Inside rectangle(double cx, double cy, double w, double h, double degrees) {
  const double a = degrees * std::numbers::pi / 180;
  return [=](double x, double y) {
    const double dx = x - cx, dy = y - cy;
    // Turns the point into the rectangle's own axes, to be compared with its half sides. At 90
    // degrees a point 10 mm above the centre gets along = 10 and across = 0, so w then runs up the
    // bed.
    const double along = dx * std::cos(a) + dy * std::sin(a);
    const double across = -dx * std::sin(a) + dy * std::cos(a);
    return std::abs(along) <= w / 2 && std::abs(across) <= h / 2;
  };
}

const finder::RGBAImage& empty_bed() {
  static const finder::RGBAImage empty = bed_picture(nullptr, 0, 1);
  return empty;
}

// The new picture uses seed 2 against the empty bed's 1, so the two differ by noise even where
// nothing lies. The last argument, 225, falls between the 196 mm² piece that is refused further
// down and the 256 mm² one that is found.
std::optional<finder::DetectedMaterial> find_on_bed(const Inside& piece, int light = 0) {
  const auto& empty = empty_bed();
  const auto now = bed_picture(piece, light, 2);
  return finder::find(empty, now, scale, bed_side, bed_side, 225);
}

// The longer side is reported as the width and the angle is that side's turn, so a sheet 200 wide
// and 300 high comes back as 300 × 200 at 90°.
TEST(Finder, SheetsAreFoundAsRectanglesWithTheirTurn) {
  struct Case {
    const char* name;
    double width, height, degrees;
    double angle;  // expected
    const char* label;
  } const cases[] = {
      {"straight", 300, 200, 0, 0, "300 \u00D7 200 mm"},
      {"turned", 300, 200, 30, 30, "300 \u00D7 200 mm, turned 30\u00B0"},
      {"barely turned", 300, 200, -0.4, -0.4, "300 \u00D7 200 mm"},
      {"standing", 200, 300, 0, 90, "300 \u00D7 200 mm, turned 90\u00B0"},
  };
  for (const auto& c : cases) {
    const auto found = find_on_bed(rectangle(200, 200, c.width, c.height, c.degrees));
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->shape, finder::MaterialShape::rectangle) << c.name;
    EXPECT_NEAR(found->size.width, 300, 1) << c.name;
    EXPECT_NEAR(found->size.height, 200, 1) << c.name;
    EXPECT_NEAR(found->angle, c.angle, 0.3) << c.name;
    // The half-open range gives each direction of a side one value: 90 is allowed, while -90, the
    // same line, is not.
    EXPECT_GT(found->angle, -90) << c.name;
    EXPECT_LE(found->angle, 90) << c.name;
    EXPECT_NEAR(found->center.x, 200, 0.5) << c.name;
    EXPECT_NEAR(found->center.y, 200, 0.5) << c.name;
    EXPECT_EQ(finder::label(*found), c.label) << c.name;
  }
}

TEST(Finder, DiscIsRoundAndLShapeIsOther) {
  const auto disc = find_on_bed([](double x, double y) { return std::hypot(x - 150, y - 250) <= 60; });
  ASSERT_TRUE(disc);
  EXPECT_EQ(disc->shape, finder::MaterialShape::round);
  EXPECT_NEAR(disc->size.width, 120, 1);
  // Compared exactly, without a tolerance: a round piece has one diameter for both sides, and no
  // turn.
  EXPECT_EQ(disc->size.width, disc->size.height);
  EXPECT_EQ(disc->angle, 0);
  EXPECT_NEAR(disc->center.x, 150, 0.5);
  EXPECT_NEAR(disc->center.y, 250, 0.5);
  EXPECT_EQ(finder::label(*disc), "Round, 120 mm across");

  // Two bars that share a corner. They cover 20,000 mm², while the convex hull around them covers
  // 35,000 mm², so the piece is far from filling its outline.
  const auto l_shape = find_on_bed([](double x, double y) {
    return (x >= 50 && x <= 250 && y >= 50 && y <= 100) || (x >= 50 && x <= 100 && y >= 50 && y <= 300);
  });
  ASSERT_TRUE(l_shape);
  EXPECT_EQ(l_shape->shape, finder::MaterialShape::other);
  EXPECT_EQ(finder::label(*l_shape).rfind("A shape about ", 0), 0u) << finder::label(*l_shape);
  // The outline is convex and counter-clockwise.
  const auto& o = l_shape->outline;
  ASSERT_GE(o.size(), 3u);
  for (std::size_t k = 0; k < o.size(); ++k) {
    const auto& a = o[k];
    const auto& b = o[(k + 1) % o.size()];
    const auto& c = o[(k + 2) % o.size()];
    // The cross product is positive only for a left turn, so a repeated point or three points in a
    // line fail too. For (0, 0), (1, 0), (1, 1) it is 1 × 1 - 0 × 1 = 1.
    EXPECT_GT((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 0) << k;
  }
}

TEST(Finder, SmallestAreaAndTheFirstOfEqualRegions) {
  EXPECT_FALSE(find_on_bed(rectangle(100, 100, 14, 14, 0)));  // 196 mm²
  const auto sixteen = find_on_bed(rectangle(100, 100, 16, 16, 0));
  ASSERT_TRUE(sixteen);
  EXPECT_NEAR(sixteen->size.width, 16, 0.7);

  // Equal pieces: the upper one (the first in raster order) is reported.
  const auto lower = rectangle(300, 80, 40, 40, 0), upper = rectangle(80, 320, 40, 40, 0);
  // The edges of both squares fall on pixel borders, 40 mm × 3 = 120 pixels a side, so the two are
  // painted with the same number of pixels. The upper one has the larger y, and row 0 is the top
  // of the bed.
  const auto first = find_on_bed([&](double x, double y) { return lower(x, y) || upper(x, y); });
  ASSERT_TRUE(first);
  EXPECT_NEAR(first->center.x, 80, 0.5);
  EXPECT_NEAR(first->center.y, 320, 0.5);
}

TEST(Finder, LightChangesAloneFindNothing) {
  const auto& empty = empty_bed();
  EXPECT_FALSE(finder::find(empty, empty, scale, bed_side, bed_side, 225));  // T is 28, nothing set
  EXPECT_FALSE(find_on_bed(nullptr, 25));
  // The same uniform change with a sheet on the bed: the sheet alone is found.
  const auto sheet = find_on_bed(rectangle(200, 200, 300, 200, 0), -20);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(finder::label(*sheet), "300 \u00D7 200 mm");
}

TEST(Finder, PicturesOfOtherSizesOrUnseenAreNone) {
  const auto& empty = empty_bed();
  auto now = bed_picture(rectangle(200, 200, 300, 200, 0), 0, 2);
  auto smaller = now;
  // The pixels are cut to match the new height, so the picture is whole in itself and only its
  // size differs from the empty bed's.
  smaller.height -= 1;
  smaller.pixels.resize(smaller.width * smaller.height * 4);
  EXPECT_FALSE(finder::find(empty, smaller, scale, bed_side, bed_side, 225));
  // Zeroes the alpha bytes alone. The colours still show the sheet, so it is the transparency that
  // leaves nothing to find.
  for (std::size_t k = 3; k < now.pixels.size(); k += 4) now.pixels[k] = 0;
  EXPECT_FALSE(finder::find(empty, now, scale, bed_side, bed_side, 225));
  EXPECT_FALSE(finder::find({}, {}, scale, bed_side, bed_side, 225));
}

// Masks are stored row by row, here 4 wide and 3 high, and the last argument is the reach in
// pixels, diagonals included.
TEST(FinderMask, DilateAndErodeKeepToThePicture) {
  const std::vector<std::uint8_t> corner{1, 0, 0, 0,
                                         0, 0, 0, 0,
                                         0, 0, 0, 0};
  EXPECT_EQ(finder::dilate(corner, 4, 3, 1), (std::vector<std::uint8_t>{1, 1, 0, 0,
                                                                         1, 1, 0, 0,
                                                                         0, 0, 0, 0}));
  EXPECT_EQ(finder::dilate(corner, 4, 3, 2), (std::vector<std::uint8_t>{1, 1, 1, 0,
                                                                         1, 1, 1, 0,
                                                                         1, 1, 1, 0}));
  const std::vector<std::uint8_t> full(12, 1);
  EXPECT_EQ(finder::erode(full, 4, 3, 3), full);  // the border doesn't wear it away
  const std::vector<std::uint8_t> notch{1, 1, 1, 1,
                                        1, 1, 1, 1,
                                        1, 1, 1, 0};
  // The one unset pixel, in column 3 of row 2, clears everything within one step: columns 2 and 3
  // of rows 1 and 2.
  EXPECT_EQ(finder::erode(notch, 4, 3, 1), (std::vector<std::uint8_t>{1, 1, 1, 1,
                                                                       1, 1, 0, 0,
                                                                       1, 1, 0, 0}));
  EXPECT_EQ(finder::dilate(corner, 0, 3, 1), corner);
  EXPECT_EQ(finder::erode(corner, 4, 0, 1), corner);
}

// 300.5 gives 301 and 200.5 gives 201, where rounding half to even would give 300 and 200. The
// turn is written from one degree up, in either direction.
TEST(FinderLabel, SidesAndTurnAreRoundedHalfAway) {
  using finder::MaterialShape;
  struct Case {
    MaterialShape shape;
    double width, height, angle;
    const char* label;
  } const cases[] = {
      {MaterialShape::rectangle, 300.4, 199.6, 12.2, "300 \u00D7 200 mm, turned 12\u00B0"},
      {MaterialShape::rectangle, 300.5, 200.5, -12, "301 \u00D7 201 mm, turned -12\u00B0"},
      {MaterialShape::rectangle, 300, 200, 0.9999, "300 \u00D7 200 mm"},  // |angle| tested unrounded
      {MaterialShape::rectangle, 300, 200, -1, "300 \u00D7 200 mm, turned -1\u00B0"},
      {MaterialShape::rectangle, 300, 200, 1.5, "300 \u00D7 200 mm, turned 2\u00B0"},
      {MaterialShape::round, 119.6, 119.6, 0, "Round, 120 mm across"},
      {MaterialShape::round, 80, 80, 45, "Round, 80 mm across"},  // never a turn
      {MaterialShape::other, 80.2, 59.5, 45, "A shape about 80 \u00D7 60 mm, turned 45\u00B0"},
      {MaterialShape::other, 80, 60, 0.5, "A shape about 80 \u00D7 60 mm"},
  };
  for (const auto& c : cases) {
    finder::DetectedMaterial material;
    material.shape = c.shape;
    material.size = {c.width, c.height};
    material.angle = c.angle;
    EXPECT_EQ(finder::label(material), c.label);
  }
}

TEST(FinderJson, WritesAndReadsTheFiveKeys) {
  finder::DetectedMaterial material;
  material.shape = finder::MaterialShape::round;
  material.outline = {{1, 2}, {3, 2.5}, {2, 4}};
  material.center = {2, 3};
  material.size = {2.5, 2.5};
  material.angle = 0;
  const json::Value written = finder::write(material);
  EXPECT_EQ(json::to_text(written, json::Form::answer),
            R"({"angle":0.0,"center":[2.0,3.0],"outline":[[1.0,2.0],[3.0,2.5],[2.0,4.0]],"shape":"round",)"
            R"("size":[2.5,2.5]})");
  const auto read = json::read_value<finder::DetectedMaterial>(written);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, material);

  // The array form goes by position: shape, outline, center, size, angle, which is not the sorted
  // order of the written keys. Whole numbers are accepted for reals.
  const auto as_array = json::read_value<finder::DetectedMaterial>(
      json::Value::parse(R"(["other",[[0,0],[1,0],[0,1]],[0.3,0.3],[1,1],45])"));
  ASSERT_TRUE(as_array) << as_array.error();
  EXPECT_EQ(as_array->shape, finder::MaterialShape::other);
  EXPECT_EQ(as_array->angle, 45);
}

// When several fields are absent, the first in the array form's order is named, so a text holding
// only the angle is refused for its missing shape.
TEST(FinderJson, RefusalsNameWhatIsWrong) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  } const cases[] = {
      {"no angle", R"({"shape":"round","outline":[],"center":[0,0],"size":[1,1]})", "missing field `angle`"},
      {"first missing first", R"({"angle":1})", "missing field `shape`"},
      {"square", R"({"shape":"square","outline":[],"center":[0,0],"size":[1,1],"angle":0})",
       "unknown variant `square`, expected one of `rectangle`, `round`, `other`"},
      {"three numbers", R"({"shape":"round","outline":[],"center":[0,0,0],"size":[1,1],"angle":0})",
       "invalid length 3, expected fewer elements in array"},
      {"short array", R"(["round",[],[0,0],[1,1]])", "invalid length 4, expected struct DetectedMaterial with 5 elements"},
      {"long array", R"(["round",[],[0,0],[1,1],0,1])", "invalid length 6, expected fewer elements in array"},
      {"number", "7", "invalid type: integer `7`, expected struct DetectedMaterial"},
      {"null", "null", "invalid type: null, expected struct DetectedMaterial"},
  };
  for (const auto& c : cases) {
    const auto read = json::read_value<finder::DetectedMaterial>(json::Value::parse(c.text));
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
  // A key given twice shows only in the text; a parsed value keeps one.
  const auto twice = json::read_text<finder::DetectedMaterial>(R"({"shape":"round","shape":"other"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().rfind("duplicate field `shape`", 0), 0u) << twice.error();
}

}  // namespace
