/*
 * Checks the tracer that turns grey or coloured pixels into closed outlines in millimetres. Small
 * pictures are spelled as text, traced at one millimetre a pixel with smoothing off, and judged by
 * outline count, point count and enclosed area, so expected values can be worked out by hand.
 * Later tests take the stages apart: the raw contour walk, the grey conversion, the reduction of
 * large pictures, and finally a whole PNG file from bytes to outlines. Results are a variant of
 * outlines or a failure, so a test settles which one it holds before reading the outlines.
 */
#include "core/picture/trace.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testsupport/png_fixture.hpp"

namespace {

using trace::Failure;
using trace::GrayPicture;
using Outlines = std::vector<design::Polyline>;

// A grey picture from rows of text: '#' black, '.' white.
GrayPicture drawn(const std::vector<std::string>& rows) {
  // The width comes from the first row alone, so there must be at least one row and the others
  // must be as long; otherwise levels would not hold width × height values.
  GrayPicture out{rows[0].size(), rows.size(), {}};
  for (const std::string& row : rows) {
    for (const char c : row) out.levels.push_back(c == '#' ? 0 : 255);
  }
  return out;
}

// Smoothing is off and the default minimum area is 0, so no points are moved and even half a
// square pixel survives. The exact counts and areas below depend on that.
trace::Options options(double minimum_area = 0, bool invert = false) {
  trace::Options o;
  o.threshold = 0.5;
  o.smoothing = 0;
  o.minimum_area = minimum_area;
  o.invert = invert;
  return o;
}

// Traced with 1 mm a pixel, so the outlines are in pixels, y up.
std::variant<Outlines, Failure> traced(const GrayPicture& gray, const trace::Options& o = options(),
                                       const design::ToneAdjust& tone = {}) {
  return trace::trace_gray(gray, tone, static_cast<double>(gray.width), static_cast<double>(gray.height), o);
}

// Shoelace sum over the edges, where the modulo joins the last point back to the first. With y up,
// a counter-clockwise line gives a positive area: (0,0), (1,0), (1,1) adds 0 + 1 + 0 and returns
// 0.5. The same points in reverse give -0.5, and a line without points gives 0.
double signed_area(const design::Polyline& line) {
  double twice = 0;
  for (std::size_t i = 0; i < line.points.size(); ++i) {
    const geom::Point& p = line.points[i];
    const geom::Point& q = line.points[(i + 1) % line.points.size()];
    twice += p.x * q.y - q.x * p.y;
  }
  return twice / 2;
}

TEST(TraceTest, ASingleBlackPixelIsADiamond) {
  const auto result = traced(drawn({"...", ".#.", "..."}));
  ASSERT_TRUE(std::holds_alternative<Outlines>(result));
  const Outlines& lines = std::get<Outlines>(result);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].closed);
  EXPECT_FALSE(lines[0].color);
  EXPECT_EQ(lines[0].points.size(), 4u);
  // The four points are the midpoints of the pixel's sides, so both diagonals are 1 long and the
  // area is 1 × 1 / 2.
  EXPECT_DOUBLE_EQ(std::fabs(signed_area(lines[0])), 0.5);
  // An area of 0.5 is under the minimum of 1, and losing the only outline is reported as a
  // failure, not as an empty list.
  EXPECT_EQ(std::get<Failure>(traced(drawn({"...", ".#.", "..."}), options(1))), Failure::nothing_to_trace);
}

TEST(TraceTest, ContoursOfTheTopLeftPixel) {
  // Ink is stored row by row from the top, so index 0 is the top left pixel. The points expected
  // below lie on x = 0 and y = 0, which shows that the outline closes along the picture's edge as
  // if white lay beyond it. Here y still runs down, and the comparison also fixes the starting
  // point and the direction.
  const std::vector<bool> ink{true, false, false, false};
  const auto found = trace::contours(ink, 2, 2);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (std::vector<geom::Point>{{0, 0.5}, {0.5, 0}, {1, 0.5}, {0.5, 1}}));
}

TEST(TraceTest, OutlinesRunClockwiseAndCornersStayApart) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::size_t outlines;
  };
  // Pixels that meet only at a corner must not merge into one outline, whichever diagonal they lie
  // on. The ring gives two outlines because its hole has a border of its own.
  const std::vector<Case> cases{
      {"corner-touching pixels", {"#.", ".#"}, 2},
      {"the other diagonal", {".#", "#."}, 2},
      {"a ring: outer border and hole", {".....", ".###.", ".#.#.", ".###.", "....."}, 2},
      {"a block", {"....", ".##.", ".##.", "...."}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = traced(drawn(c.rows));
    ASSERT_TRUE(std::holds_alternative<Outlines>(result));
    const Outlines& lines = std::get<Outlines>(result);
    EXPECT_EQ(lines.size(), c.outlines);
    // The ring's hole is held to the same direction as its outer border, so the sign of the area
    // can't be used to tell holes from borders.
    for (const design::Polyline& line : lines) EXPECT_LT(signed_area(line), 0) << "clockwise with y up";
  }
}

