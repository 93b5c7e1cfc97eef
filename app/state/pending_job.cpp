/*
 * Turns the engine's answer about a G-code text into a checked PendingJob, and maps the camera's
 * parking corner between preference, label and bed position. The job is filled field by field and
 * returned only when every check has passed, so a faulty answer never yields a half-filled one.
 * The corner functions share no state with the job and fall back to the back left.
 */
#include "app/state/pending_job.hpp"

#include <stdexcept>

#include "app/base/engine.hpp"
#include "app/base/prefs.hpp"

namespace {

// Only a missing key throws here. A null value is returned like any other, which lets the caller
// accept null for bounds and outline. The reference points into the answer and lives no longer
// than it.
const Json& member(const Json& answer, const char* key) {
  const auto found = answer.find(key);
  if (found == answer.end()) throw std::logic_error(std::string("The engine's job answer lacks \"") + key + "\".");
  return *found;
}

// Being noreturn, it lets the code after a failed check rely on the type.
[[noreturn]] void badType(const char* key) {
  throw std::logic_error(std::string("The engine's job answer has the wrong type of \"") + key + "\".");
}

}  // namespace

PendingJob PendingJob::fromText(const Engine& engine, const std::string& name, const std::string& text) {
  return fromAnswer(engine.call("job", Json{{"name", name}, {"text", text}}));
}

PendingJob PendingJob::fromAnswer(const Json& answer) {
  if (!answer.is_object()) throw std::logic_error("The engine's job answer is not an object.");
  PendingJob job;
  const Json& name = member(answer, "name");
  if (!name.is_string()) badType("name");
  job.name = name.get<std::string>();
  const Json& lines = member(answer, "lines");
  if (!lines.is_array()) badType("lines");
  // The first pass checks every line and adds up the text size, a line feed included for each, so
  // that the second can append into memory reserved once.
  std::size_t bytes = 0;
  for (const auto& line : lines) {
    if (!line.is_string()) badType("lines");
    bytes += line.get_ref<const std::string&>().size() + 1;
  }
  job.lines.reserve(bytes, lines.size());
  for (const auto& line : lines) job.lines.append(line.get_ref<const std::string&>());
  const Json& bounds = member(answer, "bounds");
  // Null leaves job.bounds at its default. Otherwise the array is rebuilt with each number as a
  // double, so an integer 10 is held as 10.0.
  if (!bounds.is_null()) {
    if (!bounds.is_array() || bounds.size() != 4) badType("bounds");
    job.bounds = Json::array();
    for (const auto& value : bounds) {
      if (!value.is_number()) badType("bounds");
      job.bounds.push_back(value.get<double>());
    }
  }
  const Json& outline = member(answer, "outline");
  if (!outline.is_null()) {
    if (!outline.is_array()) badType("outline");
    job.outline = Json::array();
    for (const auto& point : outline) {
      // The size is tested before the elements are read, so a short point is refused rather than
      // indexed past its end.
      if (!point.is_array() || point.size() != 2 || !point[0].is_number() || !point[1].is_number()) {
        badType("outline");
      }
      job.outline.push_back(Json::array({point[0].get<double>(), point[1].get<double>()}));
    }
  }
  const Json& constant = member(answer, "usesConstantPower");
  const Json& relative = member(answer, "startsAtLaserPosition");
  if (!constant.is_boolean()) badType("usesConstantPower");
  if (!relative.is_boolean()) badType("startsAtLaserPosition");
  job.usesConstantPower = constant.get<bool>();
  job.startsAtLaserPosition = relative.get<bool>();
  return job;
}

namespace park_corner {
namespace {
constexpr ParkCorner all[] = {ParkCorner::frontLeft, ParkCorner::frontRight, ParkCorner::backLeft,
                              ParkCorner::backRight};
}

const char* label(ParkCorner corner) {
  switch (corner) {
    case ParkCorner::frontLeft: return "Front left";
    case ParkCorner::frontRight: return "Front right";
    case ParkCorner::backLeft: return "Back left";
    case ParkCorner::backRight: return "Back right";
  }
  return "Back left";
}

// These strings are what current() compares the stored preference with, so changing one makes a
// choice saved under the old string fall back to backLeft.
const char* name(ParkCorner corner) {
  switch (corner) {
    case ParkCorner::frontLeft: return "frontLeft";
    case ParkCorner::frontRight: return "frontRight";
    case ParkCorner::backLeft: return "backLeft";
    case ParkCorner::backRight: return "backRight";
  }
  return "backLeft";
}

ParkCorner current(const Prefs& prefs) {
  const std::optional<std::string> chosen = prefs.text("camera.park");
  for (ParkCorner corner : all) {
    // The match is exact, including case.
    if (chosen && *chosen == name(corner)) return corner;
  }
  return ParkCorner::backLeft;
}

// On a bed of 400 by 300, frontRight gives {400, 0} and backRight gives {400, 300}.
std::pair<double, double> point(ParkCorner corner, double bedWidth, double bedHeight) {
  switch (corner) {
    case ParkCorner::frontLeft: return {0, 0};
    case ParkCorner::frontRight: return {bedWidth, 0};
    case ParkCorner::backLeft: return {0, bedHeight};
    case ParkCorner::backRight: return {bedWidth, bedHeight};
  }
  return {0, bedHeight};
}

}  // namespace park_corner
