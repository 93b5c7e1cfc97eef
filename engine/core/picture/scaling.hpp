#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/picture/picture.hpp"

// Pictures resized and written back out as files, for storing them in a design.
namespace picture {

// The picture resampled to `width` × `height` (each at least 1) with
// Catmull-Rom filtering, stretched when reducing so every source pixel counts.
// Colour is weighted by alpha, so transparent pixels lend no colour to their
// neighbours; the orientation is kept.
PixelImage resized(const PixelImage& image, std::uint32_t width, std::uint32_t height);

// The picture as an 8-bit PNG file, RGB when every pixel is opaque, else
// RGBA, tagged sRGB; nothing when it has no pixels or the encoder fails.
std::optional<std::vector<std::uint8_t>> png_file(const PixelImage& image);

}  // namespace picture
