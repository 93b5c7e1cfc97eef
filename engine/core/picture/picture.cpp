#include "core/picture/picture.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>

namespace picture {

namespace {

constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool is_png(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= std::size(png_signature) &&
         std::equal(std::begin(png_signature), std::end(png_signature), bytes.begin());
}

// libpng's simplified reader keeps its error recovery inside the library, so
// no long jump crosses our frames; the guard frees the reader on every path.
std::optional<PixelImage> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const auto release = [](png_image* held) { png_image_free(held); };
  std::unique_ptr<png_image, decltype(release)> guard(&image, release);
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (pixels == 0 || pixels > max_pixels) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  PixelImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(static_cast<std::size_t>(pixels) * 4);
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<PixelImage> srgb_rgba(std::span<const std::uint8_t> bytes) {
  if (is_png(bytes)) return decode_png(bytes);
  return std::nullopt;
}

namespace {

// c / 255 for every channel value, as the division gives it.
constexpr std::array<float, 256> unit_table = [] {
  std::array<float, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = static_cast<float>(c) / 255.0f;
  return table;
}();

}  // namespace

GrayPixel gray_at(const PixelImage& image, std::int64_t x, std::int64_t y) {
  const std::int64_t column = std::clamp<std::int64_t>(x, 0, std::int64_t{image.width} - 1);
  const std::int64_t row = std::clamp<std::int64_t>(y, 0, std::int64_t{image.height} - 1);
  const std::size_t at = static_cast<std::size_t>(row) * image.width + static_cast<std::size_t>(column);
  const std::uint8_t* p = image.rgba.data() + at * 4;
  const float r = unit_table[p[0]];
  const float g = unit_table[p[1]];
  const float b = unit_table[p[2]];
  const float a = unit_table[p[3]];
  // Evaluated as written, (c + 1) − a, in 32-bit floats: a level lying on a
  // dither threshold depends on its last bit.
  return {0.299f * (r + 1.0f - a) + 0.587f * (g + 1.0f - a) + 0.114f * (b + 1.0f - a), a};
}

}  // namespace picture
