#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "core/design/design.hpp"
#include "core/design/geom.hpp"
#include "core/picture/picture.hpp"

// Pictures traced to closed outlines: what is darker than a threshold becomes
// a filled region, and the regions' borders come back as polylines.
namespace trace {

struct Options {
  double threshold = 0.5;    // grey 0 black .. 1 white below which a pixel is ink
  double smoothing = 0;      // simplification tolerance, traced pixels
  double minimum_area = 0;   // outlines enclosing less, in square traced pixels, are dropped
  std::uint64_t largest_side = 1500;  // the traced picture's longer side at most, pixels
  bool invert = false;       // trace the light parts instead
};

enum class Failure : std::uint8_t { cannot_decode, nothing_to_trace };

// One byte a pixel, 0 black .. 255 white, rows from the top.
struct GrayPicture {
  std::uint64_t width = 1;
  std::uint64_t height = 1;
  std::vector<std::uint8_t> levels;
  friend bool operator==(const GrayPicture&, const GrayPicture&) = default;
};

enum class Axis : std::uint8_t { horizontal, vertical };

// The picture file's outlines, closed, without colour, in mm in the picture's
// own frame (origin bottom-left, y up, spanning width_mm × height_mm), each
// running clockwise; holes are outlines of their own. The orientation isn't
// applied.
std::variant<std::vector<design::Polyline>, Failure> trace(std::span<const std::uint8_t> picture,
                                                           const design::ToneAdjust& tone, const Options& options,
                                                           double width_mm, double height_mm);

// The grey over white of a premultiplied picture, reduced (never enlarged)
// so its longer side is at most `largest_side`.
GrayPicture gray_pixels(const picture::PixelImage& image, std::uint64_t largest_side);

// One premultiplied pixel's luminance in sRGB, over white.
std::uint8_t device_gray(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

// One Catmull-Rom pass along one axis to `size` samples there, stretched when
// reducing; the other axis is untouched.
std::vector<float> resample_axis(std::span<const float> samples, std::uint64_t width, std::uint64_t height,
                                 std::uint64_t size, Axis axis);

// Tone, threshold, outlines, simplification and millimetres.
std::variant<std::vector<design::Polyline>, Failure> trace_gray(const GrayPicture& gray,
                                                                const design::ToneAdjust& tone, double width_mm,
                                                                double height_mm, const Options& options);

// The borders of the ink by marching squares with a blank ring around the
// mask: closed contours in pixel coordinates (y down, pixel (r, c) covering
// [c, c + 1] × [r, r + 1]), ink joining through sides only.
std::vector<std::vector<geom::Point>> contours(const std::vector<bool>& ink, std::uint64_t width,
                                               std::uint64_t height);

}  // namespace trace
