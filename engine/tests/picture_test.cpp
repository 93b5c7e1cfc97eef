/*
 * Checks the picture functions on tiny pictures held in memory: decoding, grey sampling, expanding
 * grey to RGBA, multiplying by alpha and turning upright. The decoding, sampling and multiplying
 * tests share one constant 3 × 2 picture and change only copies of it, so they don't depend on
 * their order. Decoding is expected to give straight alpha, whereas sampling takes colours already
 * multiplied by it, so pixels need that step in between.
 */
#include "core/picture/picture.hpp"

#include <gtest/gtest.h>

#include "testsupport/png_fixture.hpp"

namespace {

// Row by row, four bytes to a pixel. Tests address it by position: byte 8 is the red of the
// transparent pixel at (2, 0).
const std::vector<std::uint8_t> three_by_two{
    0, 0, 0, 255,   0, 0, 0, 128,       255, 0, 0, 0,  // black, half-transparent black, transparent red
    255, 255, 255, 255, 128, 128, 128, 255, 255, 0, 0, 255};  // white, mid grey, red

TEST(PictureTest, PngDecodesToStraightRgba) {
  const std::optional<picture::PixelImage> image = picture::srgb_rgba(fixture::png_file(3, 2, three_by_two));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  // Exact equality includes the red of the fully transparent pixel, which would be lost if
  // decoding multiplied by alpha.
  EXPECT_EQ(image->rgba, three_by_two);
}

TEST(PictureTest, UndecodableDataFails) {
  std::vector<std::uint8_t> damaged = fixture::png_file(3, 2, three_by_two);
  // Past the signature and the header: the pixel data no longer inflates.
  for (std::size_t i = 40; i < damaged.size() - 12; ++i) damaged[i] ^= 0x5A;
  std::vector<std::uint8_t> cut = fixture::png_file(3, 2, three_by_two);
  cut.resize(cut.size() / 2);
  const std::vector<std::uint8_t> text{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
  for (const auto& bytes : {damaged, cut, text, std::vector<std::uint8_t>{}}) {
    EXPECT_FALSE(picture::srgb_rgba(bytes));
  }
}

TEST(PictureTest, GrayIsTheColourOverWhiteWithCoordinatesClamped) {
  // The pixels as sampling passes them: colour multiplied by alpha.
  std::vector<std::uint8_t> premultiplied = three_by_two;
  // The one byte that multiplying changes: red 255 at alpha 0 becomes 0. The half-transparent
  // pixel is black already and the others are opaque.
  premultiplied[8] = 0;
  const picture::PixelImage image{3, 2, premultiplied};
  struct Case {
    const char* name;
    std::int64_t x, y;
    float gray, alpha;
  };
  // The expected grey is the weighted colour plus the white that shows through, 1 - alpha:
  // half-transparent black gives 0 + 1 - 128/255, about 0.498. Outside the picture the nearest
  // pixel counts, so (-3, 0) reads (0, 0) and (2, 99) reads (2, 1).
  const std::vector<Case> cases{
      {"black", 0, 0, 0, 1},
      // Channels are taken as already multiplied by alpha.
      {"half-transparent black", 1, 0, 1 - 128.0f / 255, 128.0f / 255},
      {"transparent", 2, 0, 1, 0},
      {"white", 0, 1, 1, 1},
      {"mid grey", 1, 1, 128.0f / 255, 1},
      {"red", 2, 1, 0.299f, 1},
      {"left of the picture", -3, 0, 0, 1},
      {"below the picture", 2, 99, 0.299f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const picture::GrayPixel pixel = picture::gray_at(image, c.x, c.y);
    EXPECT_NEAR(pixel.gray, c.gray, 1e-6);
    // No tolerance here: alpha must be the same float as 128.0f / 255.
    EXPECT_EQ(pixel.alpha, c.alpha);
  }
}

}  // namespace

namespace {

TEST(PictureTest, GrayToRgbaWritesOnlyWhatBothListsHold) {
  // Pairs of grey and alpha. The third pair finds only three bytes left, so it must be dropped
  // whole and those bytes keep their 99.
  const std::vector<std::uint8_t> gray_alpha{10, 255, 20, 128, 30, 0};
  std::vector<std::uint8_t> rgba(2 * 4 + 3, 99);  // room for two pixels and a bit
  picture::gray_to_rgba(gray_alpha, rgba);
  EXPECT_EQ(rgba, (std::vector<std::uint8_t>{10, 10, 10, 255, 20, 20, 20, 128, 99, 99, 99}));
  // The opposite case: one pair and room for four pixels, so writing must stop after the fourth
  // byte.
  std::vector<std::uint8_t> wide(4 * 4, 99);
  picture::gray_to_rgba(std::vector<std::uint8_t>{7, 8}, wide);
  EXPECT_EQ(std::vector<std::uint8_t>(wide.begin(), wide.begin() + 5), (std::vector<std::uint8_t>{7, 7, 7, 8, 99}));
}

TEST(PictureTest, PremultiplyingRoundsAndLeavesOpaquePixels) {
  picture::PixelImage image{3, 2, three_by_two};
  picture::multiply_alpha(image);
  EXPECT_EQ(image.rgba[8], 0);  // transparent red
  image.rgba = {200, 100, 50, 128, 200, 100, 50, 255};
  // The new data is two pixels, so the size has to shrink with it before the next call.
  image.width = 2;
  image.height = 1;
  picture::multiply_alpha(image);
  // (c·a + 127) / 255: 100.39 → 100, 50.2 → 50, 25.1 → 25.
  EXPECT_EQ(image.rgba, (std::vector<std::uint8_t>{100, 50, 25, 128, 200, 100, 50, 255}));
}

// A 3 × 2 picture whose pixels are numbered 0..5 in the red channel, shown
// upright for each orientation (the numbers read row by row).
TEST(PictureTest, UprightTurnsByEachOrientation) {
  using picture::Orientation;
  struct Case {
    Orientation orientation;
    std::uint32_t width, height;
    std::vector<std::uint8_t> order;
  };
  // Each order lists which stored pixel lands at each shown position. The stored rows are 0 1 2
  // and 3 4 5; for right_top the left column, read from the bottom, becomes the top row 3 0, a
  // quarter turn clockwise. The last four orientations swap width and height.
  const std::vector<Case> cases{
      {Orientation::unknown, 3, 2, {0, 1, 2, 3, 4, 5}},
      {Orientation::top_left, 3, 2, {0, 1, 2, 3, 4, 5}},
      {Orientation::top_right, 3, 2, {2, 1, 0, 5, 4, 3}},
      {Orientation::bottom_right, 3, 2, {5, 4, 3, 2, 1, 0}},
      {Orientation::bottom_left, 3, 2, {3, 4, 5, 0, 1, 2}},
      {Orientation::left_top, 2, 3, {0, 3, 1, 4, 2, 5}},
      {Orientation::right_top, 2, 3, {3, 0, 4, 1, 5, 2}},
      {Orientation::right_bottom, 2, 3, {5, 2, 4, 1, 3, 0}},
      {Orientation::left_bottom, 2, 3, {2, 5, 1, 4, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.orientation));
    picture::PixelImage stored{3, 2, {}, c.orientation};
    for (std::uint8_t i = 0; i < 6; ++i) stored.rgba.insert(stored.rgba.end(), {i, 0, 0, 255});
    const picture::PixelImage shown = picture::upright(stored);
    EXPECT_EQ(shown.width, c.width);
    EXPECT_EQ(shown.height, c.height);
    std::vector<std::uint8_t> order;
    for (std::size_t i = 0; i < shown.rgba.size(); i += 4) order.push_back(shown.rgba[i]);
    EXPECT_EQ(order, c.order);
    if (c.orientation != Orientation::unknown) {
      // The result must be marked as upright, so that turning it a second time leaves it
      // unchanged.
      EXPECT_EQ(shown.orientation, Orientation::top_left);
    }
  }
}

}  // namespace
