#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/design/geom.hpp"

// The camera line-up: where on the camera picture a point of the bed is seen.
// Bed points are millimetres (y up, origin bottom-left); picture points are
// pixels (y down, pixel (i, j) centred at (i + 0.5, j + 0.5)).
namespace camera {

// Bed point (x, y) mm to picture pixels through the first eight numbers of
// `h` and the radial terms k1, k2 normalised by width / 2; none beyond the
// horizon. The model and the fit both project through this one formula.
std::optional<geom::Point> project_through(const double* h, double k1, double k2, std::uint64_t width,
                                           std::uint64_t height, double x, double y);

struct CameraModel {
  // 3 × 3, row by row, bed (x, y, 1) to picture (u, v, w); nine in a valid model.
  std::vector<double> homography;
  double k1 = 0;  // radial distortion of r², r normalised by width / 2
  double k2 = 0;  // radial distortion of r⁴
  std::uint64_t width = 0;   // pixels of the pictures fitted on
  std::uint64_t height = 0;
  double rms_mm = 0;
  std::optional<double> worst_mm;
  std::uint64_t dots = 0;  // grid dots matched in the final fit
  std::optional<std::int64_t> focus;
  double calibrated_at = 0;  // seconds since 2001-01-01 00:00:00 UTC
  std::optional<double> camera_height;  // mm above the bed, for parallax

  // The pixel where the bed point is seen; nothing on or beyond the horizon,
  // or when the model lacks the numbers it needs (h8 is taken as 1).
  std::optional<geom::Point> project(double x, double y) const;
  // The bed point seen at the picture centre; nothing when H can't be inverted.
  std::optional<geom::Point> nadir() const;
  // The bed point in line, from the camera, with (x, y) raised by `surface`
  // mm; (x, y) itself without parallax data.
  geom::Point seen_at(double x, double y, double surface) const;

  friend bool operator==(const CameraModel&, const CameraModel&) = default;
};

// How far on the bed (mm) the point seen at picture point q lies from bed
// point p, by the model's local linear form at p.
std::optional<geom::Point> offset_mm(const CameraModel& model, geom::Point p, geom::Point q);

// The line-up document: an object of the keys or an array of 10–11 values.
void read(json::Input& input, CameraModel& target);
json::Value write(const CameraModel& model);

struct CameraCalibrationError {
  enum class Kind : std::uint8_t {
    different_sizes, too_few_dots, no_corner_dots, poor_fit, corner_uncovered, dot_off
  };
  Kind kind = Kind::different_sizes;
  // The dot count or the millimetres the sentence names.
  double value = 0;

  friend bool operator==(const CameraCalibrationError&, const CameraCalibrationError&) = default;
};

// What the user reads.
std::string sentence(const CameraCalibrationError& error);

}  // namespace camera
