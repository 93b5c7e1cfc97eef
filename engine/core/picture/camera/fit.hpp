#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/picture/camera/grid.hpp"
#include "core/picture/camera/model.hpp"
#include "core/design/geom.hpp"

namespace camera {

// A dot seen in a camera picture: its weighted centre in pixels and its area.
struct Blob {
  double x = 0;
  double y = 0;
  std::uint64_t size = 0;
  // The second moments of its pixels about their mean, px² (xx, xy, yy):
  // its shape, which a dot partly hidden keeps across its width. All nought
  // where not measured.
  std::array<double, 3> spread{};
  friend bool operator==(const Blob&, const Blob&) = default;
};

// h0 … h7, k1, k2 of a model (h8 fixed at 1).
using Parameters = std::array<double, 10>;

struct MatchPair {
  geom::Point grid;  // bed mm
  geom::Point seen;  // picture pixels
  friend bool operator==(const MatchPair&, const MatchPair&) = default;
};

// Seconds since 2001-01-01 00:00:00 UTC, with fraction.
using Clock = std::function<double()>;
// The system clock in that form; −978307200 before 1970.
double reference_seconds_now();

using CalibrationResult = std::variant<CameraModel, CameraCalibrationError>;

// Fits a model to the dots seen in a picture of the burned card. With
// `NoCornerDots` it hands back in `refused_models` (when given) the models
// that lined the dots up but were refused for their corner dots, so that a
// line-up from other dots of the same card that one of them turns
// differently is refused too.
CalibrationResult calibrate(const CalibrationGrid& grid, const std::vector<Blob>& seen,
                            std::uint64_t width, std::uint64_t height,
                            std::optional<std::int64_t> focus, const Clock& clock,
                            std::vector<CameraModel>* refused_models = nullptr);

// The checks on the best fit, in order: enough dots matched, every corner
// reached, rmsMM and then worstMM (set in the model) at most 1.5 mm; a
// value that isn't a number fails its check.
CalibrationResult judge(const CalibrationGrid& grid, CameraModel model, const std::vector<MatchPair>& pairs);

// The dots a line-up must match: three quarters of the card, at least 8.
std::uint64_t needed_dots(const CalibrationGrid& grid);

// Whether two line-ups see the card's corner dots at the same places of
// the picture, rather than the card turned or swapped corner for corner.
bool same_orientation(const CalibrationGrid& grid, const CameraModel& a, const CameraModel& b);

// Pairs each grid point with the nearest seen dot inside 0.4 of the gap to
// its nearest neighbour, nearest pairs first, each point and dot once.
std::vector<MatchPair> match_dots(const std::vector<geom::Point>& grid_points,
                                  const std::vector<Blob>& seen, const Parameters& parameters,
                                  std::uint64_t width, std::uint64_t height);

// Damped least squares of the projection errors over the pairs.
Parameters levenberg_marquardt(const std::vector<MatchPair>& pairs, std::uint64_t width,
                               std::uint64_t height, Parameters start);

// A bed point (mm) and the picture point (pixels) where it is seen.
using Correspondence = std::pair<geom::Point, geom::Point>;

// The homography (h8 = 1) through four correspondences, as parameters
// without lens terms; nothing when they don't fix one.
std::optional<Parameters> homography_through(const std::array<Correspondence, 4>& pairs);

// Gaussian elimination with partial pivoting; nothing when singular.
std::optional<std::vector<double>> solve(std::vector<std::vector<double>> matrix,
                                         std::vector<double> rhs);

// Whether every grid corner has a point within about one spacing.
bool reaches_corners(const CalibrationGrid& grid, const std::vector<geom::Point>& points);

// The largest dot error of the pairs, mm (pixels where no local form exists).
double worst_mm(const CameraModel& model, const std::vector<MatchPair>& pairs);

// For each check point, the offset (mm) to the nearest seen dot within 10 mm.
std::vector<std::optional<geom::Point>> check_offsets(const CameraModel& model,
                                                      const std::vector<geom::Point>& checks,
                                                      const std::vector<Blob>& seen);

// Counter-clockwise (y up) from the lowest x then y, without collinear points.
std::vector<geom::Point> convex_hull(std::vector<geom::Point> points);

// The parameters of a model of nine homography numbers.
Parameters parameters_of(const CameraModel& model);

// The model the parameters stand for, without the facts of a fit.
CameraModel model_of(const Parameters& parameters, std::uint64_t width, std::uint64_t height);

}  // namespace camera
