/*
 * Reads the picture orientation out of an EXIF block by walking the first directory of its TIFF
 * structure. Bounds checks and loads are separate steps: each range is tested first and then read
 * in the byte order the header gives. A malformed block and a block with no orientation entry end
 * in different results, so the caller can tell them apart.
 */
#include "core/picture/decode/decode.hpp"

#include <cstring>

namespace decode {

namespace {

constexpr std::uint16_t orientation_tag = 0x0112;
constexpr std::uint16_t short_type = 3;

struct Reader {
  std::span<const std::uint8_t> bytes;
  bool big_endian = false;

  // Comparing with what is left after at, not with at + length, keeps a huge offset from wrapping.
  // The loads below don't check, so this has to pass first.
  bool has(std::size_t at, std::size_t length) const {
    return at <= bytes.size() && length <= bytes.size() - at;
  }
  std::uint16_t u16(std::size_t at) const {
    const unsigned a = bytes[at], b = bytes[at + 1];
    return static_cast<std::uint16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  }
  std::uint32_t u32(std::size_t at) const {
    const std::uint32_t high = u16(at), low = u16(at + 2);
    return big_endian ? (high << 16 | low) : (low << 16 | high);
  }
};

}  // namespace

picture::Orientation exif_orientation(std::span<const std::uint8_t> exif) {
  using picture::Orientation;
  // Offsets in the structure count from its byte-order mark, so the lead-in has to go before
  // anything is read.
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
  Reader r{exif};
  if (!r.has(0, 8)) return Orientation::unknown;
  if (exif[0] == 'M' && exif[1] == 'M') {
    r.big_endian = true;
  } else if (!(exif[0] == 'I' && exif[1] == 'I')) {
    return Orientation::unknown;
  }
  if (r.u16(2) != 42) return Orientation::unknown;
  const std::size_t ifd = r.u32(4);
  if (!r.has(ifd, 2)) return Orientation::unknown;
  const std::size_t count = r.u16(ifd);
  // This one check covers the loop: an entry takes 12 bytes, and each read below stays within its
  // entry.
  if (!r.has(ifd + 2, count * 12)) return Orientation::unknown;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + i * 12;
    if (r.u16(entry) != orientation_tag) continue;
    if (r.u16(entry + 2) != short_type || r.u32(entry + 4) != 1) return Orientation::unknown;
    // A single short fills the first two bytes of the four-byte value field in either byte order.
    const std::uint16_t value = r.u16(entry + 8);
    if (value < 1 || value > 8) return Orientation::unknown;
    return static_cast<Orientation>(value);
  }
  return Orientation::top_left;
}

}  // namespace decode
