// The JPEG work of USB cameras' pictures, without a device.
#include "bridge/jpeg.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <vector>

namespace {

// TurboJPEG allocates the output itself because `out` starts null, so the bytes are copied into
// the string before tjFree gives the buffer back. A failed call is reported with EXPECT, since
// gtest's ASSERT macros can't be used in a function that returns a value.
std::string encodeRGB(const std::vector<unsigned char>& rgb, int width, int height) {
  tjhandle encoder = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(encoder, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_422, 90, 0), 0);
  std::string jpeg(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  tjDestroy(encoder);
  return jpeg;
}

struct Decoded {
  bool ok = false;
  int width = 0;
  int height = 0;
  int subsampling = -1;
  std::vector<unsigned char> pixels;
};

// The header is read first because its size decides how large `pixels` must be. `channels` has to
// match `format` (3 for TJPF_RGB, 1 for TJPF_GRAY), or the buffer doesn't fit what is written. If
// either step fails, `ok` stays false.
Decoded decode(const std::string& jpeg, int format, int channels) {
  tjhandle decoder = tjInitDecompress();
  Decoded result;
  int colourspace = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  if (tjDecompressHeader3(decoder, bytes, jpeg.size(), &result.width, &result.height, &result.subsampling,
                          &colourspace) == 0) {
    result.pixels.resize(static_cast<std::size_t>(result.width * result.height * channels));
    result.ok = tjDecompress2(decoder, bytes, jpeg.size(), result.pixels.data(), result.width, 0, result.height,
                              format, TJFLAG_STOPONWARNING) == 0;
  }
  tjDestroy(decoder);
  return result;
}

// The picture without its DHT segments, as many MJPEG cameras send it.
std::string withoutTables(const std::string& jpeg) {
  std::string out = jpeg.substr(0, 2);
  std::size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    // The scan's compressed data has no length fields to step by, so the walk ends here and the
    // rest is copied whole.
    if (marker == 0xda) break;
    // The length is big-endian and counts its own two bytes but not the marker's, hence the 2
    // added below: bytes 01 a2 give 418, and the next marker is 420 bytes on.
    const std::size_t length = (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    if (marker != 0xc4) out += jpeg.substr(at, 2 + length);
    at += 2 + length;
  }
  return out + jpeg.substr(at);
}

TEST(Jpeg, AFrameWithoutHuffmanTablesDecodesOnceTheyArePutIn) {
  constexpr int width = 64;
  constexpr int height = 48;
  std::vector<unsigned char> rgb(width * height * 3);
  // Values climb by 7 and wrap below 251 (i = 35 gives 245, i = 36 gives 1), so the picture has
  // detail that a wrong table would spoil.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>((i * 7) % 251);
  const std::string original = encodeRGB(rgb, width, height);
  const std::string bare = withoutTables(original);
  ASSERT_LT(bare.size(), original.size()) << "the encoder wrote no tables to take out";
  // libjpeg-turbo itself assumes the standard tables, so the check is that
  // the tables put in are those: the decode matches the original's.
  const std::string mended = bridge::WithHuffmanTables(bare);
  ASSERT_NE(mended.find("\xff\xc4"), std::string::npos);
  // The decoder needs the tables before it reaches the scan that uses them.
  EXPECT_LT(mended.find("\xff\xc4"), mended.find("\xff\xda"));
  const Decoded expected = decode(original, TJPF_RGB, 3);
  const Decoded got = decode(mended, TJPF_RGB, 3);
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.pixels, expected.pixels);
  // A picture with its own tables is left as it is.
  EXPECT_EQ(bridge::WithHuffmanTables(original), original);
  EXPECT_EQ(bridge::WithHuffmanTables("not a jpeg"), "not a jpeg");
}

TEST(Jpeg, YUYVSurvivesEncoding) {
  constexpr int width = 320;
  constexpr int height = 240;
  std::string yuyv(width * height * 2, '\0');
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const std::size_t at = static_cast<std::size_t>(row * width + column) * 2;
      // Luma runs from 16 to 215: the last pixel has row + column = 558, and 558 * 200 / 560 is
      // 199. Values over 127 may turn negative in a char, so the comparison below reads them back
      // as unsigned.
      yuyv[at] = static_cast<char>(16 + (row + column) * 200 / (width + height));  // a smooth ramp
      // 128 is neutral chroma, which leaves a grey picture.
      yuyv[at + 1] = static_cast<char>(128);
    }
  }
  const auto jpeg = bridge::EncodeYUYV(yuyv, width, height, 90);
  ASSERT_TRUE(jpeg);
  const Decoded got = decode(*jpeg, TJPF_GRAY, 1);
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.width, width);
  EXPECT_EQ(got.height, height);
  EXPECT_EQ(got.subsampling, TJSAMP_422);
  int worst = 0;
  for (int i = 0; i < width * height; ++i) {
    // A grey decode yields the luma alone, so each pixel compares with the even bytes of the
    // input. JPEG is lossy, hence a tolerance instead of equality.
    worst = std::max(worst, std::abs(int(got.pixels[static_cast<std::size_t>(i)]) -
                                     int(static_cast<unsigned char>(yuyv[static_cast<std::size_t>(i) * 2]))));
  }
  EXPECT_LE(worst, 4);

  // One more row needs 320 * 241 * 2 = 154240 bytes, and the buffer has 153600.
  EXPECT_FALSE(bridge::EncodeYUYV(yuyv, width, height + 1, 90)) << "bytes short of the size";
  EXPECT_FALSE(bridge::EncodeYUYV(yuyv, 3, 2, 90)) << "an odd width has no whole pairs";
}

}  // namespace
