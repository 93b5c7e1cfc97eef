/*
 * Checks the photo preparation from its single filters up to whole pictures. The filter tests
 * build small float planes with plane_of and compare results with values worked out by hand. The
 * process tests make PNG files in memory, or read JPEGs from a picture folder, run them through
 * photoprep::process in one or more styles, and look at the sizes, the grey pixels and the PNG it
 * returns. read_png decodes that PNG with libpng itself, so the file is judged by an independent
 * reader.
 */
#include "core/picture/photoprep.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/picture/photoprep_filters.hpp"
#include "picture_files.hpp"
#include "testsupport/png_fixture.hpp"

namespace {

using photoprep::Plane;
using photoprep::Style;

// Values run row by row from the top, and there must be width × height of them, as nothing here
// checks the count. Starting from blank leaves the plane's other fields, such as the exact sizes,
// as the library sets them.
Plane plane_of(std::uint64_t width, std::uint64_t height, std::vector<float> values) {
  Plane p = photoprep::blank(width, height);
  p.values = std::move(values);
  return p;
}

// The grey PNG as libpng reads it: sizes, colour type, depth, pixels, profile.
struct ReadPng {
  png_uint_32 width = 0, height = 0;
  // -1 is no PNG colour type, whereas grey is 0, so a read that failed early can't pass for a grey
  // picture.
  int colour_type = -1, depth = 0;
  std::vector<std::uint8_t> pixels, profile;
};

// Expects one byte a pixel, which is 8-bit grey: the pixel buffer and the row pointers are sized
// by width alone.
ReadPng read_png(const std::vector<std::uint8_t>& file) {
  ReadPng out;
  struct Source {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at;
  } source{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given, libpng jumps back here on an error. The reader is freed and the
  // caller gets whatever was filled in so far.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
  }
  // libpng takes a plain function pointer, so the lambda captures nothing and finds its position
  // in the file through the io pointer.
  png_set_read_fn(png, &source, [](png_structp p, png_bytep to, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(p));
    std::memcpy(to, s->bytes->data() + s->at, n);
    s->at += n;
  });
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.colour_type = png_get_color_type(png, info);
  out.depth = png_get_bit_depth(png, info);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  // The profile bytes belong to libpng's info struct and go away with it, so they are copied
  // before the destroy call.
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) out.profile.assign(profile, profile + length);
  out.pixels.resize(std::size_t{out.width} * out.height);
  // libpng writes through one pointer per row. The pixels must have their final size before the
  // pointers are taken, since a later resize could move them.
  std::vector<png_bytep> rows(out.height);
  for (png_uint_32 y = 0; y < out.height; ++y) rows[y] = out.pixels.data() + std::size_t{y} * out.width;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

std::vector<std::uint8_t> flat_png(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> pixels;
  pixels.reserve(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
  return fixture::png_file(width, height, pixels);
}

// A little photo: a gradient with a dark disc and a light square.
std::vector<std::uint8_t> photo_png(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // The grey runs from 40 at the left to just under 200 at the right.
      double v = 40 + 160.0 * x / width;
      if (std::hypot(x - width / 3.0, y - height / 2.0) < height / 4.0) v = 20;
      // The square is tested after the disc and would win where they met. At 60 × 40 the
      // whole-number bounds give columns 41 to 49 and rows 11 to 29, while the disc has its centre
      // at (20, 20) and radius 10.
      if (x > width * 2 / 3 && x < width * 5 / 6 && y > height / 4 && y < height * 3 / 4) v = 235;
      const auto g = static_cast<std::uint8_t>(v);
      // Green follows its own slope, so nearly all pixels are coloured and the conversion to grey
      // has something to do.
      pixels.insert(pixels.end(), {g, static_cast<std::uint8_t>(g / 2 + 60), g, 255});
    }
  }
  return fixture::png_file(width, height, pixels);
}

