#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <string>

#include "core/base/json.hpp"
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

// For the user: "300 × 200 mm, turned 12°", "Round, 120 mm across",
// "A shape about 80 × 60 mm".
std::string label(const DetectedMaterial& material);

// The JSON form {"shape", "outline", "center", "size", "angle"}: every key
// required, or the five values as an array in that order. The one reader of a
// found piece, for every command that takes one back.
void read(json::Input& input, MaterialShape& target);
void read(json::Input& input, DetectedMaterial& target);
json::Value write(MaterialShape shape);
json::Value write(const DetectedMaterial& material);

// Each pass sets every pixel with a set pixel in its 3 × 3 neighbourhood
// (pixels outside the picture don't count). Masks hold 0 or 1 a pixel.
std::vector<std::uint8_t> dilate(std::vector<std::uint8_t> mask, std::uint64_t width,
                                 std::uint64_t height, std::uint32_t passes);
// Each pass keeps a pixel set only when its whole 3 × 3 neighbourhood inside
// the picture is set: the picture's border doesn't wear the mask away.
std::vector<std::uint8_t> erode(std::vector<std::uint8_t> mask, std::uint64_t width,
                                std::uint64_t height, std::uint32_t passes);

// The largest region that changed between a top-down picture of the empty bed
// and one of the bed now (both `scale` pixels per mm, row 0 along y = bed
// height); pixels the camera doesn't see (alpha 0) are left out. Nothing when
// the pictures differ in size, nothing changed enough, or the piece is
// smaller than `smallest_area` mm².
std::optional<DetectedMaterial> find(const RGBAImage& empty, const RGBAImage& now, double scale,
                                     double bed_width, double bed_height, double smallest_area);

}  // namespace finder
