#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "core/import/import.hpp"

// The PDF reader: one page's vector drawing to coloured polylines in mm, y
// up, measured from the page box's lower-left corner. Its content-stream
// scanner lives in the pdf folder beside this header.
namespace pdf {

// Decoded stream bytes past this end the read.
inline constexpr std::size_t decoded_byte_cap = 128u << 20;

// Page `page` (1 = the first) of the file, curves flattened within
// `tolerance` mm; or `unreadable` (not a PDF that opens with the empty user
// password, no such page, no page box, or past a work cap) or `noShapes`.
// Text, pictures and shadings are not read.
std::variant<import::ImportResult, import::ImportError> read(std::span<const std::uint8_t> bytes,
                                                             double tolerance, int page = 1);

}  // namespace pdf