TEST(PhotoFiltersTest, StyleTextsAreExact) {
  EXPECT_EQ(photoprep::style_from_raw("photo"), Style::photo);
  EXPECT_EQ(photoprep::style_from_raw("sketch"), Style::sketch);
  EXPECT_EQ(photoprep::style_from_raw("lineArt"), Style::line_art);
  for (const char* text : {"Photo", "lineart", "LINEART", " photo", "photo ", ""}) {
    EXPECT_FALSE(photoprep::style_from_raw(text)) << '"' << text << '"';
  }
}

// A half float keeps 11 significant bits. The largest one below 1 is 1 - 1/2048 = 0.99951171875,
// and 0.99999994 lands there instead of rounding up to 1. The negative case shows the cut goes
// toward zero.
TEST(PhotoFiltersTest, HalfCutsToSixteenBitPrecision) {
  EXPECT_EQ(photoprep::half(1.0f), 1.0f);
  EXPECT_EQ(photoprep::half(0.99999994f), 0.99951171875f);
  EXPECT_EQ(photoprep::half(0.1f), 0.0999755859375f);
  EXPECT_EQ(photoprep::half(-0.1f), -0.0999755859375f);
}

TEST(PhotoFiltersTest, DodgeBrightensTheBaseByTheBlend) {
  struct Case {
    float base, blend, result;
  };
  // The result is base / (1 - blend), held between 0 and 1: 0.3 / 0.5 = 0.6. A blend of 1 or more
  // leaves nothing to divide by, so a positive base goes to 1 and a negative one to 0.
  for (const Case c : {Case{0.3f, 0.5f, 0.6f}, Case{0.5f, 0.5f, 1}, Case{0, 0.7f, 0}, Case{0.2f, 1, 1},
                       Case{-0.1f, 1, 0}, Case{0.2f, 1.5f, 1}}) {
    const Plane base = plane_of(1, 1, {c.base});
    EXPECT_FLOAT_EQ(photoprep::dodge(std::vector<float>{c.blend}, base).values[0], c.result)
        << c.base << " by " << c.blend;
  }
  // Values past the blend's end are 0.
  EXPECT_EQ(photoprep::dodge(std::vector<float>{0.5f}, plane_of(2, 1, {0.3f, 0.3f})).values[1], 0.0f);
}

TEST(PhotoFiltersTest, LevelsStretchBetweenPercentiles) {
  const Plane constant = plane_of(4, 4, std::vector<float>(16, 0.3f));
  EXPECT_EQ(photoprep::levels(constant, 0.01), constant);
  std::vector<float> narrow(100 * 100);
  // The values alternate between 0.40 and 0.41. So small a range is left alone, since stretching
  // it would blow faint noise up to full contrast.
  for (std::size_t i = 0; i < narrow.size(); ++i) narrow[i] = 0.40f + 0.01f * static_cast<float>(i % 2);
  EXPECT_EQ(photoprep::levels(plane_of(100, 100, narrow), 0.01), plane_of(100, 100, narrow));

  // 1000 × 1: the histogram sample has no rows, so the values are only clamped.
  std::vector<float> wide(1000, 0.5f);
  wide[0] = -2;
  wide[1] = 3;
  const Plane clamped = photoprep::levels(plane_of(1000, 1, wide), 0.01);
  EXPECT_EQ(clamped.values[0], 0.0f);
  EXPECT_EQ(clamped.values[1], 1.0f);
  EXPECT_EQ(clamped.values[2], 0.5f);

  // 100 × 100 at 0.01: a bin counts once more than 100 values are in it.
  const auto stretched = [](std::size_t at_ends) {
    // Puts the given number of 0.2 values at the front and of 0.8 values at the back, with 0.5
    // between them.
    std::vector<float> v(100 * 100, 0.5f);
    for (std::size_t i = 0; i < at_ends; ++i) {
      v[i] = 0.2f;
      v[v.size() - 1 - i] = 0.8f;
    }
    return photoprep::levels(plane_of(100, 100, v), 0.01);
  };
  const Plane past = stretched(101);
  EXPECT_EQ(past.values.front(), 0.0f);
  EXPECT_EQ(past.values.back(), 1.0f);
  // 0.5 lies halfway from 0.2 to 0.8, so it stays: 0.3 / 0.6 = 0.5. The tolerance allows for ends
  // that are read from histogram bins.
  EXPECT_NEAR(past.values[5000], 0.5f, 1e-3);
  // With exactly 100 the ends don't count: the middle bin is both low and high.
  EXPECT_EQ(stretched(100), plane_of(100, 100, [] {
              std::vector<float> v(100 * 100, 0.5f);
              for (std::size_t i = 0; i < 100; ++i) {
                v[i] = 0.2f;
                v[v.size() - 1 - i] = 0.8f;
              }
              return v;
            }()));
}

