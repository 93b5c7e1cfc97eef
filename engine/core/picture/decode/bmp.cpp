/*
 * Decodes a BMP held in memory into four 8-bit channels with the top row first. bmp has
 * read_header fill a Header, rejects the combinations of depth and compression that the later
 * steps can't handle, and then loads the palette and lets read_rows or read_runs paint the output.
 * Offsets and lengths come from the file and the readers in Bytes don't check them, so a call to
 * has must cover each range before it is read. Both painters place pixels through pixel, which
 * settles the row order.
 */
#include "core/picture/decode/decode.hpp"

#include <bit>

// Our own BMP reader: palettes of 1, 4 and 8 bits, 16, 24 and 32-bit pixels
// with or without bit masks, RLE4 and RLE8, rows either way up, and the alpha
// masks of the V4 and V5 headers.
namespace decode {

namespace {

enum Compression : std::uint32_t { rgb = 0, rle8 = 1, rle4 = 2, bitfields = 3, alpha_bitfields = 6 };

constexpr std::uint32_t embedded_profile = 0x4D424544;  // 'MBED'

struct Bytes {
  std::span<const std::uint8_t> data;
  // Subtracts instead of adding, so a huge offset and length can't wrap round and pass.
  bool has(std::uint64_t at, std::uint64_t length) const {
    return at <= data.size() && length <= data.size() - at;
  }
  std::uint32_t u16(std::size_t at) const { return data[at] | unsigned{data[at + 1]} << 8; }
  std::uint32_t u32(std::size_t at) const { return u16(at) | u16(at + 2) << 16; }
  std::int32_t s32(std::size_t at) const { return static_cast<std::int32_t>(u32(at)); }
};

// A channel picked out by a bit mask and widened to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t top = 0;  // largest value the mask holds

  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (!m) return;
    shift = std::countr_zero(m);
    top = m >> shift;
  }
  // Without a mask the answer is 255, which makes pictures with no alpha mask opaque. Otherwise
  // the value is scaled to the nearest: mask 0x7C00 has top 31, so 16 becomes (16 × 255 + 15) / 31
  // = 132. The product needs 64 bits when a mask is very wide.
  std::uint8_t of(std::uint32_t pixel) const {
    if (!mask) return 255;
    const std::uint64_t value = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((value * 255 + top / 2) / top);
  }
};

// What the painters need from the file's header. The defaults serve the 12-byte header, which has
// no compression, palette size or masks; height is kept positive, with its sign moved to top_down.
struct Header {
  std::uint64_t pixels_at = 0;
  std::uint32_t header_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  unsigned bits = 0;
  std::uint32_t compression = rgb;
  std::uint32_t palette_size = 0;
  Channel red, green, blue, alpha;
  bool masked = false;
};

bool read_header(const Bytes& b, Header& h) {
  if (!b.has(0, 18) || b.data[0] != 'B' || b.data[1] != 'M') return false;
  h.pixels_at = b.u32(10);
  h.header_size = b.u32(14);
  if (h.header_size == 12) {  // OS/2 core header
    if (!b.has(14, 12)) return false;
    h.width = b.u16(18);
    h.height = b.u16(20);
    h.bits = b.u16(24);
    return true;
  }
  if (h.header_size < 40 || !b.has(14, h.header_size)) return false;
  const std::int32_t width = b.s32(18);
  const std::int32_t height = b.s32(22);
  // INT32_MIN is refused because negating it below would overflow.
  if (width <= 0 || height == 0 || height == INT32_MIN) return false;
  h.width = static_cast<std::uint32_t>(width);
  h.top_down = height < 0;
  h.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
  h.bits = b.u16(28);
  h.compression = b.u32(30);
  h.palette_size = b.u32(46);
  if (h.compression == bitfields || h.compression == alpha_bitfields) {
    // Masks sit inside V2 and later headers, right after the plain one.
    const std::size_t masks_at = 14 + 40;
    const std::size_t mask_count = h.header_size >= 56 || h.compression == alpha_bitfields ? 4 : 3;
    // After a 40-byte header the masks lie beyond the range checked above, so they need a check of
    // their own.
    if (!b.has(masks_at, mask_count * 4)) return false;
    h.red = Channel(b.u32(masks_at));
    h.green = Channel(b.u32(masks_at + 4));
    h.blue = Channel(b.u32(masks_at + 8));
    if (mask_count == 4) h.alpha = Channel(b.u32(masks_at + 12));
    h.masked = true;
  }
  return true;
}

