#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/import/import.hpp"

// The SVG reader: a drawing's bytes to coloured polylines in mm, y up. Its
// parts live in the svg folder beside this header.
namespace svg {

// Either the read drawing or why it could not be read: `unreadable` or
// `noShapes`. A file that breaks after its first coloured shape gives what
// came before the break. Curves are flattened within `tolerance` mm, or a
// coarser one when that would make too many points; a drawing too big even
// then is `unreadable`.
std::variant<import::ImportResult, import::ImportError> read(std::span<const std::uint8_t> bytes,
                                                             double tolerance);

// The name a layer made for this drawing colour gets: "Red" for "#ff0000",
// and so on for the basic colours in lower-case hexadecimal; any other colour
// gives its own text in upper case. Never fails.
std::string color_name(std::string_view color);

}  // namespace svg