TEST(PhotoFiltersTest, ShrinkHalvesThenResamples) {
  const Plane big = photoprep::shrink(plane_of(1000, 1000, std::vector<float>(1000 * 1000, 0.25f)), 0.3);
  EXPECT_EQ(big.width, 300u);
  EXPECT_EQ(big.height, 300u);
  EXPECT_DOUBLE_EQ(big.exact_width, 300.0);
  EXPECT_DOUBLE_EQ(big.exact_height, 300.0);
  EXPECT_FLOAT_EQ(big.values[12345], 0.25f);

  // 3 × 1 by 0.4: halving pairs the third column with itself (0.5, 1), then
  // 0.8 keeps two columns: 0.125 of the way from 0.5 to 1, and the last one.
  const Plane small = photoprep::shrink(plane_of(3, 1, {0, 1, 1}), 0.4);
  EXPECT_EQ(small.width, 2u);
  EXPECT_EQ(small.height, 1u);
  // 0.5 + 0.125 × (1 - 0.5) = 0.5625.
  EXPECT_FLOAT_EQ(small.values[0], 0.5625f);
  EXPECT_FLOAT_EQ(small.values[1], 1.0f);
}

// How many columns of the middle row an impulse reaches.
std::size_t spread(const Plane& p) {
  // For 301 rows the middle row is 150, the one holding the impulse. Only exact zeros count as not
  // reached.
  const float* row = p.values.data() + p.width * (p.height / 2);
  std::size_t count = 0;
  for (std::uint64_t x = 0; x < p.width; ++x) count += row[x] != 0;
  return count;
}

TEST(PhotoFiltersTest, GaussianSwitchesToBoxesAboveSigma24) {
  // With the impulse at column 150 there are 150 columns on each side, more than any blur here
  // reaches, so the edges play no part.
  Plane impulse = photoprep::blank(301, 301);
  impulse.values[150 * 301 + 150] = 1;
  // 145 taps are 72 on each side, three times sigma, and the middle one. The three boxes reach 23
  // + 24 + 24 = 71 on each side, which makes 143, so the count alone tells which way was taken.
  EXPECT_EQ(spread(photoprep::gaussian(impulse, 24)), 145u);  // the exact kernel's 145 taps
  EXPECT_EQ(spread(photoprep::gaussian(impulse, 24.0001)), 143u);  // boxes of radius 23, 24, 24
  EXPECT_EQ(photoprep::gaussian(impulse, 0), impulse);
  EXPECT_EQ(photoprep::gaussian(impulse, -3), impulse);

  // sigma 30: boxes of radius 29, 29 and 30.
  std::vector<float> boxes = photoprep::box_blur(impulse.values, 301, 301, 29);
  boxes = photoprep::box_blur(boxes, 301, 301, 29);
  boxes = photoprep::box_blur(boxes, 301, 301, 30);
  // The values are compared exactly, so gaussian has to run the same boxes in the same order.
  EXPECT_EQ(photoprep::gaussian(impulse, 30).values, boxes);
  const Plane blurred = photoprep::gaussian(impulse, 5);
  double total = 0;
  for (const float v : blurred.values) total += v;
  EXPECT_NEAR(total, 1.0, 1e-5);
}

