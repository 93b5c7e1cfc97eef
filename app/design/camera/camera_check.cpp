/*
 * Turns the engine's check answer into offsets, and those into one sentence for the user. A
 * failure text comes before anything else, then a missing mark, and only then the measured
 * distance. The mark that lies furthest out decides the verdict.
 */
#include "app/design/camera/camera_check.hpp"

#include <cmath>

#include <QString>

namespace {

// One decimal, as the check's sentences show lengths.
std::string tenth(double mm) {
  QString text = QString::number(std::round(mm * 10) / 10, 'f', 1);
  return text.toStdString();
}

}  // namespace

CameraCheckResult CameraCheckResult::fromEngine(const Json& answer) {
  CameraCheckResult result;
  const Json* offsets = answer.is_object() && answer.contains("offsets") ? &answer["offsets"] : nullptr;
  if (!offsets || !offsets->is_array()) return result;
  for (const Json& entry : *offsets) {
    // A malformed entry keeps its place as an empty slot instead of being dropped, so verdict()
    // reports a missing mark.
    if (entry.is_array() && entry.size() >= 2 && entry[0].is_number() && entry[1].is_number())
      result.offsets.push_back(CameraCheckOffset{entry[0].get<double>(), entry[1].get<double>()});
    else
      result.offsets.push_back(std::nullopt);
  }
  return result;
}

CameraCheckVerdict CameraCheckResult::verdict() const {
  if (text) return {false, *text};
  for (const auto& offset : offsets)
    if (!offset) return {false, camera_check::missingMark};
  std::optional<CameraCheckOffset> worst;
  double length = 0;
  // The loop above returned on an empty slot, so each offset holds a value here.
  for (const auto& offset : offsets) {
    const double d = std::hypot(offset->dx, offset->dy);
    if (!worst || d > length) worst = *offset, length = d;
  }
  // The unrounded length is compared: 0.6 and 0.5 give 0.78, which fails and is shown as 0.8,
  // while exactly 0.75 passes.
  if (length > 0.75)
    return {false, "Out by " + tenth(length) + " mm. Work placed on the camera picture lands " + direction(*worst) +
                       ". Home the laser and line up again; if it's still out, check the laser head is tight on its "
                       "mount and the belts aren't slipping."};
  return {true, "Lined up: the marks landed within " + tenth(length) + " mm of where the camera shows them."};
}

std::string CameraCheckResult::direction(const CameraCheckOffset& offset) {
  std::vector<std::string> parts;
  // An axis under 0.3 mm is left out, so 1.2 and -0.1 read as "1.2 mm to the right".
  if (std::abs(offset.dx) >= 0.3)
    parts.push_back(tenth(std::abs(offset.dx)) + " mm to the " + (offset.dx >= 0 ? "right" : "left"));
  if (std::abs(offset.dy) >= 0.3)
    parts.push_back(tenth(std::abs(offset.dy)) + " mm towards the " + (offset.dy >= 0 ? "back" : "front"));
  // verdict() doesn't get this answer, since a length above 0.75 needs at least 0.53 on one axis.
  if (parts.empty()) return "a little off";
  return parts.size() == 1 ? parts[0] : parts[0] + " and " + parts[1];
}