// Empty when there is no embedded profile, and also when its offset or length runs past the data,
// so a bad profile doesn't cost the picture. The offset counts from the header's start at byte 14.
std::vector<std::uint8_t> read_profile(const Bytes& b, const Header& h) {
  if (h.header_size < 124) return {};
  if (b.u32(14 + 56) != embedded_profile) return {};
  const std::uint64_t at = 14 + std::uint64_t{b.u32(14 + 112)};
  const std::uint64_t length = b.u32(14 + 116);
  if (!b.has(at, length)) return {};
  return {b.data.begin() + static_cast<std::ptrdiff_t>(at), b.data.begin() + static_cast<std::ptrdiff_t>(at + length)};
}

// Palette entries as RGB triples; out-of-range indices read as black.
std::vector<std::uint8_t> read_palette(const Bytes& b, const Header& h) {
  const std::uint64_t entry = h.header_size == 12 ? 3 : 4;
  const std::uint64_t most = std::uint64_t{1} << h.bits;
  // A count of 0 means a full palette, 16 entries at 4 bits, and larger counts are cut to that.
  const std::uint64_t count = h.palette_size == 0 || h.palette_size > most ? most : h.palette_size;
  const std::uint64_t at = 14 + std::uint64_t{h.header_size} +
                           (h.compression == bitfields && h.header_size == 40 ? 12 : 0);
  // Room for 256 entries whatever the count, so an index of up to 8 bits stays inside the vector.
  std::vector<std::uint8_t> rgb(256 * 3, 0);
  for (std::uint64_t i = 0; i < count && b.has(at + i * entry, 3); ++i) {
    const std::size_t p = static_cast<std::size_t>(at + i * entry);
    rgb[i * 3] = b.data[p + 2];
    rgb[i * 3 + 1] = b.data[p + 1];
    rgb[i * 3 + 2] = b.data[p];
  }
  return rgb;
}

// file_row must be below the height, or the subtraction wraps. In a bottom-up picture of 3 rows,
// file row 0 lands on y = 2.
std::uint8_t* pixel(Native& out, const Header& h, std::uint64_t file_row, std::uint64_t x) {
  const std::uint64_t y = h.top_down ? file_row : h.height - 1 - file_row;
  return out.data.data() + (y * out.width + x) * 4;
}

void put(std::uint8_t* p, const std::uint8_t* rgb, std::uint8_t alpha = 255) {
  p[0] = rgb[0];
  p[1] = rgb[1];
  p[2] = rgb[2];
  p[3] = alpha;
}

bool read_rows(const Bytes& b, const Header& h, const std::vector<std::uint8_t>& palette, Native& out) {
  // Rows are padded to 4 bytes: 3 pixels of 24 bits make 72 bits, and (72 + 31) / 32 × 4 gives 12
  // bytes, 9 of them used. The check that follows covers all rows at once, so the loop reads
  // without further checks.
  const std::uint64_t stride = (std::uint64_t{h.bits} * h.width + 31) / 32 * 4;
  if (!b.has(h.pixels_at, stride * h.height)) return false;
  // alpha gets no default mask below, so the fourth byte of an unmasked 32-bit pixel is ignored.
  Channel red = h.red, green = h.green, blue = h.blue, alpha = h.alpha;
  if (!h.masked && h.bits == 16) {
    red = Channel(0x7C00);
    green = Channel(0x03E0);
    blue = Channel(0x001F);
  } else if (!h.masked && h.bits == 32) {
    red = Channel(0x00FF0000);
    green = Channel(0x0000FF00);
    blue = Channel(0x000000FF);
  }
  for (std::uint64_t row = 0; row < h.height; ++row) {
    const std::uint8_t* line = b.data.data() + h.pixels_at + row * stride;
    for (std::uint64_t x = 0; x < h.width; ++x) {
      std::uint8_t* p = pixel(out, h, row, x);
      if (h.bits <= 8) {
        const unsigned per_byte = 8 / h.bits;
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0.
        const unsigned shift = 8 - h.bits * (1 + x % per_byte);
        const unsigned index = (line[x / per_byte] >> shift) & ((1u << h.bits) - 1);
        put(p, &palette[index * 3]);
      } else if (h.bits == 24) {
        const std::uint8_t bgr[3] = {line[x * 3 + 2], line[x * 3 + 1], line[x * 3]};
        put(p, bgr);
      } else {
        const std::size_t at = static_cast<std::size_t>(h.pixels_at + row * stride + x * (h.bits / 8));
        const std::uint32_t v = h.bits == 16 ? b.u16(at) : b.u32(at);
        const std::uint8_t rgb[3] = {red.of(v), green.of(v), blue.of(v)};
        put(p, rgb, alpha.of(v));
      }
    }
  }
  return true;
}

