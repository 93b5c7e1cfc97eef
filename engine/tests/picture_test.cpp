#include "core/picture/picture.hpp"

#include <gtest/gtest.h>

#include "testsupport/png_fixture.hpp"

namespace {

const std::vector<std::uint8_t> three_by_two{
    0, 0, 0, 255,   0, 0, 0, 128,       255, 0, 0, 0,  // black, half-transparent black, transparent red
    255, 255, 255, 255, 128, 128, 128, 255, 255, 0, 0, 255};  // white, mid grey, red

TEST(PictureTest, PngDecodesToStraightRgba) {
  const std::optional<picture::PixelImage> image = picture::srgb_rgba(fixture::png_file(3, 2, three_by_two));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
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
  premultiplied[8] = 0;
  const picture::PixelImage image{3, 2, premultiplied};
  struct Case {
    const char* name;
    std::int64_t x, y;
    float gray, alpha;
  };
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
    EXPECT_EQ(pixel.alpha, c.alpha);
  }
}

}  // namespace
