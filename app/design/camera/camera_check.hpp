#pragma once

// The camera check: two marks burned between the calibration dots, found
// again in the camera's pictures, and how far the camera's view of them lies
// from where the laser put them.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/json.hpp"

struct CameraCheckOffset {
  double dx = 0;  // mm, to the right
  double dy = 0;  // mm, towards the back
  bool operator==(const CameraCheckOffset&) const = default;
};

struct CameraCheckVerdict {
  bool good = false;
  std::string sentence;
};

struct CameraCheckResult {
  // One per mark in the engine's order; none for a mark not found.
  std::vector<std::optional<CameraCheckOffset>> offsets;
  // A failure or a cancel, shown in place of the verdict.
  std::optional<std::string> text;

  // The "checkCamera" answer; an entry that isn't [dx, dy] counts as a mark
  // not found.
  static CameraCheckResult fromEngine(const Json& answer);
  static CameraCheckResult failed(std::string sentence) { return {{}, std::move(sentence)}; }

  CameraCheckVerdict verdict() const;
  // Where work placed on the camera picture lands: "1.2 mm to the right and
  // 0.5 mm towards the front", or "a little off".
  static std::string direction(const CameraCheckOffset& offset);
};

namespace camera_check {
inline constexpr const char* cancelled = "The check was cancelled.";
inline constexpr const char* missingMark =
    "A check mark didn't show up in the camera. Light the card evenly and try again.";
}  // namespace camera_check
