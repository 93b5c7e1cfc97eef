#pragma once

// The camera sweep's own picture of the burned dot card and its own reading
// of a camera model, written from how the card and the model are described
// rather than from the engine's code, so that a fault shared by the engine's
// grid or projection and the sweep cannot hide a wrong line-up.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/design/geom.hpp"
#include "testsupport/camera_testing.hpp"
#include "testsupport/homography.hpp"

namespace sweep {

// The dot card a bed gets: dots 15 mm in from every edge about 28 mm apart,
// row by row from the front (small y), each row from the left; the big dot
// first, the medium dot at the end of the first row.
struct Card {
  double width = 0;
  double height = 0;
  std::size_t columns = 3;
  std::size_t rows = 3;
  static constexpr double margin = 15;
  static constexpr double dot = 2.5;
  static constexpr double big = 6;
  static constexpr double medium = 4.5;

  static std::size_t count_for(double extent) {
    const long n = std::lround((extent - 2 * margin) / 28);
    return n + 1 < 4 ? 3 : static_cast<std::size_t>(n + 1);
  }
  static Card make(double width, double height) { return {width, height, count_for(width), count_for(height)}; }

  double spacing_x() const { return (width - 2 * margin) / static_cast<double>(columns - 1); }
  double spacing_y() const { return (height - 2 * margin) / static_cast<double>(rows - 1); }
  std::size_t places() const { return columns * rows; }
  geom::Point at(std::size_t place) const {
    return {margin + static_cast<double>(place % columns) * spacing_x(),
            margin + static_cast<double>(place / columns) * spacing_y()};
  }
  double diameter(std::size_t place) const {
    if (place == 0) return big;
    if (place == columns - 1) return medium;
    return dot;
  }
  std::size_t medium_place() const { return columns - 1; }
  std::size_t top_left_place() const { return (rows - 1) * columns; }
  std::size_t top_right_place() const { return rows * columns - 1; }
  bool square() const { return columns == rows; }
  // The dots a line-up must match to be answered.
  std::size_t needed() const {
    return std::max<std::size_t>(8, static_cast<std::size_t>(std::ceil(0.75 * static_cast<double>(places()))));
  }
};

// Paper over the card and dark things on it (magnets, specks) are the test
// rig's scraps and discs.
using Paper = camera_testing::Scrap;
using Dark = camera_testing::Disc;

// A part of the card the laser burned lighter: the dots whose centres lie
// within `radius` of `at` keep `strength` of their darkness.
struct Faint {
  geom::Point at;
  double radius = 0;
  double strength = 1;
};

// What lies on the bed: the card, paper scraps over it, dark things on top.
struct Scene {
  Card card;
  std::vector<Paper> papers;
  std::vector<Dark> darks;
  std::vector<Faint> faints;
};

inline constexpr double card_shade = 215, dot_shade = 40, paper_shade = 225, surround_shade = 90;

// The shade (0..255) of the bed at p, once the card is `burned`.
inline auto shade_of(const Scene& scene, bool burned) {
  return [&scene, burned](geom::Point p) {
    for (const auto& dark : scene.darks) {
      if (std::hypot(p.x - dark.at.x, p.y - dark.at.y) <= dark.diameter / 2) return dot_shade;
    }
    for (const auto& paper : scene.papers) {
      if (paper.covers(p)) return paper_shade;
    }
    const Card& card = scene.card;
    if (p.x < 0 || p.y < 0 || p.x > card.width || p.y > card.height) return surround_shade;
    if (!burned) return card_shade;
    const long i = std::lround((p.x - Card::margin) / card.spacing_x());
    const long j = std::lround((p.y - Card::margin) / card.spacing_y());
    if (i < 0 || j < 0 || i >= static_cast<long>(card.columns) || j >= static_cast<long>(card.rows)) return card_shade;
    const std::size_t place = static_cast<std::size_t>(j) * card.columns + static_cast<std::size_t>(i);
    const geom::Point c = card.at(place);
    if (std::hypot(p.x - c.x, p.y - c.y) > card.diameter(place) / 2) return card_shade;
    double strength = 1;
    for (const auto& faint : scene.faints) {
      if (std::hypot(c.x - faint.at.x, c.y - faint.at.y) <= faint.radius) strength = std::min(strength, faint.strength);
    }
    return card_shade - strength * (card_shade - dot_shade);
  };
}

// A camera model as its numbers describe it: the homography from bed
// millimetres to undistorted pixels, then the radial lens about the picture
// centre with unit radius half the picture's width.
struct Lens {
  double h[9] = {};
  double k1 = 0;
  double k2 = 0;
  double width = 0;
  double height = 0;

  std::optional<geom::Point> project(geom::Point p) const {
    const double w = h[6] * p.x + h[7] * p.y + 1;
    if (!(w > 1e-9)) return std::nullopt;
    const double u = (h[0] * p.x + h[1] * p.y + h[2]) / w, v = (h[3] * p.x + h[4] * p.y + h[5]) / w;
    const double cx = width / 2, cy = height / 2, s = width / 2;
    const double nx = (u - cx) / s, ny = (v - cy) / s, r2 = nx * nx + ny * ny;
    const double f = k2 * r2 * r2 + (k1 * r2 + 1);
    return geom::Point{cx + f * (u - cx), cy + f * (v - cy)};
  }

  // How far on the bed the point seen at pixel q lies from p, through the
  // model's local linear form at p; infinite where that isn't defined.
  double offset_mm(geom::Point p, geom::Point q) const {
    const auto p0 = project(p), p1 = project({p.x + 1, p.y}), p2 = project({p.x, p.y + 1});
    if (!p0 || !p1 || !p2) return std::numeric_limits<double>::infinity();
    const geom::Point a{p1->x - p0->x, p1->y - p0->y}, b{p2->x - p0->x, p2->y - p0->y};
    const double det = a.x * b.y - b.x * a.y;
    if (!(std::abs(det) > 1e-12)) return std::numeric_limits<double>::infinity();
    const geom::Point d{q.x - p0->x, q.y - p0->y};
    return std::hypot((b.y * d.x - b.x * d.y) / det, (a.x * d.y - a.y * d.x) / det);
  }

