/*
 * Turns a camera model into a table of pixel indices, so that flattening a frame needs no
 * projection. make takes each output pixel's centre to bed millimetres, shifts it for parallax,
 * projects it and stores the index of the camera pixel it hits. rectify only follows the table, so
 * a new model, scale or surface height needs a new make. The indices fit one camera size, which
 * make records and rectify insists on.
 */
#include "core/picture/camera/rectifier.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace camera {

namespace {

// Truncation toward zero, NaN as 0, saturating.
std::int64_t truncated(double value) {
  if (std::isnan(value)) return 0;
  // Just under 2^63, about 9.22e18, because casting a double outside the integer's range is
  // undefined.
  constexpr double limit = 9.2e18;
  if (value >= limit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::uint64_t rectified_side(double millimetres, double scale) {
  const double pixels = std::round(millimetres * scale);
  if (!(pixels >= 1)) return 1;  // below 1, and NaN
  if (pixels >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(pixels);
}

BedRectifier BedRectifier::make(const CameraModel& model, double bed_width, double bed_height, double scale,
                                double surface) {
  BedRectifier rectifier;
  rectifier.width = rectified_side(bed_width, scale);
  rectifier.height = rectified_side(bed_height, scale);
  rectifier.scale = scale;
  rectifier.camera_width = model.width;
  rectifier.camera_height = model.height;
  rectifier.table.assign(rectifier.width * rectifier.height, -1);

  // Parallax, as seen_at moves points: once for the whole table.
  std::optional<geom::Point> nadir;
  double factor = 1;
  // The camera must be more than 1 mm above the surface, which keeps the divisor away from zero. A
  // camera at 500 mm over a 20 mm surface gives 500 / 480, so a point 240 mm from the nadir is
  // looked up at 250 mm.
  if (model.camera_height && surface > 0 && *model.camera_height > surface + 1) {
    nadir = model.nadir();
    factor = *model.camera_height / (*model.camera_height - surface);
  }
  // Indices beyond 32 bits are left unseen; callers keep camera sizes far below.
  constexpr std::uint64_t largest_index = std::numeric_limits<std::int32_t>::max();
  const std::uint64_t camera_width = model.width, camera_height = model.height;

  std::int32_t* entry = rectifier.table.data();
  for (std::uint64_t i = 0; i < rectifier.height; ++i) {
    const double y = bed_height - (static_cast<double>(i) + 0.5) / scale;
    // entry advances in the loop header, so each continue below leaves its cell at -1 and still
    // moves on.
    for (std::uint64_t j = 0; j < rectifier.width; ++j, ++entry) {
      geom::Point p{(static_cast<double>(j) + 0.5) / scale, y};
      if (nadir) p = {nadir->x + (p.x - nadir->x) * factor, nadir->y + (p.y - nadir->y) * factor};
      const auto seen = model.project(p.x, p.y);
      if (!seen) continue;
      const std::int64_t column = truncated(seen->x), row = truncated(seen->y);
      if (column < 0 || row < 0) continue;
      const auto u = static_cast<std::uint64_t>(column), v = static_cast<std::uint64_t>(row);
      // The width test comes first, so the division never meets a zero width. The last test keeps
      // the index within 32 bits without overflowing; in a picture 1920 wide, row 2 and column 5
      // give 3845.
      if (u >= camera_width || v >= camera_height || v > (largest_index - u) / camera_width) continue;
      *entry = static_cast<std::int32_t>(v * camera_width + u);
    }
  }
  return rectifier;
}

std::optional<finder::RGBAImage> BedRectifier::rectify(const finder::RGBAImage& picture) const {
  if (picture.width != camera_width || picture.height != camera_height) return std::nullopt;
  // The size fields don't prove the buffer's length, and the copy below doesn't check it.
  if (picture.pixels.size() / 4 < camera_width * camera_height) return std::nullopt;
  finder::RGBAImage out;
  out.width = width;
  out.height = height;
  out.pixels.assign(table.size() * 4, 0);
  const std::uint8_t* from = picture.pixels.data();
  std::uint8_t* to = out.pixels.data();
  for (std::size_t k = 0; k < table.size(); ++k) {
    const std::int32_t v = table[k];
    if (v >= 0) std::memcpy(to + k * 4, from + static_cast<std::size_t>(v) * 4, 4);
  }
  return out;
}

}  // namespace camera