TEST(TraceTest, WhiteIsNothingUnlessInverted) {
  // Two rows, so the contour's open end falls on a cut corner too (a taller
  // picture keeps one more point, where the contour ends on the left side).
  const GrayPicture white = drawn({"....", "...."});
  EXPECT_EQ(std::get<Failure>(traced(white)), Failure::nothing_to_trace);
  const auto inverted = traced(white, options(0, true));
  ASSERT_TRUE(std::holds_alternative<Outlines>(inverted));
  const Outlines& lines = std::get<Outlines>(inverted);
  ASSERT_EQ(lines.size(), 1u);
  // Along the border, each corner cut by half a pixel.
  EXPECT_EQ(lines[0].points.size(), 8u);
  // Each cut corner is a triangle with two sides of half a pixel, 0.5 × 0.5 / 2 = 0.125, so the
  // area is 8 - 0.5 = 7.5.
  const double box = 4 * 2, corners = 4 * 0.125;
  EXPECT_DOUBLE_EQ(std::fabs(signed_area(lines[0])), box - corners);
}

TEST(TraceTest, ThresholdAndToneDecideTheInk) {
  // Despite the name, every level here is 255. The copy at 254 is the lightest level still below a
  // threshold of 1, since 254 / 255 is about 0.996.
  const GrayPicture grey = drawn({"...", "...", "..."});
  GrayPicture light = grey;
  for (auto& v : light.levels) v = 254;
  trace::Options everything = options();
  everything.threshold = 1;
  EXPECT_TRUE(std::holds_alternative<Outlines>(traced(light, everything)));
  EXPECT_FALSE(std::holds_alternative<Outlines>(traced(grey, everything)));  // pure white isn't below 1
  trace::Options nothing = options();
  // Ink must be strictly below the threshold, so at 0 not even black counts.
  nothing.threshold = 0;
  EXPECT_FALSE(std::holds_alternative<Outlines>(traced(drawn({"###", "###"}), nothing)));

  // Degenerate tone values are held, not divided by.
  GrayPicture mid = grey;
  // Nine levels from 60 to 220 in steps of 20. A single threshold shows only one split of them, so
  // the loop tries ten, from 0.05 to 0.95, to make a difference in tone visible.
  for (std::size_t i = 0; i < mid.levels.size(); ++i) mid.levels[i] = static_cast<std::uint8_t>(60 + 20 * i);
  for (double threshold = 0.05; threshold < 1; threshold += 0.1) {
    trace::Options o = options();
    o.threshold = threshold;
    // The tone values are brightness, contrast and gamma: a gamma of 0 must trace like 0.01, and
    // in the next line a contrast of 1 like 0.99.
    EXPECT_EQ(traced(mid, o, {0, 0, 0}), traced(mid, o, {0, 0, 0.01}));
    EXPECT_EQ(traced(mid, o, {0, 1, 1}), traced(mid, o, {0, 0.99, 1}));
  }
}

TEST(TraceTest, PixelsBecomeMillimetresWithYUp) {
  const GrayPicture gray = drawn({"###", "###"});  // ink to the edges
  // Three pixels over 30 mm and two over 10 mm give 10 mm a pixel across but 5 mm down, so mixing
  // up the two scales would show.
  const auto result = trace::trace_gray(gray, {}, 30, 10, options());
  ASSERT_TRUE(std::holds_alternative<Outlines>(result));
  double top = 0, right = 0;
  for (const geom::Point& p : std::get<Outlines>(result)[0].points) {
    top = std::max(top, p.y);
    right = std::max(right, p.x);
  }
  // Ink reaching the edges: its outline touches row 0's top edge (y = 10 mm)
  // and the right edge, 3 pixels across (x = 30 mm).
  EXPECT_DOUBLE_EQ(top, 10.0);
  EXPECT_DOUBLE_EQ(right, 30.0);
}

