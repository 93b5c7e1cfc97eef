#pragma once

#include <string>
#include <vector>

#include "app/json.hpp"

class Engine;

// The job waiting to burn: G-code lines with what the laser side shows of them.
struct PendingJob {
  std::string name;
  std::vector<std::string> lines;
  Json bounds;   // [x, y, width, height] in bed mm, or null
  Json outline;  // list of [x, y] points in bed mm
  bool usesConstantPower = false;
  bool startsAtLaserPosition = false;

  // The engine's "job" command on G-code text; a refusal is thrown as
  // EngineError.
  static PendingJob fromText(const Engine& engine, const std::string& name, const std::string& text);

  bool operator==(const PendingJob&) const = default;
};
