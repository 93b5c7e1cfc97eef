#pragma once

// Large designs several benchmarks build: many small outlines, and a photo
// that burns at a power of its own in nearly every cell.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/design/design.hpp"
#include "core/design/shapes.hpp"

namespace bench {

constexpr int points_per_outline = 100;

// Outline "SHAPE-<index>": a closed ring of a hundred points in a 10 mm box,
// each index turned a little, so no two outlines are the same.
inline design::DesignShape outline_shape(int index, const std::string& layer_id, design::Placement placement) {
  design::Polyline outline;
  outline.closed = true;
  for (int k = 0; k < points_per_outline; ++k) {
    const double angle = 2 * M_PI * k / points_per_outline;
    outline.points.push_back({5 + 4.9 * std::cos(angle + index), 5 + 4.3 * std::sin(angle)});
  }
  design::DesignShape shape;
  shape.id = "SHAPE-" + std::to_string(index);
  shape.name = "Outline";
  shape.layer_id = layer_id;
  shape.local_size = {10, 10};
  shape.placement = placement;
  shape.content = design::VectorContent{{std::move(outline)}};
  return shape;
}

// With a photo's grain on top of the gradient, or smooth.
enum class Grain { none, photo };

// A grey gradient with rings about the centre, so the grey changes along
// every row: `width` × `height` grey bytes, row by row.
inline std::vector<std::uint8_t> photo_greys(std::uint32_t width, std::uint32_t height, Grain grain) {
  std::vector<std::uint8_t> greys;
  greys.reserve(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double gradient = (x + y) / double(width + height);
      const double rings = 0.15 * std::sin(std::hypot(x - width / 2.0, y - height / 2.0) / 40);
      const std::uint32_t hash = (x * 73856093u) ^ (y * 19349663u);
      const double noise = grain == Grain::photo ? double(hash % 17) - 8 : 0;
      const double value = 255 * (gradient * 0.7 + 0.15 + rings) + noise;
      greys.push_back(static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value));
    }
  }
  return greys;
}

// The picture `file` (`width` × `height` pixels) 0.1 mm a pixel from the
// bed's corner, on a grey-scale image layer of its own; the bed is 420 mm wide.
inline design::Design photo_design(std::vector<std::uint8_t> file, std::uint32_t width, std::uint32_t height,
                                   double bed_height, double min_power) {
  design::Design made;
  made.bed_width = 420;
  made.bed_height = bed_height;
  made.full_power_s = 1000;
  made.layers.push_back(design::DesignLayer::make("Image", "#000000", design::LayerMode::image, 6000, 60));
  made.layers[0].dither = design::DitherMode::grayscale;
  made.layers[0].min_power = min_power;
  design::ImageSpec picture;
  picture.data = design::PictureBytes(std::move(file));
  picture.pixel_width = width;
  picture.pixel_height = height;
  made.shapes.push_back(design::image_shape("Photo", made.layers[0].id, picture, width / 10.0, 0, 0));
  return made;
}

}  // namespace bench
