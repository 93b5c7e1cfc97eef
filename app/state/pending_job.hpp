#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/json.hpp"
#include "app/state/job_lines.hpp"

class Engine;
class Prefs;

// The job waiting to burn: G-code lines with what the laser side shows of them.
struct PendingJob {
  std::string name;
  JobLines lines;  // cleaned by the engine, none over 79 characters
  Json bounds;   // [x, y, width, height] in bed mm, or null when nothing burns
  Json outline;  // list of [x, y] points in bed mm, or null
  bool usesConstantPower = false;      // switches the laser on with M3
  bool startsAtLaserPosition = false;  // placed relative to the head: re-place before running

  // The engine's "job" command on G-code text, on the calling thread's
  // engine. A refusal is thrown as EngineError.
  static PendingJob fromText(const Engine& engine, const std::string& name, const std::string& text);
  // The answer of the "job" command. An answer without one of its keys, or
  // with another type, is a fault of ours and throws std::logic_error.
  static PendingJob fromAnswer(const Json& answer);

  bool operator==(const PendingJob&) const = default;
};

// The bed corner where the head waits while the camera takes pictures.
enum class ParkCorner { frontLeft, frontRight, backLeft, backRight };

namespace park_corner {
const char* label(ParkCorner corner);  // "Front left", ...
const char* name(ParkCorner corner);   // "frontLeft", ...
// The "camera.park" preference; backLeft when absent or naming no corner.
ParkCorner current(const Prefs& prefs);
// The corner on a bed of that size, y pointing to the back.
std::pair<double, double> point(ParkCorner corner, double bedWidth, double bedHeight);
}  // namespace park_corner
