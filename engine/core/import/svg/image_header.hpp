#pragma once

#include <cstdint>
#include <optional>
#include <span>

// The pixel size of an embedded picture from its header alone, so a drawing
// never decodes the pictures it carries.
namespace svg {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// PNG, JPEG, GIF, BMP, WebP and TIFF, recognised from the content. Nothing
// for another format or a header that can't be read.
std::optional<PixelSize> image_pixel_size(std::span<const std::uint8_t> bytes);

}  // namespace svg
