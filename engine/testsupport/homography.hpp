#pragma once

#include <array>
#include <vector>

namespace fixture {

// The inverse of a 3 × 3 homography held row by row, for the bed point
// behind an undistorted pixel when a test draws what a camera sees.
inline std::array<double, 9> inverse_homography(const std::vector<double>& H) {
  const double det = H[0] * (H[4] * H[8] - H[5] * H[7]) - H[1] * (H[3] * H[8] - H[5] * H[6]) +
                     H[2] * (H[3] * H[7] - H[4] * H[6]);
  return {(H[4] * H[8] - H[5] * H[7]) / det, (H[2] * H[7] - H[1] * H[8]) / det,
          (H[1] * H[5] - H[2] * H[4]) / det, (H[5] * H[6] - H[3] * H[8]) / det,
          (H[0] * H[8] - H[2] * H[6]) / det, (H[2] * H[3] - H[0] * H[5]) / det,
          (H[3] * H[7] - H[4] * H[6]) / det, (H[1] * H[6] - H[0] * H[7]) / det,
          (H[0] * H[4] - H[1] * H[3]) / det};
}

}  // namespace fixture
