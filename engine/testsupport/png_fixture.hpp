#pragma once

#include <png.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/design/design.hpp"

// PNG files made in the test, for the picture and engraving tests and the
// picture benchmarks.
namespace fixture {

// A PNG file of 8-bit pixels in a libpng simplified format (PNG_FORMAT_RGBA:
// straight-alpha RGBA; PNG_FORMAT_GRAY: one grey byte), rows from the top.
inline std::vector<std::uint8_t> png_file(std::uint32_t width, std::uint32_t height,
                                          const std::vector<std::uint8_t>& pixels,
                                          png_uint_32 format = PNG_FORMAT_RGBA) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
    throw std::runtime_error(image.message);
  }
  std::vector<std::uint8_t> bytes(size);
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr)) {
    throw std::runtime_error(image.message);
  }
  bytes.resize(size);
  return bytes;
}

// An opaque grey picture from its grey values, rows from the top.
inline std::vector<std::uint8_t> gray_png(std::uint32_t width, std::uint32_t height,
                                          const std::vector<std::uint8_t>& greys) {
  std::vector<std::uint8_t> rgba;
  for (const std::uint8_t grey : greys) rgba.insert(rgba.end(), {grey, grey, grey, 255});
  return png_file(width, height, rgba);
}

inline design::ImageSpec image_spec(std::vector<std::uint8_t> file, std::int64_t width, std::int64_t height) {
  design::ImageSpec picture;
  picture.data = design::PictureBytes(std::move(file));
  picture.pixel_width = width;
  picture.pixel_height = height;
  return picture;
}

}  // namespace fixture
