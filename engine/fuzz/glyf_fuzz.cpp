// Fuzzes our TrueType outline reader and cmap reader over raw tables: any
// bytes must end, within the reader's caps, without a fault. Input: glyph id
// (2 bytes), flags (1 byte; bit 0 the long loca form), loca length (2
// bytes), then the loca bytes and the glyf bytes; the whole input is also
// read as a cmap table.
#include <cstdint>
#include <span>

#include "core/import/glyf.hpp"
#include "core/import/text/cmap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  text::unicode_coverage(input);
  if (size < 5) return 0;
  const auto glyph = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
  const std::size_t loca_length = std::min<std::size_t>((data[3] << 8) | data[4], size - 5);
  glyf::Tables tables;
  tables.long_offsets = (data[2] & 1) != 0;
  tables.loca = input.subspan(5, loca_length);
  tables.glyf = input.subspan(5 + loca_length);
  glyf::Outliner outliner(0.01);
  glyf::outline(tables, glyph, outliner);
  return 0;
}