TEST(PhotoFiltersTest, ConvolveRepeatsEdgesAndUnsharpDoesNotClamp) {
  const Plane ramp = plane_of(3, 2, {0, 0.5f, 1, 1, 0.5f, 0});
  EXPECT_EQ(photoprep::convolve(ramp, std::vector<float>{1.0f}), ramp);
  EXPECT_EQ(photoprep::convolve(ramp, std::vector<float>{}).values, std::vector<float>(6, 0.0f));
  // The outer pixel stands in for its missing neighbour: 0.25 × 0 + 0.5 × 0 + 0.25 × 0.5 = 0.125
  // on the left, and 0.125 + 0.5 + 0.25 = 0.875 on the right. The single row repeats up and down
  // and so stays the same.
  const Plane row = photoprep::convolve(plane_of(3, 1, {0, 0.5f, 1}), std::vector<float>{0.25f, 0.5f, 0.25f});
  EXPECT_EQ(row.values, (std::vector<float>{0.125f, 0.5f, 0.875f}));

  std::vector<float> step(40 * 3);
  for (std::size_t i = 0; i < step.size(); ++i) step[i] = (i % 40) < 20 ? 0.0f : 1.0f;
  // Sharpening a hard step overshoots on both sides of it, and those values below 0 and above 1
  // must survive.
  const Plane sharp = photoprep::unsharp(plane_of(40, 3, step), 3, 0.8);
  EXPECT_LT(*std::min_element(sharp.values.begin(), sharp.values.end()), 0.0f);
  EXPECT_GT(*std::max_element(sharp.values.begin(), sharp.values.end()), 1.0f);
}

TEST(PhotoPrepTest, TheGrayProfileByteForByte) {
  const std::string hex =
      "0000013800000000021000006d6e74724752415958595a200000000000000000"
      "0000000061637370000000000000000000000000000000000000000000000000"
      "000000000000f6d6000100000000d32d00000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000"
      "0000000364657363000000a8000000697774707400000114000000146b545243"
      "000001280000000e64657363000000000000000f477261792047616d6d612032"
      "2e32000000000000000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000058595a20000000000000f6d6"
      "000100000000d32d63757276000000000000000102330000";
  std::vector<std::uint8_t> expected;
  // Two hex digits make one byte, so the 624 digits give 312 bytes.
  for (std::size_t i = 0; i < hex.size(); i += 2) expected.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  ASSERT_EQ(expected.size(), 312u);
  EXPECT_EQ(photoprep::gray_profile(), expected);

  const auto result = photoprep::process(photo_png(60, 40), Style::photo, 0.5, 900);
  ASSERT_TRUE(result);
  const ReadPng png = read_png(result->png);
  EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(png.depth, 8);
  EXPECT_EQ(png.profile, expected);
  // The result carries the picture twice, as raw grey bytes and as a PNG, and both must hold the
  // same pixels.
  EXPECT_EQ(png.pixels, result->gray);
  EXPECT_EQ(result->region_left, 0);
  EXPECT_EQ(result->region_top, 0);
  EXPECT_EQ(result->region_width, 1);
  EXPECT_EQ(result->region_height, 1);
}

