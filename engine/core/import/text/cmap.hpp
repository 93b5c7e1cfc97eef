#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace text {

// Inclusive ranges of characters, ascending and apart.
using CharRanges = std::vector<std::pair<char32_t, char32_t>>;

// The characters a face's cmap table maps to a glyph other than 0, through
// its Unicode subtables only (platform Unicode; Windows Unicode BMP; Windows
// full repertoire in formats 12 and 13), in formats 0, 4, 6, 12 and 13. A
// symbol or legacy subtable counts for nothing. Malformed data is read as
// far as it goes.
CharRanges unicode_coverage(std::span<const std::uint8_t> cmap);

}  // namespace text
