#pragma once

#include <cstdint>
#include <vector>

#include "core/design/geom.hpp"

// The material piece that the camera finds on the bed.
namespace finder {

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
