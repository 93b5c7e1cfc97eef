#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/design/geom.hpp"

namespace camera {
struct GrayImage;
}

// The material piece that the camera finds on the bed.
namespace finder {

// An 8-bit sRGB picture, R G B A a pixel, rows from the top without padding.
struct RGBAImage {
  std::vector<std::uint8_t> pixels;
  std::uint64_t width = 0;
  std::uint64_t height = 0;

  // A camera picture file: the camera JPEG path first, else the general
  // decoder with its pixels laid onto black. Nothing when undecodable.
  static std::optional<RGBAImage> decode(std::span<const std::uint8_t> bytes);
  // Each grey g as (g, g, g, 255).
  static RGBAImage from_gray(const camera::GrayImage& image);

  friend bool operator==(const RGBAImage&, const RGBAImage&) = default;
};

enum class MaterialShape : std::uint8_t { rectangle, round, other };

struct DetectedMaterial {
  MaterialShape shape = MaterialShape::other;
  std::vector<geom::Point> outline;  // convex, counter-clockwise, bed mm
  geom::Point center;                // bed mm
  // The longer and the shorter side of the smallest box around the piece;
  // for a round piece its diameter twice.
  geom::Size size;
  // Direction of the longer side, degrees counter-clockwise from the bed's
  // x axis, in (-90, 90]; 0 for a round piece.
  double angle = 0;

  friend bool operator==(const DetectedMaterial&, const DetectedMaterial&) = default;
};

}  // namespace finder
