#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "core/picture/camera/fit.hpp"
#include "core/picture/camera/grid.hpp"
#include "core/picture/camera/model.hpp"
#include "testsupport/homography.hpp"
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

// The dots as the detector would report them: true centres, each dot's
// area in pixels from its place in the grid and its radius in mm.
template <typename Area>
std::vector<camera::Blob> dots_seen(const camera::CalibrationGrid& grid, const camera::CameraModel& model,
                                    Area area_px) {
  std::vector<camera::Blob> dots;
  const auto points = grid.points();
  for (std::size_t k = 0; k < points.size(); ++k) {
    const auto q = model.project(points[k].x, points[k].y);
    if (!q) continue;
    const double area = area_px(points[k], diameter_at(grid, k) / 2);
    dots.push_back({q->x, q->y, static_cast<std::uint64_t>(std::lround(area))});
  }
  return dots;
}

// Areas as a camera looking straight down at 2.3 pixels a millimetre shows them.
inline std::vector<camera::Blob> seen_dots(const camera::CalibrationGrid& grid,
                                           const camera::CameraModel& model) {
  return dots_seen(grid, model, [](geom::Point, double radius_mm) {
    const double radius_px = radius_mm * 2.3;
    return std::numbers::pi * radius_px * radius_px;
  });
}

// The light reaching each pixel from the bed, once for each shade (0..255 at
// each bed point), sampled 3 × 3 per pixel through the inverse of the model
// found by iterating, under uneven light. Finding the bed points is the
// costly part, so scenes of one camera are lit together.
template <class... Shades>
std::array<std::vector<double>, sizeof...(Shades)> scenes(const camera::CameraModel& model,
                                                          Shades... shades) {
  const auto& H = model.homography;
  const auto inv = fixture::inverse_homography(H);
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

// A true pinhole camera aimed at the bed's centre: looking straight down it
// sees the bed's x to the right and its y up the picture; tilted, it is
// turned about the bed's x axis, then its y axis, and the picture is turned
// by `yaw` about the lens axis. The lens bends as the engine's own form does.
struct Pinhole {
  double bed_width = 400;
  double bed_height = 400;
  double tilt_x = 0;  // degrees; positive looks from the front edge (small y)
  double tilt_y = 0;  // degrees; positive looks from the left edge (small x)
  double yaw = 0;     // degrees
  double distance = 450;  // lens to bed centre, mm
  double k1 = 0;
  double k2 = 0;
  std::uint64_t width = 1920;
  std::uint64_t height = 1080;
  double fill = 0.9;  // the bed's largest extent over the picture's, from its centre
};

// The model of the camera: the homography of the pinhole with the picture
// centre as principal point, and its lens terms.
inline camera::CameraModel pinhole_model(const Pinhole& camera) {
  using Vector = std::array<double, 3>;
  const auto radians = [](double degrees) { return degrees * std::numbers::pi / 180; };
  const auto dot = [](const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const auto turn_x = [](const Vector& v, double a) {
    return Vector{v[0], std::cos(a) * v[1] - std::sin(a) * v[2], std::sin(a) * v[1] + std::cos(a) * v[2]};
  };
  const auto turn_y = [](const Vector& v, double a) {
    return Vector{std::cos(a) * v[0] + std::sin(a) * v[2], v[1], -std::sin(a) * v[0] + std::cos(a) * v[2]};
  };
  // Straight down: picture right is bed x, picture down is bed −y.
  const double yaw = radians(camera.yaw);
  Vector right{std::cos(yaw), -std::sin(yaw), 0};
  Vector down{-std::sin(yaw), -std::cos(yaw), 0};
  Vector ahead{0, 0, -1};
  for (Vector* axis : {&right, &down, &ahead}) {
    *axis = turn_y(turn_x(*axis, radians(camera.tilt_x)), -radians(camera.tilt_y));
  }
  const Vector target{camera.bed_width / 2, camera.bed_height / 2, 0};
  const Vector lens{target[0] - camera.distance * ahead[0], target[1] - camera.distance * ahead[1],
                    target[2] - camera.distance * ahead[2]};
  const double cx = camera.width / 2.0, cy = camera.height / 2.0;
  const auto model_at = [&](double f) {
    const double t[3] = {-dot(right, lens), -dot(down, lens), -dot(ahead, lens)};
    std::vector<double> h = {f * right[0] + cx * ahead[0], f * right[1] + cx * ahead[1], f * t[0] + cx * t[2],
                             f * down[0] + cy * ahead[0],  f * down[1] + cy * ahead[1],  f * t[1] + cy * t[2],
                             ahead[0],                     ahead[1],                     t[2]};
    for (double& value : h) value /= t[2];
    camera::CameraModel model;
    model.homography = std::move(h);
    model.k1 = camera.k1;
    model.k2 = camera.k2;
    model.width = camera.width;
    model.height = camera.height;
    return model;
  };
  // The focal length that brings the bed's corners to `fill` of the picture.
  double f = camera.width;
  for (int round = 0; round < 6; ++round) {
    const auto model = model_at(f);
    double reach = 0;
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {camera.bed_width, 0.0}, {0.0, camera.bed_height},
                               {camera.bed_width, camera.bed_height}}) {
      const auto q = model.project(x, y);
      reach = std::max({reach, std::abs(q->x - cx) / cx, std::abs(q->y - cy) / cy});
    }
    f *= camera.fill / reach;
  }
  return model_at(f);
}