// Run-length pixels; what the runs skip stays transparent.
bool read_runs(const Bytes& b, const Header& h, const std::vector<std::uint8_t>& palette, Native& out) {
  const bool four = h.compression == rle4;
  std::uint64_t at = h.pixels_at;
  std::uint64_t x = 0, row = 0;
  // x moves on even outside the picture, so an overlong run is read to its end without writing.
  const auto paint = [&](unsigned index) {
    if (x < h.width && row < h.height) put(pixel(out, h, row, x), &palette[index * 3]);
    ++x;
  };
  for (;;) {
    if (!b.has(at, 2)) return false;
    const unsigned count = b.data[at], value = b.data[at + 1];
    at += 2;
    if (count > 0) {
      for (unsigned i = 0; i < count; ++i) paint(four ? (i % 2 ? value & 15 : value >> 4) : value);
      continue;
    }
    if (value == 0) {
      x = 0;
      ++row;
    } else if (value == 1) {
      return true;
    } else if (value == 2) {
      if (!b.has(at, 2)) return false;
      x += b.data[at];
      row += b.data[at + 1];
      at += 2;
    } else {
      const std::uint64_t length = four ? (value + 1) / 2 : value;
      if (!b.has(at, length)) return false;
      for (unsigned i = 0; i < value; ++i) {
        const unsigned byte = b.data[at + (four ? i / 2 : i)];
        paint(four ? (i % 2 ? byte & 15 : byte >> 4) : byte);
      }
      // Literal pixels are padded to an even number of bytes: five 4-bit pixels fill 3 bytes and
      // move at on by 4.
      at += (length + 1) / 2 * 2;
    }
    // row never goes back, so nothing more can be painted and the end marker isn't needed.
    if (row > h.height) return true;
  }
}

}  // namespace

std::optional<Native> bmp(std::span<const std::uint8_t> bytes) {
  const Bytes b{bytes};
  Header h;
  if (!read_header(b, h)) return std::nullopt;
  const bool runs = h.compression == rle8 || h.compression == rle4;
  if (runs && ((h.compression == rle8 && h.bits != 8) || (h.compression == rle4 && h.bits != 4))) return std::nullopt;
  if (!runs && h.compression != rgb && !h.masked) return std::nullopt;
  if (h.masked && h.bits != 16 && h.bits != 32) return std::nullopt;
  // Must come before read_palette and read_rows, which shift and divide by bits.
  if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) return std::nullopt;
  // A zero size can still arrive from the 12-byte header, which read_header doesn't test for it.
  // The size limit is applied before the output is allocated.
  if (h.width == 0 || h.height == 0 || !fits(h.width, h.height, 4)) return std::nullopt;

  Native out;
  out.width = h.width;
  out.height = h.height;
  out.channels = 4;
  out.sample = Sample::u8;
  out.icc = read_profile(b, h);
  const std::vector<std::uint8_t> palette = h.bits <= 8 ? read_palette(b, h) : std::vector<std::uint8_t>{};
  out.data.assign(std::size_t{h.width} * h.height * 4, 0);
  if (!(runs ? read_runs(b, h, palette, out) : read_rows(b, h, palette, out))) return std::nullopt;
  return out;
}

}  // namespace decode
