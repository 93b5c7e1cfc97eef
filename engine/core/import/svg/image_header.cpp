/*
 * Finds a picture's width and height by reading a few bytes of its header. image_pixel_size
 * recognises the format by its leading bytes and hands the whole picture to that format's reader.
 * The readers fetch numbers through helpers that don't check bounds, so the length has to be
 * tested before each fetch. A size with a zero side is turned away once, at the end, for all
 * formats.
 */
#include "core/import/svg/image_header.hpp"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <cstring>

namespace svg {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The caller makes sure that the bytes from `at` on exist. Bytes 01 2C read as 300 here and as
// 11265 in little16.
std::uint32_t big16(Bytes b, std::size_t at) { return std::uint32_t(b[at]) << 8 | b[at + 1]; }
std::uint32_t big32(Bytes b, std::size_t at) { return big16(b, at) << 16 | big16(b, at + 2); }
std::uint32_t little16(Bytes b, std::size_t at) { return std::uint32_t(b[at + 1]) << 8 | b[at]; }
std::uint32_t little24(Bytes b, std::size_t at) { return little16(b, at) | std::uint32_t(b[at + 2]) << 16; }
std::uint32_t little32(Bytes b, std::size_t at) { return little16(b, at) | little16(b, at + 2) << 16; }

// The length comes from strlen, so a magic can't contain a zero byte; the TIFF marks do, and are
// compared byte by byte instead.
bool starts(Bytes b, const char* magic, std::size_t at = 0) {
  const std::size_t n = std::strlen(magic);
  return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0;
}

// The 8-byte signature and a 4-byte chunk length come before "IHDR" at 12; the two sizes end at
// byte 24.
std::optional<PixelSize> png(Bytes b) {
  if (b.size() < 24 || !starts(b, "IHDR", 12)) return std::nullopt;
  return PixelSize{big32(b, 16), big32(b, 20)};
}

// Walks the markers up to the first start-of-frame.
std::optional<PixelSize> jpeg(Bytes b) {
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = b[at + 1];
    // A marker may be padded with extra 0xFF bytes: step over one and look again.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    // These markers stand alone, with no length field to skip by.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker's: a segment at 2 with length 16 is
    // followed by one at 2 + 2 + 16 = 20.
    const std::uint32_t length = big16(b, at + 2);
    if (length < 2) return std::nullopt;
    // C4, C8 and CC lie in the start-of-frame range but don't describe a frame.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame) {
      if (at + 9 > b.size()) return std::nullopt;
      return PixelSize{big16(b, at + 7), big16(b, at + 5)};
    }
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<PixelSize> gif(Bytes b) {
  if (b.size() < 10) return std::nullopt;
  return PixelSize{little16(b, 6), little16(b, 8)};
}

std::optional<PixelSize> bmp(Bytes b) {
  if (b.size() < 26) return std::nullopt;
  const std::uint32_t header = little32(b, 14);
  // The old 12-byte header stores 16-bit sizes; those of 40 bytes and more store 32-bit ones.
  if (header == 12) return PixelSize{little16(b, 18), little16(b, 20)};
  if (header < 40) return std::nullopt;
  // Height is signed: negative for rows stored from the top.
  const auto height = static_cast<std::int32_t>(little32(b, 22));
  const auto width = static_cast<std::int32_t>(little32(b, 18));
  // The lowest 32-bit value has no positive counterpart, so std::abs must not see it.
  if (width < 0 || height == std::numeric_limits<std::int32_t>::min()) return std::nullopt;
  return PixelSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(std::abs(height))};
}

std::optional<PixelSize> webp(Bytes b) {
  // 30 bytes cover the furthest field of all three variants, the extended height at 27 to 29.
  if (b.size() < 30) return std::nullopt;
  if (starts(b, "VP8 ", 12)) {
    if (b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) return std::nullopt;
    // The size is the low 14 bits; the two above them hold a scaling hint.
    return PixelSize{little16(b, 26) & 0x3FFF, little16(b, 28) & 0x3FFF};
  }
  if (starts(b, "VP8L", 12)) {
    if (b[20] != 0x2F) return std::nullopt;
    // Two 14-bit fields packed back to back, each one less than the size: all zero bits mean 1 by
    // 1.
    const std::uint32_t bits = little32(b, 21);
    return PixelSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (starts(b, "VP8X", 12)) return PixelSize{little24(b, 24) + 1, little24(b, 27) + 1};
  return std::nullopt;
}

// Expects at least 8 bytes, which image_pixel_size checks before the call.
std::optional<PixelSize> tiff(Bytes b) {
  const bool little = b[0] == 'I';
  const auto u16 = [&](std::size_t at) { return little ? little16(b, at) : big16(b, at); };
  const auto u32 = [&](std::size_t at) { return little ? little32(b, at) : big32(b, at); };
  const std::uint32_t first = u32(4);
  // Subtracting after the first test keeps a huge offset from wrapping round.
  if (first > b.size() || b.size() - first < 2) return std::nullopt;
  const std::uint32_t count = u16(first);
  std::optional<std::uint32_t> width, height;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = first + 2 + std::size_t{12} * i;
    // The whole directory is walked, so one cut short gives nothing even when both sizes were
    // already found.
    if (entry + 12 > b.size()) return std::nullopt;
    const std::uint32_t tag = u16(entry), type = u16(entry + 2);
    // A 16-bit value sits in the first two bytes of the 4-byte field, whichever the byte order.
    // Other types read as 0, which the caller rejects as a size.
    const std::uint32_t value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
    if (tag == 256) width = value;
    if (tag == 257) height = value;
  }
  if (!width || !height) return std::nullopt;
  return PixelSize{*width, *height};
}

}  // namespace

std::optional<PixelSize> image_pixel_size(Bytes bytes) {
  std::optional<PixelSize> size;
  if (starts(bytes, "\x89PNG\r\n\x1a\n")) {
    size = png(bytes);
  } else if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    size = jpeg(bytes);
  } else if (starts(bytes, "GIF87a") || starts(bytes, "GIF89a")) {
    size = gif(bytes);
  } else if (starts(bytes, "BM")) {
    size = bmp(bytes);
  } else if (starts(bytes, "RIFF") && starts(bytes, "WEBP", 8)) {
    size = webp(bytes);
  } else if (bytes.size() >= 8 && ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0) ||
                                    (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42))) {
    size = tiff(bytes);
  }
  if (size && (size->width == 0 || size->height == 0)) return std::nullopt;
  return size;
}

}  // namespace svg
