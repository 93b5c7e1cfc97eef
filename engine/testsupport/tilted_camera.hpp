#pragma once

#include <vector>

#include "core/picture/camera/fit.hpp"
#include "core/picture/camera/model.hpp"

namespace fixture {

// A camera as lasers commonly carry one: a wide lens about 370 mm over a
// 400 × 400 mm bed, some 8° from looking straight down, on a 1920 × 1080
// picture. The rows close up from 80 px apart at the near edge to 60 px at
// the far one. The bed is turned by `quarter_turns` about its centre.
inline camera::CameraModel tilted_view(int quarter_turns) {
  // The homography takes the bed's corners (0, 0), (400, 0), (400, 400),
  // (0, 400) to these pixels.
  const auto h = *camera::homography_through(
      {{{{0, 0}, {452, 1046}}, {{400, 0}, {1478, 1031}}, {{400, 400}, {1398, 58}}, {{0, 400}, {531, 40}}}});
  // Turning the bed about (200, 200): H × T, T taking the turned point home.
  const int turns = ((quarter_turns % 4) + 4) % 4;
  const double c = turns == 0 ? 1 : turns == 2 ? -1 : 0;
  const double s = turns == 1 ? 1 : turns == 3 ? -1 : 0;
  const double t[9] = {c, -s, 200 - 200 * c + 200 * s, s, c, 200 - 200 * s - 200 * c, 0, 0, 1};
  const double m[9] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1};
  std::vector<double> turned(9);
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += m[row * 3 + k] * t[k * 3 + column];
      turned[row * 3 + column] = sum;
    }
  }
  const double last = turned[8];
  for (double& value : turned) value /= last;
  camera::CameraModel model;
  model.homography = std::move(turned);
  model.k1 = -0.045;
  model.k2 = 0.012;
  model.width = 1920;
  model.height = 1080;
  return model;
}

}  // namespace fixture
