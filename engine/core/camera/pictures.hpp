#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/picture/finder.hpp"

namespace camera {

// An 8-bit grey picture, rows from the top without padding.
struct GrayImage {
  std::vector<std::uint8_t> pixels;
  std::uint64_t width = 0;
  std::uint64_t height = 0;

  // The sRGB encoding of each pixel's light-linear luminance; alpha ignored,
  // a trailing partial pixel dropped.
  static GrayImage from_rgba(const finder::RGBAImage& image);
  static std::optional<GrayImage> from_jpeg(std::span<const std::uint8_t> bytes);
  // The pixel-wise maximum; nothing when the sizes differ.
  static std::optional<GrayImage> lighter(const GrayImage& first, const GrayImage& second);

  friend bool operator==(const GrayImage&, const GrayImage&) = default;
};

// A YCbCr JPEG without a colour profile, decoded with its halved chroma
// rebuilt from the decoder's widening; nothing for any other file.
std::optional<finder::RGBAImage> decode_jpeg(std::span<const std::uint8_t> bytes);

// Horizontal and vertical sampling of components 1, 2, 3 of the frame header.
std::optional<std::array<std::uint8_t, 6>> jpeg_sampling(std::span<const std::uint8_t> bytes);

// R, G, B of one decoded sample, each rounded down and clamped.
std::array<std::uint8_t, 3> ycc_to_rgb(std::uint8_t y, std::uint8_t cb, std::uint8_t cr);

// Source samples whose widening gives `row` back, each repeated over its two
// pixels (width even and at least 2).
void rebuild_chroma_row(std::span<std::uint8_t> row);

}  // namespace camera
