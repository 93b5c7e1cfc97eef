#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/design/design.hpp"
#include "core/burn/profile.hpp"
#include "core/burn/toolpath.hpp"

// From a design to one burn: the G-code for a GRBL laser, the planned head
// moves, layer summaries and the sentences naming what was left out.
namespace gcode {

// First bytes of the comment that marks a job written relative to the laser
// head's position; job readers look for it in the first three lines.
inline constexpr std::string_view laser_position_marker = "; Morv origin: laser position";

struct Options {
  profile::ScanOffsetTable scan_offsets;
  std::optional<profile::RotarySettings> rotary;  // absent: no rotary
  double rapid_rate = 6000;     // mm/min, travel speed for the time estimate
  double acceleration = 1000;  // mm/s², for the time estimate
  // Reorder and re-enter each line layer's outlines for cutting.
  bool cut_order = true;
};

struct LayerSummary {
  std::string name;
  std::string detail;  // what is burned, e.g. "2 outlines, 4 tabs each ×3, air"
  friend bool operator==(const LayerSummary&, const LayerSummary&) = default;
};

struct Output {
  std::string text;  // G-code lines joined by "\n", none after the last
  // Every pass of every kept layer in burn order, bed coordinates, then the
  // closing move back to the origin point.
  std::vector<toolpath::Move> moves;
  std::vector<LayerSummary> layers;  // one per kept layer, in burn order
  std::vector<std::string> skipped;  // sentences, each starting with the layer's name
  std::uint64_t path_count = 0;       // passes × outlines over the planned line layers
  double estimated_seconds = 0;
  bool outside_bed = false;  // a burning move leaves the bed (bed-origin burns only)
  bool starts_at_laser_position = false;
  bool rotary = false;  // enabled rotary settings were given
};

// True when no move burns: there is nothing to send to the laser.
bool is_empty(const Output& output);

// Plans and writes the burn of the design's output layers. Never fails:
// problems with single layers or shapes become sentences in `skipped`.
Output generate(const design::Design& design, const Options& options);

}  // namespace gcode
