#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "core/picture/camera/fit.hpp"
#include "core/picture/camera/grid.hpp"
#include "core/picture/camera/model.hpp"
#include "core/picture/camera/pictures.hpp"

// A synthetic camera over the bed: a tilted view through a barrel lens onto a
// 1920 × 1080 picture, turned by a multiple of 90° to the bed.
namespace camera_testing {

inline constexpr std::uint64_t picture_width = 1920;
inline constexpr std::uint64_t picture_height = 1080;

// The camera's true model for a 400 × 400 mm bed, turned by `quarter_turns`;
// `tilt` scales its perspective terms (at 1 the bed's far edge is about 1.10
// times as far from the camera as its near edge).
inline camera::CameraModel true_model(int quarter_turns, double tilt = 1) {
  const double k1 = -0.03, k2 = 0.004;
  // Bed centre (200, 200) to picture centre, 2.3 px/mm, y flipped, a slight tilt.
  const double angle = quarter_turns * std::numbers::pi / 2;
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double scale = 2.3;
  // Linear part: rotation × flip × scale, then perspective terms.
  const double a = scale * c, b = scale * s, d = scale * s, e = -scale * c;
  const double g = 1.5e-4 * tilt, h = -1.0e-4 * tilt;
  // Keep the bed centre at the picture centre: u = (a x + b y + t1) / w.
  const double w0 = 1 + g * 200 + h * 200;
  const double t1 = 960 * w0 - a * 200 - b * 200;
  const double t2 = 540 * w0 - d * 200 - e * 200;
  camera::CameraModel model;
  model.homography = {a, b, t1, d, e, t2, g, h, 1};
  model.k1 = k1;
  model.k2 = k2;
  model.width = picture_width;
  model.height = picture_height;
  return model;
}

inline double diameter_at(const camera::CalibrationGrid& grid, std::size_t place) {
  if (place == 0) return grid.big_dot_diameter;
  if (place == grid.columns - 1) return grid.medium_dot_diameter;
  return grid.dot_diameter;
}

// The dots as the detector would report them: true centres, areas in pixels.
inline std::vector<camera::Blob> seen_dots(const camera::CalibrationGrid& grid,
                                           const camera::CameraModel& model) {
  std::vector<camera::Blob> dots;
  const auto points = grid.points();
  for (std::size_t k = 0; k < points.size(); ++k) {
    const auto q = model.project(points[k].x, points[k].y);
    if (!q) continue;
    const double radius_px = diameter_at(grid, k) / 2 * 2.3;
    dots.push_back({q->x, q->y,
                    static_cast<std::uint64_t>(std::lround(std::numbers::pi * radius_px * radius_px))});
  }
  return dots;
}

// The light reaching each pixel from the bed, once for each shade (0..255 at
// each bed point), sampled 3 × 3 per pixel through the inverse of the model
// found by iterating, under uneven light. Finding the bed points is the
// costly part, so scenes of one camera are lit together.
template <class... Shades>
std::array<std::vector<double>, sizeof...(Shades)> scenes(const camera::CameraModel& model,
                                                          Shades... shades) {
  const auto& H = model.homography;
  // Inverse homography, for bed points from undistorted pixels.
  const double det = H[0] * (H[4] * H[8] - H[5] * H[7]) - H[1] * (H[3] * H[8] - H[5] * H[6]) +
                     H[2] * (H[3] * H[7] - H[4] * H[6]);
  const double inv[9] = {(H[4] * H[8] - H[5] * H[7]) / det, (H[2] * H[7] - H[1] * H[8]) / det,
                         (H[1] * H[5] - H[2] * H[4]) / det, (H[5] * H[6] - H[3] * H[8]) / det,
                         (H[0] * H[8] - H[2] * H[6]) / det, (H[2] * H[3] - H[0] * H[5]) / det,
                         (H[3] * H[7] - H[4] * H[6]) / det, (H[1] * H[6] - H[0] * H[7]) / det,
                         (H[0] * H[4] - H[1] * H[3]) / det};
  const double cx = model.width / 2.0, cy = model.height / 2.0, s = model.width / 2.0;
  const auto bed_of = [&](double px, double py) {
    // Undo the radial distortion by fixed-point iteration.
    const double dx = (px - cx) / s, dy = (py - cy) / s;
    double nx = dx, ny = dy;
    for (int i = 0; i < 8; ++i) {
      const double r2 = nx * nx + ny * ny;
      const double f = model.k2 * r2 * r2 + model.k1 * r2 + 1;
      nx = dx / f;
      ny = dy / f;
    }
    const double u = cx + nx * s, v = cy + ny * s;
    const double w = inv[6] * u + inv[7] * v + inv[8];
    return geom::Point{(inv[0] * u + inv[1] * v + inv[2]) / w, (inv[3] * u + inv[4] * v + inv[5]) / w};
  };
  const std::uint64_t width = model.width, height = model.height;
  std::array<std::vector<double>, sizeof...(Shades)> planes;
  for (auto& plane : planes) plane.resize(width * height);
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      std::array<double, sizeof...(Shades)> sums{};
      for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
          const geom::Point p = bed_of(x + (i + 0.5) / 3, y + (j + 0.5) / 3);
          std::size_t k = 0;
          ((sums[k++] += shades(p)), ...);
        }
      }
      // Light falls off towards one side and the corners.
      const double light = 0.75 + 0.25 * (1 - static_cast<double>(x) / width) -
                           0.1 * std::hypot((x - cx) / cx, (y - cy) / cy);
      for (std::size_t k = 0; k < planes.size(); ++k) planes[k][y * width + x] = sums[k] / 9 * light;
    }
  }
  return planes;
}

