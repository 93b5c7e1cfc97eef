// Fuzzes the picture readers with whole files. A picture that decodes must be
// whole: at least one pixel, four bytes each.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "core/picture/picture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<picture::PixelImage> image = picture::srgb_rgba(std::span(data, size));
  if (!image) return 0;
  if (image->width == 0 || image->height == 0 ||
      image->rgba.size() != std::size_t{image->width} * image->height * 4) {
    std::fputs("picture_fuzz: a decoded picture that isn't whole\n", stderr);
    std::abort();
  }
  return 0;
}
