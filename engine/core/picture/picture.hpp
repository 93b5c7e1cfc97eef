#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Decoded pictures: straight-alpha sRGB pixels, and the grey level of one
// pixel over white.
namespace picture {

// 8-bit RGBA, four bytes a pixel, rows from the top, alpha not multiplied in.
struct PixelImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const PixelImage&, const PixelImage&) = default;
};

// Most pixels a picture may decode to; larger ones are refused before any
// pixel memory is taken.
inline constexpr std::uint64_t max_pixels = 100'000'000;

// The pixels of a picture file, its format recognised from the content.
// Nothing for data that can't be decoded, and for pictures of no pixels or
// more than `max_pixels`.
std::optional<PixelImage> srgb_rgba(std::span<const std::uint8_t> bytes);

struct GrayPixel {
  float gray = 1;   // 0 black .. 1 white
  float alpha = 1;  // 0 transparent .. 1 opaque
  friend bool operator==(const GrayPixel&, const GrayPixel&) = default;
};

// The grey level of pixel (x, y), coordinates clamped into the picture:
// 0.299 (r + 1 − a) + 0.587 (g + 1 − a) + 0.114 (b + 1 − a) with the channels
// in 0..1, which is the colour over white when it is already multiplied by
// alpha. The picture must have at least one pixel.
GrayPixel gray_at(const PixelImage& image, std::int64_t x, std::int64_t y);

}  // namespace picture
