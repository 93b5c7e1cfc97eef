/*
 * Runs the decoder picture::srgb_rgba over generated fixture files, over cut or altered copies of
 * them and over headers built byte by byte, and checks picture::format_of against short samples of
 * content. Tests on fixtures build their own folder and assert made() before they read from it,
 * because a file that can't be opened reads as empty bytes. The manifest in that folder drives two
 * of them: one compares each decoded picture with its expected pixels, the other damages the same
 * files and checks only whether decoding fails or gives a picture of consistent size.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/picture/picture.hpp"
#include "picture_files.hpp"

namespace {

using picture::Format;
using picture::Orientation;

// Channel by channel within the tolerance; the colour of a clear pixel is
// not compared (encoders drop it).
std::string first_difference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want,
                             int tolerance) {
  // Equal sizes keep got[i + c] in bounds. The length of want must be a multiple of four, since
  // want[i + 3] is read for each pixel.
  if (got.size() != want.size()) return "sizes differ";
  for (std::size_t i = 0; i < want.size(); i += 4) {
    for (std::size_t c = 0; c < 4; ++c) {
      // Alpha itself is still compared: for want 255, 0, 0, 0 a result of 0, 0, 0, 0 matches, but
      // 0, 0, 0, 1 at tolerance 0 gives "pixel 0 channel 3: 1 for 0".
      if (c < 3 && want[i + 3] == 0) continue;
      if (std::abs(int{got[i + c]} - int{want[i + c]}) > tolerance) {
        return "pixel " + std::to_string(i / 4) + " channel " + std::to_string(c) + ": " +
               std::to_string(got[i + c]) + " for " + std::to_string(want[i + c]);
      }
    }
  }
  return "";
}

TEST(PictureDecodeTest, EveryFixtureDecodesToItsSizeAlphaAndPixels) {
  // The constructor generates the files and names the folder after the process and the running
  // test, so it has to be built inside a test body.
  const picture_files::Folder folder;
  ASSERT_TRUE(folder.made());
  const nlohmann::json manifest = nlohmann::json::parse(folder.file("manifest.json"));
  // With an empty manifest the loop would check nothing and still pass.
  ASSERT_GE(manifest.size(), 50u);
  for (const nlohmann::json& c : manifest) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::optional<picture::PixelImage> image = picture::srgb_rgba(folder.file(c["file"]));
    // An assertion, because the lines below dereference the image; the checks after it let the
    // remaining fixtures run.
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c["width"].get<std::uint32_t>());
    EXPECT_EQ(image->height, c["height"].get<std::uint32_t>());
    EXPECT_EQ(static_cast<int>(image->orientation), c["orientation"].get<int>());
    EXPECT_EQ(first_difference(image->rgba, folder.file(c["expected"]), c["tolerance"]), "");
  }
}

TEST(PictureDecodeTest, AGarbageProfileDecodesAsNone) {
  const picture_files::Folder folder;
  ASSERT_TRUE(folder.made());
  const auto tagged = picture::srgb_rgba(folder.file("garbage_icc.png"));
  const auto plain = picture::srgb_rgba(folder.file("rgb8.png"));
  ASSERT_TRUE(tagged && plain);
  // Compared without a tolerance: an unusable profile must leave the very bytes that the untagged
  // file gives.
  EXPECT_EQ(tagged->rgba, plain->rgba);
}

// A file cut short fails; one with any byte changed fails or gives a whole
// picture, and never reads or writes out of bounds (the sanitizers watch).
TEST(PictureDecodeTest, CutAndDamagedFilesFailOrStayWhole) {
  const picture_files::Folder folder;
  ASSERT_TRUE(folder.made());
  const nlohmann::json manifest = nlohmann::json::parse(folder.file("manifest.json"));
  for (const nlohmann::json& c : manifest) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::vector<std::uint8_t> whole = folder.file(c["file"]);
    // An animation cut after its first picture still has that picture.
    const bool animated = c["name"].get<std::string>().find("animated") != std::string::npos;
    for (const std::size_t length : {whole.size() / 2, whole.size() * 3 / 4, std::size_t{0}}) {
      // Only the three-quarter cut is skipped; half of an animated file must still fail.
      if (animated && length == whole.size() * 3 / 4) continue;
      const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
      EXPECT_FALSE(picture::srgb_rgba(cut)) << "cut to " << length;
    }
    // Spreads roughly a hundred positions over the file: 1000 bytes give a stride of 10 and 100
    // positions. Below 97 bytes the division gives 0, and without the minimum of 1 the loop would
    // never advance.
    const std::size_t stride = std::max<std::size_t>(1, whole.size() / 97);
    for (std::size_t at = 0; at < whole.size(); at += stride) {
      // The lowest bit, the highest bit and all bits; XOR with a nonzero value is sure to change
      // the byte.
      for (const std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
        std::vector<std::uint8_t> damaged = whole;
        damaged[at] ^= flip;
        const std::optional<picture::PixelImage> image = picture::srgb_rgba(damaged);
        if (image) {
          ASSERT_GE(image->width, 1u);
          ASSERT_GE(image->height, 1u);
          // Widened before multiplying, so that a large width and height can't wrap in 32 bits and
          // match a wrong size.
          ASSERT_EQ(image->rgba.size(), std::size_t{image->width} * image->height * 4);
        }
      }
    }
  }
}

// PNG chunks carry a checksum: any changed pixel byte is caught.
TEST(PictureDecodeTest, APngWithAFlippedPixelBitFails) {
  const picture_files::Folder folder;
  ASSERT_TRUE(folder.made());
  for (const char* name : {"rgba8.png", "grey16.png", "palette.png"}) {
    SCOPED_TRACE(name);
    std::vector<std::uint8_t> bytes = folder.file(name);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t data = text.find("IDAT");
    ASSERT_NE(data, std::string::npos);
    // The type name takes four bytes and the zlib header two, so offset 6 is the first compressed
    // byte. The stored checksum is left as it was and no longer matches.
    bytes[data + 6] ^= 0x10;
    EXPECT_FALSE(picture::srgb_rgba(bytes));
  }
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // The subtraction gives all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied only when a 1 is shifted out: 2 becomes 1, while 1 becomes 0xEDB88320.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Highest byte first, as PNG stores its numbers: 30000 is 0x7530 and becomes 00 00 75 30.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Lengths and checksums are correct for whatever size is asked, so a refusal can't come from a
// damaged chunk.
std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> chunk{'I', 'H', 'D', 'R'};
  put_be32(chunk, width);
  put_be32(chunk, height);
  chunk.insert(chunk.end(), {8, 6, 0, 0, 0});
  // The length counts the data alone, 4 + 4 + 5 bytes; the checksum below also covers the four
  // bytes of the type, which is why chunk holds both.
  put_be32(out, 13);
  out.insert(out.end(), chunk.begin(), chunk.end());
  put_be32(out, crc32(chunk.data(), chunk.size()));
  const std::uint8_t idat[] = {'I', 'D', 'A', 'T', 0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  put_be32(out, 8);
  out.insert(out.end(), std::begin(idat), std::end(idat));
  put_be32(out, crc32(idat, sizeof idat));
  return out;
}

// 30,000 × 30,000 is 3.6 GB of RGBA: refused from the header, before any
// pixel memory is taken.
TEST(PictureDecodeTest, HugeHeadersFailBeforeAllocating) {
  EXPECT_FALSE(picture::srgb_rgba(png_header_only(30000, 30000)));
  // Two rows of 2,147,483,647 pixels come to about 17 GB, a byte count that doesn't fit in 32
  // bits.
  EXPECT_FALSE(picture::srgb_rgba(png_header_only(0x7fffffff, 2)));
  // 0x30, 0x75 is 30000 with the low byte first; it stands in both the screen size and the size of
  // the first image.
  std::vector<std::uint8_t> gif{'G', 'I', 'F', '8', '9', 'a', 0x30, 0x75, 0x30, 0x75, 0, 0, 0,
                                ',', 0, 0, 0, 0, 0x30, 0x75, 0x30, 0x75, 0};
  EXPECT_FALSE(picture::srgb_rgba(gif));
  // Just the 14-byte file header and the 40-byte info header, with no pixels behind them.
  std::vector<std::uint8_t> bmp(54, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[10] = 54;
  bmp[14] = 40;
  const std::uint32_t side = 30000;
  std::memcpy(&bmp[18], &side, 4);
  std::memcpy(&bmp[22], &side, 4);
  bmp[26] = 1;
  bmp[28] = 24;
  EXPECT_FALSE(picture::srgb_rgba(bmp));
}

TEST(PictureDecodeTest, TheFormatIsToldByItsContent) {
  const auto bytes = [](std::string text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  struct Case {
    const char* name;
    std::string content;
    Format format;
  };
  // Content with zero bytes is given a length, as a bare literal would end at the first zero. The
  // "\x18" stands in a literal of its own because the f of "ftyp" would otherwise be read as
  // another hex digit.
  const std::vector<Case> cases{
      {"png", std::string("\x89PNG\r\n\x1a\n", 8), Format::png},
      {"jpeg", "\xFF\xD8\xFF\xE0", Format::jpeg},
      {"gif 87", "GIF87a", Format::gif},
      {"gif 89", "GIF89a", Format::gif},
      {"bmp", "BM", Format::bmp},
      {"tiff little-endian", std::string("II*\0", 4), Format::tiff},
      {"tiff big-endian", std::string("MM\0*", 4), Format::tiff},
      {"webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), Format::webp},
      {"riff but not webp", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), Format::unknown},
      {"heic", std::string("\0\0\0\x18", 4) + "ftypheic", Format::heic},
      {"heif image", std::string("\0\0\0\x18", 4) + "ftypmif1", Format::heic},
      {"avif", std::string("\0\0\0\x18", 4) + "ftypavif", Format::heif_other},
      {"text", "not a picture", Format::unknown},
      {"empty", "", Format::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(picture::format_of(bytes(c.content)), c.format);
  }
  // Recognised but not read.
  EXPECT_FALSE(picture::srgb_rgba(bytes(std::string("\0\0\0\x18", 4) + "ftypheic\0\0\0\0mif1heic")));
  EXPECT_FALSE(picture::srgb_rgba(bytes(std::string("\0\0\0\x18", 4) + "ftypavif\0\0\0\0mif1avif")));
}

}  // namespace
