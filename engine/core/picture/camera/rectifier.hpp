#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/picture/camera/model.hpp"
#include "core/picture/finder.hpp"

namespace camera {

// Flattens camera pictures to a top-down picture of the bed: each output
// pixel shows the camera pixel where the model sees its centre. All the
// projection is done once, here; each frame is then a copy through the table.
struct BedRectifier {
  // One entry a picture pixel, rows from the top (row 0 along y = bed
  // height): the camera pixel's index row × camera_width + column, or −1
  // where no camera pixel shows that bed point.
  std::vector<std::int32_t> table;
  std::uint64_t width = 0;  // output pixels, at least 1
  std::uint64_t height = 0;
  double scale = 0;  // output pixels per mm
  // The size of the pictures the model was fitted on; every picture to
  // flatten must have it.
  std::uint64_t camera_width = 0;
  std::uint64_t camera_height = 0;

  // The bed of `bed_width` × `bed_height` mm at `scale` pixels per mm, seen
  // on a surface `surface` mm above the bed (parallax when the model has the
  // camera's height). Never fails; callers bound the size.
  static BedRectifier make(const CameraModel& model, double bed_width, double bed_height, double scale,
                           double surface);

  // Nearest pixel, (0, 0, 0, 0) where unseen; nothing when the picture isn't
  // camera_width × camera_height.
  std::optional<finder::RGBAImage> rectify(const finder::RGBAImage& picture) const;

  friend bool operator==(const BedRectifier&, const BedRectifier&) = default;
};

// A size in pixels: rounded half away from zero, saturating (NaN as 0), at least 1.
std::uint64_t rectified_side(double millimetres, double scale);

}  // namespace camera