TEST(PhotoPrepTest, SizesFollowTheLongestSide) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    double longest;
    double out_width, out_height;
  };
  // The scale is longest / longer side and never above 1: 3000 × 2000 at 900 is scaled by 0.3 to
  // 900 × 600, while 1200 × 800 under a limit of 4096 is not enlarged.
  const std::vector<Case> cases{
      {"preview of a large photo", 3000, 2000, 900, 900, 600},
      {"final of a photo smaller than the side keeps it", 1200, 800, 4096, 1200, 800},
      {"a photo as large as the preview", 900, 900, 900, 900, 900},
      {"tall", 200, 1000, 500, 100, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = photoprep::process(flat_png(c.width, c.height, {90, 90, 90, 255}), Style::photo, 0.5,
                                           c.longest);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->width, c.out_width);
    EXPECT_EQ(result->height, c.out_height);
    const ReadPng png = read_png(result->png);
    EXPECT_EQ(png.width, c.out_width);
    EXPECT_EQ(png.height, c.out_height);
  }
}

TEST(PhotoPrepTest, AnExifSixPhotoIsTurnedUpright) {
  const picture_files::Folder folder;
  ASSERT_TRUE(folder.made());
  const auto result = photoprep::process(folder.file("orientation6.jpg"), Style::photo, 0.5, 900);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->width, 16);  // stored 32 × 16
  EXPECT_EQ(result->height, 32);
  // The stored top-left block (red) is the shown top-right one.
  const auto plain = photoprep::process(folder.file("ycc.jpg"), Style::photo, 0.5, 900);
  ASSERT_TRUE(plain);
  // The upright picture is 16 wide, so index 15 ends its first row. The check relies on both files
  // holding the same stored pixels.
  EXPECT_EQ(result->gray[15], plain->gray[0]);
}

TEST(PhotoPrepTest, PlainPicturesInEveryStyle) {
  for (const Style style : {Style::photo, Style::sketch, Style::line_art}) {
    SCOPED_TRACE(static_cast<int>(style));
    // The hidden colour is white, so black output shows that the alpha decides and not the colour
    // beneath it.
    const auto clear = photoprep::process(flat_png(20, 10, {255, 255, 255, 0}), style, 0.5, 900);
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->gray, std::vector<std::uint8_t>(200, 0));  // transparency is black
    const auto white = photoprep::process(flat_png(20, 10, {255, 255, 255, 255}), style, 0.5, 900);
    ASSERT_TRUE(white);
    std::vector<std::uint8_t> expected(200, 255);
    if (style == Style::line_art) {
      // The median counts the outside as black: the corners see five zeros.
      for (const std::size_t corner : {0, 19, 180, 199}) expected[corner] = 0;
    }
    EXPECT_EQ(white->gray, expected);
  }
}

TEST(PhotoPrepTest, LineArtIsBlackAndWhiteAndDetailIsClamped) {
  const std::vector<std::uint8_t> photo = photo_png(120, 80);
  const auto art = photoprep::process(photo, Style::line_art, 0.5, 900);
  ASSERT_TRUE(art);
  bool black = false, white = false;
  for (const std::uint8_t v : art->gray) {
    ASSERT_TRUE(v == 0 || v == 255) << int{v};
    black |= v == 0;
    white |= v == 255;
  }
  // Both tones have to occur; a picture of one tone would pass the loop.
  EXPECT_TRUE(black && white);
  for (const Style style : {Style::photo, Style::sketch, Style::line_art}) {
    EXPECT_EQ(photoprep::process(photo, style, -1, 900), photoprep::process(photo, style, 0, 900));
    EXPECT_EQ(photoprep::process(photo, style, 7, 900), photoprep::process(photo, style, 1, 900));
    // Detail must make a difference between 0 and 1, or the two equalities above would hold
    // without any clamping.
    EXPECT_NE(photoprep::process(photo, style, 0, 900), photoprep::process(photo, style, 1, 900));
  }
}

TEST(PhotoPrepTest, UndecodablePicturesFail) {
  EXPECT_FALSE(photoprep::process(std::vector<std::uint8_t>{}, Style::photo, 0.5, 900));
  // A bare GIF signature with no picture behind it fails just as empty input does.
  EXPECT_FALSE(photoprep::process(std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a'}, Style::sketch, 0.5, 900));
}

}  // namespace
