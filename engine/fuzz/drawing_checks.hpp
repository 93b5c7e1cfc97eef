#pragma once

// What the drawing readers' fuzz targets ask of every polyline they accept.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/import/import.hpp"

namespace drawing_checks {

// Names the broken promise on stderr and aborts, so the fuzzer keeps the input.
[[noreturn]] inline void fail(std::string_view target, std::string_view what) {
  const std::string line = std::string(target) + ": " + std::string(what) + "\n";
  std::fputs(line.c_str(), stderr);
  std::abort();
}

// The one text form the design keeps colours in: "#" and six lower-case hex digits.
inline bool colour_text(std::string_view color) {
  if (color.size() != 7 || color[0] != '#') return false;
  for (const char c : color.substr(1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Every polyline has two points or more, all finite, and a colour text.
inline void check_polylines(std::string_view target, const import::ImportResult& result) {
  for (const design::Polyline& line : result.polylines) {
    if (line.points.size() < 2) fail(target, "a polyline of fewer than two points");
    if (!line.color || !colour_text(*line.color)) fail(target, "a polyline without a colour text");
    for (const geom::Point& p : line.points) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) fail(target, "a point that is not finite");
    }
  }
}

}  // namespace drawing_checks
