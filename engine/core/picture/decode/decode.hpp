#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/picture/picture.hpp"

// The format readers behind picture::srgb_rgba. Each gives the pixels in the
// file's own layout with the file's colour profile and orientation; the
// caller turns them into 8-bit sRGB.
namespace decode {

enum class Sample : std::uint8_t { u8, u16, f32 };

// Pixels rows from the top, channels 1 grey, 2 grey and alpha, 3 RGB,
// 4 RGBA; 16-bit and float samples in the machine's byte order.
struct Native {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 4;
  Sample sample = Sample::u8;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> icc;  // empty: none, or unreadable
  picture::Orientation orientation = picture::Orientation::top_left;
};

inline constexpr unsigned sample_bytes(Sample sample) {
  return sample == Sample::u8 ? 1 : sample == Sample::u16 ? 2 : 4;
}

// Whether a picture of this size may be decoded: at least one pixel, its
// pixels in the file's layout and as RGBA each within the decode budget.
bool fits(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);

// The orientation an EXIF block records (a TIFF structure, with or without
// the "Exif\0\0" lead-in): top_left when it records none, unknown when the
// block can't be read.
picture::Orientation exif_orientation(std::span<const std::uint8_t> exif);

std::optional<Native> png(std::span<const std::uint8_t> bytes);
std::optional<Native> jpeg(std::span<const std::uint8_t> bytes);
std::optional<Native> gif(std::span<const std::uint8_t> bytes);
std::optional<Native> bmp(std::span<const std::uint8_t> bytes);
std::optional<Native> tiff(std::span<const std::uint8_t> bytes);
std::optional<Native> webp(std::span<const std::uint8_t> bytes);

}  // namespace decode