// The farthest, in pixels, that `model` puts a grid point from where the
// true camera sees it; infinite when either doesn't see one.
inline double worst_px(const camera::CalibrationGrid& grid, const camera::CameraModel& truth,
                       const camera::CameraModel& model) {
  double worst = 0;
  for (const auto& p : grid.points()) {
    const auto want = truth.project(p.x, p.y);
    const auto got = model.project(p.x, p.y);
    if (!want || !got) return std::numeric_limits<double>::infinity();
    worst = std::max(worst, std::hypot(want->x - got->x, want->y - got->y));
  }
  return worst;
}

// The largest distance (bed mm) between where the model and the true camera
// see each of the points; infinite where either doesn't.
inline double worst_offset_mm(const camera::CameraModel& model, const camera::CameraModel& truth,
                              const std::vector<geom::Point>& points) {
  double worst = 0;
  for (const auto& p : points) {
    const auto seen = truth.project(p.x, p.y);
    const auto offset = seen ? camera::offset_mm(model, p, *seen) : std::nullopt;
    if (!offset) return std::numeric_limits<double>::infinity();
    worst = std::max(worst, std::hypot(offset->x, offset->y));
  }
  return worst;
}

// Pixels per mm² of bed where the model sees bed point p.
inline double pixels_per_mm2(const camera::CameraModel& model, geom::Point p) {
  const auto a = model.project(p.x, p.y);
  const auto ax = model.project(p.x + 0.01, p.y);
  const auto ay = model.project(p.x, p.y + 0.01);
  if (!a || !ax || !ay) return 0;
  return std::abs((ax->x - a->x) * (ay->y - a->y) - (ax->y - a->y) * (ay->x - a->x)) / 1e-4;
}

// The dots as the detector would report them through any camera: areas as
// the picture shows them there.
inline std::vector<camera::Blob> seen_in_perspective(const camera::CalibrationGrid& grid,
                                                     const camera::CameraModel& model) {
  return dots_seen(grid, model, [&](geom::Point at, double radius_mm) {
    return std::numbers::pi * radius_mm * radius_mm * pixels_per_mm2(model, at);
  });
}

// The light reaching each pixel from the bed (0..255 at each bed point),
// sampled `samples` × `samples` per pixel through the inverse of the model,
// under light that falls off towards the corners.
template <class Shade>
std::vector<double> lit_scene(const camera::CameraModel& model, Shade shade, int samples) {
  const auto& H = model.homography;
  const auto inv = fixture::inverse_homography(H);
  const std::uint64_t width = model.width, height = model.height;
  const double cx = width / 2.0, cy = height / 2.0, s = width / 2.0;
  std::vector<double> plane(width * height);
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      double sum = 0;
      for (int j = 0; j < samples; ++j) {
        for (int i = 0; i < samples; ++i) {
          // Undo the lens by Newton steps on r: strong barrels need more than fixed points.
          const double dx = (x + (i + 0.5) / samples - cx) / s, dy = (y + (j + 0.5) / samples - cy) / s;
          const double rd = std::hypot(dx, dy);
          double r = rd;
          for (int step = 0; step < 12; ++step) {
            const double r2 = r * r;
            const double g = r * (1 + model.k1 * r2 + model.k2 * r2 * r2) - rd;
            const double slope = 1 + 3 * model.k1 * r2 + 5 * model.k2 * r2 * r2;
            if (!(slope > 1e-6)) break;
            r -= g / slope;
          }
          const double ratio = rd > 0 ? r / rd : 1;
          const double u = cx + dx * ratio * s, v = cy + dy * ratio * s;
          const double w = inv[6] * u + inv[7] * v + inv[8];
          // Beyond the horizon: the shade of the far surround.
          sum += w > 0 ? shade(geom::Point{(inv[0] * u + inv[1] * v + inv[2]) / w,
                                           (inv[3] * u + inv[4] * v + inv[5]) / w})
                       : shade(geom::Point{-1e6, -1e6});
        }
      }
      const double light = 1 - 0.3 * (std::pow((x - cx) / cx, 2) + std::pow((y - cy) / cy, 2)) / 2;
      plane[y * width + x] = sum / (samples * samples) * light;
    }
  }
  return plane;
}

