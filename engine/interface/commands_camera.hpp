#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/json.hpp"
#include "core/picture/camera/fit.hpp"
#include "core/picture/camera/grid.hpp"
#include "core/picture/camera/model.hpp"
#include "core/picture/camera/rectifier.hpp"

// The camera line-up and underlay commands. They need no editing session and
// are served before its lock is taken.
namespace morv_ffi {

// The bed rectifier of the last "flattenBed", kept while the line-up, the bed
// and the surface stay the same, so that each live frame is only a copy.
struct CameraCache {
  std::mutex lock;
  // Set when a fault passed while the lock was held; never cleared, so every
  // later "flattenBed" answers "busy".
  bool broken = false;
  std::optional<std::pair<std::string, camera::BedRectifier>> rectifier;  // key, rectifier
  std::uint64_t builds = 0;  // rectifiers built, for tests
};

// Serves "cameraGrid", "cameraDotsJob", "cameraCheckJob", "calibrateCamera",
// "checkCamera", "flattenBed" and "findMaterial": writes the answer value into
// `out` and answers true, or refuses by throwing Refusal. Answers false,
// writing nothing, for every other name.
bool camera_call(CameraCache& cache, std::string_view name, const json::Value& request,
                 json::BufferWriter& out);

// Of the line-ups made from the candidate dot finders, in order: the one that
// matched more dots, then the lower rmsMM; the earlier on a tie. None when
// the list is empty; NoCornerDots when two of them turn the card
// differently, or when a finder refused for its corner dots a model that
// turns the card differently from the answer: one finder's dots can't say
// which is right, and a magnet looks like a dot to one finder only.
std::optional<camera::CalibrationResult> best_line_up(const camera::CalibrationGrid& grid,
                                                      std::span<const camera::CameraModel> models,
                                                      std::span<const camera::CameraModel> refused = {});
// Of the candidates' failures, in order: the one that got furthest (a bad
// fit or dot over any count of dots found, a count over finding nothing
// usable); the earlier on equal ranks. The list is not empty.
camera::CameraCalibrationError furthest_failure(std::span<const camera::CameraCalibrationError> failures);

// The most pixels a flattened bed may have.
inline constexpr std::uint64_t largest_flattened_pixels = 100'000'000;
// The largest camera picture side a line-up may name: table indices stay in 32 bits.
inline constexpr std::uint64_t largest_camera_side = 16384;

}  // namespace morv_ffi
