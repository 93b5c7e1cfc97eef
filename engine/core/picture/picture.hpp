#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Decoded pictures: straight-alpha sRGB pixels with the orientation their file
// records, and the grey level of one pixel over white.
namespace picture {

// The eight EXIF orientations by the corner where the stored first row and
// column lie, upright being top_left; unknown when the metadata was unreadable.
enum class Orientation : std::uint8_t {
  unknown = 0,
  top_left = 1,      // upright
  top_right = 2,     // mirrored left to right
  bottom_right = 3,  // turned half round
  bottom_left = 4,   // mirrored top to bottom
  left_top = 5,      // mirrored along the main diagonal
  right_top = 6,     // shown after a quarter turn clockwise
  right_bottom = 7,  // mirrored along the other diagonal
  left_bottom = 8,   // shown after a quarter turn anticlockwise
};

// 8-bit RGBA, four bytes a pixel, rows from the top. As decoded the alpha is
// straight; `multiply_alpha` makes it the form the grey sampler reads.
struct PixelImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  // What the file's metadata records; the pixels are as stored, never turned.
  Orientation orientation = Orientation::top_left;
  friend bool operator==(const PixelImage&, const PixelImage&) = default;
};

// Most bytes one decode may take for its pixels (the file's own layout, and
// the RGBA result each on its own), checked from the header before anything
// is allocated.
inline constexpr std::uint64_t max_decode_bytes = 536'870'912;

enum class Format : std::uint8_t { png, jpeg, gif, bmp, tiff, webp, heic, heif_other, unknown };

// The format by its leading signature bytes. heic: an ISO media file whose
// brand is one of the HEIC ones; heif_other: any other brand (AVIF, say).
Format format_of(std::span<const std::uint8_t> bytes);

// The pixels of a picture file in sRGB, its format recognised from the content
// (PNG, JPEG, GIF, BMP, TIFF, WebP; the first still of an animation). An
// embedded colour profile is applied. Nothing for anything that can't be
// decoded; the failure has no reason, callers word their own.
std::optional<PixelImage> srgb_rgba(std::span<const std::uint8_t> bytes);

// Grey-and-alpha pixel pairs widened to RGBA: as many pixels as both lists
// hold, nothing else written.
void gray_to_rgba(std::span<const std::uint8_t> gray_alpha, std::span<std::uint8_t> rgba);

// Colour multiplied by alpha, (c·a + 127) / 255, in every pixel that isn't
// opaque.
void multiply_alpha(PixelImage& image);

// The picture as it is meant to be seen: turned by its orientation (the
// quarter turns swap width and height), orientation then top_left. Unknown
// leaves it as it is.
PixelImage upright(PixelImage image);

struct GrayPixel {
  float gray = 1;   // 0 black .. 1 white
  float alpha = 1;  // 0 transparent .. 1 opaque
  friend bool operator==(const GrayPixel&, const GrayPixel&) = default;
};

// The grey level of pixel (x, y) of a premultiplied picture, coordinates
// clamped into it: 0.587 (g + 1 − a) + 0.299 (r + 1 − a) + 0.114 (b + 1 − a)
// with the channels in 0..1, which is the colour over white. The picture must
// have at least one pixel.
GrayPixel gray_at(const PixelImage& image, std::int64_t x, std::int64_t y);

}  // namespace picture