  // Pixels across a dot of `diameter` mm at p, from the picture area that
  // the model gives a square millimetre there.
  double pixels_across(geom::Point p, double diameter) const {
    const auto a = project(p), ax = project({p.x + 0.01, p.y}), ay = project({p.x, p.y + 0.01});
    if (!a || !ax || !ay) return 0;
    const double area = std::abs((ax->x - a->x) * (ay->y - a->y) - (ax->y - a->y) * (ay->x - a->x)) / 1e-4;
    return std::sqrt(area) * diameter;
  }
};

// The light reaching each pixel from the bed under `shades` (0..255 at each
// bed point), sampled `samples` × `samples` per pixel, light falling off
// towards the picture's corners; one plane per shade. The lens is undone
// through a table of its radial ratio, so a before and an after picture of one
// camera cost one walk.
template <class Shade>
std::vector<std::vector<double>> lit_planes(const Lens& lens, const std::vector<Shade>& shades, int samples) {
  const double cx = lens.width / 2, cy = lens.height / 2, s = lens.width / 2;
  // r / rd as a function of the distorted radius rd, by Newton steps on r.
  const double reach = std::hypot(cx, cy) / s * 1.01;
  constexpr int steps = 8192;
  std::vector<double> ratio(steps + 2, 1);
  for (int k = 1; k < steps + 2; ++k) {
    const double rd = reach * k / steps;
    double r = rd;
    for (int step = 0; step < 20; ++step) {
      const double r2 = r * r;
      const double g = r * (1 + lens.k1 * r2 + lens.k2 * r2 * r2) - rd;
      const double slope = 1 + 3 * lens.k1 * r2 + 5 * lens.k2 * r2 * r2;
      if (!(slope > 1e-6)) break;
      r -= g / slope;
      if (std::abs(g) < 1e-13) break;
    }
    ratio[k] = r / rd;
  }
  const std::vector<double> H(lens.h, lens.h + 9);
  const auto inv = fixture::inverse_homography(H);
  const auto width = static_cast<std::size_t>(lens.width), height = static_cast<std::size_t>(lens.height);
  std::vector<std::vector<double>> planes(shades.size(), std::vector<double>(width * height));
  std::vector<double> sums(shades.size());
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::fill(sums.begin(), sums.end(), 0);
      for (int j = 0; j < samples; ++j) {
        for (int i = 0; i < samples; ++i) {
          const double dx = (static_cast<double>(x) + (i + 0.5) / samples - cx) / s;
          const double dy = (static_cast<double>(y) + (j + 0.5) / samples - cy) / s;
          const double at = std::min(std::hypot(dx, dy) / reach * steps, static_cast<double>(steps));
          const auto k = static_cast<std::size_t>(at);
          const double r = ratio[k] + (ratio[k + 1] - ratio[k]) * (at - static_cast<double>(k));
          const double u = cx + dx * r * s, v = cy + dy * r * s;
          const double w = inv[6] * u + inv[7] * v + inv[8];
          // Beyond the horizon: the far surround.
          const geom::Point p = w > 0 ? geom::Point{(inv[0] * u + inv[1] * v + inv[2]) / w, (inv[3] * u + inv[4] * v + inv[5]) / w}
                                      : geom::Point{-1e6, -1e6};
          for (std::size_t n = 0; n < shades.size(); ++n) sums[n] += shades[n](p);
        }
      }
      const double light = 1 - 0.3 * (std::pow((x - cx) / cx, 2) + std::pow((y - cy) / cy, 2)) / 2;
      for (std::size_t n = 0; n < shades.size(); ++n) planes[n][y * width + x] = sums[n] / (samples * samples) * light;
    }
  }
  return planes;
}

// The card's dots and the bed's corners, where a line-up is judged.
inline std::vector<geom::Point> judged_points(const Card& card) {
  std::vector<geom::Point> points;
  for (std::size_t k = 0; k < card.places(); ++k) points.push_back(card.at(k));
  points.insert(points.end(), {{0, 0}, {card.width, 0}, {0, card.height}, {card.width, card.height}});
  return points;
}

// The farthest that `answered` puts a card dot or a bed corner from where
// the true camera sees it, in bed mm; infinite when either doesn't see one.
inline double worst_offset_mm(const Lens& answered, const Lens& truth, const Card& card) {
  double worst = 0;
  for (const auto& p : judged_points(card)) {
    const auto seen = truth.project(p);
    if (!seen) return std::numeric_limits<double>::infinity();
    worst = std::max(worst, answered.offset_mm(p, *seen));
  }
  return worst;
}

// The same in the camera's pixels: where the lens squeezes the bed, a
// fraction of a pixel can be millimetres.
inline double worst_offset_px(const Lens& answered, const Lens& truth, const Card& card) {
  double worst = 0;
  for (const auto& p : judged_points(card)) {
    const auto seen = truth.project(p), put = answered.project(p);
    if (!seen || !put) return std::numeric_limits<double>::infinity();
    worst = std::max(worst, std::hypot(put->x - seen->x, put->y - seen->y));
  }
  return worst;
}

// The smallest ordinary dot's width in pixels through the camera.
inline double smallest_dot_px(const Card& card, const Lens& lens) {
  double least = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < card.places(); ++k) least = std::min(least, lens.pixels_across(card.at(k), Card::dot));
  return least;
}

}  // namespace sweep