TEST(TraceTest, DeviceGrayIsLuminanceOverWhite) {
  struct Case {
    const char* name;
    std::uint8_t r, g, b, a, gray;
  };
  // The colours are premultiplied by alpha. In the last case 100, 50, 25 at alpha 128 stand for
  // 199, 100, 50, whose luminance encodes to level 129; over white that is 127 + 129 × 128 / 255,
  // about 191.75, so 192.
  const std::vector<Case> cases{
      {"transparent", 10, 20, 30, 0, 255},
      {"half-transparent black", 0, 0, 0, 128, 127},
      {"grey", 90, 90, 90, 255, 90},
      {"red", 255, 0, 0, 255, 130},
      {"blue", 0, 0, 255, 255, 70},
      {"half-transparent colour", 100, 50, 25, 128, 192},
  };
  for (const Case& c : cases) EXPECT_EQ(trace::device_gray(c.r, c.g, c.b, c.a), c.gray) << c.name;

  // The level is looked up among precomputed steps; it must be the formula's.
  const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  // The fixed seed gives the same colours in each run, so a failure can be repeated. The unsigned
  // arithmetic wraps by definition.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const auto r = static_cast<std::uint8_t>(seed >> 8), g = static_cast<std::uint8_t>(seed >> 16),
               b = static_cast<std::uint8_t>(seed >> 24);
    // Odd rounds are opaque. Even rounds take the low byte but at least 1, because the formula
    // below divides by alpha.
    const std::uint8_t a = (i % 2) ? 255 : static_cast<std::uint8_t>(std::max<std::uint32_t>(seed & 0xFF, 1));
    // Premultiplies with rounding to the nearest level, which keeps each channel at or below
    // alpha.
    const std::uint8_t pr = static_cast<std::uint8_t>((r * a + 127) / 255), pg = static_cast<std::uint8_t>((g * a + 127) / 255),
                       pb = static_cast<std::uint8_t>((b * a + 127) / 255);
    // Equal channels are left to the table above, which has a grey and a black case.
    if (pr == pg && pg == pb) continue;
    const double alpha = a / 255.0;
    const auto un = [&](std::uint8_t c) { return linear(std::min(std::round(c / alpha), 255.0) / 255); };
    // The weights add up to 1, so white keeps its full luminance.
    const double y = 0.2224884 * un(pr) + 0.71690369 * un(pg) + 0.06060791 * un(pb);
    const double encoded = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1 / 2.4) - 0.055;
    // The encoded level is rounded to a whole number before it is blended over white, and the sum
    // is rounded again. Dropping the inner rounding could shift the result by one level.
    const double over = std::round((1 - alpha) * 255 + std::round(encoded * 255) * alpha);
    ASSERT_EQ(trace::device_gray(pr, pg, pb, a), static_cast<std::uint8_t>(std::clamp(over, 0.0, 255.0)))
        << int{pr} << ' ' << int{pg} << ' ' << int{pb} << ' ' << int{a};
  }
}

TEST(TraceTest, PicturesAreReducedToTheLargestSide) {
  struct Case {
    std::uint32_t width, height;
    std::uint64_t traced_width, traced_height;
  };
  // The longer side is brought to 1500 and the other follows: 1000 × 1500 / 3001 is about 499.8,
  // so 500. A picture already within the limit is not enlarged.
  for (const Case c : {Case{3000, 1000, 1500, 500}, Case{1200, 800, 1200, 800}, Case{1000, 3001, 500, 1500}}) {
    picture::PixelImage image{c.width, c.height, {}};
    for (std::size_t i = 0; i < std::size_t{c.width} * c.height; ++i) image.rgba.insert(image.rgba.end(), {200, 200, 200, 255});
    const GrayPicture gray = trace::gray_pixels(image, 1500);
    EXPECT_EQ(gray.width, c.traced_width);
    EXPECT_EQ(gray.height, c.traced_height);
    EXPECT_EQ(gray.levels.size(), c.traced_width * c.traced_height);
    EXPECT_EQ(gray.levels[gray.levels.size() / 2], 200);  // a flat picture stays flat
  }
  // The resampler puts the first and last targets on the end pixels.
  const std::vector<float> ramp{0, 10, 20, 30, 40, 50, 60, 70, 80};
  // Nine samples to three targets puts them on indexes 0, 4 and 8, so the middle one is 40. The
  // tolerance allows for float weights.
  const std::vector<float> three = trace::resample_axis(ramp, 9, 1, 3, trace::Axis::horizontal);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_NEAR(three[1], 40, 1e-4);
  const std::vector<float> column = trace::resample_axis(ramp, 1, 9, 3, trace::Axis::vertical);
  // Both axes must give exactly the same values, not merely close ones.
  EXPECT_EQ(column, three);
}

TEST(TraceTest, TracesAPictureFile) {
  // 4 × 2: a black pixel, then transparent, then half-transparent black.
  std::vector<std::uint8_t> pixels(4 * 2 * 4, 255);
  pixels[0] = pixels[1] = pixels[2] = 0;
  // Four bytes a pixel, alpha last: this clears the second pixel, whose colour stays white.
  pixels[4 + 3] = 0;
  pixels[8] = pixels[9] = pixels[10] = 0;
  pixels[8 + 3] = 128;
  const auto result = trace::trace(fixture::png_file(4, 2, pixels), {}, options(), 4, 2);
  ASSERT_TRUE(std::holds_alternative<Outlines>(result));
  // Mid grey (127) is ink at 0.5 and clear is white: two pixels apart.
  EXPECT_EQ(std::get<Outlines>(result).size(), 2u);
  // With alpha 0 the third pixel counts as white although its colour is black, so only the first
  // pixel's outline is left.
  pixels[8 + 3] = 0;
  EXPECT_EQ(std::get<Outlines>(trace::trace(fixture::png_file(4, 2, pixels), {}, options(), 4, 2)).size(), 1u);
  const auto unreadable = trace::trace(std::vector<std::uint8_t>{1, 2, 3}, {}, options(), 4, 2);
  EXPECT_EQ(std::get<Failure>(unreadable), Failure::cannot_decode);
}

}  // namespace
