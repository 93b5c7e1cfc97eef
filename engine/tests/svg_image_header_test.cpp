/*
 * Checks that svg::image_pixel_size finds a picture's width and height in its opening bytes, and
 * gives nothing for data it can't size. Apart from the PNG fixtures, the files are hand-written
 * headers with no pixel data behind them.
 */
#include "core/import/svg/image_header.hpp"

#include <gtest/gtest.h>

#include "testsupport/png_fixture.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using svg::PixelSize;

Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Only ever lengthens: the added bytes are zero, and an input already longer than size stays
// whole.
Bytes padded(Bytes b, std::size_t size) {
  b.resize(std::max(b.size(), size));
  return b;
}

TEST(SvgImageHeaderTest, SizesFromHeadersAlone) {
  struct Case {
    const char* name;
    Bytes file;
    std::optional<PixelSize> size;
  };
  // JPEG stores the height first, so 0x012C and 0x0258 give 600 by 300. The BMP height is -5,
  // little-endian, and comes back as 5. WebP stores each side less one: 99 and 49 mean 100 by 50.
  const std::vector<Case> cases = {
      {"png", fixture::png_file(3, 2, Bytes(24, 255)), PixelSize{3, 2}},
      {"jpeg after an APP0 segment",
       padded(bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC0, 0, 11, 8, 0x01, 0x2C, 0x02, 0x58}), 24),
       PixelSize{600, 300}},
      {"jpeg without a frame", bytes({0xFF, 0xD8, 0xFF, 0xD9}), std::nullopt},
      {"gif", padded(bytes({'G', 'I', 'F', '8', '9', 'a', 0x40, 0x01, 0xF0, 0x00}), 13), PixelSize{320, 240}},
      {"bmp stored from the top",
       padded(bytes({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 10, 0, 0, 0, 0xFB, 0xFF, 0xFF,
                     0xFF}),
              54),
       PixelSize{10, 5}},
      {"webp lossless",
       padded(bytes({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 0, 0, 0, 0, 0x2F,
                     0x09, 0xC0, 0x00, 0x00}),
              30),
       PixelSize{10, 4}},
      {"webp extended",
       padded(bytes({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0, 0,
                     0, 0, 99, 0, 0, 49, 0, 0}),
              30),
       PixelSize{100, 50}},
      {"tiff little-endian",
       bytes({'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0, 0, 1, 3, 0, 1, 0, 0, 0, 7, 0, 0, 0, 1, 1, 4, 0, 1, 0, 0, 0, 9,
              0, 0, 0}),
       PixelSize{7, 9}},
      {"tiff directory past the end", bytes({'M', 'M', 0, 42, 0, 0, 1, 0}), std::nullopt},
      {"png of no width", [] {
         Bytes png = fixture::png_file(1, 1, Bytes(4, 255));
         // The big-endian width follows the 8-byte signature and the first chunk's 4-byte length
         // and 4-byte type.
         png[16] = png[17] = png[18] = png[19] = 0;
         return png;
       }(), std::nullopt},
      {"truncated png", bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0}), std::nullopt},
      {"not a picture", bytes({'<', 's', 'v', 'g', '>'}), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(svg::image_pixel_size(c.file), c.size) << c.name;
}

}  // namespace