// A frame of a lit scene: Gaussian blur of `blur` px, then seeded noise of σ `noise`.
inline camera::GrayImage blurred_exposure(const std::vector<double>& plane, std::uint64_t width,
                                          std::uint64_t height, double blur, double noise,
                                          std::uint32_t seed) {
  std::vector<double> kernel{1};
  if (blur > 0) {
    const int reach = static_cast<int>(std::ceil(3 * blur));
    kernel.assign(2 * reach + 1, 0);
    double total = 0;
    for (int k = -reach; k <= reach; ++k) total += kernel[k + reach] = std::exp(-k * k / (2 * blur * blur));
    for (double& weight : kernel) weight /= total;
  }
  const auto reach = static_cast<std::int64_t>(kernel.size() / 2);
  const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
  std::vector<double> across(plane.size()), both(plane.size());
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      double sum = 0;
      for (std::int64_t k = -reach; k <= reach; ++k) sum += kernel[k + reach] * plane[y * w + std::clamp(x + k, std::int64_t{0}, w - 1)];
      across[y * w + x] = sum;
    }
  }
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      double sum = 0;
      for (std::int64_t k = -reach; k <= reach; ++k) sum += kernel[k + reach] * across[std::clamp(y + k, std::int64_t{0}, h - 1) * w + x];
      both[y * w + x] = sum;
    }
  }
  std::mt19937 random(seed);
  std::normal_distribution<double> grain(0, noise > 0 ? noise : 1);
  camera::GrayImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(width * height);
  for (std::size_t k = 0; k < both.size(); ++k) {
    const double v = both[k] + (noise > 0 ? grain(random) : 0);
    image.pixels[k] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
  }
  return image;
}

// The picture turned left for right, as a camera set to mirror shows it.
inline camera::GrayImage mirrored(camera::GrayImage image) {
  for (std::uint64_t y = 0; y < image.height; ++y) {
    auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(y * image.width);
    std::reverse(row, row + static_cast<std::ptrdiff_t>(image.width));
  }
  return image;
}

// Scrap paper lying over the card: everything within `reach` mm of `at` on
// the side of its straight edge (through `at`) that `inward` points to; all
// of the round when `inward` is nought.
struct Scrap {
  geom::Point at;
  double reach = 0;
  geom::Point inward;
  bool covers(geom::Point p) const {
    const double dx = p.x - at.x, dy = p.y - at.y;
    return std::hypot(dx, dy) <= reach && dx * inward.x + dy * inward.y >= 0;
  }
};

// Paper over `fraction` of the round dot at `centre`, its straight edge
// square to `toward` (the side it covers).
inline Scrap hiding(geom::Point centre, double diameter, double fraction, geom::Point toward) {
  const double r = diameter / 2;
  const double norm = std::hypot(toward.x, toward.y);
  const geom::Point u{toward.x / norm, toward.y / norm};
  // The part beyond a chord at d·r from the centre, by bisection on d.
  const auto beyond = [](double d) { return (std::acos(d) - d * std::sqrt(1 - d * d)) / std::numbers::pi; };
  double low = -1, high = 1;
  for (int step = 0; step < 60; ++step) {
    const double mid = (low + high) / 2;
    (beyond(mid) > fraction ? low : high) = mid;
  }
  const double d = (low + high) / 2 * r;
  return {{centre.x + d * u.x, centre.y + d * u.y}, 3 * r, u};
}

// A dark round thing lying on the bed, as dark as the burned dots: a
// magnet holding the sheet down.
struct Disc {
  geom::Point at;
  double diameter = 0;
};

// A dot burned lighter than the rest: `burn` of the usual darkening (a
// laser losing power, a patch of card that takes the burn badly).
struct Faint {
  std::size_t place = 0;
  double burn = 1;
};

// The card as the grid lays it out over the whole bed, a light sheet
// (about 215) over the machine's darker surround (about 90), dots about 40
// once `burned` (lighter where `faint` says), with scraps of light paper
// lying over it and dark discs on top of all.
inline auto sheet_shade(const camera::CalibrationGrid& grid, std::vector<Scrap> scraps = {},
                        std::vector<Disc> discs = {}, bool burned = true, std::vector<Faint> faint = {}) {
  return [card = card_shade(grid, burned), width = grid.width, height = grid.height, points = grid.points(),
          diameters = [&] {
            std::vector<double> list;
            for (const auto& f : faint) list.push_back(diameter_at(grid, f.place));
            return list;
          }(),
          scraps = std::move(scraps), discs = std::move(discs), faint = std::move(faint)](geom::Point p) {
    for (const auto& disc : discs) {
      if (std::hypot(p.x - disc.at.x, p.y - disc.at.y) <= disc.diameter / 2) return 40.0;
    }
    for (const auto& scrap : scraps) {
      if (scrap.covers(p)) return 225.0;
    }
    if (p.x < 0 || p.y < 0 || p.x > width || p.y > height) return 90.0;
    const double shade = card(p);
    for (std::size_t k = 0; k < faint.size(); ++k) {
      const auto& at = points[faint[k].place];
      if (shade < 215 && std::hypot(p.x - at.x, p.y - at.y) <= diameters[k] / 2) return 215 - faint[k].burn * (215 - shade);
    }
    return shade;
  };
}

}  // namespace camera_testing