// One camera frame of a scene: slight blur and seeded noise, so that frames
// of one scene differ as a camera's do.
inline camera::GrayImage exposure(const std::vector<double>& plane, std::uint64_t width,
                                  std::uint64_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 2.0);
  camera::GrayImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(width * height);
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      // Slight blur: a plus-shaped kernel.
      double v = 4 * plane[y * width + x];
      v += plane[y * width + (x > 0 ? x - 1 : x)] + plane[y * width + (x + 1 < width ? x + 1 : x)];
      v += plane[(y > 0 ? y - 1 : y) * width + x] + plane[(y + 1 < height ? y + 1 : y) * width + x];
      v = v / 8 + noise(random);
      image.pixels[y * width + x] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return image;
}

// A picture of the bed as the camera takes it.
template <class Shade>
camera::GrayImage render(const camera::CameraModel& model, Shade shade, std::uint32_t seed) {
  return exposure(scenes(model, shade)[0], model.width, model.height, seed);
}

// The burned card: light card (about 215) with dark dots (about 40) where the grid puts them.
inline auto card_shade(const camera::CalibrationGrid& grid, bool burned) {
  const auto points = grid.points();
  const double spacing_x = grid.column_spacing(), spacing_y = grid.row_spacing();
  return [=, &grid](geom::Point p) {
    if (!burned) return 215.0;
    const double fx = (p.x - grid.margin) / spacing_x, fy = (p.y - grid.margin) / spacing_y;
    const auto i = static_cast<long>(std::lround(fx)), j = static_cast<long>(std::lround(fy));
    if (i < 0 || j < 0 || i >= static_cast<long>(grid.columns) || j >= static_cast<long>(grid.rows)) {
      return 215.0;
    }
    const std::size_t place = static_cast<std::size_t>(j) * grid.columns + static_cast<std::size_t>(i);
    const auto& c = points[place];
    const double radius = diameter_at(grid, place) / 2;
    return std::hypot(p.x - c.x, p.y - c.y) <= radius ? 40.0 : 215.0;
  };
}

}  // namespace camera_testing
